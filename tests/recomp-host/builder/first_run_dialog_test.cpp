// The file dialog and the folder opener as child programs: stand-ins for zenity, kdialog and
// xdg-open on the PATH record how they were called and answer as the real ones do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "builder/first_run.h"
#include "builder/first_run_window.h"
#include "fixtures/temp_folder.h"
#include "scoped_env.h"

namespace vurk {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::read_text;
using test::ScopedEnv;
using test::TempFolder;

// A program on the test's PATH that writes its arguments, one a line, to <name>.args.
void stand_in(const TempFolder& bin, const std::string& name, const std::string& answer) {
    const fs::path program = bin / name;
    test::write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n" + answer + "\n");
    ::chmod(program.c_str(), 0755);
}

TEST(RomDialog, AnswersOfTheDialogPrograms) {
    const struct Case {
        const char* label;
        const char* zenity;   // the stand-in's answer; null: not installed
        const char* kdialog;
        bool chosen;
        const char* path;
        const char* error;
        const char* args;     // of the program that answered
    } cases[] = {
        {"zenity picks", "printf '/roms/my game.z64\\n'", "exit 9", true, "/roms/my game.z64", "",
         "--file-selection\n--file-filter=N64 ROM | *.z64 *.n64 *.v64\n"},
        {"zenity cancelled", "exit 1", nullptr, false, "", "", nullptr},
        {"zenity fails", "exit 5", nullptr, false, "", "the file dialog failed", nullptr},
        {"zenity says nothing", "exit 0", nullptr, false, "", "the file dialog failed", nullptr},
        {"kdialog when zenity is missing", nullptr, "printf '/roms/b.v64\\n'", true, "/roms/b.v64", "",
         "--getopenfilename\n:vurk2-rom\n*.z64 *.n64 *.v64|N64 ROM\n"},
        {"neither", nullptr, nullptr, false, "", "the file dialog could not start", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder bin{"dialog-bin"};
        if (c.zenity) stand_in(bin, "zenity", c.zenity);
        if (c.kdialog) stand_in(bin, "kdialog", c.kdialog);
        ScopedEnv path("PATH", bin.path().c_str());
        std::string chosen = "stale";
        std::string error = "stale";
        EXPECT_EQ(ui::pick_rom_dialog(chosen, error), c.chosen);
        EXPECT_EQ(chosen, c.path);
        EXPECT_EQ(error, c.error);
        if (c.args) {
            EXPECT_EQ(read_text(bin / (c.zenity ? "zenity.args" : "kdialog.args")), c.args);
        }
    }
}

TEST(OpenFolder, XdgOpenStartsDetachedOrTheFailureIsPrinted) {
    TempFolder bin{"opener-bin"};
    const fs::path folder = bin / "log folder";
    ScopedEnv path("PATH", bin.path().c_str());
    ScopedEnv no_script("VURK_UI_ACTIONS", nullptr);

    EXPECT_FALSE(firstrun::open_in_shell(folder));
    ::testing::internal::CaptureStderr();
    firstrun::open_folder(folder);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vurk] could not open " + folder.string() + "\n");

    stand_in(bin, "xdg-open", "exit 0");
    EXPECT_TRUE(firstrun::open_in_shell(folder));
    // Detached: the opener runs on its own, so its record may come a moment later.
    const fs::path args = bin / "xdg-open.args";
    for (int i = 0; i < 250 && read_text(args).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_text(args), folder.string() + "\n") << "one argument, however many blanks it holds";

    // Under a UI script nothing is opened.
    fs::remove(args);
    ScopedEnv script("VURK_UI_ACTIONS", "||");
    ::testing::internal::CaptureStdout();
    firstrun::open_folder(folder);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ui] mock: would open the folder " + folder.string() + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(args));
}

}  // namespace
}  // namespace vurk
