/*
 * Tests for graphics settings and "graphics.cfg". set_graphics_option checks a key and value and
 * changes state only when it accepts them. load_graphics_cfg applies a file's lines under the same
 * rules, writes the defaults for a missing file, and rewrites older revisions or old value names.
 * save_graphics_cfg writes every value and names the preset only in a comment. The "original" and
 * "enhanced" presets set six fields together, and the preset name turns "custom" once one of them
 * differs. describe_graphics_settings gives a one-line summary that cases compare to detect any
 * change.
 */
#include "shell/graphics_cfg.h"

#include <gtest/gtest.h>

#include "bridge/graphics_settings.h"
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

// Text for a missing file at the current revision, cfg_rev=3; dd_buffers has no line because its
// default is left out.
const char* const default_graphics_text =
    "# VURK2 recomp host graphics settings (vurk2_recomp "
    "--aspect/--window/--res-scale/--msaa/--fullscreen/--refresh/--hud/--split)\n"
    "# preset: enhanced (Original or Enhanced set aspect, hud, split, border, refresh and draw_distance; other "
    "values read as custom)\n"
    "cfg_rev=3\n"
    "aspect=16:9\n"
    "window=auto\n"
    "res_scale=0\n"
    "msaa=4\n"
    "fullscreen=0\n"
    "hud=expand\n"
    "split=wide\n"
    "border=fill\n"
    "draw_distance=full\n"
    "fog=original\n"
    "refresh=60\n";

// Each case starts as a run does that finds no "graphics.cfg": from the defaults.
class FreshGraphicsSettings : public ::testing::Test {
protected:
    // Loading a path in an empty folder puts every setting back to its default and writes the file
    // there; any notice on stdout is discarded.
    void SetUp() override {
        CaptureStdout();
        load_graphics_cfg(first_run_ / "graphics.cfg");
        GetCapturedStdout();
    }
    // Lives for the whole case so the file written in SetUp has a folder to stay in.
    TempFolder first_run_;
};
using GraphicsCfg = FreshGraphicsSettings;
using GraphicsOption = FreshGraphicsSettings;
using GraphicsPresets = FreshGraphicsSettings;
using GraphicsSummary = FreshGraphicsSettings;

// Loads a file quietly and returns what it printed on both streams.
std::pair<std::string, std::string> load_quietly(const std::filesystem::path& path) {
    // Migration notices arrive on stdout and "ignoring" reports on stderr, so both are captured
    // separately.
    CaptureStdout();
    CaptureStderr();
    load_graphics_cfg(path);
    std::string out = GetCapturedStdout();
    return {out, GetCapturedStderr()};
}

TEST_F(GraphicsOption, AcceptsOnlyTheValuesOfEachKey) {
    struct Case {
        const char* key;
        const char* value;
        bool accepted;
    };
    // Values are exact, case-sensitive strings. A window needs a lowercase 'x' and each side
    // within 64..16384 (63 and 16385 are refused). res_scale is 0..16, refresh takes only 0,
    // "original" or listed values, and "custom" and cfg_rev cannot be set this way.
    const Case cases[] = {
        {"aspect", "21:9", true},       {"aspect", "16:10", false},     {"Aspect", "16:9", false},
        {"window", "1920x1080", true},  {"window", "1920X1080", false}, {"window", "63x480", false},
        {"window", "640x16385", false}, {"window", "64x16384", true},   {"window", "", false},
        {"window", "auto", true},       {"msaa", "3", false},           {"msaa", "word", true},
        {"msaa", "8", true},            {"res_scale", "-1", false},     {"res_scale", "17", false},
        {"res_scale", "16", true},      {"refresh", "120", false},      {"refresh", "original", true},
        {"refresh", "0", true},         {"hud", "16:9", true},          {"hud", "wide", false},
        {"split", "original", true},    {"split", "narrow", false},     {"border", "crop", false},
        {"fog", "soft", true},          {"fog", "dense", false},        {"draw_distance", "max", true},
        {"draw_distance", "8x", false}, {"dd_buffers", "huge", false},  {"fullscreen", "yes", true},
        {"preset", "custom", false},    {"preset", "original", true},   {"cfg_rev", "3", false},
    };
    for (const Case& c : cases) {
        // Every refused pair is checked against the summary taken just before it.
        const std::string before = describe_graphics_settings();
        const bool accepted = set_graphics_option(c.key, c.value);
        EXPECT_EQ(accepted, c.accepted) << c.key << "=" << c.value;
        if (!accepted) {
            EXPECT_EQ(describe_graphics_settings(), before) << "a refused pair changes nothing";
        }
    }
    // The last accepted value of each key holds. Draw distance is "original" because the original
    // preset came after draw_distance=max, and fullscreen "yes" was accepted but leaves it off.
    const GraphicsSettings s = graphics_settings();
    EXPECT_EQ(s.msaa, 8);
    EXPECT_EQ(s.res_scale, 16);
    EXPECT_FALSE(s.fullscreen) << "only \"1\" turns full screen on";
    EXPECT_TRUE(s.window_auto);
    EXPECT_EQ(draw_distance_mode(), "original") << "the preset set it last";
}

TEST_F(GraphicsOption, AspectGivesOverrideAndWidening) {
    struct Case {
        const char* aspect;
        float override_value;
        float widen;
    };
    // With a 2.0 window, the override is the chosen ratio (21:9 is 2.370), 0 for original and -1
    // for expand. The widen factor is that ratio over 4:3, for example 2.370 / 1.333 = 1.778;
    // expand uses the window's 2.0 / 1.333 = 1.5.
    const Case cases[] = {{"21:9", 2.3703704f, 1.7777778f}, {"16:9", 16.0f / 9.0f, 1.3333333f},
                          {"original", 0.0f, 1.0f}, {"expand", -1.0f, 1.5f}};
    // Must come before the loop, since expand takes its widening from this window ratio.
    set_window_aspect(2.0f);
    for (const Case& c : cases) {
        ASSERT_TRUE(set_graphics_option("aspect", c.aspect));
        EXPECT_FLOAT_EQ(aspect_override(), c.override_value) << c.aspect;
        EXPECT_FLOAT_EQ(aspect_widen_factor(), c.widen) << c.aspect;
    }
    // With the original 4:3 view the HUD stays where the game put it.
    set_graphics_option("aspect", "original");
    // Anchoring needs both an aspect and a hud other than "original".
    EXPECT_FALSE(hud_anchoring_enabled());
    set_graphics_option("aspect", "16:9");
    EXPECT_TRUE(hud_anchoring_enabled());
    set_graphics_option("hud", "original");
    EXPECT_FALSE(hud_anchoring_enabled());
}

TEST_F(GraphicsPresets, NameFollowsTheSixPresetFields) {
    EXPECT_STREQ(graphics_preset_name(), "enhanced");
    // The original preset sets aspect, hud, split, border, refresh (0) and draw distance.
    ASSERT_TRUE(set_graphics_option("preset", "original"));
    EXPECT_STREQ(graphics_preset_name(), "original");
    const GraphicsSettings s = graphics_settings();
    EXPECT_EQ(s.aspect, "original");
    EXPECT_EQ(s.hud, "original");
    EXPECT_FALSE(s.split_wide);
    EXPECT_EQ(s.border, "original");
    EXPECT_EQ(s.refresh, 0);
    EXPECT_EQ(draw_distance_mode(), "original");
    // Fields outside the preset do not make it custom.
    for (auto [key, value] : {std::pair{"msaa", "0"}, {"fog", "off"}, {"window", "800x600"}, {"dd_buffers", "original"}}) {
        ASSERT_TRUE(set_graphics_option(key, value));
        EXPECT_STREQ(graphics_preset_name(), "original") << key;
    }
    // Draw distance is one of the six preset fields, so changing it alone makes the name custom.
    ASSERT_TRUE(set_graphics_option("draw_distance", "2x"));
    EXPECT_STREQ(graphics_preset_name(), "custom");
    ASSERT_TRUE(set_graphics_option("preset", "enhanced"));
    // Re-applying a preset makes the fields match that preset's table and no other.
    EXPECT_TRUE(graphics_preset_matches(enhanced_graphics_preset));
    EXPECT_FALSE(graphics_preset_matches(original_graphics_preset));
}

TEST_F(GraphicsCfg, MissingFileIsWrittenFromDefaults) {
    TempFolder folder;
    auto [out, err] = load_quietly(folder / "graphics.cfg");
    // No stderr, and the folder list shows no temporary file is left beside the written file.
    EXPECT_EQ(read_text(folder / "graphics.cfg"), default_graphics_text);
    EXPECT_EQ(err, "");
    EXPECT_EQ(test::folder_entries(folder.path()), std::vector<std::string>{"graphics.cfg"});
}

TEST_F(GraphicsCfg, UnreadableFileCountsAsEmpty) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "graphics.cfg" / "inside");
    // A directory in place of the file reads as an empty file: nothing is reported, the directory
    // stays and the defaults remain.
    auto [out, err] = load_quietly(folder / "graphics.cfg");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "graphics.cfg" / "inside"));
    EXPECT_STREQ(graphics_preset_name(), "enhanced");
}

TEST_F(GraphicsCfg, CurrentFileIsAppliedAndNotRewritten) {
    TempFolder folder;
    // CRLF endings, trailing spaces after a value and comments are accepted. Unlike general.cfg,
    // spaces around '=' get the line reported. The refused "aspect = original" leaves the earlier
    // 21:9 in effect, and a current-revision file is not rewritten.
    const std::string text =
        "# my notes\r\ncfg_rev=3\r\naspect=21:9\r\nwindow=1920x1080  \r\nmsaa=2\nfullscreen=1\nfog=soft\n"
        "dd_buffers=original\naspect = original\nbogus=1\nrefresh=120\n";
    write_text(folder / "graphics.cfg", text);
    auto [out, err] = load_quietly(folder / "graphics.cfg");
    const std::string path = (folder / "graphics.cfg").string();
    EXPECT_EQ(err, "[vurk] " + path + ": ignoring aspect = original\n"
                   "[vurk] " + path + ": ignoring bogus=1\n"
                   "[vurk] " + path + ": ignoring refresh=120\n");
    EXPECT_EQ(read_text(folder / "graphics.cfg"), text);
    const GraphicsSettings s = graphics_settings();
    EXPECT_EQ(s.aspect, "21:9");
    EXPECT_EQ(s.window_width, 1920);
    EXPECT_EQ(s.window_height, 1080);
    EXPECT_FALSE(s.window_auto);
    EXPECT_EQ(s.msaa, 2);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_STREQ(fog_mode_name(), "soft");
    EXPECT_STREQ(dd_buffers_name(), "original");
}

TEST_F(GraphicsCfg, WrittenBackWithEveryValue) {
    TempFolder folder;
    for (auto [key, value] : {std::pair{"window", "1920x1080"}, {"fullscreen", "1"}, {"res_scale", "3"},
                              {"dd_buffers", "original"}, {"fog", "off"}, {"refresh", "0"}, {"split", "original"}}) {
        // These values differ from enhanced in split and refresh, so the saved preset comment says
        // custom.
        ASSERT_TRUE(set_graphics_option(key, value)) << key;
    }
    save_graphics_cfg(folder / "graphics.cfg");
    const std::string written = read_text(folder / "graphics.cfg");
    EXPECT_NE(written.find("# preset: custom ("), std::string::npos);
    // Every value is written, including dd_buffers when it is not the default, and refresh 0 is
    // written as "original".
    EXPECT_NE(written.find("\nwindow=1920x1080\nres_scale=3\nmsaa=4\nfullscreen=1\nhud=expand\nsplit=original\n"
                           "border=fill\ndraw_distance=full\ndd_buffers=original\nfog=off\nrefresh=original\n"),
              std::string::npos)
        << written;
    // Reading it back gives the same settings and keeps the file.
    const std::string before = describe_graphics_settings();
    // Changing settings away from the saved ones proves the reload below restores them rather than
    // leaving them as they were.
    set_graphics_option("preset", "enhanced");
    set_graphics_option("window", "auto");
    load_quietly(folder / "graphics.cfg");
    EXPECT_EQ(describe_graphics_settings(), before);
    EXPECT_EQ(test::folder_entries(folder.path()), std::vector<std::string>{"graphics.cfg"});
}

TEST_F(GraphicsCfg, BiggerBuffersLeaveTheirLineOut) {
    TempFolder folder;
    save_graphics_cfg(folder / "graphics.cfg");
    EXPECT_EQ(read_text(folder / "graphics.cfg").find("dd_buffers"), std::string::npos);
    // With no dd_buffers line in the file, loading resets it to the default "bigger" instead of
    // keeping this value.
    set_dd_buffers("original");
    load_quietly(folder / "graphics.cfg");
    EXPECT_STREQ(dd_buffers_name(), "bigger") << "no line: the default";
}

TEST_F(GraphicsCfg, PresetInFileSetsValuesAndIsWrittenAsComment) {
    TempFolder folder;
    // A preset line applies its six fields. Saving turns it into the comment and writes the fields
    // out instead.
    write_text(folder / "graphics.cfg", "cfg_rev=3\npreset=original\n");
    load_quietly(folder / "graphics.cfg");
    EXPECT_STREQ(graphics_preset_name(), "original");
    save_graphics_cfg(folder / "graphics.cfg");
    const std::string written = read_text(folder / "graphics.cfg");
    EXPECT_NE(written.find("# preset: original ("), std::string::npos);
    EXPECT_EQ(written.find("preset="), std::string::npos);
    EXPECT_NE(written.find("\naspect=original\n"), std::string::npos);
}

TEST_F(GraphicsCfg, OldDefaultsAreReplacedNotApplied) {
    TempFolder folder;
    const std::string path = (folder / "graphics.cfg").string();
    // This file has no cfg_rev and exactly the old default values. It is replaced by the current
    // default text, its values are not applied, and a notice goes to stdout.
    write_text(folder / "graphics.cfg", "# old\naspect=original\nwindow=960x720\nres_scale=0\nmsaa=0\nfullscreen=0\n");
    auto [out, err] = load_quietly(folder / "graphics.cfg");
    EXPECT_EQ(out, "[vurk] gfx: " + path +
                       " had the old defaults (4:3, 960x720, no MSAA); updated to the Q18 defaults\n");
    EXPECT_EQ(read_text(folder / "graphics.cfg"), default_graphics_text);
    EXPECT_EQ(graphics_settings().aspect, "16:9");
    EXPECT_EQ(graphics_settings().msaa, 4);
}

TEST_F(GraphicsCfg, OldDefaultsWithAnythingElseAreApplied) {
    TempFolder folder;
    // One extra line (fog=off) is enough for the values to be applied. The file is still rewritten
    // at the current revision because it has no cfg_rev.
    write_text(folder / "graphics.cfg", "aspect=original\nwindow=960x720\nres_scale=0\nmsaa=0\nfullscreen=0\nfog=off\n");
    auto [out, err] = load_quietly(folder / "graphics.cfg");
    EXPECT_EQ(out.find("old defaults"), std::string::npos);
    EXPECT_EQ(graphics_settings().aspect, "original");
    EXPECT_EQ(graphics_settings().msaa, 0);
    EXPECT_EQ(graphics_settings().window_width, 960);
    // Revision 1 is always written anew at the current revision.
    EXPECT_NE(read_text(folder / "graphics.cfg").find("cfg_rev=3\n"), std::string::npos);
}

TEST_F(GraphicsCfg, MigrationsByRevision) {
    struct Case {
        const char* text;
        const char* hud;
        int refresh;
        const char* message;  // part of the standard output, empty for none
        bool rewritten;
    };
    // Revision 2 keeps hud=original, while revision 1 or no revision moves it to expand with a
    // notice. refresh=120 below revision 3 moves to 60. At revision 3 it is only refused, so the
    // earlier "original" (0) holds and the file stays. A later cfg_rev=1 line counts, so the last
    // one read decides.
    const Case cases[] = {
        {"cfg_rev=2\nhud=original\n", "original", 60, "", true},
        {"cfg_rev=1\nhud=original\n", "expand", 60, "has hud=original from before HUD Placement defaulted to expand;",
         true},
        {"hud=original\n", "expand", 60, "moved to the new default (choose Original again to keep it)\n", true},
        {"cfg_rev=2\nrefresh=120\n", "expand", 60, "has refresh=120; Frame Rate is now Original (30) or 60: moved to 60",
         true},
        {"cfg_rev=3\nrefresh=original\nrefresh=120\n", "expand", 0, "", false},
        {"cfg_rev=3\nhud=original\ncfg_rev=1\n", "expand", 60, "moved to the new default", true},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        // Resets hud and refresh so values from the previous case do not meet this case's
        // expectations.
        set_graphics_option("preset", "enhanced");
        write_text(folder / "graphics.cfg", c.text);
        auto [out, err] = load_quietly(folder / "graphics.cfg");
        EXPECT_EQ(graphics_settings().hud, c.hud) << c.text;
        EXPECT_EQ(graphics_settings().refresh, c.refresh) << c.text;
        if (*c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.text << out;
        }
        const std::string now = read_text(folder / "graphics.cfg");
        // Whether the file was rewritten is judged only by its text differing from what was
        // written.
        EXPECT_EQ(now != c.text, c.rewritten) << c.text;
        if (c.rewritten) {
            EXPECT_NE(now.find("cfg_rev=3\n"), std::string::npos);
        }
    }
}

TEST_F(GraphicsCfg, OldDrawDistanceNameIsRewrittenEvenAtTheCurrentRevision) {
    TempFolder folder;
    // The old name "far" reads as 2x and forces a rewrite even though the revision is current.
    write_text(folder / "graphics.cfg", "cfg_rev=3\ndraw_distance=far\n");
    load_quietly(folder / "graphics.cfg");
    EXPECT_EQ(draw_distance_mode(), "2x");
    EXPECT_NE(read_text(folder / "graphics.cfg").find("\ndraw_distance=2x\n"), std::string::npos);
}

// Only what acts in this build is shown: HUD placement, split screen, border, draw distance, its
// buffers and fog are kept but not described.
TEST_F(GraphicsSummary, DescribesSettingsAndLiveState) {
    // The summary's fields are space-separated key=value pairs, and the live aspect is printed
    // with three decimals: 16:9 shows 1.778, and the original aspect shows 0.000, matching its
    // zero override. Fog and the other kept-but-inactive fields never appear.
    apply_graphics_state();
    EXPECT_EQ(describe_graphics_settings(),
              "aspect=16:9 window=1280x720(auto) res_scale=0 downsample=1 msaa=4 fullscreen=0 refresh=60 hpfb=-1 "
              "preset=enhanced");
    EXPECT_EQ(describe_live_graphics(), "live: aspect=1.778");
    set_graphics_option("preset", "original");
    set_graphics_option("fog", "soft");
    set_graphics_option("window", "640x480");
    EXPECT_EQ(describe_graphics_settings(),
              "aspect=original window=640x480 res_scale=0 downsample=1 msaa=4 fullscreen=0 refresh=0 hpfb=-1 "
              "preset=original");
    EXPECT_EQ(describe_live_graphics(), "live: aspect=0.000");
}

}  // namespace
}  // namespace vurk
