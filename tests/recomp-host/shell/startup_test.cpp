/*
 * Tests the start-up steps: reading the command line into StartOptions, choosing and creating the
 * settings folder and its error text, deciding whether the fatal-error and first-run windows are
 * wanted, loading the settings files with graphics overrides, and running all settings steps up to
 * the start line. Each case works inside its own TempFolder, and cases that depend on the current
 * folder point it there first.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "shell/general_settings.h"
#include "shell/graphics_cfg.h"
#include "shell/host_state.h"
#include "shell/seams/menus.h"
#include "fixtures/temp_folder.h"

namespace vurk {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using test::read_text;
using test::TempFolder;
using test::write_text;

// Puts "vurk" in front as the program name, so each case lists only its options. The check makes
// any case whose options the parser stops on fail where it is called, though the half-filled
// options are still returned.
StartOptions parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "vurk");
    StartOptions start;
    EXPECT_EQ(parse_command_line(args, start), options_continue);
    return start;
}

// With --config the given folder is returned as it stands. Without it, the test expects the
// platform's choice for this program, and with it the current folder holding portable.txt.
TEST(SettingsFolder, ConfigOptionWinsOverPortableFile) {
    TempFolder folder;
    write_text(folder / "portable.txt", "");
    std::filesystem::current_path(folder.path());
    const std::filesystem::path program = folder / "bin" / "vurk";
    EXPECT_EQ(choose_settings_folder(parsed({"--config", "elsewhere"}), program), "elsewhere");
    EXPECT_EQ(choose_settings_folder(parsed({}), program), platform::settings_folder(program, "VurkPort"));
    EXPECT_EQ(choose_settings_folder(parsed({}), program), std::filesystem::current_path());
}

// The path is passed by reference and comes back absolute, with every missing parent created. A
// second call on the same folder still returns 0.
TEST(SettingsFolder, CreatedAbsoluteWithItsParents) {
    TempFolder folder;
    std::filesystem::current_path(folder.path());
    std::filesystem::path settings = "a/b/c";
    EXPECT_EQ(create_settings_folder(settings), 0);
    EXPECT_TRUE(settings.is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a" / "b" / "c"));
    EXPECT_EQ(create_settings_folder(settings), 0) << "an existing folder is fine";
}

// Both cases fail: a path that is a file, and a path below a file. The text must begin with the
// fixed sentence, the path and "(error", and must still carry the hint about --config.
TEST(SettingsFolder, UncreatableFolderGivesItsText) {
    TempFolder folder;
    write_text(folder / "file", "x");
    for (std::filesystem::path settings : {folder / "file", folder / "file" / "below"}) {
        const int error = create_settings_folder(settings);
        ASSERT_NE(error, 0) << settings;
        const std::string text = settings_folder_error_text(settings, error);
        EXPECT_EQ(text.rfind("The folder where the app keeps its settings, saves and game cannot be created:\n  " +
                                 settings.string() + "\n(error ",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find(")\n\nMake sure you may write there, or start the app with --config FOLDER to use another "
                            "place."),
                  std::string::npos);
    }
}

// env is the variable's value (nullptr means unset) and control stands for a refused --control.
// Traced from the table: "1" and "10" ask for both windows even with --no-ui or control, while "0"
// and "yes" turn both off. An empty value keeps fatal errors in the console and leaves the
// first-run window to the options.
TEST(SettingsFolder, FatalErrorAndFirstRunWindowWishes) {
    struct Case {
        const char* env;
        std::vector<std::string> args;
        bool control;  // "--control", which this build refuses, as the run would have it
        bool fatal_ui;
        bool first_run_ui;
    };
    const Case cases[] = {
        {nullptr, {}, false, true, true},
        {nullptr, {"--no-ui"}, false, false, false},
        {nullptr, {}, true, false, false},
        {nullptr, {"--build-game"}, false, true, false},
        // Set but empty: the fatal page stays in the console, the first run decides by the options.
        {"", {}, false, false, true},
        {"", {"--build-game"}, false, false, false},
        {"0", {}, false, false, false},
        {"1", {"--no-ui"}, false, true, true},
        {"1", {"--build-game"}, false, true, true},
        {"10", {}, true, true, true},
        {"yes", {}, false, false, false},
    };
    for (const Case& c : cases) {
        const StartOptions start = parsed(c.args);
        // Labels each failure with the variable, the first argument and the control flag.
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + (c.args.empty() ? "" : " " + c.args.front()) +
                     (c.control ? " control" : ""));
        EXPECT_EQ(fatal_error_ui_wish(c.env, start, c.control), c.fatal_ui);
        EXPECT_EQ(first_run_ui_wish(c.env, start, c.control), c.first_run_ui);
    }
}

// Without overrides the file is left byte for byte and its msaa=8 is read. The general and
// controls files are still created.
TEST(SettingsFiles, ExistingGraphicsFileIsKeptWithoutOverrides) {
    TempFolder folder;
    write_text(folder / "graphics.cfg", "# mine\ncfg_rev=3\nmsaa=8\n");
    ASSERT_EQ(load_settings_files(folder.path(), {}), 0);
    EXPECT_EQ(read_text(folder / "graphics.cfg"), "# mine\ncfg_rev=3\nmsaa=8\n");
    EXPECT_EQ(graphics_settings().msaa, 8);
    EXPECT_TRUE(std::filesystem::exists(folder / "general.cfg"));
    EXPECT_TRUE(std::filesystem::exists(folder / "controls.cfg"));
}

TEST(SettingsFiles, MissingGraphicsFileIsWritten) {
    TempFolder folder;
    ASSERT_EQ(load_settings_files(folder.path(), {}), 0);
    EXPECT_NE(read_text(folder / "graphics.cfg").find("cfg_rev=3\n"), std::string::npos);
}

// Pairs apply left to right: --windowed after --fullscreen leaves fullscreen=0, msaa 2 replaces
// the file's 8, and the preset adds a comment line naming it.
TEST(SettingsFiles, OverridesApplyInOrderAndAreWrittenBack) {
    TempFolder folder;
    write_text(folder / "graphics.cfg", "cfg_rev=3\nfullscreen=0\nmsaa=8\n");
    const StartOptions start = parsed({"--fullscreen", "--msaa", "2", "--windowed", "--preset", "original"});
    ASSERT_EQ(load_settings_files(folder.path(), start.graphics_overrides), 0);
    const std::string written = read_text(folder / "graphics.cfg");
    EXPECT_NE(written.find("\nfullscreen=0\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\nmsaa=2\n"), std::string::npos) << written;
    EXPECT_NE(written.find("# preset: original ("), std::string::npos) << written;
}

// --res-scale 99 is refused, so the call returns 2 and names the key in its underscore form. The
// file is not rewritten, and the --aspect pair after it is never applied.
TEST(SettingsFiles, RefusedOverrideStopsWithItsKey) {
    TempFolder folder;
    write_text(folder / "graphics.cfg", "cfg_rev=3\n");
    const StartOptions start = parsed({"--msaa", "2", "--res-scale", "99", "--aspect", "21:9"});
    CaptureStderr();
    EXPECT_EQ(load_settings_files(folder.path(), start.graphics_overrides), 2);
    EXPECT_EQ(GetCapturedStderr(), "bad --res_scale 99\n");
    EXPECT_EQ(read_text(folder / "graphics.cfg"), "cfg_rev=3\n") << "nothing written after a refusal";
    EXPECT_EQ(graphics_settings().aspect, "16:9") << "later pairs are not applied";
}

// The start line mixes the sources: seconds 12.25 is printed as 12.2 but kept in full as the
// limit. The command line's volume 45 beats the file's 80, show_fps=1 comes from general.cfg, and
// aspect 21:9 gives the live ratio 2.370.
TEST(SettingsSteps, StartLineShowsTheRun) {
    TempFolder folder;
    write_text(folder / "general.cfg", "volume = 80\nshow_fps = 1\n");
    write_text(folder / "graphics.cfg", "cfg_rev=3\nfog=soft\n");
    const StartOptions start = parsed({"--seconds", "12.25", "--skip-intro", "--volume", "45", "--aspect", "21:9"});
    CaptureStdout();
    ASSERT_EQ(run_settings_steps(start, folder.path(), folder / "resources"), 0);
    const std::string out = GetCapturedStdout();
    // The controls file has its own say first (a default was written). Fog has no effect in this
    // build: the file keeps it, the line does not show it.
    EXPECT_EQ(out.substr(out.find("[vurk] start:")), "[vurk] start: seconds=12.2 config=" + folder.path().string() +
                       " gfx: aspect=21:9 window=1280x720(auto) res_scale=0 downsample=1 msaa=4 fullscreen=0 "
                       "refresh=60 hpfb=-1 preset=custom skip_intro=1 show_fps=1 volume=45% live: aspect=2.370\n");
    EXPECT_NE(read_text(folder / "graphics.cfg").find("\nfog=soft\n"), std::string::npos);
    EXPECT_EQ(seam::ui_folder(), folder / "resources" / "ui");
    EXPECT_DOUBLE_EQ(host_state().seconds_limit, 12.25);
}

// An unknown controls preset ends the steps with 2 once the input line reports err. This happens
// before the start line is printed.
TEST(SettingsSteps, RefusedControlsPresetEndsWithTwo) {
    TempFolder folder;
    const StartOptions start = parsed({"--controls-preset", "joystick"});
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(run_settings_steps(start, folder.path(), folder / "resources"), 2);
    const std::string out = GetCapturedStdout();
    GetCapturedStderr();
    EXPECT_NE(out.find("\n[vurk] input: --controls-preset joystick: err"), std::string::npos) << out;
    EXPECT_EQ(out.find("[vurk] start:"), std::string::npos);
}

}  // namespace
}  // namespace vurk
