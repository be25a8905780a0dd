// The demo's run frame as the renderer draws it: the host runs the demo with "Render to RAM" (the
// renderer's default), scripted START presses take the menu to a run of level 0, and the VI frame
// dump reads the shown colour image back out of RDRAM. The run frame's places come from the
// demo's design: the inset sky fill, the checker ground quad and the bottom row of 14 input
// squares. Each is compared with a CPU reference of the frame at pixels 3 or more away from any
// edge, within 2/255; the dump and the reference are kept side by side as a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "demo_frame.h"
#include "demo_library.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace fs = std::filesystem;
namespace demo = vurk::test::demo;

namespace {

constexpr uint32_t width = demo::frame_width, height = demo::frame_height;
constexpr uint32_t fb0 = demo::framebuffer0, fb1 = demo::framebuffer1;
using demo::channels;
using demo::Part;
using demo::part_names;
using Reference = demo::Frame;
using enum demo::Part;

// Whether every pixel within 2 of (x, y) lies in the same region: 3 or more away from its edges.
bool inside_region(const Reference& ref, uint32_t x, uint32_t y) {
    if (x < 2 || y < 2 || x + 2 >= width || y + 2 >= height) return false;
    const uint32_t r = ref.region[y * width + x];
    for (uint32_t v = y - 2; v <= y + 2; v++)
        for (uint32_t u = x - 2; u <= x + 2; u++)
            if (ref.region[v * width + u] != r) return false;
    return true;
}

struct Dump {
    size_t position;  // in the host's output
    uint32_t origin;
    std::string name;
};

std::vector<Dump> frame_dumps(const std::string& out) {
    static const std::regex line("\\[prism\\] frame [0-9]+ \\(gfx task [0-9]+\\): VI origin 0x([0-9A-F]{6}) 320x237 "
                                 "16-bit, mean level [0-9.]+ -> (prism_frame[0-9a-fx_A-F]+\\.png)\n");
    std::vector<Dump> dumps;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        dumps.push_back({size_t(it->position(0)), uint32_t(std::stoul((*it)[1], nullptr, 16)), (*it)[2]});
    return dumps;
}

struct Comparison {
    size_t compared[4] = {};
    size_t wrong[4] = {};
    std::string first_wrong[4];
};

// Compares the dump's pixels, which start at the VI origin's row, with the reference.
Comparison compare(const Reference& ref, const unsigned char* rgba, uint32_t shown_rows, uint32_t first_row) {
    Comparison c;
    for (uint32_t row = 0; row < shown_rows; row++) {
        const uint32_t y = row + first_row;
        if (y >= height) break;
        for (uint32_t x = 0; x < width; x++) {
            const Part p = ref.part[y * width + x];
            if (p == not_drawn || !inside_region(ref, x, y)) continue;
            uint8_t want[3];
            channels(ref.colour[y * width + x], want);
            const unsigned char* got = rgba + 4 * (size_t(row) * width + x);
            c.compared[p]++;
            bool close = true;
            for (int i = 0; i < 3; i++) close = close && std::abs(int(got[i]) - int(want[i])) <= 2;
            if (!close && c.wrong[p]++ == 0) {
                c.first_wrong[p] = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(got[0]) +
                                   "," + std::to_string(got[1]) + "," + std::to_string(got[2]) + ", the design's " +
                                   std::to_string(want[0]) + "," + std::to_string(want[1]) + "," +
                                   std::to_string(want[2]);
            }
        }
    }
    return c;
}

// The dump on the left, the reference of the same rows on the right, for a reviewer to open.
void write_side_by_side(const fs::path& path, const Reference& ref, const unsigned char* rgba, uint32_t shown_rows,
                        uint32_t first_row) {
    std::vector<unsigned char> sheet(size_t(width) * 2 * shown_rows * 4, 0);
    for (uint32_t row = 0; row < shown_rows; row++) {
        for (uint32_t x = 0; x < width; x++) {
            unsigned char* left = &sheet[4 * (size_t(row) * width * 2 + x)];
            unsigned char* right = left + 4 * width;
            std::copy_n(rgba + 4 * (size_t(row) * width + x), 4, left);
            const uint32_t y = row + first_row;
            uint8_t want[3] = {};
            if (y < height && ref.part[y * width + x] != not_drawn) channels(ref.colour[y * width + x], want);
            std::copy_n(want, 3, right);
            right[3] = 255;
        }
    }
    stbi_write_png(path.string().c_str(), int(width * 2), int(shown_rows), 4, sheet.data(), int(width * 8));
}

TEST(DemoRender, TheRunFramesSkyGroundQuadAndInputSquaresComeBackAsTheDesignPlacesThem) {
    ASSERT_TRUE(vurk::test::demo_library_error().empty()) << vurk::test::demo_library_error();
    vurk::test::TempFolder config("demo-render");
    vurk::test::copy_demo_start(config.path());
    const fs::path dumps = config / "dumps";
    fs::create_directories(dumps);

    std::vector<std::string> args = {"--config",  config.path().string(), "--no-ui",     "--verbose",
                                     "--skip-intro", "--seconds", "40", "--dump-dir", dumps.string(),
                                     "--prism-dump-every", "30"};
    const std::vector<std::string> presses = vurk::test::level0_presses();
    args.insert(args.end(), presses.begin(), presses.end());
    const auto run = vurk::romgen::run_program(vurk::test::demo_host(), args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string& out = run.out;

    // The frames shown once the presses have long ended and before the run's results.
    const size_t from = out.find("[vurk] status t=" + std::to_string(vurk::test::level0_run_frame_second) + ".");
    ASSERT_NE(from, std::string::npos) << out;
    const size_t results = out.find("[vurk] overlay q8_results");
    std::vector<Dump> compared;
    for (const Dump& d : frame_dumps(out))
        if (d.position > from && d.position < results) compared.push_back(d);
    ASSERT_FALSE(compared.empty()) << "no frame dumped between second " << vurk::test::level0_run_frame_second
                                   << " and the run's end\n" << out;

    const Reference ref = demo::run_frame();
    for (const Dump& d : compared) {
        SCOPED_TRACE(d.name);
        // The VI shows the colour image from the origin's row on (NTSC LAN1 starts a row in).
        const uint32_t base = d.origin >= fb1 ? fb1 : fb0;
        ASSERT_EQ((d.origin - base) % (width * 2), 0u);
        const uint32_t first_row = (d.origin - base) / (width * 2);
        int w = 0, h = 0, n = 0;
        unsigned char* rgba = stbi_load((dumps / d.name).string().c_str(), &w, &h, &n, 4);
        ASSERT_NE(rgba, nullptr) << stbi_failure_reason();
        ASSERT_EQ(w, int(width));
        const Comparison c = compare(ref, rgba, uint32_t(h), first_row);
        if (&d == &compared.back()) {
            write_side_by_side(fs::path(DEMO_RENDER_OUTPUT_DIR) / "demo_run_frame.png", ref, rgba, uint32_t(h),
                               first_row);
        }
        stbi_image_free(rgba);
        for (Part p : {sky, ground, squares}) {
            EXPECT_GT(c.compared[p], 0u) << part_names[p];
            EXPECT_EQ(c.wrong[p], 0u) << part_names[p] << ": " << c.wrong[p] << " of " << c.compared[p]
                                      << " pixels differ; first " << c.first_wrong[p];
        }
    }
}

}  // namespace
