// The present viewport's mapping of the video area into the output.
#include <gtest/gtest.h>

#include "prism/present_viewport.h"

using Prism::PresentViewport;

TEST(PresentViewport, ComputeViewport) {
    Prism::VI ntsc;
    ntsc.status = 2;
    ntsc.width = 320;
    ntsc.hStart = 0x006C02EC;
    ntsc.vStart = (37u << 16) | 511u;
    ntsc.xScaleRegister = 0x200;
    ntsc.yScaleRegister = 0x400;
    // wide differs from ntsc only in its width.
    Prism::VI wide = ntsc; // a 640 x 240 view rectangle
    wide.width = 640;

    struct Case {
        const char *name;
        float output[2];
        float scale[2];
        uint32_t downsample;
        const Prism::VI *vi;
        bool useViewRectangle;
        float viewport[4];
        int32_t scissor[4];
    };
    // 2 * (16/9) / (4/3) = 8/3, about 2.667: the horizontal scale that stretches the 4:3 area to
    // 16:9.
    const float widened = 2.0f * (16.0f / 9.0f) / (4.0f / 3.0f);
    // Viewports are x, y, width, height and scissors are left, top, right, bottom. For example,
    // 4:3 in 1920 x 1080 is 1440 wide with x = (1920 - 1440) / 2 = 240 and right = 240 + 1440 =
    // 1680. A 1000 x 1000 output gives height 750, top 125 and bottom 875. The 8:3 rectangle in
    // 1920 x 1080 is 1920 * 3 / 8 = 720 high, with top (1080 - 720) / 2 = 180.
    const Case cases[] = {
        {"1080p pillarboxed", {1920, 1080}, {2, 2}, 1, &ntsc, false, {240, 0, 1440, 1080}, {240, 0, 1680, 1080}},
        {"1080p widened", {1920, 1080}, {widened, 2}, 1, &ntsc, false, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {"square letterboxed", {1000, 1000}, {1, 1}, 1, &ntsc, false, {0, 125, 1000, 750}, {0, 125, 1000, 875}},
        // Downsampling shrinks the scaled area but not what it fits into.
        {"downsampled", {1920, 1080}, {4, 4}, 2, &ntsc, false, {240, 0, 1440, 1080}, {240, 0, 1680, 1080}},
        // The VI's own rectangle: 640 x 240 is 8:3, wider than 16:9, so it fits the width.
        {"view rectangle", {1920, 1080}, {1, 1}, 1, &wide, true, {0, 180, 1920, 720}, {0, 180, 1920, 900}},
        {"view rectangle ignored", {1920, 1080}, {1, 1}, 1, &wide, false, {240, 0, 1440, 1080}, {240, 0, 1680, 1080}},
    };
    for (const Case &c : cases) {
        lattice::RenderViewport viewport;
        lattice::RenderRect scissor;
        PresentViewport::computeViewport(c.output, *c.vi, c.scale, c.downsample, c.useViewRectangle, viewport, scissor);
        EXPECT_NEAR(viewport.x, c.viewport[0], 1e-3) << c.name;
        EXPECT_NEAR(viewport.y, c.viewport[1], 1e-3) << c.name;
        EXPECT_NEAR(viewport.width, c.viewport[2], 1e-3) << c.name;
        EXPECT_NEAR(viewport.height, c.viewport[3], 1e-3) << c.name;
        // The depth range is 0 to 1 in every case.
        EXPECT_EQ(viewport.minDepth, 0.0f) << c.name;
        EXPECT_EQ(viewport.maxDepth, 1.0f) << c.name;
        EXPECT_EQ(scissor.left, c.scissor[0]) << c.name;
        EXPECT_EQ(scissor.top, c.scissor[1]) << c.name;
        EXPECT_EQ(scissor.right, c.scissor[2]) << c.name;
        EXPECT_EQ(scissor.bottom, c.scissor[3]) << c.name;
    }
}
