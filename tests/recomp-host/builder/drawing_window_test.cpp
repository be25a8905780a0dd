// The drawing test game's frames in the host's window, as a person would see them: the real host
// runs the drawing game library on the software driver under Xvfb, and the window is grabbed from
// the X server twice, a second apart. Each grab names its frame in the cells along the top row;
// the CPU reference of that frame, placed in the window by the present viewport's own mapping,
// must match it away from the shapes' edges. Both grabs are kept as PNG files beside the
// references.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "fixtures/romgen.h"
#include "fixtures/test_install.h"
#include "fixtures/window_grab.h"
#include "drawing_microcode.h"
#include "game/drawing_frame.h"
#include "game/drawing_reference.h"
#include "host_window.h"
#include "prism/vi.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vurk::romgen::TestInstall;
using vurk::test::HostRun;
using vurk::test::host_window_title;
using ::testing::HasSubstr;

constexpr uint32_t WindowWidth = 800, WindowHeight = 480;
// The longest the host runs; the test closes its window once both grabs are taken. Its first
// frame waits for the pipelines the software driver compiles, which took more than 4 seconds with
// four runs at once on an 8-core machine and 19 under the address sanitizer with a build beside it.
constexpr const char* RunSeconds = "120";

// The VI registers the game's mode sets, as the present sees them.
Prism::VI drawing_vi() {
    Prism::VI vi;
    vi.status = drawing_vi_mode[1];
    vi.width = drawing_vi_mode[2];
    vi.hStart = drawing_vi_mode[7];
    vi.xScaleRegister = drawing_vi_mode[8];
    vi.yScaleRegister = drawing_vi_mode[11];
    vi.vStart = drawing_vi_mode[12];
    return vi;
}

// The frame number the cells along the top row show, the leftmost cell the most significant bit.
uint32_t read_frame(const fixtures::WindowImage& image, const vurk::test::WindowPlacement& placement) {
    uint32_t frame = 0;
    for (uint32_t i = 0; i < DRAWING_CELLS; i++) {
        const float centre = float(i * DRAWING_CELL) + float(DRAWING_CELL) / 2.0f;
        const uint8_t* p = image.pixel(uint32_t(placement.windowX(centre)),
                                       uint32_t(placement.windowY(float(DRAWING_CELL) / 2.0f)));
        frame = (frame << 1) | ((p[0] + p[1] + p[2]) > 3 * 128 ? 1u : 0u);
    }
    return frame;
}

// One grab against the reference of the frame it shows.
struct Comparison : vurk::test::WindowComparison {
    uint32_t frame = 0;
};

Comparison compare(const fixtures::WindowImage& image) {
    Comparison result;
    const vurk::test::WindowPlacement placement(image, drawing_vi());
    result.frame = read_frame(image, placement);
    const drawing::Reference reference(result.frame);
    const vurk::test::Picture picture = [&reference](float x, float y) {
        const int shape = reference.shape(x, y);
        const drawing::Rgb color = reference.color(x, y);
        vurk::test::PictureSample s{shape, shape, true, {}};
        for (size_t c = 0; c < 3; c++) s.rgb[c] = uint8_t(std::lround(color[c] * 255.0f));
        return s;
    };
    static_cast<vurk::test::WindowComparison&>(result) = vurk::test::compareWindow(image, placement, picture);
    return result;
}

// The grab on the left and its reference on the right.
void keep(const fixtures::WindowImage& image, const Comparison& comparison, const std::string& name) {
    EXPECT_TRUE(vurk::test::writeSideBySide(image, comparison, fs::path(DRAWING_WINDOW_OUTPUT_DIR) / name)) << name;
}

std::string describe_frame(const Comparison& c) { return "frame " + std::to_string(c.frame) + ": " + vurk::test::describe(c); }

TEST(DrawingWindow, FramesOfTheGameAreSeenInTheWindowAsTheCpuDrawsThem) {
    TestInstall install{"drawing-window"};
    const fs::path vurk = install.install_program(VURK_BINARY);
    install.add_recipe("us", {"vurk2"});
    const fs::path rom = install.root() / "us.z64";
    vurk::romgen::write_rom(rom, {.size = 0x100000, .seed = 5});
    install.write_release_values(TestInstall::release_values_for("vurk2", rom));
    std::ofstream(install.resources() / "microcode.txt") << drawing_microcode_rows();

    // The picture at its own aspect ratio, one output frame per game frame, one sample: what the
    // window shows is the frame the game drew, fitted into the window with bars beside it.
    HostRun host(vurk,
                 {"--config", (install.root() / "T").string(), "--rom", rom.string(), "--game-lib",
                  std::string(TEST_GAME_DIR) + "/vurk_test_game_drawing.so", "--no-ui", "--verbose", "--seconds", RunSeconds,
                  "--window", std::to_string(WindowWidth) + "x" + std::to_string(WindowHeight), "--aspect",
                  "original", "--refresh", "original", "--msaa", "0"},
                 install.root());

    // A loaded machine starts the host and the software driver slowly: the limits are generous.
    const auto deadline = Clock::now() + std::chrono::seconds(100);
    while (host.out().find("[vurk] status") == std::string::npos && !host.ended() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_THAT(host.out(), HasSubstr("[vurk] status")) << host.out() << host.err();

    // The window shows a cleared screen until the first frame is rendered and presented; the first
    // grab is the first one that shows a frame.
    std::string error;
    std::optional<fixtures::WindowImage> first;
    Comparison firstComparison;
    for (;;) {
        if (host.ended() || Clock::now() >= deadline) {
            // The last grab is kept to show what the window showed instead.
            if (first) keep(*first, firstComparison, "drawing_window_1.png");
            FAIL() << (host.ended() ? "the host ended before its window showed a frame\n" : "no frame in the window\n")
                   << describe_frame(firstComparison) << host.out() << host.err();
        }
        first = fixtures::grabWindow(host_window_title, error);
        ASSERT_TRUE(first.has_value()) << error << "\n" << host.out() << host.err();
        firstComparison = compare(*first);
        if (firstComparison.mismatched == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    keep(*first, firstComparison, "drawing_window_1.png");
    EXPECT_GT(firstComparison.compared, uint64_t(WindowWidth) * WindowHeight / 2);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::optional<fixtures::WindowImage> second = fixtures::grabWindow(host_window_title, error);
    ASSERT_TRUE(second.has_value()) << error << "\n" << host.out() << host.err();
    const Comparison secondComparison = compare(*second);
    keep(*second, secondComparison, "drawing_window_2.png");
    EXPECT_EQ(secondComparison.mismatched, 0u) << describe_frame(secondComparison);
    ::testing::Test::RecordProperty("frames", std::to_string(firstComparison.frame) + " and " +
                                                  std::to_string(secondComparison.frame));
    EXPECT_NE(secondComparison.frame, firstComparison.frame) << "the game moved on";
    EXPECT_NE(drawing_rect_x(secondComparison.frame), drawing_rect_x(firstComparison.frame)) << "the rectangle moved";

    // The player closes the window: the host quits as at the end of its time.
    EXPECT_TRUE(fixtures::closeWindow(host_window_title, error)) << error;
    const int exit_code = host.wait();
    const std::string out = host.out();
    EXPECT_EQ(exit_code, 0) << out << host.err();
    EXPECT_THAT(out, HasSubstr("Device Name: llvmpipe"));
    EXPECT_GT(vurk::test::lastValue(out, "[vurk] perf ", "presented_total"), 0) << out;
    const size_t last_line = out.rfind('\n', out.size() - 2);
    const std::string final_line = out.substr(last_line == std::string::npos ? 0 : last_line + 1);
    EXPECT_THAT(final_line, ::testing::StartsWith("[vurk] quit ")) << out;
    EXPECT_GT(vurk::test::lastValue(final_line, "[vurk] quit ", "presented"), 0) << final_line;
    EXPECT_GT(vurk::test::lastValue(final_line, "[vurk] quit ", "gfx_tasks"), 0) << final_line;
}

}  // namespace
