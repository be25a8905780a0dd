#include "bridge/graphics_settings.h"

#include <gtest/gtest.h>


namespace vurk {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(DrawDistance, NamesAreNormalisedAndGiveTheirFarPlane) {
    struct Case {
        const char* text;
        bool accepted;
        const char* stored;
        float factor;
    };
    const Case cases[] = {
        {"2x", true, "2x", 2.0f},     {"far", true, "2x", 2.0f},      {"max", true, "4x", 4.0f},
        {"4x", true, "4x", 4.0f},     {"original", true, "original", 1.0f}, {"full", true, "full", 64.0f},
        {"FAR", false, "full", 64.0f}, {"8x", false, "full", 64.0f}, {"", false, "full", 64.0f},
    };
    for (const Case& c : cases) {
        set_draw_distance_mode("full");
        take_draw_distance_changed();
        EXPECT_EQ(is_draw_distance_mode(c.text), c.accepted) << c.text;
        set_draw_distance_mode(c.text);
        EXPECT_EQ(draw_distance_mode(), c.stored) << c.text;
        EXPECT_EQ(draw_distance_far_factor(), c.factor) << c.text;
        EXPECT_EQ(draw_distance_full(), std::string(c.stored) == "full") << c.text;
        EXPECT_EQ(take_draw_distance_changed(), c.accepted) << c.text;
    }
}

TEST(DrawDistance, LogsFromTheFirstLongerDistanceOnwards) {
    CaptureStdout();
    set_draw_distance_mode("original");  // the original distance alone says nothing
    EXPECT_EQ(GetCapturedStdout(), "");
    CaptureStdout();
    set_draw_distance_mode("far");
    set_draw_distance_mode("original");
    set_draw_distance_mode("bogus");
    EXPECT_EQ(GetCapturedStdout(),
              "[vurk] draw distance: 2x (far plane x2.0)\n"
              "[vurk] draw distance: original (far plane x1.0)\n");
}

TEST(BorderMode, LogsChangesOnlyWhenVerbose) {
    CaptureStdout();
    set_border_mode(true);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(border_fill_enabled());

    set_render_settings_verbose(true);
    CaptureStdout();
    set_border_mode(true);  // no change
    set_border_mode(false);
    set_border_mode(true);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] border: original\n[vurk] border: fill\n");
}

TEST(FogMode, StoresModeAndOnlyAPlausibleStart) {
    struct Case {
        const char* text;
        float start;
        bool is_mode;
        const char* name;
        float stored_start;
    };
    const Case cases[] = {
        {"soft", 0.5f, true, "soft", 0.5f},     {"off", 0.0f, true, "off", 0.5f},
        {"original", 1.0f, true, "original", 0.5f}, {"dense", 0.25f, false, "original", 0.25f},
        {"Soft", -1.0f, false, "original", 0.25f},
    };
    EXPECT_FLOAT_EQ(fog_start(), 0.7f);
    for (const Case& c : cases) {
        EXPECT_EQ(is_fog_mode(c.text), c.is_mode) << c.text;
        set_fog_mode(c.text, c.start);
        EXPECT_STREQ(fog_mode_name(), c.name) << c.text;
        EXPECT_FLOAT_EQ(fog_start(), c.stored_start) << c.text;
    }
}

TEST(DisplayListBuffers, AcceptsOnlyItsTwoNames) {
    EXPECT_STREQ(dd_buffers_name(), "bigger");
    set_dd_buffers("original");
    EXPECT_STREQ(dd_buffers_name(), "original");
    set_dd_buffers("huge");
    EXPECT_STREQ(dd_buffers_name(), "original");
    EXPECT_FALSE(is_dd_buffers_value("Bigger"));
    set_dd_buffers("bigger");
    EXPECT_TRUE(dd_buffers_bigger());
}

}  // namespace
}  // namespace vurk
