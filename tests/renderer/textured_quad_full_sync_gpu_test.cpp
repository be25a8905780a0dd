// A textured quad through the whole renderer on the software driver under validation: a builder-made
// display list switches "Render to RAM" on, loads a 32x32 RGBA16 checker from RDRAM into TMEM and
// draws it with a texture rectangle at one texel per pixel with point sampling. The full sync hashes
// the loaded texture, the texture cache decodes it, the framebuffer renderer draws the pair and the
// colour image is written back into RDRAM, which must equal the CPU decode of the same TMEM pixel
// for pixel inside the quad apart from its outermost ring, and the background everywhere else.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu_model.h"
#include "pass_fixture.h"
#include "prism/tmem_hash.h"

namespace {

using namespace prism_test;
namespace model = prism_model;

constexpr uint32_t TextureImage = 0x00300000;
constexpr uint32_t Width = PassWidth, Height = PassHeight;
constexpr uint32_t Size = 32;                // texels on a side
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

// A checker of single texels whose red and green also count the column and the row, so that a
// texel taken from the wrong place shows.
uint16_t checkerTexel(uint32_t x, uint32_t y) {
    const uint32_t blue = ((x + y) & 1) != 0 ? 31 : 0;
    return uint16_t((x << 11) | (y << 6) | (blue << 1) | 1);
}

model::TextureDecode checkerParams() {
    model::TextureDecode p;
    p.width = p.height = Size;
    p.fmt = 0; // RGBA
    p.siz = 2; // 16 bits
    p.stride = Size * 2;
    return p;
}

// The TMEM a load tile of the whole checker leaves, as the console lays it out (odd rows with
// their words swapped), and the CPU decode of it.
std::vector<Float4> checkerReference() {
    const model::TextureDecode p = checkerParams();
    std::vector<uint8_t> tmem(Prism::TMEMSize, 0);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const uint16_t texel = checkerTexel(x, y);
            const uint32_t offset = model::texelOffset(p, x, y);
            tmem[model::tmemAddress(p, offset, y, 0)] = uint8_t(texel >> 8);
            tmem[model::tmemAddress(p, offset + 1, y, 0)] = uint8_t(texel);
        }
    }
    return model::decodeTexture(tmem.data(), p);
}

// A pixel of the colour image as an opaque colour for the picture.
Float4 opaque(uint32_t rgba) {
    Float4 color = unpackRGBA(rgba);
    color[3] = 1.0f;
    return color;
}

class TexturedQuadFullSyncGpuTest : public RenderToRamTest {
protected:
    void SetUp() override {
        RenderToRamTest::SetUp();
        if (HasFatalFailure()) return;
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) dlb_write16(&b, TextureImage + (y * Size + x) * 2, checkerTexel(x, y));
        }
    }

    // One display list: render to RAM on, a background fill, the checker loaded into TMEM through
    // tile 7 and drawn from tile 0 by a texture rectangle whose first texel is (s, t) in 10.5:
    // loaded by rows and drawn in one-cycle mode, or loaded as one block and drawn in copy mode.
    void renderQuad(bool copyMode, int16_t s, int16_t t) {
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

        if (copyMode) {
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
        bool copyMode;
    } cases[] = {{"textured_quad_full_sync", false}, {"textured_quad_full_sync_copy", true}};
    for (const auto &c : cases) {
        renderQuad(c.copyMode, 0, 0);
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
        renderQuad(false, shift.s, shift.t);
        // Clamping repeats the last column or row, so only those can still match.
        EXPECT_GE(compareWithCheckerAndWrite(shift.name, false), size_t(Size - 3) * (Size - 2)) << shift.name;
    }
}

} // namespace
