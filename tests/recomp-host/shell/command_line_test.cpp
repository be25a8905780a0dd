/*
 * Tests parse_command_line, which reads the arguments after the program name into a StartOptions
 * record and into the process-wide host options, host state, general settings and cheats. It
 * returns options_continue when the run should go on, 0 once an option such as --features has done
 * its work, and 2 with a message on standard error for a bad or unavailable argument. Each pass
 * starts from a clean slate, so later passes keep nothing from earlier ones. parse_press, which
 * reads one --press value, is checked on its own.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include "shell/cheats.h"
#include "shell/general_settings.h"
#include "shell/host_options.h"
#include "shell/host_state.h"

namespace vurk {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Puts the program name "vurk" first, as in argv, ahead of the given arguments.
std::vector<std::string> command(std::initializer_list<std::string> rest) {
    std::vector<std::string> args{"vurk"};
    args.insert(args.end(), rest);
    return args;
}

TEST(CommandLine, ExitCodesAndMessages) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* error;
    };
    // Arguments are read left to right, and the first problem ends the pass. An option missing its
    // value counts as an unknown argument. Values such as --tv are case sensitive. --features ends
    // the pass with 0 before later arguments are looked at; --ride-step is the exception, refused
    // in an earlier pass.
    const Case cases[] = {
        {command({"--rom"}), 2, "unknown argument --rom\n"},
        {command({"--config"}), 2, "unknown argument --config\n"},
        {command({"--window"}), 2, "unknown argument --window\n"},
        {command({"--Verbose"}), 2, "unknown argument --Verbose\n"},
        {command({"--tv", "PAL"}), 2, "bad --tv PAL (pal|ntsc|mpal)\n"},
        {command({"--api", "opengl"}), 2, "bad --api opengl (auto|d3d12|vulkan|metal)\n"},
        {command({"--press", "A"}), 2, "bad --press A\n"},
        {command({"--press", "1:A"}), 2, "bad --press 1:A\n"},
        {command({"--features", "--bogus"}), 0, ""},
        {command({"--bogus", "--features"}), 2, "unknown argument --bogus\n"},
        // What this build does not do is refused by name, with or without its value, and the
        // ride-step pass still runs first.
        {command({"--features", "--ride-step", "1/30"}), 2, "[vurk] --ride-step: not available in this build\n"},
        {command({"--ride-step"}), 2, "[vurk] --ride-step: not available in this build\n"},
        {command({"--features", "--control"}), 0, ""},
        {command({"--control", "--features"}), 2, "[vurk] --control: not available in this build\n"},
        {command({"--hfr-tags", "1", "--hud-force", "left"}), 2, "[vurk] --hfr-tags: not available in this build\n"},
        {command({"--hfr-tags"}), 2, "[vurk] --hfr-tags: not available in this build\n"},
        {command({"--api", "d3d12"}), 2, "[vurk] --api d3d12: not available in this build\n"},
        {command({"--api", "metal"}), 2, "[vurk] --api metal: not available in this build\n"},
        {command({"--api", "vulkan", "--api", "auto"}), options_continue, ""},
        {command({"--slow-motion", "--launcher", "--tv", "ntsc"}), options_continue, ""},
        {command({"--bad-one", "--also-bad"}), 2, "unknown argument --bad-one\n"},
        {command({}), options_continue, ""},
    };
    for (const Case& c : cases) {
        StartOptions start;
        CaptureStdout();
        CaptureStderr();
        int code = parse_command_line(c.args, start);
        GetCapturedStdout();
        // The last argument labels a failing case, since several cases share their first one.
        EXPECT_EQ(code, c.code) << c.args.back();
        EXPECT_EQ(GetCapturedStderr(), c.error) << c.args.back();
    }
}

// --features prints one name=0|1 line for each of the three optional parts and returns 0.
TEST(CommandLine, FeaturesPrintsItsThreeLines) {
    StartOptions start;
    CaptureStdout();
    EXPECT_EQ(parse_command_line(command({"--features"}), start), 0);
    // Neither the menus nor the ride step mode are built yet.
    EXPECT_EQ(GetCapturedStdout(), "frontend=0\nmenu=0\nride_step=0\n");
}

// A later option wins over an earlier one, so --keyboard undoes --no-keyboard. --tv mpal is stored
// as 2, and --always-special turns cheat 4 on for this run.
TEST(CommandLine, ValuesReachTheirRecords) {
    StartOptions start;
    const auto args = command({"--config", "/tmp/a b", "--rom", "game.z64", "--version", "vurk2_eu", "--seconds", "2.5",
                               "--tv", "mpal", "--api", "vulkan", "--no-keyboard", "--keyboard", "--audio-fifo", "1200",
                               "--fullscreen", "--windowed", "--res-scale", "99", "--msaa", "2", "--controls-preset",
                               "n64", "--always-special"});
    ASSERT_EQ(parse_command_line(args, start), options_continue);
    const HostOptions& o = host_options();
    EXPECT_EQ(start.config, std::filesystem::path("/tmp/a b"));
    EXPECT_EQ(start.rom_path, std::filesystem::path("game.z64"));
    EXPECT_EQ(start.version, "vurk2_eu");
    EXPECT_EQ(start.controls_preset, "n64");
    EXPECT_DOUBLE_EQ(host_state().seconds_limit, 2.5);
    EXPECT_EQ(o.tv_override, 2);
    EXPECT_EQ(o.api, "vulkan");
    EXPECT_FALSE(o.no_keyboard);
    EXPECT_EQ(o.audio_fifo, 1200);
    EXPECT_TRUE(cheat_is_on(4));
    // Graphics pairs wait, in command-line order, until "graphics.cfg" has been read.
    using Pair = std::pair<std::string, std::string>;
    // Both fullscreen pairs are kept in order rather than merged, and 99 is passed on as text,
    // unchecked here.
    EXPECT_EQ(start.graphics_overrides,
              (std::vector<Pair>{{"fullscreen", "1"}, {"fullscreen", "0"}, {"res_scale", "99"}, {"msaa", "2"}}));
    // Without --verbose the display-list log stays off.
    EXPECT_EQ(o.dl_log, 0);
    EXPECT_EQ(o.dl_every, 0);
}

// The run is what its own command line says: nothing of an earlier pass stays.
TEST(CommandLine, APassStartsFromACleanSlate) {
    // The first pass sets run-only state; the second, empty pass must clear all of it.
    StartOptions first;
    ASSERT_EQ(parse_command_line(command({"--verbose", "--seconds", "3", "--volume", "45", "--show-fps",
                                          "--slow-motion", "--no-pads"}),
                                 first),
              options_continue);
    ASSERT_TRUE(host_options().verbose);
    ASSERT_TRUE(cheat_is_on(2));
    // These change the stored settings rather than a run override, so the second pass must keep
    // them.
    set_volume(80);
    set_show_fps(false);
    StartOptions second;
    ASSERT_EQ(parse_command_line(command({}), second), options_continue);
    EXPECT_FALSE(host_options().verbose);
    EXPECT_FALSE(host_options().no_pads);
    EXPECT_EQ(host_options().dl_log, 0);
    EXPECT_DOUBLE_EQ(host_state().seconds_limit, 0.0);
    EXPECT_FLOAT_EQ(volume_level(), 0.8f) << "the file's volume, no override";
    // --show-fps held only for the first run; the stored setting is off.
    EXPECT_FALSE(show_fps_enabled());
    EXPECT_FALSE(cheat_is_on(2));
}

// --verbose alone also sets dl_log to 8 and dl_every to 60.
TEST(CommandLine, VerboseSettlesDisplayListLog) {
    StartOptions start;
    ASSERT_EQ(parse_command_line(command({"--verbose"}), start), options_continue);
    EXPECT_EQ(host_options().dl_log, 8);
    EXPECT_EQ(host_options().dl_every, 60);
}

// --volume reads a leading number, allowing leading blanks and ignoring trailing text such as %.
// It clamps the number to 0..100 and gives 0 when there is no number. volume_level is that percent
// divided by 100.
TEST(CommandLine, VolumeIsClampedToPercent) {
    const std::pair<const char*, int> cases[] = {{"-5", 0}, {"0", 0}, {"1", 1}, {"30", 30}, {"250", 100},
                                                 {"loud", 0}, {"50%", 50}, {" 70", 70}};
    for (const auto& [value, percent] : cases) {
        StartOptions start;
        ASSERT_EQ(parse_command_line(command({"--volume", value}), start), options_continue);
        EXPECT_EQ(general_settings().volume_override.load(), percent) << value;
        EXPECT_FLOAT_EQ(volume_level(), percent / 100.0f) << value;
    }
}

// A press is start:buttons:duration, and with fewer than three parts it is invalid and prints
// nothing. Buttons are '+'-joined names, case sensitive; an unknown or empty name is reported and
// skipped while the press stays valid. Stick names set stick_x or stick_y instead of a bit, and
// times that are not numbers read as 0.
TEST(PressValue, ReadsStartButtonsAndDuration) {
    struct Case {
        const char* value;
        bool valid;
        double start, duration;
        uint16_t buttons;
        float x, y;
        const char* error;
    };
    // A is 0x8000, as the later rows show, so A+B gives 0xC000 with B as 0x4000. SUP followed by
    // SDOWN leaves stick_y at -1.
    const Case cases[] = {
        {"1.5:A+B:0.25", true, 1.5, 0.25, 0xC000, 0, 0, ""},
        {"A", false, 0, 0, 0, 0, 0, ""},
        {"1:A", false, 0, 0, 0, 0, 0, ""},
        // Only the outer colons split, so "A:SUP" is one (unknown) name.
        {"0:A:SUP:1", true, 0, 1, 0, 0, 0, "[vurk] unknown button A:SUP\n"},
        {"2:START+Z+CU+CR+L+R:0.5", true, 2, 0.5, 0x1000 | 0x2000 | 0x8 | 0x1 | 0x20 | 0x10, 0, 0, ""},
        {"0:UP+DOWN+LEFT+RIGHT+CD+CL:1", true, 0, 1, 0x0F06, 0, 0, ""},
        {"0:SUP+SDOWN+SRIGHT+A:1", true, 0, 1, 0x8000, 1.0f, -1.0f, ""},
        {"0:SLEFT:1", true, 0, 1, 0, -1.0f, 0, ""},
        {"0:a+A++:1", true, 0, 1, 0x8000, 0, 0, "[vurk] unknown button a\n[vurk] unknown button \n[vurk] unknown button \n"},
        {"x:A:y", true, 0, 0, 0x8000, 0, 0, ""},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        auto press = parse_press(c.value);
        EXPECT_EQ(GetCapturedStderr(), c.error) << c.value;
        ASSERT_EQ(press.has_value(), c.valid) << c.value;
        if (!press) continue;
        EXPECT_DOUBLE_EQ(press->start_s, c.start) << c.value;
        EXPECT_DOUBLE_EQ(press->duration_s, c.duration) << c.value;
        EXPECT_EQ(press->buttons, c.buttons) << c.value;
        EXPECT_FLOAT_EQ(press->stick_x, c.x) << c.value;
        EXPECT_FLOAT_EQ(press->stick_y, c.y) << c.value;
    }
}

}  // namespace
}  // namespace vurk
