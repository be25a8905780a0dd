// The present viewport on the software driver: the frame drawn into a pillarboxed output through
// PresentViewport::present, against the CPU model of the video-interface program mapped through
// computeViewport, under validation. The frames are written as a PNG beside their references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cpu_model.h"
#include "gpu_fixture.h"
#include "prism/present_viewport.h"

namespace prism_test {
namespace {

using namespace lattice;
namespace model = prism_model;

// ProgramTest supplies ctx, library, uploadTexture, readBytes, sameColors and writePng, all used
// below.
class PresentViewportGpuTest : public ProgramTest {};

TEST_F(PresentViewportGpuTest, DrawsThePictureFittedAndCentred) {
    // A 16 x 12 picture: the 320 x 240 video area at a scale of 1/20, shown in a 96 x 48 output,
    // which fits its height: 64 x 48 in the middle, bars of 16 on each side.
    constexpr uint32_t TexW = 16, TexH = 12, OutW = 96, OutH = 48;
    // The bytes go to the GPU and the same values divided by 255 go to the CPU model, so both
    // start from identical texels.
    std::vector<uint8_t> bytes(TexW * TexH * 4);
    std::vector<Float4> texels(TexW * TexH);
    for (uint32_t y = 0; y < TexH; y++) {
        for (uint32_t x = 0; x < TexW; x++) {
            uint8_t *t = &bytes[(y * TexW + x) * 4];
            // Red rises by 16 per column, green alternates between 40 and 220 in a checkerboard,
            // and blue rises by 20 per row.
            t[0] = uint8_t(x * 16);
            t[1] = uint8_t(((x + y) % 2) == 0 ? 40 : 220);
            t[2] = uint8_t(y * 20);
            t[3] = 255;
            for (int c = 0; c < 4; c++) texels[y * TexW + x][c] = float(t[c]) / 255.0f;
        }
    }
    auto input = uploadTexture(RenderTextureDimension::TEXTURE_2D, TexW, TexH, RenderFormat::R8G8B8A8_UNORM, bytes.data());
    // A B8G8R8A8 render target, the same format the swap chain uses in the present queue test.
    auto output = ctx.device->createTexture(
        RenderTextureDesc::Texture2D(OutW, OutH, 1, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    const RenderTexture *attachments[] = {output.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = ctx.device->createFramebuffer(framebufferDesc);
    ASSERT_NE(framebuffer, nullptr);

    struct Case {
        const char *name;
        uint32_t status;
        float gamma;
    };
    // The two cases differ only in VI status; each carries the gamma the CPU model applies for
    // that status.
    const Case cases[] = {{"no gamma", 0x3202, 1.0f}, {"gamma", 0x320A, 0.45454544f}};
    // One viewport serves both frames, so any state it keeps between presents is exercised.
    Prism::PresentViewport viewport;
    std::vector<Float4> sheet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prism::PresentViewportParams params;
        params.device = ctx.device.get();
        params.texture = input.get();
        params.shaderLibrary = library.get();
        // A scale of 1/20 maps the 320 x 240 video area onto the 16 x 12 texture.
        params.scale[0] = params.scale[1] = 1.0f / 20.0f;
        params.textureWidth = TexW;
        params.textureHeight = TexH;
        params.filtering = 0;
        params.vi.status = c.status;
        params.vi.width = 320;
        params.vi.hStart = 0x006C02EC;
        params.vi.vStart = (37u << 16) | 511u;
        params.vi.xScaleRegister = 0x200;
        params.vi.yScaleRegister = 0x400;
        params.outputWidth = OutW;
        params.outputHeight = OutH;
        // The lambda moves the target to COLOR_WRITE, binds it, clears it to opaque black and then
        // draws; that clear colour is what the bars must show.
        ctx.submit([&](RenderCommandList &list) {
            const RenderTextureBarrier toWrite{output.get(), RenderTextureLayout::COLOR_WRITE};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
            // The command list exists only inside the submit callback, so it is set here.
            params.commandList = &list;
            viewport.present(params);
        });
        const std::vector<uint8_t> read = readBytes(*output, RenderFormat::B8G8R8A8_UNORM, OutW, OutH, 4);
        std::vector<Float4> gpu(OutW * OutH);
        for (size_t i = 0; i < gpu.size(); i++) {
            // The read bytes are B8G8R8A8 and are reordered into RGBA floats to match the model.
            gpu[i] = {float(read[i * 4 + 2]) / 255.0f, float(read[i * 4 + 1]) / 255.0f, float(read[i * 4]) / 255.0f,
                      float(read[i * 4 + 3]) / 255.0f};
        }

        lattice::RenderViewport area;
        lattice::RenderRect scissor;
        const float outputSize[2] = {float(OutW), float(OutH)};
        // Called with downsample 1 and no view rectangle, it gives a 64 x 48 area in the 96 x 48
        // output, starting at x = (96 - 64) / 2 = 16 and ending at 80.
        Prism::PresentViewport::computeViewport(outputSize, params.vi, params.scale, 1, false, area, scissor);
        EXPECT_EQ(scissor.left, 16);
        EXPECT_EQ(scissor.right, 80);
        model::VideoInterface vi;
        // The model sees the 16 x 12 texture as both the video size and the texture size.
        vi.videoWidth = float(TexW);
        vi.videoHeight = float(TexH);
        vi.textureWidth = float(TexW);
        vi.textureHeight = float(TexH);
        vi.gamma = c.gamma;
        // Pixels outside the scissor keep the clear colour.
        std::vector<Float4> expected(OutW * OutH, Float4{0, 0, 0, 1});
        for (int32_t y = scissor.top; y < scissor.bottom; y++) {
            for (int32_t x = scissor.left; x < scissor.right; x++) {
                // Each pixel goes to the model relative to the scissor's top-left corner, together
                // with the area's width and height.
                Float4 color = model::videoInterface(texels, vi, uint32_t(area.width), uint32_t(area.height),
                                                     uint32_t(x - scissor.left), uint32_t(y - scissor.top));
                // Rounded to 8 bits as the unorm target stores it, so the two sides differ by at
                // most one step.
                for (float &channel : color) channel = std::nearbyint(std::clamp(channel, 0.0f, 1.0f) * 255.0f) / 255.0f;
                expected[y * OutW + x] = color;
            }
        }
        EXPECT_TRUE(sameColors(gpu, expected, OutW, 1.01f / 255.0f));
        // Each case adds OutH rows of GPU beside expected, so the sheet stacks the two cases
        // vertically.
        for (uint32_t y = 0; y < OutH; y++) {
            sheet.insert(sheet.end(), gpu.begin() + y * OutW, gpu.begin() + (y + 1) * OutW);
            sheet.insert(sheet.end(), expected.begin() + y * OutW, expected.begin() + (y + 1) * OutW);
        }
    }
    // The same sampler for both frames: one descriptor set served them.
    EXPECT_EQ(viewport.descriptorSampler, library->nearestSamplers.borderBorder.get());
    writePng("present_viewport.png", sheet, OutW * 2, OutH * uint32_t(std::size(cases)));
}

} // namespace
} // namespace prism_test
