// A 32 x 32 RGBA16 checker loaded into TMEM by a tile load and by a block load, replayed by the
// full sync and decoded from the TMEM mirror by the CPU model of the texture-decode program: both
// must give back the source image. Each is written as a PNG beside the test for a reviewer.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "cpu_model.h"
#include "display_list_fixture.h"

namespace {

using namespace Prism;
using prism_model::Float4;

constexpr uint32_t Image = 0x00200000;
constexpr uint32_t Size = 32;

uint16_t checkerTexel(uint32_t x, uint32_t y) {
    // Red and white squares of 8 texels, with a gradient in the white ones so that a misplaced
    // word shows.
    const bool red = ((x / 8) + (y / 8)) & 1;
    return red ? uint16_t(0xF801) : uint16_t(0xFFC1 - ((x + y) & 15) * 0x0840);
}

void writePng(const std::string &name, const std::vector<Float4> &pixels) {
    std::vector<uint8_t> bytes(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        for (int c = 0; c < 4; c++) {
            bytes[i * 4 + c] = uint8_t(std::lround(std::clamp(pixels[i][c], 0.0f, 1.0f) * 255.0f));
        }
    }
    const std::string path = std::string(PRISM_TEST_OUTPUT_DIR) + "/" + name;
    ASSERT_NE(stbi_write_png(path.c_str(), int(Size), int(Size), 4, bytes.data(), int(Size) * 4), 0) << path;
}

class TmemImage : public DisplayListFixture {
public:
    TmemImage() {
        useMicrocode("F3DEX2.fifo 2.08");
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) {
                const uint32_t at = Image + (y * Size + x) * 2;
                const uint16_t texel = checkerTexel(x, y);
                rdram[at ^ 3] = uint8_t(texel >> 8);
                rdram[(at + 1) ^ 3] = uint8_t(texel);
            }
        }
    }
    std::vector<Float4> decoded() const {
        prism_model::TextureDecode params;
        params.width = params.height = Size;
        params.fmt = 0;
        params.siz = 2;
        params.stride = Size * 2;
        return prism_model::decodeTexture(state->rdp->tmem, params);
    }
    static std::vector<Float4> source() {
        std::vector<Float4> pixels;
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) {
                pixels.push_back(prism_model::rgba16ToFloat4(checkerTexel(x, y)));
            }
        }
        return pixels;
    }
};

TEST_F(TmemImage, TileAndBlockLoadsOfACheckerDecodeToTheSource) {
    struct Case {
        const char *png;
        bool block;
    };
    for (const Case c : {Case{"tmem_load_tile.png", false}, Case{"tmem_load_block.png", true}}) {
        SCOPED_TRACE(c.png);
        std::fill(std::begin(state->rdp->tmem), std::end(state->rdp->tmem), uint8_t(0));
        RDP &rdp = *state->rdp;
        rdp.setTextureImage(0, 2, Size, Image);
        if (c.block) {
            // One run of 256 words; dxt 256 carries after each row of 8 words, swapping odd rows.
            rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            rdp.loadBlock(7, 0, 0, Size * Size - 1, 2048 / 8);
        } else {
            rdp.setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
            rdp.loadTile(7, 0, 0, (Size - 1) << 2, (Size - 1) << 2);
        }
        state->fullSync();
        const std::vector<Float4> pixels = decoded();
        writePng(c.png, pixels);
        EXPECT_EQ(pixels, source());
    }
}

} // namespace
