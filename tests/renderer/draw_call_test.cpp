/*
 * Tests how the two combiner words decide which texels a draw samples, and how the RDP front end
 * groups triangles into draw calls and builds tiles. combinerWords packs two Cycle values into
 * those words; the first test feeds them straight to combinerUsesTexel. The DrawCalls fixture
 * loads one microcode, sets a colour image and draws raw triangles, and each test then reads the
 * workload's last pair or the draw state to see the resulting calls, tile lists and derived tile
 * fields.
 */
#include "display_list_fixture.h"

namespace {

using namespace Prism;

// One combiner cycle in the console's input numbering.
struct Cycle {
    // Colour inputs a to d and alpha inputs aa to ad, each placed in a fixed bit field by
    // combinerWords.
    uint32_t a, b, c, d, aa, ab, ac, ad;
};
constexpr Cycle Nothing{15, 15, 31, 7, 7, 7, 7, 7};
constexpr Cycle Passthrough{15, 15, 31, 0, 7, 7, 7, 0}; // COMBINED

void combinerWords(const Cycle &c0, const Cycle &c1, uint32_t &ccL, uint32_t &ccH) {
    // From bit 20 down, the low word holds the first cycle's colour a (4 bits) and c (5 bits), its
    // alpha a and c (3 bits each), then the second cycle's colour a and c, under the top byte
    // 0xFC; every other field goes into ccH.
    ccL = 0xFC000000u | (c0.a << 20) | (c0.c << 15) | (c0.aa << 12) | (c0.ac << 9) | (c1.a << 5) | c1.c;
    ccH = (c0.b << 28) | (c1.b << 24) | (c1.aa << 21) | (c1.ac << 18) | (c0.d << 15) | (c0.ab << 12) | (c0.ad << 9) |
          (c1.d << 6) | (c1.ab << 3) | c1.ad;
}

// The cycle type takes the two bits from bit 20 of the mode value given to setOtherMode and
// combinerUsesTexel.
constexpr uint32_t OneCycle = 0, TwoCycle = 1u << 20, Copy = 2u << 20, Fill = 3u << 20;

TEST(CombinerUsesTexel, ReadsTheCyclesTheModeRuns) {
    Cycle texel1Color = Nothing;
    texel1Color.a = 2;
    Cycle texel0AlphaInC = Nothing;
    texel0AlphaInC.c = 8; // TEXEL0_ALPHA
    Cycle texel0Alpha = Nothing;
    texel0Alpha.ad = 1;
    struct Case {
        const char *name;
        Cycle c0, c1;
        uint32_t mode;
        bool strict;
        bool uses0, uses1;
    };
    // Each row gives both cycles, the mode, the strict flag and whether texel 0 and texel 1 must
    // count as used.
    const Case cases[] = {
        {"two-cycle TEXEL1 in the first cycle", texel1Color, Passthrough, TwoCycle, false, false, true},
        // In the second cycle TEXEL1 means the first texel.
        {"two-cycle TEXEL1 in the second cycle", Nothing, texel1Color, TwoCycle, false, true, false},
        {"two-cycle no texel", Nothing, Passthrough, TwoCycle, false, false, false},
        {"one-cycle TEXEL1 counts as the first texel", Nothing, texel1Color, OneCycle, false, true, false},
        {"one-cycle texel alpha in C", Nothing, texel0AlphaInC, OneCycle, false, true, false},
        {"one-cycle alpha D", Nothing, texel0Alpha, OneCycle, false, true, false},
        {"one-cycle strict reads the second cycle's meaning", Nothing, texel1Color, OneCycle, true, true, false},
        {"first-cycle fields are ignored in one-cycle", texel1Color, Nothing, OneCycle, false, false, false},
        {"copy samples texel 0", Nothing, Nothing, Copy, false, true, false},
        {"fill samples nothing", texel1Color, texel1Color, Fill, true, false, false},
    };
    for (const Case &c : cases) {
        uint32_t ccL, ccH;
        combinerWords(c.c0, c.c1, ccL, ccH);
        EXPECT_EQ(combinerUsesTexel(ccL, ccH, c.mode, 0, c.strict), c.uses0) << c.name;
        EXPECT_EQ(combinerUsesTexel(ccL, ccH, c.mode, 1, c.strict), c.uses1) << c.name;
    }
}

class DrawCalls : public DisplayListFixture {
public:
    RDP &rdp() { return *state->rdp; }
    DrawCalls() {
        useMicrocode("F3DEX2.fifo 2.08");
        rdp().setColorImage(0, 2, 320, 0x00400000);
    }
    void combine(const Cycle &c0, const Cycle &c1) {
        uint32_t ccL, ccH;
        combinerWords(c0, c1, ccL, ccH);
        // ccH goes into the upper 32 bits of the combine value and ccL into the lower.
        rdp().setCombine((uint64_t(ccH) << 32) | ccL);
    }
    void triangle() {
        // Three vertices of four floats each, spanning 8 units along two axes; texture coordinates
        // and colours are all zero.
        const float p[12] = {0, 0, 0, 1, 8, 0, 0, 1, 0, 8, 0, 1};
        const float tc[6] = {}, colors[12] = {};
        rdp().drawRawTriangles(1, p, tc, colors, 0, 0);
    }
    const std::vector<DrawCall> &calls() { return workload().lastPair().projections[0].drawCalls; }
    uint32_t callCount() { return workload().lastPair().drawCallCount; }
};

TEST_F(DrawCalls, AChangeBetweenTrianglesSplitsTheDrawCall) {
    triangle();
    triangle();
    state->flush();
    // With nothing changed between them, the two triangles share one call.
    ASSERT_EQ(callCount(), 1u);
    EXPECT_EQ(calls()[0].triangleCount, 2u);

    triangle();
    rdp().setEnvColor(0xFF0000FF);
    triangle();
    state->flush();
    // Three calls so far: the merged pair, then one on each side of the env colour change.
    ASSERT_EQ(callCount(), 3u);
    EXPECT_EQ(calls()[1].triangleCount, 1u);
    // The first byte of 0xFF0000FF, 0xFF, becomes 1.0 in the first channel.
    EXPECT_EQ(calls()[2].rdpParams.envColor[0], 1.0f);
    // A call records the bits that closed it.
    EXPECT_EQ(calls()[1].changes, 1u << ChangeEnvColor);
    EXPECT_EQ(calls()[2].drawCallIndex, 2u);

    // With nothing pending a flush changes nothing, not even the call counter.
    state->flush();
    EXPECT_EQ(callCount(), 3u);
    EXPECT_EQ(workload().drawCallCounter, 3u);
}

TEST_F(DrawCalls, TheCombinerChoosesHowManyTilesACallSamples) {
    Cycle texel1 = Nothing;
    texel1.a = 2;
    // All eight tiles get the same settings, so whichever tiles the combiner picks have a defined
    // setup.
    for (uint8_t t = 0; t < 8; t++) {
        rdp().setTile(t, 0, 2, 8, 0, 0, 0, 0, 5, 5, 0, 0);
    }
    rdp().setOtherMode(TwoCycle, 0);
    combine(texel1, Passthrough);
    rdp().setTextureImage(0, 2, 32, 0); // texture state: tile 0 through a texture rectangle below
    triangle();
    // Two cycles with TEXEL1 in the first cycle make the call take two tiles, starting at index 0.
    EXPECT_EQ(state->drawState.tileCount, 2u);
    EXPECT_EQ(state->drawState.tileIndex, 0u);
    EXPECT_EQ(workload().rdpTiles.size(), 2u);

    combine(Nothing, Passthrough);
    triangle();
    EXPECT_EQ(state->drawState.tileCount, 0u);
    EXPECT_EQ(state->drawState.tileIndex, 2u) << "the list's length";

    rdp().setOtherMode(OneCycle, 0);
    combine(Nothing, texel1);
    triangle();
    // In one cycle, TEXEL1 in the second cycle counts as the first texel, so the call takes one
    // tile.
    EXPECT_EQ(state->drawState.tileCount, 1u);
}

TEST_F(DrawCalls, TilesAreDerivedForTheRasterPrograms) {
    struct Case {
        const char *name;
        uint16_t line;
        uint8_t cms, masks;
        uint16_t lrs, lrt;
        uint16_t sampleWidth;
        uint32_t nativeSampler;
        uint8_t exceedsTmem;
    };
    const Case cases[] = {
        {"32x32 wrapped by its mask", 8, 0, 5, 124, 124, 32, 1 + 3 * 0 + 0, 0},
        {"32x32 clamped at its mask", 8, 2, 5, 124, 124, 32, 1 + 3 * 2 + 0, 0},
        {"clamped short of its mask", 8, 2, 5, 60, 124, 16, 0, 0},
        {"mirrored", 8, 1, 5, 124, 124, 32, 1 + 3 * 1 + 0, 0},
        {"64x64 16-bit overflows TMEM", 16, 2, 0, 252, 252, 64, 1 + 3 * 2 + 2, 1},
    };
    Cycle texel0 = Nothing;
    texel0.a = 1;
    rdp().setOtherMode(OneCycle, 0);
    combine(Nothing, texel0);
    for (const Case &c : cases) {
        // T always wraps by mask 5 over 32 rows, except the overflow case which is unmasked.
        const uint8_t maskt = c.masks == 0 ? 0 : 5;
        const uint8_t cmt = c.masks == 0 ? 2 : 0;
        rdp().setTile(0, 0, 2, c.line, 0, 0, cmt, c.cms, maskt, c.masks, 0, 0);
        rdp().setTileSize(0, 0, 0, c.lrs, c.lrt);
        rdp().texRect(0, 0, 40, 40, 0, 0, 0, 1024, 1024, false);
        const TileRecord &record = workload().tileRecords[state->drawState.tileIndex];
        const RDPTile &gpu = workload().rdpTiles[state->drawState.tileIndex];
        EXPECT_EQ(record.used, 1u) << c.name;
        // sampleWidth is lrs / 4 + 1 texels: 124 gives 32, 60 gives 16 and 252 gives 64.
        EXPECT_EQ(record.sampleWidth, c.sampleWidth) << c.name;
        EXPECT_EQ(gpu.nativeSampler, c.nativeSampler) << c.name;
        // 64 × 64 texels of 16 bits are 8192 bytes, more than the 4096-byte texture memory, so
        // only that row sets exceedsTmem.
        EXPECT_EQ(record.exceedsTmem, c.exceedsTmem) << c.name;
        EXPECT_EQ(record.lineTexels, c.line * 4u) << c.name;
        EXPECT_EQ(gpu.stride, c.line * 8) << c.name;
        // masks holds the wrap period, 1 << 5 = 32 here, or 0 when the tile is unmasked.
        EXPECT_EQ(gpu.masks, c.masks == 0 ? 0 : 1 << c.masks) << c.name;
    }
    // A tile never set samples nothing.
    rdp().setTile(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().texRect(0, 0, 40, 40, 0, 0, 0, 1024, 1024, false);
    EXPECT_EQ(workload().tileRecords[state->drawState.tileIndex].used, 0u);
}

TEST_F(DrawCalls, ShiftFactorsAndDisabledTexturesClamp) {
    Cycle texel0 = Nothing;
    texel0.a = 1;
    combine(Nothing, texel0);
    rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 5, 5, 3, 12);
    rdp().setTileSize(0, 4, 8, 124, 124);
    // Raw triangles draw with texturing on; a triangle with the RSP's texture off is the
    // RSP's business, so set the draw state's texture directly.
    state->drawState.textureOn = 0;
    state->markChanged(ChangeTexture);
    state->flushIfChanged();
    // The change is marked, the pending call flushed, and a new call then built from the edited
    // draw state.
    state->updateDrawCall();
    const RDPTile &gpu = workload().rdpTiles[state->drawState.tileIndex];
    // A shift of 12 scales by 2^(16 − 12) = 16, and a shift of 3 divides by 2^3 = 8, giving 0.125.
    EXPECT_EQ(gpu.shifts, 16.0f);
    EXPECT_EQ(gpu.shiftt, 0.125f);
    // With the texture off, the tile shrinks to its upper-left texel and both axes clamp.
    EXPECT_EQ(gpu.lrs, gpu.uls);
    EXPECT_EQ(gpu.lrt, gpu.ult);
    EXPECT_EQ(gpu.cms, 2);
    EXPECT_EQ(gpu.cmt, 2);
}

} // namespace
