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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo_frame.h"
#include "demo_library.h"
#include "fixtures/temp_folder.h"
#include "fixtures/window_grab.h"
#include "host_window.h"
#include "prism/vi.h"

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

}  // namespace
