// A pass of the framebuffer renderer on the software driver under validation, built by hand from a
// framebuffer pair and its draw calls: two fills and a flat-shaded triangle drawn through the uber
// pipeline into a 320x240 target, read back and compared with a CPU reference, and the same fills
// through a 4-sample target and its resolve. Both images are written as PNGs side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "pass_fixture.h"

namespace {

using namespace lattice;
using namespace prism_test;
using Prism::FixedRect;

constexpr uint32_t Width = PassWidth, Height = PassHeight;

// Combiner words that pass the shade colour through in both cycles.
constexpr uint32_t ShadeCcL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr uint32_t ShadeCcH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (4u << 15) | (7u << 12) |
                              (4u << 9) | (4u << 6) | (7u << 3) | 4u;
// One cycle, colour and alpha dither off.
constexpr uint32_t NoDither = (3u << 6) | (3u << 4);

const uint32_t Background = 0x204060FF, Box = 0xFF8000FF;
const FixedRect BoxRect(40 * 4, 30 * 4, 200 * 4, 120 * 4);
const Float4 TriangleColor = {64 / 255.0f, 192 / 255.0f, 128 / 255.0f, 1.0f};
const float Triangle[3][2] = {{60.0f, 200.0f}, {300.0f, 220.0f}, {150.0f, 60.0f}};

float edge(const float a[2], const float b[2], float x, float y) {
    return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
}

// The signed distance in pixels of (x, y) inside every edge of the triangle (negative outside).
float insideDistance(float x, float y) {
    float nearest = 1e9f;
    for (int i = 0; i < 3; i++) {
        const float *a = Triangle[i], *b = Triangle[(i + 1) % 3];
        const float length = std::hypot(b[0] - a[0], b[1] - a[1]);
        // The triangle winds one way; the sign of the area says which.
        const float area = edge(Triangle[0], Triangle[1], Triangle[2][0], Triangle[2][1]);
        nearest = std::min(nearest, edge(a, b, x, y) / length * (area > 0 ? 1.0f : -1.0f));
    }
    return nearest;
}

class FramebufferPassGpuTest : public PassTest {
protected:
    // The pair's first projection holds a background and a box fill; its second the triangle when
    // `triangle` is set.
    static void describe(HandBuiltPass &pass, bool triangle) {
        Prism::FramebufferPair &pair = pass.pair();
        pair.projectionCount = pair.addProjection(0, Prism::Projection::Rectangle) + 1;
        Prism::DrawCall fill;
        fill.omH = 3u << 20;
        fill.scissor = pair.scissorArea;
        fill.rect = pair.scissorArea;
        fill.fillColor = Background;
        pair.projections[0].addDrawCall(fill);
        fill.rect = BoxRect;
        fill.fillColor = Box;
        pair.projections[0].addDrawCall(fill);
        if (triangle) {
            pair.projectionCount = pair.addProjection(1, Prism::Projection::Triangle) + 1;
            Prism::DrawCall call;
            call.drawCallIndex = 2;
            call.scissor = pair.scissorArea;
            call.rect = FixedRect(60 * 4, 60 * 4, 300 * 4, 220 * 4);
            call.omH = NoDither;
            call.renderParams = {ShadeCcL, ShadeCcH, 0, NoDither, 0};
            call.triangleCount = 1;
            pair.projections[1].addDrawCall(call);
        }
        pass.rdpParams.resize(3);
        pass.renderParams.assign(3, Prism::RenderParams{ShadeCcL, ShadeCcH, 0, NoDither, 0});
        pass.rdpTiles.resize(3);
        pass.gpuTiles.resize(3);
        pass.faceIndices.assign(3, 0);
        for (const auto &corner : Triangle) pass.vertices.push_back({corner[0], corner[1], 0, 0, TriangleColor});
    }

    // Fills everywhere; the triangle's pixels further than one pixel inside its edges, the ones
    // nearer its edges marked as not compared.
    static std::vector<uint32_t> reference(bool triangle, std::vector<bool> &compared) {
        std::vector<uint32_t> pixels(size_t(Width) * Height, Background);
        compared.assign(pixels.size(), true);
        for (int32_t y = BoxRect.top(1); y < BoxRect.bottom(1); y++) {
            for (int32_t x = BoxRect.left(1); x < BoxRect.right(1); x++) pixels[size_t(y) * Width + x] = Box;
        }
        if (triangle) {
            for (uint32_t y = 0; y < Height; y++) {
                for (uint32_t x = 0; x < Width; x++) {
                    // The pass moves geometry half a pixel right and down, onto the pixel
                    // centres: the centre of pixel (x, y) samples the triangle at (x, y).
                    const float inside = insideDistance(float(x), float(y));
                    if (inside > 1.0f) {
                        pixels[size_t(y) * Width + x] = packRGBA(TriangleColor);
                    } else if (inside > -1.0f) {
                        compared[size_t(y) * Width + x] = false;
                    }
                }
            }
        }
        return pixels;
    }
};

TEST_F(FramebufferPassGpuTest, FillsAndAFlatTriangleMatchTheCpuReference) {
    const RenderMultisampling one;
    Prism::RenderTarget color(0x100000, Prism::RenderTargetColor, one, false);
    Prism::RenderTarget depth(0x200000, Prism::RenderTargetDepth, one, false);
    HandBuiltPass pass;
    describe(pass, true);
    renderPass(pass, color, depth, one, 3);
    if (HasFatalFailure()) return;
    std::vector<bool> compared;
    const std::vector<uint32_t> cpu = reference(true, compared);
    EXPECT_EQ(compareAndWrite("framebuffer_pass", readColor(color), cpu, Width, Height, compared), 0u);
}

TEST_F(FramebufferPassGpuTest, FillsReadBackUnchangedThroughAFourSampleResolve) {
    RenderMultisampling four;
    four.sampleCount = 4;
    library->setupMultisamplingPipelines(ctx.renderInterface.get(), ctx.device.get(), four);
    Prism::RenderTarget color(0x100000, Prism::RenderTargetColor, four, false);
    Prism::RenderTarget depth(0x200000, Prism::RenderTargetDepth, four, false);
    HandBuiltPass pass;
    describe(pass, false);
    renderPass(pass, color, depth, four, 2);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(color.hasResolvedTexture());
    EXPECT_FALSE(color.written);
    std::vector<bool> compared;
    const std::vector<uint32_t> cpu = reference(false, compared);
    EXPECT_EQ(compareAndWrite("framebuffer_pass_4x", readColor(color), cpu, Width, Height, compared), 0u);
}

} // namespace
