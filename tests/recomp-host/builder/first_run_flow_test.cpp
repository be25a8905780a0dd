// The player's first start with the first-run window, driven by a UI script under a display: the
// demo's ROM picked and built on the progress page, refusals, the build's error pages, Cancel
// and a settings folder in use. One run builds the library for real; the others stop early.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/romgen.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "page_image.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vurk::test::read_text;

// The exact RGBA values the page bar is compared with: the accent on ordinary pages and red on
// error pages.
constexpr vurk::test::Rgba accent{242, 161, 44, 255};
constexpr vurk::test::Rgba error_red{255, 107, 107, 255};

// Each test gets its own temporary folder, which holds the settings folder passed as --config and
// the folder the script's shots are written to.
class FirstRunFlow : public ::testing::Test {
protected:
    fs::path config() const { return temp / "config"; }
    fs::path shots() const { return temp / "shots"; }
    static std::string demo_rom() { return (fs::path(DEMO_DIR) / "vurk2-demo-us.z64").string(); }

    // The demo's host with a fresh settings folder, the script and nothing of the test's own
    // environment that would steer the first run.
    vurk::romgen::RunResult run(const std::string& script, std::vector<std::string> env,
                                const std::vector<std::string>& args = {}) {
        // The shot folder exists before the host starts, since VURK_UI_SHOT_DIR names it for the
        // script's shot= steps.
        fs::create_directories(shots());
        // The host runs under env: each -u drops a variable inherited from the test's environment,
        // and the assignments after it set the audio driver, the job count, the script and the
        // shot folder.
        std::vector<std::string> argv{"-u", "VURK_UI", "-u", "VURK_GAME_LIB", "-u", "VURK_LIVE", "-u",
                                      "VURK_FAKE_FREE_MB", "-u", "VURK_FAKE_NO_COMPILER", "-u", "VURK_UI_IDLE_S",
                                      "SDL_AUDIODRIVER=dummy", "VURK_BUILD_JOBS=2", "VURK_UI_ACTIONS=" + script,
                                      "VURK_UI_SHOT_DIR=" + shots().string()};
        // The caller's assignments come after the fixed ones, and env applies them in order, so a
        // later VURK_BUILD_JOBS=1 replaces the fixed 2.
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back((fs::path(DEMO_DIR) / "bin" / "vurk").string());
        argv.insert(argv.end(), {"--config", config().string()});
        argv.insert(argv.end(), args.begin(), args.end());
        return vurk::romgen::run_program("/usr/bin/env", argv);
    }

    // A shot the run took, kept as a PNG beside the test's output.
    vurk::test::Image keep_shot(const std::string& name) {
        // A missing or unreadable shot gives width 0. It is still returned, and bar_has then
        // answers false for it.
        const vurk::test::Image image = vurk::test::load_bmp(shots() / (name + ".bmp"));
        EXPECT_GT(image.width, 0) << name;
        if (image.width > 0) {
            EXPECT_TRUE(vurk::test::write_png(fs::path(FIRST_RUN_TEST_OUTPUT_DIR) / ("flow-" + name + ".png"), image));
        }
        return image;
    }

    // The first-run log the host writes inside the settings folder.
    std::string log() const { return read_text(config() / "first-run.log"); }

    vurk::test::TempFolder temp{"first-run-flow"};
};

// Splits the text at each '\n' and keeps the lines that begin with prefix (rfind at position 0
// tests the start). A last line with no newline is still checked, and text that ends in '\n' adds
// no empty line. For example, "a\n[ui] x\n" with "[ui] " gives just "[ui] x".
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return found;
}

// Samples every 17th column across the top 6·height/600 rows, which is 6 rows at 600 pixels tall
// and 4 at 480 (4.8 rounded down). Each sample must equal the colour exactly.
bool bar_has(const vurk::test::Image& image, vurk::test::Rgba colour) {
    if (image.width == 0) return false;
    for (int x = 0; x < image.width; x += 17)
        for (int y = 0; y < 6 * image.height / 600; ++y)
            if (!(image.at(x, y) == colour)) return false;
    return true;
}

// ElementsAre needs every "[ui] " line in this order with none extra, so the script's steps, the
// page changes and the shot results must alternate exactly as listed.
TEST_F(FirstRunFlow, PicksTheRomBuildsOnTheProgressPageAndStartsTheGame) {
    const std::string script = "waitpage=welcome|shot=welcome|pick=" + demo_rom() +
                               "|click=choose|waitpage=building|shot=building";
    const auto r = run(script, {}, {"--verbose", "--seconds", "16"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string welcome_bmp = (shots() / "welcome.bmp").string();
    const std::string building_bmp = (shots() / "building.bmp").string();
    EXPECT_THAT(lines_starting(r.out, "[ui] "),
                ElementsAre("[ui] page welcome: Choose your game",
                            "[ui] script: waitpage=welcome on page 'welcome'",
                            "[ui] script: shot=welcome on page 'welcome'",
                            "[ui] shot welcome -> " + welcome_bmp + " (ok)",
                            "[ui] script: pick=" + demo_rom() + " on page 'welcome'",
                            "[ui] script: click=choose on page 'welcome'",
                            "[ui] page building: Preparing Zandrel from your cartridge dump...",
                            "[ui] script: waitpage=building on page 'building'",
                            "[ui] script: shot=building on page 'building'",
                            "[ui] shot building -> " + building_bmp + " (ok)"))
        << r.out;
    // The game's registration line must come after the last UI line: the game starts only once the
    // window's work is over.
    const std::size_t last_ui = r.out.rfind("[ui] ");
    const std::size_t entry = r.out.find("main sections registered at 0x80016B20");
    ASSERT_NE(entry, std::string::npos) << r.out;
    EXPECT_GT(entry, last_ui);

    EXPECT_TRUE(bar_has(keep_shot("welcome"), accent));
    keep_shot("building");
    EXPECT_THAT(log(), HasSubstr("start: config " + config().string() + ", ui window, scripted"));
    EXPECT_THAT(log(), HasSubstr("ROM picked (scripted): " + demo_rom()));
}

// A live start prepares the game on the start's own thread with no page, even where the window is
// wanted; a rebuild builds again although the library is current, and keeps its work folder when
// asked to. A page would end its script at once ("[ui] page " lines tell it was shown).
TEST_F(FirstRunFlow, LiveBuildsShowNoPageAndARebuildCanKeepItsWork) {
    // Any page would show in the output as a "[ui] page " line, so an empty list of "[ui] " lines
    // means no page was shown.
    const std::string script = "waitpage=building|shot=building";
    const fs::path work = config() / "game" / "work-us";
    // A live build with the window wanted, VURK_UI=1 and VURK_LIVE=1, must still build, report the
    // library ready, and leave no work-us folder behind.
    const auto first = run(script, {"VURK_UI=1", "VURK_LIVE=1", "VURK_UI_IDLE_S=1"}, {"--rom", demo_rom(), "--build-game"});
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_THAT(first.out, HasSubstr("[first-run] find compiler: "));
    EXPECT_THAT(first.out, HasSubstr("[vurk] game library ready\n"));
    EXPECT_THAT(lines_starting(first.out, "[ui] "), ::testing::IsEmpty()) << first.out;
    EXPECT_FALSE(fs::exists(work));

    // The second run turns live mode on with --live-game rather than VURK_LIVE. --rebuild-game
    // makes it find the compiler again, and --keep-game-work leaves work-us as a folder.
    const auto again = run(script, {"VURK_UI=1", "VURK_UI_IDLE_S=1"},
                           {"--rom", demo_rom(), "--build-game", "--live-game", "--rebuild-game", "--keep-game-work"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("[first-run] find compiler: ")) << "built again";
    EXPECT_THAT(lines_starting(again.out, "[ui] "), ::testing::IsEmpty()) << again.out;
    EXPECT_TRUE(fs::is_directory(work));
}

TEST_F(FirstRunFlow, AnotherGameIsRefusedThenAMissingCompilerIsRetriedAndQuit) {
    const fs::path other = temp / "other.z64";
    vurk::romgen::write_rom(other, {.name = "OTHER GAME", .game_code = "NOGE", .size = 0x800000});
    const std::string script = "waitpage=welcome|drop=" + other.string() + "|waitpage=rom_not_vurk2|shot=refused|drop=" +
                               demo_rom() + "|waitpage=no_compiler|shot=no_compiler|click=retry|"
                                            "waitpage=no_compiler|click=quit";
    // With the compiler reported missing, each Retry goes back through the building page to
    // no_compiler, which is why that pair appears twice before Quit ends the run with code 10.
    const auto r = run(script, {"VURK_FAKE_NO_COMPILER=1"});
    EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
    EXPECT_THAT(lines_starting(r.out, "[ui] page "),
                ElementsAre("[ui] page welcome: Choose your game",
                            "[ui] page rom_not_vurk2: That is a different game",
                            "[ui] page building: Preparing Zandrel from your cartridge dump...",
                            "[ui] page no_compiler: The app's compiler is missing",
                            "[ui] page building: Preparing Zandrel from your cartridge dump...",
                            "[ui] page no_compiler: The app's compiler is missing"))
        << r.out;
    EXPECT_THAT(r.err, HasSubstr("is an N64 ROM, but not Zandrel"));
    EXPECT_THAT(r.err, HasSubstr("[vurk] cannot prepare the game for "));
    EXPECT_THAT(log(), HasSubstr("ROM offered: " + other.string() + " -> rom_not_vurk2"));
    EXPECT_THAT(log(), HasSubstr("] Retry\n"));
    EXPECT_THAT(log(), Not(HasSubstr("first-run screen closed by the user"))) << "only the picker logs that";

    EXPECT_TRUE(bar_has(keep_shot("refused"), error_red));
    // Tone 1: the accent bar, and the title in the accent colour too.
    const vurk::test::Image no_compiler = keep_shot("no_compiler");
    EXPECT_TRUE(bar_has(no_compiler, accent));
    // Counts accent pixels in the title area, x 40 to 399 and y 44 to 70 (9,720 pixels); more than
    // 100 shows that the title is drawn in the accent colour.
    int accent_in_title = 0;
    for (int y = 44; y < 71 && no_compiler.width > 0; ++y)
        for (int x = 40; x < 400; ++x) accent_in_title += no_compiler.at(x, y) == accent;
    EXPECT_GT(accent_in_title, 100);
}

// With 50 MB reported free, the disk_full page stays until the script runs out and the 1 s idle
// wait ends, which gives exit code 11.
TEST_F(FirstRunFlow, TooLittleDiskSpaceShowsItsPageUntilTheScriptRunsOut) {
    const std::string script = "pick=" + demo_rom() + "|click=choose|waitpage=disk_full|shot=disk_full";
    const auto r = run(script, {"VURK_FAKE_FREE_MB=50", "VURK_UI_IDLE_S=1"});
    EXPECT_EQ(r.exit_code, 11) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("[ui] page disk_full: Not enough disk space\n"));
    EXPECT_THAT(r.out, HasSubstr("[ui] script: nothing left to do on page 'disk_full' (waited 1 s)\n"));
    EXPECT_THAT(r.err, HasSubstr("Not enough free disk space: the game needs about 100 MB while it is being built, "
                                 "but only 50 MB are free"));
    EXPECT_TRUE(bar_has(keep_shot("disk_full"), error_red));
}

TEST_F(FirstRunFlow, CancelStopsTheBuildAndLeavesNoWorkFolder) {
    // The drop must not count as a cancel: the Cancel button is still there to be clicked once.
    const std::string script =
        "pick=" + demo_rom() + "|click=choose|waitpage=building|drop=" + demo_rom() + "|wait=0.5|click=cancel";
    // One build job, given after the fixed two so that it replaces them.
    const auto r = run(script, {"VURK_BUILD_JOBS=1"});
    EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
    // The drop during the build must not end it, so exactly one click=cancel step runs and no game
    // code is registered.
    EXPECT_EQ(lines_starting(r.out, "[ui] script: click=cancel").size(), 1u) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("main sections registered")));
    EXPECT_THAT(log(), HasSubstr("the user cancelled the build"));
    EXPECT_THAT(log(), HasSubstr("cancelled by the user; work folder removed"));
    EXPECT_THAT(log(), HasSubstr("exiting after cancel"));
    EXPECT_FALSE(fs::exists(config() / "game" / "work-us"));
}

// A timeout gives 11, while Escape and Quit give 10. Each case's cause is logged in brackets.
TEST_F(FirstRunFlow, ThePickerEndsOnlyByTheUserOrTheScriptRunningOut) {
    const struct Case {
        const char* script;
        int code;
        const char* out;
        const char* logged;
    } cases[] = {
        // A script never opens the file dialog: without a pick the page stays until it times out.
        {"click=choose", 11, "[ui] test mode: no scripted pick=; the file dialog is not opened\n",
         "first-run screen closed by the user ($timeout)"},
        {"key=escape", 10, "[ui] script: key=escape on page 'welcome'\n", "first-run screen closed by the user ($close)"},
        {"waitpage=welcome|click=quit", 10, "[ui] script: click=quit on page 'welcome'\n",
         "first-run screen closed by the user (quit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const auto r = run(c.script, {"VURK_UI_IDLE_S=0.5"});
        EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out));
        EXPECT_THAT(log(), HasSubstr(c.logged));
        // The settings folder is removed after each case, so the next one starts fresh and its
        // log() holds only its own run.
        fs::remove_all(config());
    }
}

// The test process holds the settings folder's lock file while the host starts, so the host finds
// the folder in use, shows already_running and exits with 11.
TEST_F(FirstRunFlow, ASettingsFolderInUseIsAnErrorPage) {
    fs::create_directories(config());
    const vurk::platform::LockFile held = vurk::platform::LockFile::acquire(config() / "vurk2.lock");
    ASSERT_TRUE(held.locked());
    const auto r = run("waitpage=already_running|shot=already_running", {"VURK_UI_IDLE_S=0.5"});
    EXPECT_EQ(r.exit_code, 11) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("[ui] page already_running: Already running\n"));
    EXPECT_THAT(r.err, HasSubstr("[vurk] Already running: Zandrel is already open (or is still preparing the game)"));
    EXPECT_TRUE(bar_has(keep_shot("already_running"), error_red));
}

}  // namespace
