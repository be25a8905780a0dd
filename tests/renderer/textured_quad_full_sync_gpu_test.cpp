// A textured quad through the whole renderer on the software driver under validation: a builder-made
// display list switches "Render to RAM" on, loads a 32x32 RGBA16 checker from RDRAM into TMEM and
// draws it at one texel per pixel with point sampling, as a texture rectangle in one-cycle or copy
// mode or as two triangles through the RSP. The full sync hashes
// the loaded texture, the texture cache decodes it, the framebuffer renderer draws the pair and the
// colour image is written back into RDRAM, which must equal the CPU decode of the same TMEM pixel
// for pixel inside the quad apart from its outermost ring, and the background everywhere else.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu_model.h"
#include "pass_fixture.h"

namespace {

using namespace prism_test;
namespace model = prism_model;

constexpr uint32_t TextureImage = 0x00300000;
constexpr uint32_t Viewport = 0x00180000, Projection = 0x00180010, ModelView = 0x00180050, Vertices = 0x00190000;
constexpr uint32_t Width = PassWidth, Height = PassHeight;
constexpr uint32_t Size = CheckerSize;       // texels on a side
constexpr uint32_t QuadX = 100, QuadY = 80; // the quad's top-left pixel
constexpr uint32_t Background = 0x204060FF;
constexpr uint32_t FillCycle = 3u << 20, CopyCycle = 2u << 20;
// Colour and alpha dither "none"; one cycle, point sampling and no palette are all zero.
constexpr uint32_t NoDither = (3u << 6) | (3u << 4);
// One cycle: colour and alpha are TEXEL0 (D inputs 1), every other input 0.
constexpr uint32_t TexelCcL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr uint32_t TexelCcH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) |
                              (1u << 9) | (1u << 6) | (7u << 3) | 1u;
// F3DEX2's RDPHALF_1 and RDPHALF_2, which carry a texture rectangle's coordinates and steps.
constexpr uint8_t Half1 = 0xE1, Half2 = 0xF1;

// The CPU decode of the TMEM a load tile of the whole checker leaves.
std::vector<Float4> checkerReference() {
    const std::vector<uint8_t> tmem = checkerTmem();
    return model::decodeTexture(tmem.data(), checkerParams());
}

// A pixel of the colour image as an opaque colour for the picture.
Float4 opaque(uint32_t rgba) {
    Float4 color = unpackRGBA(rgba);
    color[3] = 1.0f;
    return color;
}

// How the quad reaches the RDP.
enum class Draw {
    TextureRectangle, // one cycle, the checker loaded by rows
    CopyRectangle,    // copy mode, the checker loaded as one block
    RspTriangles,     // two triangles through the RSP, one cycle, loaded by rows
};

class TexturedQuadFullSyncGpuTest : public RenderToRamTest {
protected:
    void SetUp() override {
        RenderToRamTest::SetUp();
        if (HasFatalFailure()) return;
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) dlb_write16(&b, TextureImage + (y * Size + x) * 2, checkerTexel(x, y));
        }
        // A viewport and matrices that make one vertex unit exactly one pixel from the image's
        // centre, y growing upwards: 1/128 is exact in the matrices' fixed point, and the viewport
        // takes 128 units to 128 pixels (in quarter pixels).
        const int16_t scale[4] = {128 * 4, 128 * 4, 511, 0}, translate[4] = {Width * 2, Height * 2, 511, 0};
        dlb_put_viewport(&b, Viewport, scale, translate);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        dlb_put_matrix(&b, Projection, identity);
        const float unit = 1.0f / 128.0f;
        const float modelView[16] = {unit, 0, 0, 0, 0, unit, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        dlb_put_matrix(&b, ModelView, modelView);
        // The quad's corners with the checker's corners in 10.5, doubled for a texture scale of one
        // half, which is exact where 0xFFFF would fall short of each texel's edge.
        const int16_t left = int16_t(QuadX) - int16_t(Width / 2), top = int16_t(Height / 2) - int16_t(QuadY);
        const int16_t corners[4][4] = {{left, top, 0, 0},
                                       {int16_t(left + Size), top, int16_t(Size << 6), 0},
                                       {left, int16_t(top - Size), 0, int16_t(Size << 6)},
                                       {int16_t(left + Size), int16_t(top - Size), int16_t(Size << 6),
                                        int16_t(Size << 6)}};
        for (uint32_t i = 0; i < 4; i++) {
            dlb_put_vertex(&b, Vertices + i * 16, corners[i][0], corners[i][1], 0, corners[i][2], corners[i][3], 255,
                           255, 255, 255);
        }
    }

    // One display list: render to RAM on, a background fill, the checker loaded into TMEM through
    // tile 7 and drawn from tile 0 as `draw` says; a texture rectangle's first texel is (s, t) in 10.5.
    void renderQuad(Draw draw, int16_t s = 0, int16_t t = 0) {
        const bool copyMode = draw == Draw::CopyRectangle;
        const uint32_t start = dlb_here(&b);
        switchRenderToRamOn();
        dlb_rdp_color_image(&b, 0, 3, Width, ColorImage);
        dlb_rdp_scissor(&b, 0, 0, 0, Width << 2, Height << 2);
        dlb_rdp_other_mode(&b, FillCycle | NoDither, 0);
        dlb_rdp_fill_color(&b, Background);
        dlb_rdp_fill_rect(&b, 0, 0, (Width - 1) << 2, (Height - 1) << 2);
        dlb_rdp_pipe_sync(&b);

        const uint16_t line = Size * 2 / 8; // 64-bit words a row
        dlb_rdp_texture_image(&b, 0, 2, Size, TextureImage);
        if (copyMode) {
            // Every texel in one go; a new row every `line` words, so odd rows swap as a tile load's do.
            dlb_rdp_set_tile(&b, 7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            dlb_rdp_load_block(&b, 7, 0, 0, Size * Size - 1, uint16_t((2048 + line - 1) / line));
        } else {
            dlb_rdp_set_tile(&b, 7, 0, 2, line, 0, 0, 0, 0, 0, 0, 0, 0);
            dlb_rdp_load_tile(&b, 7, 0, 0, (Size - 1) << 2, (Size - 1) << 2);
        }
        dlb_rdp_pipe_sync(&b);
        // Clamp in both directions, no mask: the tile is exactly the loaded image.
        dlb_rdp_set_tile(&b, 0, 0, 2, line, 0, 0, 2, 0, 0, 2, 0, 0);
        dlb_rdp_tile_size(&b, 0, 0, 0, (Size - 1) << 2, (Size - 1) << 2);

        if (draw == Draw::RspTriangles) {
            dlb_f3dex2_viewport(&b, Viewport);
            dlb_f3dex2_matrix(&b, Projection, DLB_F3DEX2_MTX_PROJECTION | DLB_F3DEX2_MTX_LOAD);
            dlb_f3dex2_matrix(&b, ModelView, DLB_F3DEX2_MTX_LOAD);
            // No lighting, culling or depth: the texel is all there is.
            dlb_f3dex2_geometry_mode(&b, 0xFFFFFFFFu, 0);
            dlb_f3dex2_texture(&b, 0x8000, 0x8000, 0, 0, 1);
            dlb_rdp_other_mode(&b, NoDither, 0);
            dlb_rdp_combine(&b, TexelCcL, TexelCcH);
            dlb_f3dex2_vertex(&b, Vertices, 4, 0);
            dlb_f3dex2_triangle2(&b, 0, 2, 1, 1, 2, 3);
        } else if (copyMode) {
            // Copy mode steps four texels a pixel in s and includes the lower-right edge.
            dlb_rdp_other_mode(&b, CopyCycle | NoDither, 0);
            dlb_rdp_tex_rect(&b, Half1, Half2, 0, QuadX << 2, QuadY << 2, (QuadX + Size - 1) << 2,
                             (QuadY + Size - 1) << 2, 0, s, t, 4 << 10, 1 << 10);
        } else {
            dlb_rdp_other_mode(&b, NoDither, 0);
            dlb_rdp_combine(&b, TexelCcL, TexelCcH);
            dlb_rdp_tex_rect(&b, Half1, Half2, 0, QuadX << 2, QuadY << 2, (QuadX + Size) << 2, (QuadY + Size) << 2, 0,
                             s, t, 1 << 10, 1 << 10);
        }
        dlb_rdp_full_sync(&b);
        dlb_f3dex2_end_display_list(&b);
        runDisplayList(start);
    }

    // Compares RDRAM's colour image with the decoded checker inside the quad, its outermost ring
    // left out, and with the background outside it; returns the pixels that differ.
    size_t compareWithCheckerAndWrite(const std::string &name, bool report) {
        const std::vector<Float4> decoded = checkerReference();
        std::vector<uint32_t> expected(size_t(Width) * Height, Background);
        std::vector<bool> compared(expected.size(), true);
        for (uint32_t ty = 0; ty < Size; ty++) {
            for (uint32_t tx = 0; tx < Size; tx++) {
                const size_t i = size_t(QuadY + ty) * Width + QuadX + tx;
                expected[i] = model::float4ToRGBA32(decoded[size_t(ty) * Size + tx]);
                compared[i] = tx != 0 && ty != 0 && tx != Size - 1 && ty != Size - 1;
            }
        }
        return compareAndWrite(name, rdramImage(3), expected, Width, Height, compared, opaque, report);
    }
};

TEST_F(TexturedQuadFullSyncGpuTest, TheDecodedCheckerDrawsOneTexelPerPixelIntoRdram) {
    const struct {
        const char *name;
        Draw draw;
    } cases[] = {{"textured_quad_full_sync", Draw::TextureRectangle},
                 {"textured_quad_full_sync_copy", Draw::CopyRectangle},
                 {"textured_quad_full_sync_rsp", Draw::RspTriangles}};
    for (const auto &c : cases) {
        renderQuad(c.draw);
        EXPECT_EQ(compareWithCheckerAndWrite(c.name, true), 0u) << c.name;
    }
}

// The comparison is what catches a wrong mapping: the quad drawn from one texel further right or
// further down differs almost everywhere inside.
TEST_F(TexturedQuadFullSyncGpuTest, AQuadShiftedByOneTexelFailsTheComparison) {
    const struct {
        const char *name;
        int16_t s, t;
    } shifts[] = {{"textured_quad_full_sync_s1", 1 << 5, 0}, {"textured_quad_full_sync_t1", 0, 1 << 5}};
    for (const auto &shift : shifts) {
        renderQuad(Draw::TextureRectangle, shift.s, shift.t);
        // Clamping repeats the last column or row, so only those can still match.
        EXPECT_GE(compareWithCheckerAndWrite(shift.name, false), size_t(Size - 3) * (Size - 2)) << shift.name;
    }
}

} // namespace
