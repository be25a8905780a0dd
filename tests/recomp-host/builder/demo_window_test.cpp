// The demo's run frame in the host's window, as a player sees it: the real host runs the demo, with
// the game library its first start builds, on the software driver under Xvfb; scripted START
// presses take it into a run of level 0, and once the run frames show, the window is grabbed from
// the X server. The design's places of the sky fill, the ground quad and the HUD's input squares,
// placed in the window by the present viewport's own mapping, must match the grab at pixels 3 or
// more away from any edge within 2/255, and the bars beside the picture are black. The grab is
// kept beside its reference as a PNG.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "demo_frame.h"
#include "demo_library.h"
#include "fixtures/temp_folder.h"
#include "fixtures/window_grab.h"
#include "host_window.h"
#include "prism/vi.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace fs = std::filesystem;
namespace demo = vurk::test::demo;
using Clock = std::chrono::steady_clock;

namespace {

// The VI registers of the console library's NTSC LAN1 mode that the demo sets, as the renderer
// receives them after the demo's special features (gamma off, dither filter on).
Prism::VI run_vi() {
    Prism::VI vi;
    vi.status = 0x13016;
    vi.origin = demo::framebuffer0 + demo::frame_width * 2;
    vi.width = demo::frame_width;
    vi.hStart = 0x006C02EC;
    vi.xScaleRegister = 0x200;
    vi.yScaleRegister = 0x400;
    vi.vStart = 0x002501FF;
    return vi;
}

// The run frame at a point of the video area: the VI shows the colour image from its first row,
// one picture pixel a texel.
vurk::test::PictureSample run_frame_at(const demo::Frame& frame, float x, float y) {
    const int px = int(std::floor(x)), py = int(std::floor(y));
    if (px < 0 || py < 0 || px >= int(demo::frame_width) || py >= int(demo::frame_height)) {
        return {vurk::test::window_bars, vurk::test::window_bars, false, {}};
    }
    const size_t i = size_t(py) * demo::frame_width + size_t(px);
    vurk::test::PictureSample s{int(frame.region[i]), frame.part[i], frame.part[i] != demo::not_drawn, {}};
    demo::channels(frame.colour[i], s.rgb.data());
    return s;
}

const char* part_name(int part) { return part == vurk::test::window_bars ? "bars" : demo::part_names[part]; }

TEST(DemoWindow, TheRunFrameShowsTheGroundQuadAndHudSquaresWhereTheDesignPlacesThem) {
    ASSERT_TRUE(vurk::test::demo_library_error().empty()) << vurk::test::demo_library_error();
    vurk::test::TempFolder config("demo-window");
    vurk::test::copy_demo_start(config.path());

    // The picture at its own aspect ratio, one output frame per game frame, one sample: the window
    // shows the colour image the VI scans, fitted into the window with bars above and below it.
    // Four window pixels a picture pixel, so that a picture one pixel out of place differs beyond
    // the margin kept from edges. The host runs until the test closes its window.
    std::vector<std::string> args = {"--config", config.path().string(), "--no-ui", "--verbose", "--skip-intro",
                                     "--seconds", "120", "--window", "1280x1000", "--aspect", "original",
                                     "--refresh", "original", "--msaa", "0"};
    const std::vector<std::string> presses = vurk::test::level0_presses();
    args.insert(args.end(), presses.begin(), presses.end());
    vurk::test::HostRun host(vurk::test::demo_host(), args, config.path());

    const std::string run_frames = "[vurk] status t=" + std::to_string(vurk::test::level0_run_frame_second) + ".";
    const auto deadline = Clock::now() + std::chrono::seconds(110);
    while (host.out().find(run_frames) == std::string::npos && !host.ended() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(host.out().find(run_frames), std::string::npos) << host.out() << host.err();

    std::string error;
    const std::optional<fixtures::WindowImage> grab = fixtures::grabWindow(vurk::test::host_window_title, error);
    ASSERT_TRUE(grab.has_value()) << error << "\n" << host.out() << host.err();
    const std::string out_at_grab = host.out();
    ASSERT_EQ(out_at_grab.find("[vurk] overlay q8_results"), std::string::npos)
        << "the run had ended before the window was grabbed\n" << out_at_grab;

    const demo::Frame frame = demo::run_frame();
    const vurk::test::WindowPlacement placement(*grab, run_vi());
    const vurk::test::WindowComparison comparison = vurk::test::compareWindow(
        *grab, placement, [&frame](float x, float y) { return run_frame_at(frame, x, y); });
    EXPECT_TRUE(vurk::test::writeSideBySide(*grab, comparison, fs::path(DEMO_WINDOW_OUTPUT_DIR) / "demo_window.png"));
    for (const int part : {int(demo::sky), int(demo::ground), int(demo::squares), vurk::test::window_bars}) {
        const auto count = comparison.parts.find(part);
        ASSERT_NE(count, comparison.parts.end()) << part_name(part) << " was not compared";
        EXPECT_GT(count->second.compared, 0u) << part_name(part);
        EXPECT_EQ(count->second.mismatched, 0u)
            << part_name(part) << ": " << count->second.mismatched << " of " << count->second.compared
            << " pixels differ; first " << count->second.firstMismatch;
    }

    // The player closes the window: the host quits as at the end of its time.
    EXPECT_TRUE(fixtures::closeWindow(vurk::test::host_window_title, error)) << error;
    EXPECT_EQ(host.wait(), 0) << host.out() << host.err();
}

// One VI frame the host dumped: its number, the VI origin and the PNG's name.
struct Dump {
    uint64_t frame = 0;
    uint32_t origin = 0;
    double level = 0;
    std::string name;
};

std::vector<Dump> frame_dumps(const std::string& out) {
    static const std::regex line("\\[prism\\] frame ([0-9]+) \\(gfx task [0-9]+\\): VI origin 0x([0-9A-F]{6}) 320x237 "
                                 "16-bit, mean level ([0-9.]+) -> (prism_frame[0-9a-fx_A-F]+\\.png)\n");
    std::vector<Dump> dumps;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        dumps.push_back({std::stoull((*it)[1]), uint32_t(std::stoul((*it)[2], nullptr, 16)), std::stod((*it)[3]),
                         (*it)[4]});
    }
    return dumps;
}

// A VI frame dump: the rows the VI scans from its origin on, one row into the colour image.
struct DumpImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

std::optional<DumpImage> load_dump(const fs::path& path) {
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load(path.string().c_str(), &w, &h, &n, 4);
    if (pixels == nullptr) return std::nullopt;
    DumpImage image{w, h, std::vector<uint8_t>(pixels, pixels + size_t(w) * size_t(h) * 4)};
    stbi_image_free(pixels);
    return image;
}

// What the notice screen is made of: the CPU's inset background and input squares, and the
// black border bands of its small graphics task. Anything else in a dump is not the notice.
enum NoticePart { notice_background = 1, notice_squares, notice_border, not_notice };
const char* notice_part_name(int part) {
    static const char* const names[] = {"", "notice background", "input squares", "border bands", "not the notice"};
    return part == vurk::test::window_bars ? "bars" : names[part];
}

int notice_part(const uint8_t* rgb) {
    const auto is = [rgb](uint16_t c) {
        uint8_t want[3];
        demo::channels(c, want);
        return rgb[0] == want[0] && rgb[1] == want[1] && rgb[2] == want[2];
    };
    // The CPU's colours as the demo packs them: 24,24,64 and 64,64,64.
    if (is(uint16_t(3 << 11 | 3 << 6 | 8 << 1 | 1))) return notice_background;
    if (is(uint16_t(8 << 11 | 8 << 6 | 8 << 1 | 1))) return notice_squares;
    if (rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0) return notice_border;
    return not_notice;
}

// The dump at a point of the video area. The picture shows the colour image from its first row,
// the dump from the VI origin's row, one further down; the rows the dump lacks are not compared.
// Each colour is a region of its own, so pixels at the edges between colours are kept away from.
vurk::test::PictureSample dump_at(const DumpImage& dump, float x, float y) {
    const int px = int(std::floor(x)), row = int(std::floor(y)) - 1;
    if (px < 0 || row < 0 || px >= dump.width || row >= dump.height) {
        return {-2, 0, false, {}};
    }
    const uint8_t* p = &dump.rgba[(size_t(row) * size_t(dump.width) + size_t(px)) * 4];
    return {int(p[0]) << 16 | int(p[1]) << 8 | int(p[2]), notice_part(p), true, {p[0], p[1], p[2]}};
}

// A new user's start: the host runs exactly as `bash scripts/run` starts it, with the settings a
// new user gets (a 16:9 picture in a 1280x720 window, 60 Hz output, four samples, "Render to RAM"),
// only with its time limit and the VI frame dump. The demo's first screen, its Expansion Pak
// notice, is drawn by the game's CPU into the colour image around a small graphics task that
// fills only the border bands; the window must show it within the first frames after start-up,
// as the VI frame dump of the frame on screen shows it, at its 4:3 between black side bars,
// within 2/255 away from edges between colours. The last grab is kept beside the dump as a PNG.
TEST(DemoWindow, ANewUsersWindowShowsTheNoticeScreenTheGameDrewWithItsCpu) {
    ASSERT_TRUE(vurk::test::demo_library_error().empty()) << vurk::test::demo_library_error();
    vurk::test::TempFolder config("demo-new-user");
    vurk::test::copy_demo_start(config.path());
    const fs::path dumps = config / "dumps";
    fs::create_directories(dumps);
    const std::vector<std::string> args = {"--config", config.path().string(), "--rom", vurk::test::demo_rom().string(),
                                           "--seconds", "120", "--dump-dir", dumps.string(), "--prism-dump-every", "1"};
    vurk::test::HostRun host(vurk::test::demo_host(), args, config.path());

    // The notice's frames are the first the game shows from its own colour images; the window
    // must show the notice before the game has dumped this many frames more.
    constexpr uint64_t frames_to_show = 60;
    const auto is_notice = [](const Dump& d) {
        return d.origin == demo::framebuffer0 + demo::frame_width * 2 ||
               d.origin == demo::framebuffer1 + demo::frame_width * 2;
    };
    std::optional<uint64_t> first_notice;
    std::optional<fixtures::WindowImage> grab;
    vurk::test::WindowComparison comparison;
    std::string error;
    const auto deadline = Clock::now() + std::chrono::seconds(110);
    while (!host.ended() && Clock::now() < deadline) {
        const std::vector<Dump> seen = frame_dumps(host.out());
        for (const Dump& d : seen) {
            if (!first_notice && is_notice(d)) first_notice = d.frame;
        }
        // The dump of the frame the game shows now; the window shows it, or the one before it
        // while its present is on the way, which is the same picture on the notice.
        if (!first_notice || !is_notice(seen.back())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const Dump& shown = seen.back();
        const std::optional<DumpImage> dump = load_dump(dumps / shown.name);
        std::optional<fixtures::WindowImage> now = fixtures::grabWindow(vurk::test::host_window_title, error);
        if (!dump || !now) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        grab = std::move(now);
        // A new user's 16:9 picture: the game's frames are drawn into targets a third wider than
        // their 4:3, which fill the 16:9 window; what the game's CPU drew keeps its 4:3 in their
        // middle, between black side bars.
        const vurk::test::WindowPlacement placement(*grab, run_vi());
        comparison = vurk::test::compareWindow(*grab, placement,
                                               [&dump](float x, float y) { return dump_at(*dump, x, y); });
        if (comparison.mismatched == 0 || shown.frame >= *first_notice + frames_to_show) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(first_notice.has_value()) << "no notice frame was dumped\n" << host.out() << host.err();
    ASSERT_TRUE(grab.has_value()) << error << "\n" << host.out() << host.err();
    EXPECT_TRUE(
        vurk::test::writeSideBySide(*grab, comparison, fs::path(DEMO_WINDOW_OUTPUT_DIR) / "demo_new_user_notice.png"));
    EXPECT_EQ(comparison.parts.count(not_notice), 0u) << "the dump is not the notice screen";
    for (const int part : {int(notice_background), int(notice_squares), int(notice_border), vurk::test::window_bars}) {
        const auto count = comparison.parts.find(part);
        ASSERT_NE(count, comparison.parts.end()) << notice_part_name(part) << " was not compared";
        EXPECT_GT(count->second.compared, 0u) << notice_part_name(part);
        EXPECT_EQ(count->second.mismatched, 0u)
            << notice_part_name(part) << ": " << count->second.mismatched << " of " << count->second.compared
            << " pixels differ; first " << count->second.firstMismatch;
    }
    EXPECT_TRUE(fixtures::closeWindow(vurk::test::host_window_title, error)) << error;
    EXPECT_EQ(host.wait(), 0) << host.out() << host.err();
}

}  // namespace
