// How the host's graphics settings and environment become the renderer's configuration and the
// context's run-time choices.
#include <gtest/gtest.h>

#include "bridge/prism_context.h"
#include "prism/renderer.h"

namespace vurk {
namespace {

using Config = Prism::UserConfiguration;

// Each row passes one HostGraphicsSettings through map_graphics_settings and checks eight fields
// of the result. The aspect target is the float aspect_ratio widened to double. A res_scale above
// zero gives a Manual multiplier of that value, while 0 or -1 gives WindowIntegerScale.
// Downsampling comes through only with a manual resolution (3 stays 3) and is 1 otherwise. An msaa
// of 2, 4 or 8 picks that mode, and 3 gives None.
TEST(GraphicsMapping, AspectHudResolutionAndMultisampling) {
    struct Case {
        const char* what;
        HostGraphicsSettings settings;
        Config::AspectRatio aspect;
        double aspect_target;
        Config::AspectRatio hud;
        double hud_target;
        Config::Resolution resolution;
        double multiplier;
        int32_t downsample;
        Config::Antialiasing antialiasing;
    };
    // Fields a row does not name keep the defaults of HostGraphicsSettings.
    const auto settings = [](const char* aspect, float ratio, const char* hud, int32_t res_scale, int32_t downsample,
                             int32_t msaa) {
        HostGraphicsSettings s;
        s.aspect = aspect;
        s.aspect_ratio = ratio;
        s.hud = hud;
        s.res_scale = res_scale;
        s.downsample = downsample;
        s.msaa = msaa;
        return s;
    };
    // The configuration starts from 7.0 where a row leaves a target or multiplier alone.
    const Case cases[] = {
        {"16:9 with hud 16:9", settings("16:9", 16.0f / 9.0f, "16:9", 0, 4, 4), Config::AspectRatio::Manual,
         double(16.0f / 9.0f), Config::AspectRatio::Manual, 16.0 / 9.0, Config::Resolution::WindowIntegerScale, 7.0, 1,
         Config::Antialiasing::MSAA4X},
        {"21:9 is 64/27, not 7/3", settings("21:9", 64.0f / 27.0f, "expand", 2, 3, 2), Config::AspectRatio::Manual,
         double(64.0f / 27.0f), Config::AspectRatio::Expand, 7.0, Config::Resolution::Manual, 2.0, 3,
         Config::Antialiasing::MSAA2X},
        {"expand, hud original reads as expand", settings("expand", 0.0f, "original", 3, 1, 8),
         Config::AspectRatio::Expand, 7.0, Config::AspectRatio::Expand, 7.0, Config::Resolution::Manual, 3.0, 1,
         Config::Antialiasing::MSAA8X},
        {"original, unknown hud and msaa", settings("original", 0.0f, "wide", -1, 4, 3), Config::AspectRatio::Original,
         7.0, Config::AspectRatio::Original, 7.0, Config::Resolution::WindowIntegerScale, 7.0, 1,
         Config::Antialiasing::None},
    };
    for (const Case& c : cases) {
        Config config;
        // Seeding 7.0 shows which fields the mapping left alone: a row that expects 7.0 proves
        // that field was not written.
        config.aspectTarget = config.extAspectTarget = config.resolutionMultiplier = 7.0;
        // No row expects 9, so every case shows downsampleMultiplier being written.
        config.downsampleMultiplier = 9;
        // nullptr is the refresh override text, so here only the settings decide.
        map_graphics_settings(c.settings, nullptr, config);
        EXPECT_EQ(config.aspectRatio, c.aspect) << c.what;
        EXPECT_EQ(config.aspectTarget, c.aspect_target) << c.what;
        EXPECT_EQ(config.extAspectRatio, c.hud) << c.what;
        EXPECT_EQ(config.extAspectTarget, c.hud_target) << c.what;
        EXPECT_EQ(config.resolution, c.resolution) << c.what;
        EXPECT_EQ(config.resolutionMultiplier, c.multiplier) << c.what;
        EXPECT_EQ(config.downsampleMultiplier, c.downsample) << c.what;
        EXPECT_EQ(config.antialiasing, c.antialiasing) << c.what;
    }
}

// Without an override, 60 gives a manual rate of 60, 0 gives Original and -1 gives Display. When
// the override text is set, it wins over the setting if it is exactly "display" or a number such
// as 144 or "120hz". Any other text, such as "-5", "fast" or the capitalised "Display", gives
// Original.
TEST(GraphicsMapping, RefreshFromTheSettingOrTheTestOverride) {
    struct Case {
        int32_t setting;
        const char* override_text;  // VURK_TEST_REFRESH
        Config::RefreshRate mode;
        int32_t target;
    };
    const Case cases[] = {
        {60, nullptr, Config::RefreshRate::Manual, 60},   {0, nullptr, Config::RefreshRate::Original, 11},
        {-1, nullptr, Config::RefreshRate::Display, 11},  {60, "display", Config::RefreshRate::Display, 11},
        {60, "-5", Config::RefreshRate::Original, 11},    {0, "144", Config::RefreshRate::Manual, 144},
        {60, "120hz", Config::RefreshRate::Manual, 120},  {60, "fast", Config::RefreshRate::Original, 11},
        {60, "Display", Config::RefreshRate::Original, 11},
    };
    for (const Case& c : cases) {
        HostGraphicsSettings settings;
        settings.refresh = c.setting;
        Config config;
        // 11 marks an untouched target: every row that does not pick a manual rate expects it
        // still to be 11.
        config.refreshRateTarget = 11;
        map_graphics_settings(settings, c.override_text, config);
        const std::string what = std::to_string(c.setting) + " / " + (c.override_text ? c.override_text : "unset");
        EXPECT_EQ(config.refreshRate, c.mode) << what;
        EXPECT_EQ(config.refreshRateTarget, c.target) << what;
    }
}

// Matching is exact and case-sensitive. Capitals, a trailing space, the empty string or "auto" all
// fall back to Automatic.
TEST(GraphicsMapping, OnlyExactApiNamesChooseAnApi) {
    EXPECT_EQ(graphics_api_from_option("d3d12"), Prism::GraphicsAPI::D3D12);
    EXPECT_EQ(graphics_api_from_option("vulkan"), Prism::GraphicsAPI::Vulkan);
    EXPECT_EQ(graphics_api_from_option("metal"), Prism::GraphicsAPI::Metal);
    for (const char* other : {"auto", "Vulkan", "", "vulkan "}) {
        EXPECT_EQ(graphics_api_from_option(other), Prism::GraphicsAPI::Automatic) << other;
    }
}

// With a numeric delay, an unset interval stalls every task. "2" stalls the even tasks and "5"
// stalls tasks 3, 8 and 13, while "0" or a non-number stalls them all again.
TEST(ContextEnvironment, DisplayListStallPicksItsTasks) {
    struct Case {
        const char* milliseconds;
        const char* every;
        std::vector<uint64_t> stalled;  // of tasks 0 to 13
    };
    // An unset or non-numeric delay means no stall at all, whatever the interval says.
    const Case cases[] = {
        {"50", nullptr, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"50", "2", {0, 2, 4, 6, 8, 10, 12}},
        {"50", "5", {3, 8, 13}},
        {"50", "0", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"50", "often", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {nullptr, "2", {}},
        {"soon", nullptr, {}},
    };
    for (const Case& c : cases) {
        const DisplayListStall stall = display_list_stall_from(c.milliseconds, c.every);
        std::vector<uint64_t> stalled;
        for (uint64_t task = 0; task < 14; task++) {
            if (stall.stalls(task)) stalled.push_back(task);
        }
        EXPECT_EQ(stalled, c.stalled) << (c.milliseconds ? c.milliseconds : "unset") << " every "
                                      << (c.every ? c.every : "unset");
    }
}

// A positive interval picks the frames that are multiples of it and ignores the list. With an
// interval of 0 or below, the comma-separated list names the frames, and empty items are skipped.
TEST(ContextEnvironment, FrameDumpsByIntervalOrList) {
    struct Case {
        int32_t every;
        const char* frames;
        std::vector<uint64_t> dumped;  // of frames 0 to 9
    };
    // "3,,7" appears under two intervals to show that the interval overrides the same list.
    const Case cases[] = {
        {0, "3,,7", {3, 7}},
        {4, "3,,7", {0, 4, 8}},
        {0, "", {}},
        {0, ",9,", {9}},
        {-2, "1", {1}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> dumped;
        for (uint64_t frame = 0; frame < 10; frame++) {
            if (frame_selected_for_dump(frame, c.every, c.frames)) dumped.push_back(frame);
        }
        EXPECT_EQ(dumped, c.dumped) << c.every << " \"" << c.frames << "\"";
    }
}

}  // namespace
}  // namespace vurk
