// The CPU model against the programs' documented cases, so that it can serve as the reference for
// the GPU programs and for later renderer tests.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu_model.h"
#include "prism/color_packing.h"

namespace {

using namespace prism_model;

TEST(CpuModel, DepthEncodeThenDecodeKeepsWhatTheFormatHolds) {
    const struct {
        uint32_t z;
        uint32_t back;
    } cases[] = {{0, 0}, {0x1FFC0, 0x1FFC0}, {0x20000, 0x20000}, {0x3F800, 0x3F800}, {0x3FFFF, 0x3FFFF},
                 {0x1FFFF, 0x1FFC0}};
    for (const auto &c : cases) {
        const uint32_t word = floatToDepth16(float(c.z) / 262143.0f);
        EXPECT_EQ(depth16ToZ(word), c.back) << std::hex << c.z;
    }
    EXPECT_EQ(floatToDepth16(1.0f), 0xFFFCu);
    EXPECT_EQ(floatToDepth16(0.0f), 0x0000u);
    for (uint32_t word = 0; word <= 0xFFFF; word += 4) {
        ASSERT_EQ(depth16ToFloat(word), Prism::depthFromN64(uint16_t(word))) << "GPU and CPU decode agree";
    }
}

TEST(CpuModel, RGBA16WritesCarryCoverageAndDither) {
    EXPECT_EQ(float4ToRGBA16({1, 0, 0, 1}, 0, false), 0xF801u);
    EXPECT_EQ(float4ToRGBA16({1, 0, 0, 4.0f / 255.0f}, 0, false) & 1, 1u);
    EXPECT_EQ(float4ToRGBA16({1, 0, 0, 3.0f / 255.0f}, 0, false) & 1, 0u);
    // Bayer at (1, 0) is 4: 4 / 255 becomes 8, the first value with a five-bit step.
    EXPECT_EQ(ditherValue(1, 1, 0, 0), 4u);
    EXPECT_EQ(float4ToRGBA16({4.0f / 255.0f, 0, 0, 0}, ditherValue(1, 1, 0, 0), false), 0x0800u);
    for (uint32_t y = 0; y < 4; y++) {
        for (uint32_t x = 0; x < 4; x++) EXPECT_EQ(ditherValue(3, x, y, 0xFFFFFFFF), 0u);
    }
    EXPECT_EQ(ditherValue(2, 0, 0, 0x1234567F), 7u);
    // Full channels never overflow with dither.
    EXPECT_EQ(float4ToRGBA16({1, 1, 1, 0}, 7, false), 0xFFFEu);
}

TEST(CpuModel, TeaHashMatchesAHandComputedRound) {
    // One round from (0, 0): sum = 0x9E3779B9,
    // a = (0xA341316C) ^ (0x9E3779B9) ^ (0xC8013EA4), then b from the new a.
    const uint32_t a = 0xA341316Cu ^ 0x9E3779B9u ^ 0xC8013EA4u;
    EXPECT_EQ(initRand(0, 0, 1), a);
    EXPECT_EQ(initRand(0, 0, 0), 0u);
    EXPECT_NE(initRand(1, 2, 16), initRand(1, 3, 16));
}

TEST(CpuModel, TextureDecodeReadsNibblesHalvesAndPalettes) {
    uint8_t tmem[4096] = {};
    tmem[0] = 0xAF;
    TextureDecode p;
    p.width = 2;
    p.height = 1;
    p.stride = 8;
    p.siz = 0;
    p.fmt = 4;  // 4-bit I: 0xA gives 0xAA / 255
    EXPECT_EQ(decodeTexture(tmem, p)[0], (Float4{0xAA / 255.0f, 0xAA / 255.0f, 0xAA / 255.0f, 0xAA / 255.0f}));
    p.fmt = 3;  // 4-bit IA: 0xF gives intensity 1 and alpha 1
    EXPECT_EQ(decodeTexture(tmem, p)[1], (Float4{1, 1, 1, 1}));

    // An RGBA32 texel: red and green from the lower half, blue and alpha from the upper.
    tmem[0] = 0x11;
    tmem[1] = 0x22;
    tmem[2048] = 0x33;
    tmem[2049] = 0x44;
    p = {};
    p.width = 1;
    p.height = 1;
    p.stride = 8;
    p.siz = 3;
    p.fmt = 0;
    EXPECT_EQ(decodeTexture(tmem, p)[0], (Float4{0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f}));

    // Odd rows swap their 32-bit words in pairs: row 1's first texel comes from its second word.
    std::memset(tmem, 0, sizeof(tmem));
    tmem[8 + 4] = 0x80;
    p = {};
    p.width = 1;
    p.height = 2;
    p.stride = 8;
    p.siz = 1;
    p.fmt = 4;
    EXPECT_EQ(decodeTexture(tmem, p)[1][0], 0x80 / 255.0f);

    // An 8-bit CI texel through an IA palette entry.
    tmem[0] = 3;
    tmem[2048 + 3 * 8] = 0x40;
    tmem[2048 + 3 * 8 + 1] = 0xC0;
    p.height = 1;
    p.fmt = 2;
    p.tlut = 0xC000;
    EXPECT_EQ(decodeTexture(tmem, p)[0], (Float4{0x40 / 255.0f, 0x40 / 255.0f, 0x40 / 255.0f, 0xC0 / 255.0f}));
}

} // namespace
