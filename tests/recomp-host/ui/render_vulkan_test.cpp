// The menu's render interface on the software driver under validation: a textured quad and a
// blended untextured one, read back and compared with a CPU reference of the same arithmetic.
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/render_interface.h"
#include "rml/core.h"
#include "vulkan_context.h"

namespace ui_test {
namespace {

using namespace lattice;
// Width and height of the render target in pixels. The readback buffer holds Size * Size * 4
// bytes, four bytes per pixel with no row padding.
constexpr uint32_t Size = 64;

// The CPU reference colour, with 0..1 floats in RGBA order. The target stores BGRA, so the
// readback is swapped before it is compared with this.
struct Rgba {
    float r, g, b, a;
};

// Linear filtering with clamped addressing, as the menu's sampler does.
Rgba sampleBilinear(const uint8_t texels[2][2][4], float u, float v) {
    // Clamping x and y to 0..1 repeats the edge texel for any coordinate outside the 2x2 texture,
    // which is the clamped addressing mode. Each byte is scaled to 0..1.
    auto fetch = [&](int x, int y, int c) { return texels[std::clamp(y, 0, 1)][std::clamp(x, 0, 1)][c] / 255.0f; };
    // Moves u and v from 0..1 into texel space, where the texel centres sit on whole numbers. For
    // example, u = 0.25 gives tx = 0, which is exactly the centre of texel column 0, so fx = 0.
    float tx = u * 2 - 0.5f, ty = v * 2 - 0.5f;
    // floor, not truncation, is needed so that a negative tx gets x0 = -1. For example, u = 0.1
    // gives tx = -0.3, x0 = -1 and fx = 0.7. Both fetches then clamp to column 0, so the result is
    // that edge texel unblended.
    int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
    float fx = tx - float(x0), fy = ty - float(y0);
    float out[4];
    for (int c = 0; c < 4; c++) {
        // Blends along x on the top row and on the bottom row, then blends those two results along
        // y by fy.
        float top = fetch(x0, y0, c) * (1 - fx) + fetch(x0 + 1, y0, c) * fx;
        float bottom = fetch(x0, y0 + 1, c) * (1 - fx) + fetch(x0 + 1, y0 + 1, c) * fx;
        out[c] = top * (1 - fy) + bottom * fy;
    }
    return {out[0], out[1], out[2], out[3]};
}

class MenuVulkanTest : public test::VulkanTest {};

// A 32x32 textured quad is drawn at 16..48. An untextured yellow band with alpha 128 is drawn over
// it at x 4..12 after its translation. Every pixel of the readback is checked against
// sampleBilinear and source-over blending done on the CPU.
TEST_F(MenuVulkanTest, TexturedQuadMatchesTheCpuReference) {
    RenderDevice &device = *ctx.device;
    // The target is B8G8R8A8, so the bytes read back are in BGRA order.
    auto target = device.createTexture(
        RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    ASSERT_NE(target, nullptr);
    const RenderTexture *attachments[] = {target.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device.createFramebuffer(fbDesc);
    // The row pitch is exactly Size * 4 bytes, which matches the footprint given to
    // copyTextureRegion below with a row width of Size.
    auto readback = device.createBuffer(RenderBufferDesc::Make(Size * Size * 4, RenderHeapType::READBACK));
    ASSERT_TRUE(framebuffer && readback);

    {
        // The menu lives only in this block, so it is destroyed before the readback buffer,
        // framebuffer and target are reset at the end of the test.
        vurkui::RmlRenderInterface_Prism menu;
        menu.create(ctx.renderInterface.get(), ctx.device.get());
        Rml::RenderInterface *rml = menu.rml_interface();
        ASSERT_NE(rml, nullptr);

        // A 2x2 RGBA texture stored row by row. The top row is red then green, and the bottom row
        // is blue then white.
        const uint8_t texels[2][2][4] = {{{255, 0, 0, 255}, {0, 255, 0, 255}}, {{0, 0, 255, 255}, {255, 255, 255, 255}}};
        Rml::TextureHandle texture = 0;
        ASSERT_TRUE(rml->GenerateTexture(texture, &texels[0][0][0], {2, 2}));
        ASSERT_EQ(texture, 2u);

        // The vertices are white, so they do not tint the texture. The UVs run from 0 to 1 across
        // 32 pixels, so each texel covers 16 pixels before filtering.
        Rml::Vertex quad[4] = {{{16, 16}, {255, 255, 255, 255}, {0, 0}},
                               {{48, 16}, {255, 255, 255, 255}, {1, 0}},
                               {{48, 48}, {255, 255, 255, 255}, {1, 1}},
                               {{16, 48}, {255, 255, 255, 255}, {0, 1}}};
        // Yellow with alpha 128 covers x 0..8 and the full height. The draw call below passes
        // texture 0, which means no texture.
        Rml::Vertex band[4] = {{{0, 0}, {255, 255, 0, 128}, {0, 0}},
                               {{8, 0}, {255, 255, 0, 128}, {0, 0}},
                               {{8, 64}, {255, 255, 0, 128}, {0, 0}},
                               {{0, 64}, {255, 255, 0, 128}, {0, 0}}};
        // Two triangles that share the 0-2 diagonal cover the four-vertex quad.
        int indices[6] = {0, 1, 2, 0, 2, 3};
        ctx.submit([&](RenderCommandList &list) {
            // The target must be in the colour-write layout before the framebuffer is bound and
            // cleared.
            RenderTextureBarrier toWrite{target.get(), RenderTextureLayout::COLOR_WRITE};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
            list.setFramebuffer(framebuffer.get());
            // Opaque black. The CPU reference starts from this same colour for every pixel.
            list.clearColor(0, RenderColor{0, 0, 0, 1});
            menu.begin_frame(&list, Size, Size);
            // The quad is drawn first, so the band that follows is blended over it.
            rml->RenderGeometry(quad, 4, indices, 6, texture, {0, 0});
            // Translated by 4 to the right, through the push constants.
            rml->RenderGeometry(band, 4, indices, 6, 0, {4, 0});
            // end_frame gets the list and the framebuffer while the framebuffer is still bound.
            // Only after that is it unbound.
            menu.end_frame(&list, framebuffer.get());
            list.setFramebuffer(nullptr);
            // The target moves to the copy-source layout before the copy that reads it. The copy
            // then writes the whole image into the readback buffer.
            RenderTextureBarrier toCopy{target.get(), RenderTextureLayout::COPY_SOURCE};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::B8G8R8A8_UNORM,
                                                                              Size, Size, 1, Size),
                                   RenderTextureCopyLocation::Subresource(target.get()));
        });
        // Read after submit has run the list, so the buffer holds the finished frame.
        std::vector<uint8_t> bgra = ctx.readBuffer(*readback, Size * Size * 4);

        std::vector<uint8_t> got(Size * Size * 4), want(Size * Size * 4);
        int worst = 0;
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) {
                // Pixels outside both shapes keep the clear colour.
                Rgba ref{0, 0, 0, 1};
                // Samples at the pixel centre, so pixel x stands for the range [x, x+1).
                float px = float(x) + 0.5f, py = float(y) + 0.5f;
                // u is (px - 16) / 32. For pixel 17, px is 17.5, so u = 0.046875 and tx =
                // -0.40625. That clamps to texel column 0, which is the pure red the exact check
                // below relies on.
                if (px >= 16 && px < 48 && py >= 16 && py < 48) ref = sampleBilinear(texels, (px - 16) / 32, (py - 16) / 32);
                // The band spans 0..8 and is shifted right by 4, so it covers 4..12.
                if (px >= 4 && px < 12) {
                    float a = 128 / 255.0f;
                    // Source-over blending: src * a + dst * (1 - a) for yellow (1, 1, 0), and a +
                    // dst.a * (1 - a) for alpha. Over black, red becomes 128/255, which is written
                    // as 128.
                    ref = {1 * a + ref.r * (1 - a), 1 * a + ref.g * (1 - a), ref.b * (1 - a), a + ref.a * (1 - a)};
                }
                uint8_t *g = &got[(y * Size + x) * 4];
                uint8_t *w = &want[(y * Size + x) * 4];
                const uint8_t *b = &bgra[(y * Size + x) * 4];
                // Swaps the bytes from BGRA to RGBA so that both images use the layout
                // stbi_write_png expects.
                g[0] = b[2], g[1] = b[1], g[2] = b[0], g[3] = b[3];
                w[0] = uint8_t(std::lround(ref.r * 255)), w[1] = uint8_t(std::lround(ref.g * 255));
                w[2] = uint8_t(std::lround(ref.b * 255)), w[3] = uint8_t(std::lround(ref.a * 255));
                // worst keeps the largest absolute difference over every channel of every pixel.
                for (int c = 0; c < 4; c++) worst = std::max(worst, std::abs(int(g[c]) - int(w[c])));
            }
        }
        // Both images are written to disk for inspection whether or not the checks below pass.
        stbi_write_png(UI_TEST_OUTPUT_DIR "/ui_render_quad.png", Size, Size, 4, got.data(), Size * 4);
        stbi_write_png(UI_TEST_OUTPUT_DIR "/ui_render_quad_reference.png", Size, Size, 4, want.data(), Size * 4);
        // A tolerance of 3 per channel absorbs small differences in filtering and rounding between
        // the device and the CPU.
        EXPECT_LE(worst, 3) << "largest channel difference from the CPU reference";
        // Corners of the quad show the texels themselves; outside it the clear colour stays.
        EXPECT_EQ(got[(17 * Size + 17) * 4 + 0], 255);
        EXPECT_EQ(got[(17 * Size + 17) * 4 + 1], 0);
        // Pixel (46, 46) gives u = 0.953 and tx = 1.41, which clamps to column 1 of the bottom
        // row: white, so blue is 255.
        EXPECT_EQ(got[(46 * Size + 46) * 4 + 2], 255);
        // Pixel (60, 60) lies outside both the quad and the band, so its red channel is still the
        // cleared 0.
        EXPECT_EQ(got[(60 * Size + 60) * 4 + 0], 0);
    }
    // The GPU objects are released only after the menu has been destroyed at the end of the block
    // above.
    readback.reset();
    framebuffer.reset();
    target.reset();
}

} // namespace
} // namespace ui_test
