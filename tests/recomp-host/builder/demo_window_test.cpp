// The demo's run frame in the host's window, as a player sees it: the real host runs the demo, with
// the game library its first start builds, on the software driver under Xvfb; scripted START
// presses take it into a run of level 0, and once the run frames show, the window is grabbed from
// the X server. The design's places of the sky fill, the ground quad and the HUD's input squares,
// placed in the window by the present viewport's own mapping, must match the grab at pixels 3 or
// more away from any edge within 2/255, and the bars beside the picture are black. The grab is
// kept beside its reference as a PNG.
#include <gtest/gtest.h>

#include <chrono>
#include <array>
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

// A screen of the demo, known in a dump by its background colour inside the border, as the game
// packs it into 16 bits.
struct Screen {
    const char* name;
    uint8_t r, g, b;
    const char* png;
    // Drawn by display lists: widened to 16:9 (see `watch`).
    bool widened;

    std::array<uint8_t, 3> background() const {
        std::array<uint8_t, 3> rgb{};
        demo::channels(uint16_t((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | 1), rgb.data());
        return rgb;
    }
};
// The Expansion Pak notice is drawn by the game's CPU, the menu and the run by its display
// lists.
constexpr Screen notice{"the Expansion Pak notice", 24, 24, 64, "demo_new_user_notice.png", false};
constexpr Screen menu{"the menu", 16, 48, 96, "demo_new_user_menu.png", true};
constexpr Screen run{"the run", 96, 160, 224, "demo_new_user_run.png", true};

bool shows(const DumpImage& dump, const Screen& screen) {
    if (dump.width <= 100 || dump.height <= 40) return false;
    const uint8_t* p = &dump.rgba[(40 * size_t(dump.width) + 100) * 4];
    const std::array<uint8_t, 3> want = screen.background();
    return p[0] == want[0] && p[1] == want[1] && p[2] == want[2];
}

// What a screen is made of: its background, black (the border bands), and everything else drawn
// on it (input squares, cursor bar, checker).
enum ScreenPart { background_part = 1, black_part, drawn_part };
const char* screen_part_name(int part) {
    static const char* const names[] = {"", "background", "black", "what is drawn on it"};
    return part == vurk::test::window_bars ? "bars" : names[part];
}

// The dump at a point of the video area. The picture shows the colour image from its first row,
// the dump from the VI origin's row, one further down; the rows the dump lacks are not compared.
// Each colour is a region of its own, so pixels at the edges between colours are kept away from.
vurk::test::PictureSample dump_at(const DumpImage& dump, const Screen& screen, float x, float y) {
    const int px = int(std::floor(x)), row = int(std::floor(y)) - 1;
    if (px < 0 || row < 0 || px >= dump.width || row >= dump.height) {
        return {-2, 0, false, {}};
    }
    const uint8_t* p = &dump.rgba[(size_t(row) * size_t(dump.width) + size_t(px)) * 4];
    const std::array<uint8_t, 3> bg = screen.background();
    const int part = (p[0] == bg[0] && p[1] == bg[1] && p[2] == bg[2]) ? background_part
                     : (p[0] == 0 && p[1] == 0 && p[2] == 0)             ? black_part
                                                                         : drawn_part;
    return {int(p[0]) << 16 | int(p[1]) << 8 | int(p[2]), part, true, {p[0], p[1], p[2]}};
}

// What a new user's 16:9 window shows of a frame that display lists drew: the fills that span the
// picture's width are stretched over the whole window, a third wider than the 4:3 picture, and
// everything else keeps its 4:3 size in the window's middle. `stretched` places the picture over
// the whole window, `middle` at its own aspect; x and y are a point of the stretched picture.
vurk::test::PictureSample widened_at(const DumpImage& dump, const Screen& screen,
                                     const vurk::test::WindowPlacement& stretched,
                                     const vurk::test::WindowPlacement& middle, float x, float y) {
    const float window_x = stretched.area.x + x * stretched.area.width / float(demo::frame_width);
    const float middle_x = (window_x - middle.area.x) * float(demo::frame_width) / middle.area.width;
    const vurk::test::PictureSample drawn = dump_at(dump, screen, middle_x, y);
    if (drawn.compared && drawn.part == drawn_part) return drawn;
    vurk::test::PictureSample fill = dump_at(dump, screen, x, y);
    if (fill.part == drawn_part) {
        // Only the fills are stretched: where the stretched picture has a square, the fill shows.
        const std::array<uint8_t, 3> bg = screen.background();
        fill = {int(bg[0]) << 16 | int(bg[1]) << 8 | int(bg[2]), background_part, true, bg};
    }
    return fill;
}

// The window while the game shows one screen: the first frame of it dumped, and the last grab
// against the dump of the frame on screen then.
struct Watched {
    std::optional<uint64_t> first;
    std::optional<fixtures::WindowImage> grab;
    vurk::test::WindowComparison comparison;
    std::string error;
};

// Waits until the game shows `screen`, then grabs the window until it shows what the VI frame dump
// of the frame on screen shows, for at most `frames_to_show` dumped frames after the screen's
// first. The window shows the frame dumped last or, while its present is on the way, the one
// before, so a grab that differs is taken again. What the game's CPU drew keeps its 4:3 in the
// middle of a new user's 16:9 window, between black side bars; a frame of display lists is
// widened (`widened_at`).
Watched watch(const vurk::test::HostRun& host, const fs::path& dumps, const Screen& screen,
              Clock::time_point deadline, uint64_t frames_to_show) {
    Watched w;
    while (!host.ended() && Clock::now() < deadline) {
        const std::vector<Dump> seen = frame_dumps(host.out());
        const std::optional<DumpImage> dump = seen.empty() ? std::nullopt : load_dump(dumps / seen.back().name);
        if (!dump || !shows(*dump, screen)) {
            if (w.first) break;  // the screen has ended
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const uint64_t frame = seen.back().frame;
        if (!w.first) w.first = frame;
        std::optional<fixtures::WindowImage> now = fixtures::grabWindow(vurk::test::host_window_title, w.error);
        if (!now) break;
        w.grab = std::move(now);
        const vurk::test::WindowPlacement middle(*w.grab, run_vi());
        const vurk::test::WindowPlacement stretched(*w.grab, run_vi(), 4.0f / 3.0f, 1.0f);
        if (screen.widened) {
            w.comparison = vurk::test::compareWindow(*w.grab, stretched, [&](float x, float y) {
                return widened_at(*dump, screen, stretched, middle, x, y);
            });
        } else {
            w.comparison = vurk::test::compareWindow(
                *w.grab, middle, [&](float x, float y) { return dump_at(*dump, screen, x, y); });
        }
        if (w.comparison.mismatched == 0 || frame >= *w.first + frames_to_show) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return w;
}

// The window showed the screen as its dump does, away from edges, with black bars beside a picture
// of the CPU's; the last grab is kept beside its reference as a PNG.
void expect_shown(const Watched& w, const Screen& screen, const vurk::test::HostRun& host) {
    ASSERT_TRUE(w.first.has_value()) << screen.name << " was never dumped\n" << host.out() << host.err();
    ASSERT_TRUE(w.grab.has_value()) << w.error << "\n" << host.out() << host.err();
    EXPECT_TRUE(vurk::test::writeSideBySide(*w.grab, w.comparison, fs::path(DEMO_WINDOW_OUTPUT_DIR) / screen.png));
    std::vector<int> parts = {background_part, drawn_part, black_part};
    if (!screen.widened) parts.push_back(vurk::test::window_bars);
    for (const int part : parts) {
        const auto count = w.comparison.parts.find(part);
        ASSERT_NE(count, w.comparison.parts.end()) << screen.name << ": " << screen_part_name(part) << " not compared";
        EXPECT_GT(count->second.compared, 0u) << screen.name << ": " << screen_part_name(part);
    }
    for (const auto& [part, count] : w.comparison.parts) {
        EXPECT_EQ(count.mismatched, 0u) << screen.name << ": " << screen_part_name(part) << ": " << count.mismatched
                                        << " of " << count.compared << " pixels differ; first " << count.firstMismatch;
    }
}

// A new user's start: the host runs exactly as `bash scripts/run` starts it, with the settings a
// new user gets (a 16:9 picture in a 1280x720 window, 60 Hz output, four samples, "Render to RAM"),
// only with its time limit and the VI frame dump. The demo's first screen, its Expansion Pak
// notice, is drawn by the game's CPU into the colour image around a small graphics task that
// fills only the border bands; the window must show it within the first frames after start-up
// (before the game has dumped 60 more), as the VI frame dump of the frame on screen shows it, at
// its 4:3 between black side bars, within 2/255 away from edges between colours. The last grab is
// kept beside its reference as a PNG.
TEST(DemoWindow, ANewUsersWindowShowsTheNoticeScreenTheGameDrewWithItsCpu) {
    ASSERT_TRUE(vurk::test::demo_library_error().empty()) << vurk::test::demo_library_error();
    vurk::test::TempFolder config("demo-new-user");
    vurk::test::copy_demo_start(config.path());
    const fs::path dumps = config / "dumps";
    fs::create_directories(dumps);
    const std::vector<std::string> args = {"--config", config.path().string(), "--rom", vurk::test::demo_rom().string(),
                                           "--seconds", "120", "--dump-dir", dumps.string(), "--prism-dump-every", "1"};
    vurk::test::HostRun host(vurk::test::demo_host(), args, config.path());
    const Watched shown = watch(host, dumps, notice, Clock::now() + std::chrono::seconds(110), 60);
    expect_shown(shown, notice, host);

    std::string error;
    EXPECT_TRUE(fixtures::closeWindow(vurk::test::host_window_title, error)) << error;
    EXPECT_EQ(host.wait(), 0) << host.out() << host.err();
}

// Then what a new user sees after the presses a player makes, on the same settings: B leaves the
// notice for the legal screen (drawn by the CPU too), which gives way to the menu after 9.4 s;
// START takes the menu's title page to its level page and starts level 0, whose run follows a
// three-second countdown. B repeats every second and START every three, early enough for a slow
// start-up and spaced so that the menu stays for at least one START; each is ignored where it
// does nothing. The menu and the run must each show as their dump does before 45 more frames are
// dumped, widened to 16:9, their background fills stretched over the whole window and the rest at
// its 4:3 size in its middle. The legal screen is not compared here: on a two-core machine the
// window's software rendering fell behind its dumps while B was being pressed over it, and the
// CPU-drawn picture it shares with the notice is compared in the test above.
TEST(DemoWindow, ANewUsersWindowShowsTheMenuAndTheRunAfterThePresses) {
    ASSERT_TRUE(vurk::test::demo_library_error().empty()) << vurk::test::demo_library_error();
    vurk::test::TempFolder config("demo-new-user-presses");
    vurk::test::copy_demo_start(config.path());
    const fs::path dumps = config / "dumps";
    fs::create_directories(dumps);
    std::vector<std::string> args = {"--config", config.path().string(), "--rom", vurk::test::demo_rom().string(),
                                     "--seconds", "120", "--dump-dir", dumps.string(), "--prism-dump-every", "1"};
    for (int t = 2; t <= 30; t++) {
        args.insert(args.end(), {"--press", std::to_string(t) + ":B:0.2"});
        if (t % 3 == 2) args.insert(args.end(), {"--press", std::to_string(t) + ".5:START:0.2"});
    }
    vurk::test::HostRun host(vurk::test::demo_host(), args, config.path());
    const auto deadline = Clock::now() + std::chrono::seconds(110);
    for (const Screen* screen : {&menu, &run}) {
        SCOPED_TRACE(screen->name);
        expect_shown(watch(host, dumps, *screen, deadline, 45), *screen, host);
    }

    std::string error;
    EXPECT_TRUE(fixtures::closeWindow(vurk::test::host_window_title, error)) << error;
    EXPECT_EQ(host.wait(), 0) << host.out() << host.err();
}

}  // namespace
