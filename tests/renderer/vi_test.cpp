// VI snapshots: the derived values of the registers and the frame-rate estimate.
#include <gtest/gtest.h>

#include "prism/vi.h"

using Prism::VI;
using Prism::VIHistory;

namespace {

// A 320-wide picture over 474 active half-lines at scale 1.0, as the console's NTSC modes set it.
VI ntsc16(uint32_t origin) {
    VI vi;
    vi.status = 0x0000320E; // 16-bit, gamma
    vi.origin = origin;
    vi.width = 320;
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | 511u;
    vi.xScaleRegister = 0x200;
    vi.yScaleRegister = 0x400;
    return vi;
}

} // namespace

TEST(VI, PixelSizeCodeAndVisibility) {
    struct Case {
        uint32_t status;
        uint32_t hStart;
        uint8_t size;
        bool visible;
    };
    const Case cases[] = {
        {0, 0x006C02EC, 0, false},      // blank, even with an active area
        {1, 0x006C02EC, 0, true},       // reserved type: visible, but no pixel size
        {2, 0x006C02EC, 2, true},
        {3, 0x006C02EC, 3, true},
        {2, 0x000002EC, 2, false},      // no start of the active area
        {0x3206, 0x006C02EC, 2, true},  // other status bits do not matter
    };
    for (const Case &c : cases) {
        VI vi;
        vi.status = c.status;
        vi.hStart = c.hStart;
        EXPECT_EQ(vi.pixelSizeCode(), c.size) << "status " << c.status;
        EXPECT_EQ(vi.isVisible(), c.visible) << "status " << c.status << " hStart " << c.hStart;
    }
}

TEST(VI, FramebufferAddress) {
    constexpr uint32_t F = 0x100000;
    struct Case {
        uint32_t status;
        uint32_t width;
        uint32_t origin;
        uint32_t current;
        uint32_t expected;
    };
    const Case cases[] = {
        {2, 320, F + 640, 0, F},                  // one 16-bit row before the origin
        {2 | 0x40, 320, F + 1280, 1, F},          // second interlaced field: two rows
        {2 | 0x40, 320, F + 640, 0, F},           // first field: one row
        {2, 320, 600, 0, 600},                    // origin inside the first row: unchanged
        {3, 320, F + 1280, 0, F},                 // 32-bit rows are width x 4
        {1, 320, F + 640, 0, F + 640},            // no pixel size: the origin itself
    };
    for (const Case &c : cases) {
        VI vi;
        vi.status = c.status;
        vi.width = c.width;
        vi.origin = c.origin;
        vi.current = c.current;
        EXPECT_EQ(vi.framebufferAddress(), c.expected) << "status " << c.status << " origin " << c.origin;
    }
}

TEST(VI, ViewRectangle) {
    struct Case {
        const char *name;
        uint32_t status;
        uint32_t width;
        uint32_t hStart;
        uint32_t vStart;
        uint32_t xScale;
        uint32_t yScale;
        uint32_t expectedWidth;
        uint32_t expectedHeight;
    };
    const Case cases[] = {
        // 474 half-lines at scale 1.0: H = 237, rounded to a multiple of 4 as 4 x lroundf(239 / 4).
        {"ntsc 320x240", 2, 320, 0x006C02EC, (37u << 16) | 511u, 0x200, 0x400, 320, 240},
        // Interlaced 640 over an active area of 640 at scale 1.0: 341.3 is not above 640.
        {"interlaced 640", 2 | 0x40, 640, 640, (37u << 16) | 511u, 0x400, 0x400, 640, 240},
        // Twice that width is halved to 640; the halving also halves the vertical divisor, so
        // every half-line is a line: 474, rounded to 476.
        {"interlaced 1280", 2 | 0x40, 1280, 640, (37u << 16) | 511u, 0x400, 0x400, 640, 476},
        {"no width", 2, 0, 0x006C02EC, (37u << 16) | 511u, 0x200, 0x400, 0, 0},
        {"zero y scale", 2, 320, 0x006C02EC, (37u << 16) | 511u, 0x200, 0, 0, 0},
        {"no active lines", 2, 320, 0x006C02EC, (37u << 16) | 37u, 0x200, 0x400, 0, 0},
        // An active area that ends before it starts gives nothing, not a wrapped height.
        {"crossed area", 2, 320, 0x006C02EC, (511u << 16) | 37u, 0x200, 0x400, 0, 0},
    };
    for (const Case &c : cases) {
        VI vi;
        vi.status = c.status;
        vi.width = c.width;
        vi.hStart = c.hStart;
        vi.vStart = c.vStart;
        vi.xScaleRegister = c.xScale;
        vi.yScaleRegister = c.yScale;
        const Prism::ViewRectangle rect = vi.viewRectangle();
        EXPECT_EQ(rect.width, c.expectedWidth) << c.name;
        EXPECT_EQ(rect.height, c.expectedHeight) << c.name;
    }
}

TEST(VI, ScalesGammaAndOutput) {
    VI vi = ntsc16(0x100280);
    EXPECT_FLOAT_EQ(vi.xScale(), 2.0f);
    EXPECT_FLOAT_EQ(vi.yScale(), 1.0f);
    vi.xScaleRegister = (0x200u << 16) | 0x200;
    EXPECT_FLOAT_EQ(vi.xScaleOffset(), 0.5f);
    EXPECT_FLOAT_EQ(vi.yScaleOffset(), 0.0f);

    EXPECT_EQ(vi.gamma(), 0.45454544f);
    vi.status = 0x00003206;
    EXPECT_EQ(vi.gamma(), 1.0f);

    const VI a = ntsc16(0x100280);
    VI b = ntsc16(0x200280); // another framebuffer, same output
    b.current = 1;
    EXPECT_TRUE(a.sameOutput(b));
    EXPECT_TRUE(b.compare(a));
    EXPECT_FALSE(a.compare(ntsc16(0x100280)));
    b.hStart ^= 0xFC00FC00; // bits outside the masks
    EXPECT_TRUE(a.sameOutput(b));
    b.yScaleRegister = 0x800;
    EXPECT_FALSE(a.sameOutput(b));
}

TEST(VIHistory, FrameRate) {
    struct Case {
        uint32_t intervals[3];
        uint32_t rate;
    };
    const Case cases[] = {
        {{2, 2, 2}, 30}, {{1, 2, 2}, 0}, {{0, 0, 0}, 0}, {{3, 3, 3}, 20}, {{1, 1, 1}, 60}, {{4, 4, 4}, 15},
    };
    for (const Case &c : cases) {
        VIHistory history;
        for (uint32_t interval : c.intervals) {
            history.pushInterval(interval);
        }
        EXPECT_EQ(history.frameRate(), c.rate) << c.intervals[0] << "," << c.intervals[1] << "," << c.intervals[2];
    }
}

TEST(VIHistory, PushWrapsAndMatchesFramebuffers) {
    VIHistory history;
    EXPECT_EQ(history.cursor, 0);
    for (uint32_t i = 1; i <= 4; i++) {
        history.push(ntsc16(0x100000 + i * 0x40000), 320);
    }
    // Four pushes from cursor 0 end on slot 1, which holds the fourth.
    EXPECT_EQ(history.cursor, 1);
    EXPECT_EQ(history.current().origin, 0x100000u + 4 * 0x40000u);

    const VI shown = ntsc16(0x300000);
    const uint32_t third = ntsc16(0x100000 + 3 * 0x40000).framebufferAddress();
    EXPECT_TRUE(history.matches(third, 320, 2, shown));
    EXPECT_FALSE(history.matches(third, 640, 2, shown));  // another width
    EXPECT_FALSE(history.matches(third, 320, 3, shown));  // another pixel size
    const uint32_t first = ntsc16(0x100000 + 1 * 0x40000).framebufferAddress();
    EXPECT_FALSE(history.matches(first, 320, 2, shown)); // overwritten by the fourth push
    VI otherOutput = shown;
    otherOutput.width = 640;
    EXPECT_FALSE(history.matches(third, 320, 2, otherOutput));
}
