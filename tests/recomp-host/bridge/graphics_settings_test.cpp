/*
 * Tests RenderSettingsStore, which checks named render settings, logs some changes to standard
 * output, and hands out whole RenderSettings copies through snapshot. A rejected name leaves the
 * stored value as it was. Draw distance stores a name together with its far-plane factor, and fog
 * stores a mode together with a start. A threaded test checks that a snapshot never mixes two
 * writes.
 */
#include "bridge/graphics_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vurk {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Each row first resets to "full" and clears the changed flag. A rejected name therefore shows up
// as "full" with factor 64 and nothing flagged. "far" is stored as "2x", "max" as "4x", and names
// are case-sensitive.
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
    RenderSettingsStore store;
    // The captured change log is thrown away so it does not clutter the test output.
    CaptureStdout();
    for (const Case& c : cases) {
        store.set_draw_distance_mode("full");
        store.take_draw_distance_changed();
        EXPECT_EQ(is_draw_distance_mode(c.text), c.accepted) << c.text;
        store.set_draw_distance_mode(c.text);
        const RenderSettings s = store.snapshot();
        EXPECT_EQ(s.draw_distance, c.stored) << c.text;
        EXPECT_EQ(s.far_factor, c.factor) << c.text;
        EXPECT_EQ(store.take_draw_distance_changed(), c.accepted) << c.text;
    }
    GetCapturedStdout();
}

// Logging starts at the first distance other than "original". From then on, going back to
// "original" is logged too, while a rejected name logs nothing.
TEST(DrawDistance, LogsFromTheFirstLongerDistanceOnwards) {
    RenderSettingsStore store;
    CaptureStdout();
    store.set_draw_distance_mode("original");  // the original distance alone says nothing
    EXPECT_EQ(GetCapturedStdout(), "");
    CaptureStdout();
    store.set_draw_distance_mode("far");
    store.set_draw_distance_mode("original");
    store.set_draw_distance_mode("bogus");
    EXPECT_EQ(GetCapturedStdout(),
              "[vurk] draw distance: 2x (far plane x2.0)\n"
              "[vurk] draw distance: original (far plane x1.0)\n");
}

// Without set_verbose, border changes stay silent. With it, only a real change is logged, so
// setting the same mode twice prints one line.
TEST(BorderMode, LogsChangesOnlyWhenVerbose) {
    RenderSettingsStore store;
    CaptureStdout();
    store.set_border_mode(true);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(store.snapshot().border_fill);

    store.set_verbose(true);
    CaptureStdout();
    store.set_border_mode(true);  // no change
    store.set_border_mode(false);
    store.set_border_mode(true);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] border: original\n[vurk] border: fill\n");
}

// The start is judged apart from the mode name. 0.5 and 0.25 replace the stored start, even next
// to the unknown "dense". 0.0, 1.0 and -1.0 leave the start as it was. The store begins at 0.7.
TEST(FogMode, StoresModeAndOnlyAPlausibleStart) {
    struct Case {
        const char* text;
        float start;
        bool is_mode;
        FogMode mode;
        float stored_start;
    };
    const Case cases[] = {
        {"soft", 0.5f, true, FogMode::soft, 0.5f},         {"off", 0.0f, true, FogMode::off, 0.5f},
        {"original", 1.0f, true, FogMode::original, 0.5f}, {"dense", 0.25f, false, FogMode::original, 0.25f},
        {"Soft", -1.0f, false, FogMode::original, 0.25f},
    };
    RenderSettingsStore store;
    EXPECT_FLOAT_EQ(store.snapshot().fog_start, 0.7f);
    for (const Case& c : cases) {
        EXPECT_EQ(is_fog_mode(c.text), c.is_mode) << c.text;
        store.set_fog_mode(c.text, c.start);
        EXPECT_EQ(store.snapshot().fog, c.mode) << c.text;
        EXPECT_FLOAT_EQ(store.snapshot().fog_start, c.stored_start) << c.text;
    }
}

// The store starts with bigger on. "Bigger" with a capital is not accepted.
TEST(DisplayListBuffers, AcceptsOnlyItsTwoNames) {
    RenderSettingsStore store;
    EXPECT_TRUE(store.snapshot().dd_buffers_bigger);
    store.set_dd_buffers("original");
    EXPECT_FALSE(store.snapshot().dd_buffers_bigger);
    store.set_dd_buffers("huge");
    EXPECT_FALSE(store.snapshot().dd_buffers_bigger);
    EXPECT_FALSE(is_dd_buffers_value("Bigger"));
    store.set_dd_buffers("bigger");
    EXPECT_TRUE(store.snapshot().dd_buffers_bigger);
}

// The menu thread flips settings that span two fields while the Gfx Thread reads: every copy the
// reader takes holds a pair that some writer set together.
TEST(RenderSettings, ACopyNeverHoldsAChangeHalfMade) {
    RenderSettingsStore store;
    std::atomic<bool> stop{false};
    CaptureStdout();
    // Each pass writes the opposite fog pair and then the opposite distance, so a torn copy would
    // pair values from different passes.
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            store.set_fog_mode(i % 2 ? "soft" : "off", i % 2 ? 0.25f : 0.75f);
            store.set_draw_distance_mode(i % 2 ? "2x" : "4x");
        }
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const RenderSettings s = store.snapshot();
        // The writer never sets original fog, so a copy that still holds it predates the first
        // write and is not checked.
        if (s.fog != FogMode::original && (s.fog == FogMode::soft) != (s.fog_start == 0.25f)) ++torn;
        if (s.draw_distance == "2x" && s.far_factor != 2.0f) ++torn;
        if (s.draw_distance == "4x" && s.far_factor != 4.0f) ++torn;
    }
    // Stopping and joining the writer before reading the captured output keeps it from logging
    // after the capture ends.
    stop = true;
    writer.join();
    GetCapturedStdout();
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace vurk
