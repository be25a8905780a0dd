/*
 * Checks the arithmetic behind window sizing: turning a display's DPI reading into a scale factor,
 * and scaling a default window size before shrinking it to fit the usable screen area.
 */
#include "platform/display.h"

#include <gtest/gtest.h>

#include <limits>

namespace vurk::platform {
namespace {

TEST(DisplayScaling, DpiWithinTheTrustedRangeScalesBy96) {
    const struct {
        std::optional<float> dpi;
        double scaling;
    } cases[] = {
        {144.0f, 1.5}, {96.0f, 1.0}, {48.0f, 0.5}, {960.0f, 10.0},
        {30.0f, 1.0},  {1000.0f, 1.0}, {47.9f, 1.0}, {std::nullopt, 1.0}, {std::numeric_limits<float>::quiet_NaN(), 1.0},
    };
    // Readings from 48 to 960 inclusive give dpi/96, so 144 gives 1.5 and 960 gives 10. Anything
    // else falls back to 1.0: 47.9, 1000, a missing reading or NaN.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi ? std::to_string(*c.dpi) : "no reading");
        EXPECT_DOUBLE_EQ(scaling_from_dpi(c.dpi), c.scaling);
    }
}

TEST(DefaultWindowSize, ScaledThenFittedIntoTheUsableArea) {
    using Bounds = std::optional<WindowSize>;
    const struct {
        const char* what;
        WindowSize size;
        double scaling;
        Bounds usable;
        WindowSize expected;
    } cases[] = {
        {"fitted to 90% of the tighter side", {640, 480}, 2.0, WindowSize{1000, 700}, {840, 630}},
        {"room enough: scaled only", {640, 480}, 1.5, WindowSize{3840, 2160}, {960, 720}},
        {"no usable bounds", {640, 480}, 1.5, std::nullopt, {960, 720}},
        {"empty bounds are ignored", {640, 480}, 2.0, WindowSize{0, 700}, {1280, 960}},
        {"scaling 1 leaves even tiny sizes", {10, 10}, 1.0, WindowSize{1000, 700}, {10, 10}},
        {"at least 64 and rounded", {40, 30}, 1.25, std::nullopt, {64, 64}},
        {"truncated after adding a half", {255, 333}, 0.3, std::nullopt, {77, 100}},
        {"rounding to nearest", {201, 301}, 0.5, std::nullopt, {101, 151}},
    };
    // First case worked through: 640x480 at 2.0 is 1280x960, and 90% of 1000x700 is 900x630. The
    // height ratio 630/960 is the tighter one, so both sides shrink by it to 840x630. Rounding
    // adds a half and truncates, so 255*0.3 = 76.5 becomes 77. Sides below 64 are raised to 64,
    // but at scaling 1 the size comes back as given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowSize result = scaled_window_size(c.size, c.scaling, c.usable);
        EXPECT_EQ(result.width, c.expected.width);
        EXPECT_EQ(result.height, c.expected.height);
    }
}

}  // namespace
}  // namespace vurk::platform
