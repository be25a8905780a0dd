/*
 * Tests for the loader and saver of "general.cfg". load_general_cfg reads the file from a given
 * folder into the skip_intro, show_fps and volume settings, reports each unusable line on stderr,
 * and creates the file from defaults when it is missing. save_general_cfg writes the stored values
 * back in the default layout. Command-line overrides from parse_command_line change what the
 * getters return for the run but never what is saved. Every case clears those overrides first, so
 * results come from the file alone.
 */
#include <gtest/gtest.h>

#include "shell/command_line.h"
#include "shell/general_settings.h"
#include "fixtures/temp_folder.h"

namespace vurk {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using test::read_text;
using test::TempFolder;
using test::write_text;

// The exact text written for a missing file; save_general_cfg writes the same layout with the
// stored values put in.
const char* const default_general_text =
    "# VURK2 recomp host settings (command line: --skip-intro, --show-fps, --volume N override for one run)\n"
    "# skip_intro: 1 = boot straight to the title (no Expansion Pak notice, legal screen or logos)\n"
    "skip_intro = 0\n"
    "# show_fps: 1 = frames per second in the window title (presented frames | game frames)\n"
    "show_fps = 0\n"
    "# volume: master volume, 0..100\n"
    "volume = 100\n";

// Each case is a run whose command line overrides nothing.
class GeneralCfg : public ::testing::Test {
protected:
    // Overrides outlive a single case, so without this an earlier case's --volume 30 would still
    // win over the file in later cases.
    void SetUp() override { clear_general_overrides(); }
};

TEST_F(GeneralCfg, ReadsLinesAsTheFrameSays) {
    struct Case {
        const char* text;
        bool skip_intro, show_fps;
        int volume;
        const char* ignored;  // what follows "ignoring " in the report, empty when nothing is ignored
    };
    // Volume is clamped (250 to 100, -5 to 0) and reads a leading number ("50%" gives 50). Any
    // nonzero skip_intro reads as on, and a later line wins. CRLF and "# on" after a number are
    // accepted, and a bare key or a comment is skipped silently. A key must match exactly: a
    // leading space, a tab before '=', upper case or no key gets the whole line reported.
    const Case cases[] = {
        {"volume = 250\n", false, false, 100, ""},
        {"volume = -5\n", false, false, 0, ""},
        {"volume=50%\n", false, false, 50, ""},
        // A value without a number keeps what the setting had, instead of reading as 0.
        {"volume = loud\n", false, false, 100, "volume = loud (not a number; volume stays 100)"},
        {"volume = 30\nvolume =\n", false, false, 30, "volume = (not a number; volume stays 30)"},
        {"volume = -\n", false, false, 100, "volume = - (not a number; volume stays 100)"},
        {"skip_intro = 1\nskip_intro = yes\n", true, false, 100, "skip_intro = yes (not a number; skip_intro stays 1)"},
        {"skip_intro = 2\n", true, false, 100, ""},
        {"skip_intro   =1\nskip_intro = 0\n", false, false, 100, ""},
        {"show_fps = 1\r\nvolume = 40\r\n", false, true, 40, ""},
        {"skip_intro\n#skip_intro = 1\n\n", false, false, 100, ""},
        {"skip_intro = 1 # on\nshow_fps = x=1\n", true, false, 100, "show_fps = x=1 (not a number; show_fps stays 0)"},
        {" skip_intro = 1\n", false, false, 100, " skip_intro = 1"},
        {"skip_intro\t= 1\n", false, false, 100, "skip_intro\t= 1"},
        {"SKIP_INTRO = 1\n", false, false, 100, "SKIP_INTRO = 1"},
        {"= 1\n", false, false, 100, "= 1"},
        {"\xEF\xBB\xBFskip_intro = 1\n", false, false, 100, "\xEF\xBB\xBFskip_intro = 1"},
        {"\xEF\xBB\xBF# comment\nvolume = 7", false, false, 7, ""},
    };
    // Each case gets its own folder and resets all three values before loading. A "stays N" report
    // therefore names either that reset value or an earlier line of the same file, as 30 in the
    // second volume case.
    for (const Case& c : cases) {
        TempFolder folder;
        write_text(folder / "general.cfg", c.text);
        set_skip_intro(false);
        set_show_fps(false);
        set_volume(100);
        CaptureStderr();
        load_general_cfg(folder.path());
        std::string expected_error;
        // Only a case with ignored text expects output: one line made of "[vurk] ", the file path,
        // ": ignoring " and the text.
        if (*c.ignored) expected_error = "[vurk] " + (folder / "general.cfg").string() + ": ignoring " + c.ignored + "\n";
        EXPECT_EQ(GetCapturedStderr(), expected_error) << c.text;
        EXPECT_EQ(skip_intro_enabled(), c.skip_intro) << c.text;
        EXPECT_EQ(show_fps_enabled(), c.show_fps) << c.text;
        // volume_level gives the 0..100 setting as a fraction, so a setting of 40 compares to 0.4.
        EXPECT_FLOAT_EQ(volume_level(), c.volume / 100.0f) << c.text;
        // Loading must leave the file byte for byte as written, even when lines were clamped or
        // ignored.
        EXPECT_EQ(read_text(folder / "general.cfg"), c.text) << "reading never rewrites";
    }
}

TEST_F(GeneralCfg, MissingFileIsCreatedWithDefaults) {
    TempFolder folder;
    // With no file present, loading writes default_general_text and keeps the defaults, so volume
    // 100 reads as 1.0.
    load_general_cfg(folder.path());
    EXPECT_EQ(read_text(folder / "general.cfg"), default_general_text);
    EXPECT_FALSE(skip_intro_enabled());
    EXPECT_FLOAT_EQ(volume_level(), 1.0f);
}

TEST_F(GeneralCfg, UnreadableFileLeavesDefaults) {
    TempFolder folder;
    // A directory named general.cfg cannot be read as the file. Loading keeps the defaults and
    // leaves the directory and its contents as they were.
    std::filesystem::create_directory(folder / "general.cfg");
    write_text(folder / "general.cfg" / "keep", "x");
    load_general_cfg(folder.path());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "general.cfg"));
    EXPECT_EQ(read_text(folder / "general.cfg" / "keep"), "x");
    EXPECT_FLOAT_EQ(volume_level(), 1.0f);
    save_general_cfg();  // cannot replace a folder: silently nothing
    EXPECT_TRUE(std::filesystem::is_directory(folder / "general.cfg"));
    // The folder still holds only the directory, so the failed save left no temporary file behind.
    EXPECT_EQ(test::folder_entries(folder.path()), std::vector<std::string>{"general.cfg"});
}

TEST_F(GeneralCfg, SaveWritesStoredValuesThroughATemporaryFile) {
    TempFolder folder;
    // The "2" is stored as 1. The user's comment and the unknown "extra" key are gone after the
    // save, which rewrites the whole file in the default layout.
    write_text(folder / "general.cfg", "# mine\nskip_intro = 2\nextra = 1\nvolume = 35\n");
    CaptureStderr();
    load_general_cfg(folder.path());
    // Discards whatever loading reported about this file's lines.
    GetCapturedStderr();
    save_general_cfg();
    EXPECT_EQ(read_text(folder / "general.cfg"),
              "# VURK2 recomp host settings (command line: --skip-intro, --show-fps, --volume N override for one run)\n"
              "# skip_intro: 1 = boot straight to the title (no Expansion Pak notice, legal screen or logos)\n"
              "skip_intro = 1\n"
              "# show_fps: 1 = frames per second in the window title (presented frames | game frames)\n"
              "show_fps = 0\n"
              "# volume: master volume, 0..100\n"
              "volume = 35\n");
    // Only general.cfg remains, so the temporary file the save writes through is gone afterwards.
    EXPECT_EQ(test::folder_entries(folder.path()), std::vector<std::string>{"general.cfg"});
}

TEST_F(GeneralCfg, CommandLineOverridesHoldForTheRunButAreNeverSaved) {
    TempFolder folder;
    write_text(folder / "general.cfg", "volume = 80\nskip_intro = 1\nshow_fps = 0\n");
    StartOptions start;
    // For this run, volume is 30, skip_intro is off and show_fps is on, whatever the file says.
    ASSERT_EQ(parse_command_line({"vurk", "--volume", "30", "--no-skip-intro", "--show-fps"}, start), options_continue);
    load_general_cfg(folder.path());
    EXPECT_FLOAT_EQ(volume_level(), 0.3f);
    EXPECT_FALSE(skip_intro_enabled());
    EXPECT_TRUE(show_fps_enabled());

    // This changes the stored volume, which is saved. volume_level still returns the override 0.3,
    // and skip_intro and show_fps are saved with the file's values, not the overrides.
    set_volume(50);  // the menu's slider
    save_general_cfg();
    EXPECT_FLOAT_EQ(volume_level(), 0.3f);
    const std::string saved = read_text(folder / "general.cfg");
    EXPECT_NE(saved.find("volume = 50\n"), std::string::npos);
    EXPECT_NE(saved.find("skip_intro = 1\n"), std::string::npos);
    EXPECT_NE(saved.find("show_fps = 0\n"), std::string::npos);
}

TEST_F(GeneralCfg, DirtyFlagIsTakenOnce) {
    // take_general_cfg_dirty returns the flag and clears it, so only the first call after a mark
    // returns true.
    EXPECT_FALSE(take_general_cfg_dirty());
    mark_general_cfg_dirty();
    EXPECT_TRUE(take_general_cfg_dirty());
    EXPECT_FALSE(take_general_cfg_dirty());
}

}  // namespace
}  // namespace vurk
