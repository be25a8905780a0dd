// The copy and output programs on the software driver against the CPU model: the box filter, the
// texture copy, the copies between colour and depth targets, and the video-interface frame, which
// is also written as a picture beside the model's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "cpu_model.h"
#include "gpu_fixture.h"
#include "prism/descriptor_sets.h"

namespace prism_test {
namespace {

using namespace lattice;
namespace model = prism_model;

// Turns packed 8-bit texels into floats by dividing each byte by 255. With bgra set, channels 0
// and 2 swap, so a B8G8R8A8 readback compares in RGBA order. Bytes past the last whole texel are
// ignored.
std::vector<Float4> unorm8ToFloat4(const std::vector<uint8_t> &bytes, bool bgra) {
    std::vector<Float4> texels(bytes.size() / 4);
    for (size_t i = 0; i < texels.size(); i++) {
        for (int c = 0; c < 4; c++) texels[i][c] = float(bytes[i * 4 + c]) / 255.0f;
        if (bgra) std::swap(texels[i][0], texels[i][2]);
    }
    return texels;
}

// What an 8-bit UNORM target stores for the model's colour.
std::vector<Float4> quantised(std::vector<Float4> texels) {
    // Clamping first makes out-of-range model values saturate, and nearbyint rounds halves to
    // even, so 127.5 becomes 128, as in the model's floatToUint8.
    for (Float4 &t : texels) {
        for (float &c : t) c = std::nearbyint(std::clamp(c, 0.0f, 1.0f) * 255.0f) / 255.0f;
    }
    return texels;
}

// Adds to ProgramTest a render-target builder and a random texture source, which the tests below
// share.
class CopyProgramsTest : public ProgramTest {
protected:
    // Members are destroyed in reverse order, so the framebuffer goes before the textures it
    // attaches. depth stays null when no depth target was asked for.
    struct Target {
        std::unique_ptr<RenderTexture> color;
        std::unique_ptr<RenderTexture> depth;
        std::unique_ptr<RenderFramebuffer> framebuffer;
    };

    // A colour target (and a D32 depth target) ready to be drawn into, cleared to `clear` and 0.5.
    Target target(uint32_t width, uint32_t height, RenderFormat format, bool withDepth, RenderColor clear) {
        Target t;
        t.color = ctx.device->createTexture(
            RenderTextureDesc::Texture2D(width, height, 1, format, RenderTextureFlag::RENDER_TARGET));
        if (withDepth) {
            t.depth = ctx.device->createTexture(
                RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
        }
        const RenderTexture *attachments[] = {t.color.get()};
        RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        desc.depthAttachment = t.depth.get();
        t.framebuffer = ctx.device->createFramebuffer(desc);
        // On failure the test is marked failed, and the target comes back without a framebuffer
        // and uncleared.
        if (t.framebuffer == nullptr) {
            ADD_FAILURE() << "framebuffer could not be created";
            return t;
        }
        // The textures move to their write layouts before the framebuffer is bound and cleared.
        // Depth is only touched when it exists.
        ctx.submit([&](RenderCommandList &list) {
            std::vector<RenderTextureBarrier> barriers = {{t.color.get(), RenderTextureLayout::COLOR_WRITE}};
            if (withDepth) barriers.push_back({t.depth.get(), RenderTextureLayout::DEPTH_WRITE});
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
            list.setFramebuffer(t.framebuffer.get());
            list.clearColor(0, clear);
            if (withDepth) list.clearDepth(true, false, 0.5f, 0);
        });
        return t;
    }

    // A texture of random RGBA8 texels, with the float colours it holds.
    std::unique_ptr<RenderTexture> randomColors(std::mt19937 &random, uint32_t width, uint32_t height,
                                                std::vector<Float4> &texels) {
        // Each byte keeps the low 8 bits of one generator draw. The same bytes are uploaded and
        // converted, so texels hold exactly what the texture stores.
        std::vector<uint8_t> bytes(size_t(width) * height * 4);
        for (uint8_t &b : bytes) b = uint8_t(random());
        texels = unorm8ToFloat4(bytes, false);
        return uploadTexture(RenderTextureDimension::TEXTURE_2D, width, height, RenderFormat::R8G8B8A8_UNORM, bytes.data());
    }
};

TEST_F(CopyProgramsTest, BoxFilterAveragesBlocksWithUnsignedClampingOfMisalignedPositions) {
    // The input sizes are odd and smaller than the output blocks reach (24 x 2 = 48 > 37), so the
    // last blocks run past the edge and exercise the clamp. The output sizes are multiples of 8,
    // so OutW / 8 and OutH / 8 leave no remainder.
    constexpr uint32_t InW = 37, InH = 29, OutW = 24, OutH = 16;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Float4> texels(InW * InH);
    for (Float4 &t : texels) t = {unit(random), unit(random), unit(random), unit(random)};
    // The input is uploaded as 32-bit floats, so the program sees exactly the values the model
    // averages.
    auto input = uploadTexture(RenderTextureDimension::TEXTURE_2D, InW, InH, RenderFormat::R32G32B32A32_FLOAT,
                               texels.data());
    struct Case {
        int32_t scaleX, scaleY, misalignX, misalignY;
    };
    // A negative misalignment wraps to a large unsigned position and takes the last texel.
    for (const Case &c : {Case{2, 2, 0, 0}, Case{3, 2, 1, -1}, Case{1, 3, -2, 2}, Case{4, 4, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scaleX << "x" << c.scaleY << " misalignment "
                                          << c.misalignX << ", " << c.misalignY);
        // A fresh output for each case, so a case that writes nothing cannot pass on an earlier
        // case's result.
        auto output = storageImage(OutW, OutH);
        Prism::BoxFilterDescriptorSet set(ctx.device.get());
        set.descriptorSet->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.gOutput, output.get(), RenderTextureLayout::GENERAL);
        // The program gets the same six values, in the same order, that the model call below
        // takes.
        const int32_t constants[6] = {int32_t(InW), int32_t(InH), c.scaleX, c.scaleY, c.misalignX, c.misalignY};
        dispatch(library->boxFilter, {set.descriptorSet.get()}, constants, OutW / 8, OutH / 8);
        std::vector<Float4> expected;
        for (uint32_t y = 0; y < OutH; y++) {
            for (uint32_t x = 0; x < OutW; x++) {
                expected.push_back(
                    model::boxFilter(texels, InW, InH, x, y, c.scaleX, c.scaleY, c.misalignX, c.misalignY));
            }
        }
        // Input and output are both 32-bit float, so the tolerance only has to cover rounding in
        // the sums.
        EXPECT_TRUE(sameColors(readFloat4(*output, OutW, OutH), expected, OutW, 1e-6f));
    }
    // px = 0 with misalignment -1 wraps to 0xFFFFFFFF and clamps to column 36, so row 5 yields its
    // last texel.
    EXPECT_EQ(model::boxFilter(texels, InW, InH, 0, 5, 1, 1, -1, 0), texels[5 * InW + InW - 1]);
}

TEST_F(CopyProgramsTest, TextureCopyFetchesAtTheScaledAndScrolledPosition) {
    constexpr uint32_t InW = 64, InH = 48, W = 24, H = 16;
    std::mt19937 random(9);
    std::vector<Float4> texels;
    auto input = randomColors(random, InW, InH, texels);
    struct Case {
        float scrollX, scrollY, scaleX, scaleY;
    };
    // Positions land a quarter texel inside, so rounding cannot move them across an edge.
    for (const Case &c : {Case{0.25f, 0.25f, float(W), float(H)}, Case{3.25f, 5.25f, 2.0f * W, 2.0f * H},
                          Case{10.25f, 0.25f, 1.5f * W, 2.5f * H}}) {
        SCOPED_TRACE(::testing::Message() << "scroll " << c.scrollX << ", " << c.scrollY << " scale " << c.scaleX
                                          << ", " << c.scaleY);
        // Cleared to magenta, so any pixel the copy leaves unwritten shows up.
        Target t = target(W, H, library->targetFormat(), false, {1, 0, 1, 1});
        Prism::TextureCopyDescriptorSet set(ctx.device.get());
        set.descriptorSet->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
        // The Case struct itself is the constant block: scrollX, scrollY, scaleX and scaleY, in
        // that order.
        draw(library->textureCopy, set.descriptorSet.get(), &c, *t.framebuffer, {0, 0, int32_t(W), int32_t(H)});
        std::vector<Float4> expected;
        for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
                // In the second case, x = 0 maps to 0.5 / 24 * 48 + 3.25 = 4.25, so texel 4 is
                // fetched, and y = 0 maps to 6.25, so row 6.
                const auto px = uint32_t(std::floor((float(x) + 0.5f) / float(W) * c.scaleX + c.scrollX));
                const auto py = uint32_t(std::floor((float(y) + 0.5f) / float(H) * c.scaleY + c.scrollY));
                expected.push_back(texels[py * InW + px]);
            }
        }
        const auto gpu = unorm8ToFloat4(readBytes(*t.color, library->targetFormat(), W, H, 4), false);
        EXPECT_TRUE(sameColors(gpu, expected, W));
    }
}

// A colour target read as console depth words becomes a depth target, and that depth target read
// back as console pixels becomes a colour target again: both steps against the model.
TEST_F(CopyProgramsTest, ColourToDepthAndDepthToColourMatchTheModel) {
    constexpr uint32_t W = 32, H = 16;
    std::mt19937 random(13);
    std::vector<uint8_t> bytes(W * H * 4);
    for (uint8_t &b : bytes) b = uint8_t(random());
    // Alphas around the coverage bit's edge: 4/255 sets it, 3/255 does not.
    for (uint32_t i = 0; i < W; i++) bytes[i * 4 + 3] = uint8_t(i % 8);
    const std::vector<Float4> texels = unorm8ToFloat4(bytes, false);
    auto input = uploadTexture(RenderTextureDimension::TEXTURE_2D, W, H, RenderFormat::R8G8B8A8_UNORM, bytes.data());

    // usesHDR is passed as the constant; in the model it only changes the alpha range the coverage
    // bit is taken from, 255 or 65535.
    for (uint32_t usesHDR : {0u, 1u}) {
        SCOPED_TRACE(::testing::Message() << "usesHDR " << usesHDR);
        // The colour starts white and the depth 0.5. After the copy, the colour must read as all
        // zero and the depth as the model's values.
        Target depthTarget = target(W, H, library->targetFormat(), true, {1, 1, 1, 1});
        Prism::RenderTargetCopyDescriptorSet toDepth(ctx.device.get());
        toDepth.descriptorSet->setTexture(toDepth.gInput, input.get(), RenderTextureLayout::SHADER_READ);
        draw(library->rtCopyColorToDepth, toDepth.descriptorSet.get(), &usesHDR, *depthTarget.framebuffer,
             {0, 0, int32_t(W), int32_t(H)});

        std::vector<float> depth(W * H);
        // The D32 bytes are copied into floats rather than cast, and each value must equal the
        // model's exactly.
        std::memcpy(depth.data(), readBytes(*depthTarget.depth, RenderFormat::D32_FLOAT, W, H, 4).data(), W * H * 4);
        for (uint32_t i = 0; i < W * H; i++) {
            ASSERT_EQ(depth[i], model::colorToDepth(texels[i], usesHDR != 0)) << "texel " << i;
        }
        const auto written = unorm8ToFloat4(readBytes(*depthTarget.color, library->targetFormat(), W, H, 4), false);
        EXPECT_TRUE(sameColors(written, std::vector<Float4>(W * H, Float4{0, 0, 0, 0}), W)) << "colour output";

        Target colorTarget = target(W, H, library->targetFormat(), false, {1, 0, 1, 1});
        // The depth target is still in its write layout from the copy, so it must be made readable
        // before the second program samples it.
        ctx.submit([&](RenderCommandList &list) {
            const RenderTextureBarrier toRead{depthTarget.depth.get(), RenderTextureLayout::SHADER_READ};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        });
        Prism::RenderTargetCopyDescriptorSet toColor(ctx.device.get());
        toColor.descriptorSet->setTexture(toColor.gInput, depthTarget.depth.get(), RenderTextureLayout::SHADER_READ);
        draw(library->rtCopyDepthToColor, toColor.descriptorSet.get(), &usesHDR, *colorTarget.framebuffer,
             {0, 0, int32_t(W), int32_t(H)});
        std::vector<Float4> expected;
        // Expected colours come from the depth the GPU wrote, so this step is checked against the
        // exact input it sampled.
        for (float d : depth) expected.push_back(model::depthToColor(d));
        const auto gpu = unorm8ToFloat4(readBytes(*colorTarget.color, library->targetFormat(), W, H, 4), false);
        EXPECT_TRUE(sameColors(gpu, expected, W));
    }
    // The round trip keeps the colour's 15 bits above the coverage bit and the blue bit the depth
    // slope takes; the coverage bit itself comes back as alpha 0.
    const Float4 back = model::depthToColor(model::colorToDepth({1, 0, 0, 1}, false));
    EXPECT_EQ(back, (Float4{1, 0, 0, 0}));
}

// A 4x target whose first column has two samples of one colour and two of another (the triangle
// starts half a pixel in, past the standard positions of samples 0 and 2): textureCopyMS averages
// them, rtCopyColorToDepthMS keeps the nearest depth they give (that of samples 1 and 3, not of
// sample 0), and rtCopyDepthToColorMS shows it.
TEST_F(CopyProgramsTest, MultisampledCopiesAverageSamplesAndKeepTheNearestDepth) {
    constexpr uint32_t W = 8, H = 4, Samples = 4;
    const RenderFormat format = library->targetFormat();
    ASSERT_TRUE(ctx.device->getSampleCountsSupported(format) & Samples) << "no 4x multisampling";
    // The 4x programs used below, the draw included, come from this library once it has been set
    // up for four samples.
    Prism::ShaderLibrary ms(false, false);
    ms.setup(ctx.renderInterface.get(), ctx.device.get());
    RenderMultisampling four;
    four.sampleCount = Samples;
    ms.setupMultisamplingPipelines(ctx.renderInterface.get(), ctx.device.get(), four);

    auto multisampled = [&](RenderFormat textureFormat, RenderTextureFlags flags) {
        // Every texture from this helper has four samples.
        RenderTextureDesc desc = RenderTextureDesc::Texture2D(W, H, 1, textureFormat, flags);
        desc.multisampling = four;
        return ctx.device->createTexture(desc);
    };
    auto framebufferOf = [&](RenderTexture *color, RenderTexture *depth) {
        const RenderTexture *attachments[] = {color};
        RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        desc.depthAttachment = depth;
        return ctx.device->createFramebuffer(desc);
    };
    const uint8_t a[4] = {40, 200, 120, 255}, b[4] = {220, 30, 90, 0};
    std::vector<uint8_t> aBytes, ones(W * H, 1);
    // Every texel of the source holds A, and the mask is 1 everywhere.
    for (uint32_t i = 0; i < W * H; i++) aBytes.insert(aBytes.end(), a, a + 4);
    auto aTexture = uploadTexture(RenderTextureDimension::TEXTURE_2D, W, H, RenderFormat::R8G8B8A8_UNORM, aBytes.data());
    auto mask = uploadTexture(RenderTextureDimension::TEXTURE_2D, W, H, RenderFormat::R8_UINT, ones.data());

    // Colour B everywhere, then A over every sample right of x = 0.5.
    auto colors = multisampled(format, RenderTextureFlag::RENDER_TARGET);
    auto colorsFramebuffer = framebufferOf(colors.get(), nullptr);
    Prism::FramebufferChangesDrawDescriptorSet drawSet(ctx.device.get());
    drawSet.descriptorSet->setTexture(drawSet.gColor, aTexture.get(), RenderTextureLayout::SHADER_READ);
    drawSet.descriptorSet->setTexture(drawSet.gDepth, aTexture.get(), RenderTextureLayout::SHADER_READ);
    drawSet.descriptorSet->setTexture(drawSet.gBoolean, mask.get(), RenderTextureLayout::SHADER_READ);
    const uint32_t resolution[2] = {W, H};
    // The clear, the draw and the move to SHADER_READ share one submission, so the copies below
    // sample the finished samples.
    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier toColor{colors.get(), RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list.setFramebuffer(colorsFramebuffer.get());
        list.clearColor(0, {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f});
        list.setPipeline(ms.fbChangesDrawColor.pipeline.get());
        list.setGraphicsPipelineLayout(ms.fbChangesDrawColor.pipelineLayout.get());
        list.setGraphicsDescriptorSet(drawSet.descriptorSet.get(), 0);
        list.setGraphicsPushConstants(0, resolution);
        const RenderViewport viewport{0.5f, 0, float(W), float(H), 0, 1};
        const RenderRect scissor{0, 0, int32_t(W), int32_t(H)};
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        list.drawInstanced(3, 1, 0, 0);
        const RenderTextureBarrier toRead{colors.get(), RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    });
    const Float4 colorA = {a[0] / 255.0f, a[1] / 255.0f, a[2] / 255.0f, a[3] / 255.0f};
    const Float4 colorB = {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
    // The first column mixes both colours and every other pixel holds only one; the result is what
    // an 8-bit target stores.
    auto expectedImage = [&](const Float4 &first, const Float4 &rest) {
        std::vector<Float4> image(W * H, rest);
        for (uint32_t y = 0; y < H; y++) image[y * W] = first;
        return quantised(image);
    };

    // The average of the samples, into a single-sample target.
    Target averaged = target(W, H, format, false, {1, 0, 1, 1});
    Prism::TextureCopyDescriptorSet copySet(ctx.device.get());
    copySet.descriptorSet->setTexture(copySet.gInput, colors.get(), RenderTextureLayout::SHADER_READ);
    // Scroll is 0 and scale equals the target size, so each output pixel reads the input pixel
    // under it.
    const float copyConstants[4] = {0.0f, 0.0f, float(W), float(H)};
    draw(ms.textureCopyMS, copySet.descriptorSet.get(), copyConstants, *averaged.framebuffer,
         {0, 0, int32_t(W), int32_t(H)});
    Float4 mean;
    // Each pixel in the first column has two samples of each colour: red is (40 + 220) / 2 = 130
    // and alpha is (255 + 0) / 2 = 127.5, which quantises to 128 here. One 8-bit step of tolerance
    // is allowed either side.
    for (int c = 0; c < 4; c++) mean[c] = (colorA[c] + colorB[c]) / 2.0f;
    EXPECT_TRUE(sameColors(unorm8ToFloat4(readBytes(*averaged.color, format, W, H, 4), false),
                           expectedImage(mean, colorA), W, 1.01f / 255.0f));

    // The nearest depth of the samples, shown again as a colour and averaged down for reading.
    auto depths = multisampled(RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    auto depthColors = multisampled(format, RenderTextureFlag::RENDER_TARGET);
    auto depthFramebuffer = framebufferOf(depthColors.get(), depths.get());
    auto shown = multisampled(format, RenderTextureFlag::RENDER_TARGET);
    auto shownFramebuffer = framebufferOf(shown.get(), nullptr);
    // All three targets enter their write layouts before any of them is drawn into.
    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier barriers[] = {{depthColors.get(), RenderTextureLayout::COLOR_WRITE},
                                                 {depths.get(), RenderTextureLayout::DEPTH_WRITE},
                                                 {shown.get(), RenderTextureLayout::COLOR_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 3);
    });
    Prism::RenderTargetCopyDescriptorSet toDepth(ctx.device.get());
    toDepth.descriptorSet->setTexture(toDepth.gInput, colors.get(), RenderTextureLayout::SHADER_READ);
    const uint32_t usesHDR = 0;
    draw(ms.rtCopyColorToDepthMS, toDepth.descriptorSet.get(), &usesHDR, *depthFramebuffer, {0, 0, int32_t(W), int32_t(H)});
    // depths is sampled next, so it leaves the depth-write layout first; shown does the same
    // before it is averaged.
    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier toRead{depths.get(), RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    });
    Prism::RenderTargetCopyDescriptorSet toColor(ctx.device.get());
    toColor.descriptorSet->setTexture(toColor.gInput, depths.get(), RenderTextureLayout::SHADER_READ);
    draw(ms.rtCopyDepthToColorMS, toColor.descriptorSet.get(), &usesHDR, *shownFramebuffer, {0, 0, int32_t(W), int32_t(H)});
    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier toRead{shown.get(), RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    });
    // The shown depth colours are averaged into a single-sample target the same way as before, so
    // they can be read back.
    Target shownAveraged = target(W, H, format, false, {1, 0, 1, 1});
    Prism::TextureCopyDescriptorSet shownSet(ctx.device.get());
    shownSet.descriptorSet->setTexture(shownSet.gInput, shown.get(), RenderTextureLayout::SHADER_READ);
    draw(ms.textureCopyMS, shownSet.descriptorSet.get(), copyConstants, *shownAveraged.framebuffer,
         {0, 0, int32_t(W), int32_t(H)});
    // A packs to 0x2E5F, exponent 1, and B to 0xD8D6, exponent 6, so A's depth is the smaller one
    // the copy keeps.
    const float depthA = model::colorToDepth(colorA, false);
    ASSERT_LT(depthA, model::colorToDepth(colorB, false)) << "sample 0's colour must give the farther depth";
    // Every sample now holds A's depth, so averaging changes nothing. A's shown colour is expected
    // in every pixel, the first column included.
    const Float4 shownA = model::depthToColor(depthA);
    EXPECT_TRUE(sameColors(unorm8ToFloat4(readBytes(*shownAveraged.color, format, W, H, 4), false),
                           expectedImage(shownA, shownA), W, 1.01f / 255.0f));
}

// The finished frame drawn into a swap-chain-format target through the three video-interface
// records, with black bars around the viewport, beside the model's picture.
TEST_F(CopyProgramsTest, VideoInterfaceFrameMatchesTheModelAndIsWrittenAsAPicture) {
    // The frame is 3 x 40 by 3 x 24 = 120 x 72 pixels, with a 6-pixel black bar on each side, 132
    // x 84 in all.
    constexpr uint32_t TexW = 64, TexH = 32, VideoW = 40, VideoH = 24, Scale = 3, Border = 6;
    constexpr uint32_t OutW = VideoW * Scale, OutH = VideoH * Scale, W = OutW + 2 * Border, H = OutH + 2 * Border;
    // The video area holds a checker over colour ramps; the texels beyond it are magenta, which
    // must never reach the frame.
    std::vector<uint8_t> bytes(TexW * TexH * 4);
    for (uint32_t y = 0; y < TexH; y++) {
        for (uint32_t x = 0; x < TexW; x++) {
            uint8_t *t = &bytes[(y * TexW + x) * 4];
            const bool inside = x < VideoW && y < VideoH;
            const bool dark = ((x / 4) + (y / 4)) % 2 == 0;
            // The ramps stay below 256: inside the video area, x * 6 reaches at most 234 and y *
            // 10 at most 230.
            t[0] = inside ? uint8_t(x * 6) : 255;
            t[1] = inside ? uint8_t(dark ? 40 : 220) : 0;
            t[2] = inside ? uint8_t(y * 10) : 255;
            t[3] = 255;
        }
    }
    const std::vector<Float4> texels = unorm8ToFloat4(bytes, false);
    auto input = uploadTexture(RenderTextureDimension::TEXTURE_2D, TexW, TexH, RenderFormat::R8G8B8A8_UNORM, bytes.data());

    struct Case {
        const char *name;
        const Prism::BuiltinPipeline &record;
        const RenderSampler *sampler;
        bool linear, pixelScaling;
        float gamma;
    };
    // Each case pairs one video-interface record with its sampler and the model flags it should
    // agree with. The linear case also checks a gamma other than 1.
    const Case cases[] = {
        {"nearest", library->videoInterfaceNearest, library->nearestSamplers.borderBorder.get(), false, false, 1.0f},
        {"linear", library->videoInterfaceLinear, library->linearSamplers.borderBorder.get(), true, false, 0.8f},
        {"pixel", library->videoInterfacePixel, library->linearSamplers.borderBorder.get(), true, true, 1.0f},
    };
    std::vector<Float4> picture;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Swap-chain format, cleared to opaque black to match the model's bars.
        Target t = target(W, H, RenderFormat::B8G8R8A8_UNORM, false, {0, 0, 0, 1});
        Prism::VideoInterfaceDescriptorSet set(c.sampler, ctx.device.get());
        set.descriptorSet->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
        // The same five values go into the model's vi below.
        const float constants[5] = {float(VideoW), float(VideoH), float(TexW), float(TexH), c.gamma};
        // The drawn rectangle is inset by Border on every side, leaving the bars to the clear.
        draw(c.record, set.descriptorSet.get(), constants, *t.framebuffer,
             {int32_t(Border), int32_t(Border), int32_t(Border + OutW), int32_t(Border + OutH)});
        const std::vector<Float4> gpu = unorm8ToFloat4(readBytes(*t.color, RenderFormat::B8G8R8A8_UNORM, W, H, 4), true);

        // The model gets the case's flags and the same sizes, and is asked for every pixel inside
        // the bars.
        model::VideoInterface vi;
        vi.videoWidth = VideoW;
        vi.videoHeight = VideoH;
        vi.textureWidth = TexW;
        vi.textureHeight = TexH;
        vi.gamma = c.gamma;
        vi.linear = c.linear;
        vi.pixelScaling = c.pixelScaling;
        std::vector<Float4> expected(W * H, Float4{0, 0, 0, 1});
        for (uint32_t y = 0; y < OutH; y++) {
            for (uint32_t x = 0; x < OutW; x++) {
                expected[(y + Border) * W + x + Border] = model::videoInterface(texels, vi, OutW, OutH, x, y);
            }
        }
        expected = quantised(expected);
        // Filtering hardware weighs texels in fixed point; one step of the 8-bit output is allowed.
        EXPECT_TRUE(sameColors(gpu, expected, W, c.linear ? 1.01f / 255.0f : 0.0f));
        // Magenta here means red and blue above 0.9 with green below 0.1. Texels inside the video
        // area have green of at least 40 / 255 = 0.16, so only a texel from beyond the area can
        // match.
        for (const Float4 &pixel : gpu) {
            ASSERT_FALSE(pixel[0] > 0.9f && pixel[1] < 0.1f && pixel[2] > 0.9f) << "a texel beyond the video area";
        }
        // Each picture row puts the GPU's row beside the model's, and the cases stack downward,
        // giving a picture 2W wide and 3H high.
        for (uint32_t y = 0; y < H; y++) {
            picture.insert(picture.end(), gpu.begin() + y * W, gpu.begin() + (y + 1) * W);
            picture.insert(picture.end(), expected.begin() + y * W, expected.begin() + (y + 1) * W);
        }
    }
    writePng("video_interface_frame.png", picture, W * 2, H * uint32_t(std::size(cases)));
}

} // namespace
} // namespace prism_test
