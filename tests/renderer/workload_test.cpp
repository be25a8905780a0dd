/*
 * Checks the per-workload bookkeeping that needs no device. This covers reusing a framebuffer pair
 * that drew nothing, matching projections only on the last entry, and folding a draw call's
 * other-mode words and scissor into a pair's flags, dither counts and areas. It also covers the
 * blender setups that make a pair not presentable, the grow-only transform list, row byte sizes
 * and pixel formats per size code, and the RDRAM snapshot's lookup of the newest range at or
 * before a pair.
 */
#include <gtest/gtest.h>

#include "prism/workload.h"

namespace {

using namespace Prism;

// The default scissor gives every draw call a non-null area unless a test passes one of its own.
DrawCall callWith(uint32_t omH, uint32_t omL, FixedRect scissor = FixedRect(0, 0, 16, 16)) {
    DrawCall call;
    call.omH = omH;
    call.omL = omL;
    call.scissor = scissor;
    return call;
}

// The cycle type sits at bit 20 of omH. The cases below use 0 for one cycle, 1 for two cycles and
// 3 for fill mode.
constexpr uint32_t FillCycle = 3u << 20;
constexpr uint32_t OneCycle = 0;

// A pair with no draw calls is overwritten in place: the add returns false and the pair takes the
// new address and width. Once a draw call is added, the next add appends a second pair. lastIndex
// is expected to give 0 for a count of 0 as well as for 1.
TEST(Workload, EmptyPairIsReusedAndADrawnOneIsKept) {
    Workload workload;
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_FALSE(workload.addFramebufferPair(0x180000, 0, 3, 640, 0x280000));
    EXPECT_EQ(workload.pairCount, 1u);
    EXPECT_EQ(workload.lastPair().colorAddress, 0x180000u);
    EXPECT_EQ(workload.lastPair().colorWidth, 640u);

    FramebufferPair &pair = workload.lastPair();
    pair.addProjection(0, Projection::Rectangle);
    pair.addDrawCall(callWith(FillCycle, 0));
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0));
    EXPECT_EQ(workload.pairCount, 2u);
    EXPECT_EQ(workload.pairs[0].colorAddress, 0x180000u);
    EXPECT_EQ(lastIndex(0), 0u);
    EXPECT_EQ(lastIndex(2), 1u);
}

// Only the last entry is compared. After an orthographic entry is appended at index 1, the
// perspective entry at index 0 no longer matches, even with the same index and kind.
TEST(Workload, ProjectionsMatchOnTheirLastEntry) {
    FramebufferPair pair;
    uint32_t index = 99;
    EXPECT_FALSE(pair.lastProjectionMatches(0, Projection::Perspective, index));
    EXPECT_EQ(pair.addProjection(3, Projection::Perspective), 0u);
    EXPECT_TRUE(pair.lastProjectionMatches(3, Projection::Perspective, index));
    EXPECT_EQ(index, 0u);
    EXPECT_FALSE(pair.lastProjectionMatches(3, Projection::Orthographic, index));
    EXPECT_EQ(pair.addProjection(4, Projection::Orthographic), 1u);
    EXPECT_FALSE(pair.lastProjectionMatches(3, Projection::Perspective, index));
    EXPECT_TRUE(pair.projections[1].hasTransform());

    // A reused projection starts empty.
    pair.addDrawCall(callWith(OneCycle, 0));
    pair.reset();
    EXPECT_EQ(pair.addProjection(7, Projection::Rectangle), 0u);
    EXPECT_EQ(pair.projections[0].drawCallCount, 0u);
    EXPECT_TRUE(pair.projections[0].area.isNull());
    EXPECT_FALSE(pair.projections[0].hasTransform());
}

// Bits 6 and up of the fill-cycle word select the dither counter, here 2. omL bit 4 sets
// readsDepth and bit 5 sets writesDepth. The projection's area is the union of scissors:
// (0,0,16,16) with (8,8,40,24) gives (0,0,40,24), and the zero-width (60,0,60,4) widens it to 60.
TEST(Workload, DrawCallsCountDepthDitherAndFillRectangles) {
    FramebufferPair pair;
    pair.addProjection(0, Projection::Rectangle);
    pair.addDrawCall(callWith(FillCycle | (2u << 6), 0));
    EXPECT_TRUE(pair.fillRectanglesOnly);
    EXPECT_FALSE(pair.readsDepth);
    EXPECT_EQ(pair.ditherCounts[2], 1u);
    pair.addDrawCall(callWith(OneCycle, 1u << 4, FixedRect(8, 8, 40, 24)));
    EXPECT_FALSE(pair.fillRectanglesOnly);
    EXPECT_TRUE(pair.readsDepth);
    EXPECT_FALSE(pair.writesDepth);
    EXPECT_EQ(pair.drawCallCount, 2u);
    EXPECT_EQ(pair.projections[0].area, FixedRect(0, 0, 40, 24));
    // A null scissor leaves the area alone; a zero-width one still counts.
    pair.addDrawCall(callWith(OneCycle, 1u << 5, FixedRect()));
    pair.addDrawCall(callWith(OneCycle, 0, FixedRect(60, 0, 60, 4)));
    EXPECT_TRUE(pair.writesDepth);
    EXPECT_EQ(pair.projections[0].area, FixedRect(0, 0, 60, 24));
    EXPECT_TRUE(pair.isPresentable());
}

// Only a blender that reads the blend colour in the cycle that actually runs makes the lone
// rectangle not presentable. Fill mode and other blender selections stay presentable.
TEST(Workload, ALoneBlendColourRectangleIsNotPresentable) {
    struct Case {
        uint32_t omH, omL;
        bool presentable;
    };
    const Case cases[] = {
        {OneCycle, 0x0C840000u, false},          // first cycle: zero, blend colour, memory alpha
        {1u << 20, 0x03210000u, false},          // the same in the second of two cycles
        {OneCycle, 0x03210000u, true},           // second-cycle selections in one-cycle mode
        {FillCycle, 0x0C840000u, true},          // fill mode has no blender cycle
        {OneCycle, 0x0C800000u, true},
    };
    for (const Case &c : cases) {
        FramebufferPair pair;
        pair.addProjection(0, Projection::Rectangle);
        pair.addDrawCall(callWith(c.omH, c.omL));
        EXPECT_EQ(pair.isPresentable(), c.presentable) << std::hex << c.omH << " " << c.omL;
    }
}

// Appending past the capacity grows the storage. The expected capacities are 2 and then 6.
// Resetting count to 0 rewrites only the entries appended again, so entry 1 keeps its old extra
// value.
TEST(Workload, GrowOnlyListsKeepTheirStorage) {
    TransformList list;
    TransformListEntry entry;
    entry.matrix = Matrix4::identity();
    entry.extra[0] = 7;
    list.append(entry);
    list.append(entry);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.entries.capacity(), 2u); // room for one made room for two
    list.append(entry);
    EXPECT_EQ(list.entries.capacity(), 6u);
    list.count = 0;
    list.append(TransformListEntry());
    EXPECT_EQ(list.entries[1].extra[0], 7); // beyond the count the storage stays as it was
    EXPECT_EQ(list.entries[0].extra[0], 0);

    struct Case {
        uint32_t width, rows, siz, bytes;
    };
    // The size codes are 4, 8, 16 and 32 bits per pixel. 320 × 240 at 2 bytes is 153600; 320 × 1
    // at 4 bytes is 1280; 64 × 2 at half a byte is 64. A zero width gives 0.
    for (const Case &c : {Case{320, 240, 2, 153600}, Case{320, 1, 3, 1280}, Case{64, 2, 0, 64}, Case{0, 9, 1, 0}}) {
        EXPECT_EQ(rowByteOffset(c.width, c.rows, c.siz), c.bytes);
    }
    EXPECT_EQ(pixelSizeFormat(0), lattice::RenderFormat::R8_UINT);
    EXPECT_EQ(pixelSizeFormat(1), lattice::RenderFormat::R8_UINT);
    EXPECT_EQ(pixelSizeFormat(2), lattice::RenderFormat::R16_UINT);
    EXPECT_EQ(pixelSizeFormat(3), lattice::RenderFormat::R32_UINT);
    EXPECT_EQ(pixelSizeFormat(4), lattice::RenderFormat::UNKNOWN);
}

// findRange returns the range with the highest pairIndex not above the asked pair, for the same
// address. At pair 4 the range from pair 2 wins over pair 5's, and below pair 2 there is none. The
// range at 0x2000 never matches 0x1000.
TEST(RdramSnapshot, FindsTheNewestRangeAtOrBeforeThePair) {
    RdramSnapshot snapshot;
    const uint8_t first[4] = {1, 2, 3, 4}, second[4] = {5, 6, 7, 8};
    snapshot.addRange(2, 0x1000, first, 4);
    snapshot.addRange(5, 0x1000, second, 4);
    snapshot.addRange(3, 0x2000, first, 2);
    EXPECT_EQ(snapshot.findRange(4, 0x1000)->pairIndex, 2u);
    EXPECT_EQ(snapshot.rangeData(*snapshot.findRange(4, 0x1000))[0], 1);
    EXPECT_EQ(snapshot.rangeData(*snapshot.findRange(5, 0x1000))[0], 5);
    EXPECT_EQ(snapshot.findRange(9, 0x1000)->pairIndex, 5u);
    EXPECT_EQ(snapshot.findRange(1, 0x1000), nullptr);

    snapshot.reset();
    EXPECT_EQ(snapshot.findRange(9, 0x1000), nullptr);
    snapshot.addRange(0, 0x3000, second, 4);
    EXPECT_EQ(snapshot.ranges()[0].offset, 0u);

    // The first 1000 bytes grow an empty snapshot to 1500 bytes, half as much again, with 1000
    // bytes used.
    RdramSnapshot grown;
    std::vector<uint8_t> bytes(1000, 0xAB);
    grown.addRange(0, 0, bytes.data(), 1000);
    EXPECT_EQ(grown.bufferSize(), 1500u);
    EXPECT_EQ(grown.used(), 1000u);
}

} // namespace
