// The CPU colour packers: the quantising rule, the 5551 alpha bit, every 16-bit word through
// unpack and pack, and the depth word's exponent table.
#include <gtest/gtest.h>

#include "prism/color_packing.h"

namespace {

using lattice::RenderColor;

TEST(ColorPacking, PackRGBA8QuantisesHalvesDownAndClamps) {
    const struct {
        RenderColor color;
        uint32_t word;
    } cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0x7F7F7F7Fu},
        {{1.0f, 0.0f, 0.0f, 1.0f}, 0xFF0000FFu},
        {{2.0f, -1.0f, 1.5f, -0.01f}, 0xFF00FF00u},
        {{128.6f / 255.0f, 127.4f / 255.0f, 1.0f / 255.0f, 254.0f / 255.0f}, 0x817F01FEu},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Prism::packRGBA8(c.color), c.word) << std::hex << c.word;
    }
}

TEST(ColorPacking, PackRGBA5551CutsToFiveBitsAndSetsAlphaAboveHalfAStep) {
    const struct {
        RenderColor color;
        uint16_t word;
    } cases[] = {
        {{1.0f, 1.0f, 1.0f, 1.0f}, 0xFFFF},
        {{0.0f, 0.0f, 0.0f, 0.001f}, 0x0000},
        {{0.0f, 0.0f, 0.0f, 0.003f}, 0x0001},
        {{1.0f, 0.0f, 0.0f, 0.0f}, 0xF800},
        {{0.0f, 1.0f, 0.0f, 0.0f}, 0x07C0},
        {{0.0f, 0.0f, 1.0f, 0.0f}, 0x003E},
        // 7 / 255 quantises to 7, whose five high bits are 0.
        {{7.0f / 255.0f, 8.0f / 255.0f, 0.0f, 1.0f}, 0x0041},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Prism::packRGBA5551(c.color), c.word) << std::hex << c.word;
    }
}

TEST(ColorPacking, UnpackRGBA5551WidensFiveBitsAndReadsTheAlphaBit) {
    const RenderColor white = Prism::unpackRGBA5551(0xFFFF);
    EXPECT_EQ(white.r, 1.0f);
    EXPECT_EQ(white.g, 1.0f);
    EXPECT_EQ(white.b, 1.0f);
    EXPECT_EQ(white.a, 1.0f);
    const RenderColor black = Prism::unpackRGBA5551(0x0001);
    EXPECT_EQ(black.r, 0.0f);
    EXPECT_EQ(black.g, 0.0f);
    EXPECT_EQ(black.b, 0.0f);
    EXPECT_EQ(black.a, 1.0f);
    // Red 0x10 widens to 0x84.
    EXPECT_EQ(Prism::unpackRGBA5551(0x8000).r, float(0x84) / 255.0f);
}

TEST(ColorPacking, EveryRGBA5551WordSurvivesUnpackThenPack) {
    for (uint32_t word = 0; word <= 0xFFFF; word++) {
        ASSERT_EQ(Prism::packRGBA5551(Prism::unpackRGBA5551(uint16_t(word))), word) << std::hex << word;
    }
}

// Channels are packed independently, so every byte value in every position covers all words.
TEST(ColorPacking, EveryRGBA8ByteSurvivesUnpackThenPackInEachPosition) {
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        for (uint32_t value = 0; value < 256; value++) {
            const uint32_t word = (value << shift) | (0x5A5A5A5Au & ~(0xFFu << shift));
            ASSERT_EQ(Prism::packRGBA8(Prism::unpackRGBA8(word)), word) << std::hex << word;
        }
    }
    const RenderColor c = Prism::unpackRGBA8(0x11223344u);
    EXPECT_EQ(c.r, float(0x11) / 255.0f);
    EXPECT_EQ(c.g, float(0x22) / 255.0f);
    EXPECT_EQ(c.b, float(0x33) / 255.0f);
    EXPECT_EQ(c.a, float(0x44) / 255.0f);
}

TEST(ColorPacking, DepthFromN64FollowsTheExponentTable) {
    const struct {
        uint16_t word;
        uint32_t z;
    } cases[] = {
        {0x0000, 0},
        {0xFFFC, 0x3FFFF},
        {0xFFFF, 0x3FFFF},        // the slope bits never matter
        {0x8000, 245760},         // e = 4, m = 0
        {0x0004, 1u << 6},        // e = 0: the mantissa shifted by 6
        {0x2000, 0x20000},        // e = 1, m = 0
        {0x2008, 0x20000 + (2u << 5)},
        {0x4000, 0x30000},
        {0x6000, 0x38000},
        {0xA000, 0x3E000},
        {0xC000, 0x3F000},
        {0xC004, 0x3F001},        // e = 6: no shift
        {0xE000, 0x3F800},
        {0xE004, 0x3F801},        // e = 7: no shift
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Prism::depthFromN64(c.word), float(c.z) / 262143.0f) << std::hex << c.word;
    }
}

} // namespace
