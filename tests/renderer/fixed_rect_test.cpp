/*
 * Checks FixedRect's bounds arithmetic in quarter-pixel units and the fixed-point matrix helpers.
 * A default rectangle holds inverted extreme bounds, so merging into it yields the other rectangle
 * and intersecting with it yields a null one. Pixel-edge accessors take a flag per edge: 0 rounds
 * down and 1 rounds up. The matrix helpers join a signed integer half with a 16-bit fraction, and
 * matrixFromFixed reads a console-layout block in host word order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "prism/fixed_rect.h"

namespace {

using Prism::FixedRect;

TEST(FixedRect, EmptyMergesAndIntersectsAsTheIdentityAndTheZero) {
    FixedRect empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty, FixedRect(INT_MAX, INT_MAX, INT_MIN, INT_MIN));

    const FixedRect r(4, 8, 40, 80);
    FixedRect merged;
    merged.merge(r);
    EXPECT_EQ(merged, r);
    EXPECT_TRUE(r.intersection(FixedRect()).isNull());
    EXPECT_TRUE(FixedRect().intersection(r).isNull());
    // The overlap of (4,8,40,80) and (20,0,100,40) takes the larger left and top and the smaller
    // right and bottom.
    EXPECT_EQ(r.intersection(FixedRect(20, 0, 100, 40)), FixedRect(20, 8, 40, 40));

    FixedRect grown(0, 0, 4, 4);
    grown.merge(FixedRect(8, -4, 12, 2));
    EXPECT_EQ(grown, FixedRect(0, -4, 12, 4));
    merged.setEmpty();
    EXPECT_EQ(merged, FixedRect());
}

TEST(FixedRect, ZeroWidthIsEmptyButNotNullAndStillHoldsItsLine) {
    const FixedRect line(8, 0, 8, 16);
    EXPECT_FALSE(line.isNull());
    EXPECT_TRUE(line.isEmpty());
    EXPECT_TRUE(line.containsPoint(8, 4));
    EXPECT_FALSE(line.containsPoint(9, 4));
    EXPECT_FALSE(FixedRect().containsPoint(0, 0));
    EXPECT_TRUE(FixedRect(0, 0, 16, 16).contains(FixedRect(0, 4, 16, 8)));
    EXPECT_FALSE(FixedRect(0, 0, 16, 16).contains(FixedRect(0, 4, 17, 8)));
}

TEST(FixedRect, PixelEdgesRoundPerEdge) {
    const FixedRect one(0, 0, 4, 4);
    EXPECT_EQ(one.width(0, 0), 1);
    EXPECT_EQ(one.width(1, 1), 1);
    const FixedRect shifted(1, 1, 5, 5);
    EXPECT_EQ(shifted.left(0), 0);
    EXPECT_EQ(shifted.left(1), 1);
    EXPECT_EQ(shifted.right(0), 1);
    EXPECT_EQ(shifted.right(1), 2);
    // Top 1 rounds down to pixel 0 and bottom 5 rounds up to pixel 2, giving a height of 2.
    EXPECT_EQ(shifted.height(0, 1), 2);
    const FixedRect negative(-1, -1, 0, 0);
    EXPECT_EQ(negative.left(0), -1);
    EXPECT_EQ(negative.left(1), 0);
    // Matches rounding outward to pixels 0..2, then doubling to pixels 0..4, which is 16 quarter
    // units.
    EXPECT_EQ(shifted.scaled(2.0f, 2.0f), FixedRect(0, 0, 16, 16));
}

TEST(FixedMatrix, ConversionsKeepTheOtherHalf) {
    EXPECT_EQ(Prism::fixedToFloat(-1, 0x8000), -0.5f);
    EXPECT_EQ(Prism::fixedToFloat(2, 0x4000), 2.25f);
    EXPECT_EQ(Prism::fixedToFloat(1, 0x18000), 1.5f); // only the low 16 bits of the fraction count

    float m[16] = {};
    m[6] = 2.25f;
    // Element (1, 2) is m[6]; its integer 2 is kept and its fraction becomes 0x8000, one half.
    Prism::setMatrixElementFromFixedFraction(m, 1, 2, 0x8000);
    EXPECT_EQ(m[6], 2.5f);
    m[6] = 2.25f;
    Prism::setMatrixElementFromFixedInteger(m, 1, 2, 3);
    EXPECT_EQ(m[6], 3.25f);
    m[6] = -0.5f;
    // -0.5 is integer -1 plus a fraction of one half, so replacing the integer with 4 keeps the
    // half and gives 4.5.
    Prism::setMatrixElementFromFixedInteger(m, 1, 2, 4);
    EXPECT_EQ(m[6], 4.5f);
}

TEST(FixedMatrix, ReadsHalvesInHostWordOrder) {
    // Console layout: integer halves of (r, c) at halfword 4r + c, fractions 16 halfwords later;
    // in host-order words the halfword j of a word pair lies at j ^ 1.
    uint16_t halves[32] = {};
    float expected[16];
    for (int i = 0; i < 16; i++) {
        const int16_t integer = int16_t(i - 8);
        const uint16_t fraction = uint16_t(i * 0x1000);
        halves[i ^ 1] = uint16_t(integer);
        halves[16 + (i ^ 1)] = fraction;
        // For i = 3 this is integer -5 and fraction 0x3000, so -5 + 0.1875.
        expected[i] = float(integer) + float(fraction) / 65536.0f;
    }
    uint8_t bytes[64];
    std::memcpy(bytes, halves, sizeof bytes);
    float out[16];
    Prism::matrixFromFixed(bytes, out);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(out[i], expected[i]) << "element " << i;
    }
}

} // namespace
