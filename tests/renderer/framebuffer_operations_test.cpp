// The sizes framebuffer tile copies and reinterpretations prepare.
#include <gtest/gtest.h>

#include "prism/framebuffer_operations.h"

namespace {

TEST(FramebufferOperations, TileCopiesScaleTheirRegionAndKeepAtLeastOneTexel) {
    struct Case {
        uint32_t left, top, right, bottom;
        float scale;
        Prism::TileCopyExtent extent;
        uint32_t allocatedWidth, allocatedHeight;
    };
    const Case cases[] = {
        {16, 8, 80, 40, 2.0f, {128, 64, 32, 16}, 128, 64},
        {16, 8, 16, 40, 2.0f, {1, 64, 32, 16}, 32, 64},            // no width still copies one texel
        {0, 0, 320, 240, 1.5f, {480, 360, 0, 0}, 480, 384},
        {40, 0, 20, 10, 1.0f, {16384, 10, 40, 0}, 16384, 32},      // crossed edges wrap to the limit
        {20000, 0, 20010, 10, 1.0f, {10, 10, 16384, 0}, 32, 32},   // offsets held at the limit
    };
    for (const Case &c : cases) {
        const Prism::TileCopyExtent e = Prism::tileCopyExtent(c.left, c.top, c.right, c.bottom, c.scale, c.scale);
        EXPECT_EQ(e.width, c.extent.width) << c.left << "," << c.right;
        EXPECT_EQ(e.height, c.extent.height);
        EXPECT_EQ(e.offsetX, c.extent.offsetX);
        EXPECT_EQ(e.offsetY, c.extent.offsetY);
        EXPECT_EQ(Prism::roundUpTo32(e.width), c.allocatedWidth);
        EXPECT_EQ(Prism::roundUpTo32(e.height), c.allocatedHeight);
    }
}

TEST(FramebufferOperations, ReinterpretationsTradeWidthForSampleScale) {
    struct Case {
        uint32_t width, srcSiz, dstSiz;
        uint32_t expectedWidth;
        float sampleScale;
    };
    const Case cases[] = {
        {640, 2, 1, 1280, 0.5f}, // 16-bit read as 8-bit
        {640, 2, 3, 320, 2.0f},  // 16-bit read as 32-bit
        {640, 2, 2, 640, 1.0f},
        {1, 0, 3, 1, 8.0f},      // never narrower than one texel
        {16000, 3, 0, 16384, 0.125f},
    };
    for (const Case &c : cases) {
        const Prism::ReinterpretExtent e = Prism::reinterpretExtent(c.width, 240, c.srcSiz, c.dstSiz);
        EXPECT_EQ(e.width, c.expectedWidth) << c.width << " " << c.srcSiz << "->" << c.dstSiz;
        EXPECT_EQ(e.height, 240u);
        EXPECT_FLOAT_EQ(e.sampleScale, c.sampleScale);
    }
}

} // namespace
