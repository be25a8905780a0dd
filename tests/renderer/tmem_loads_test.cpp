// TMEM loads: commands record, the full sync replays the records into the TMEM mirror. The
// expected bytes come from a plain model that writes every row in order and lets later rows
// overwrite earlier ones, so the row skipping of loads larger than TMEM is checked against it.
#include <array>
#include <cstring>

#include "display_list_fixture.h"

namespace {

using namespace Prism;

// This is the source address in RDRAM for every load except those of the colour image.
constexpr uint32_t Image = 0x00200000;

class TmemLoads : public DisplayListFixture {
public:
    TmemLoads() { useMicrocode("F3DEX2.fifo 2.08"); }
    RDP &rdp() { return *state->rdp; }

    // Console bytes at Image: byte n holds a pattern that differs at every position.
    void fillImage(uint32_t bytes) {
        // Indexing with ^ 3 places the bytes so that the loads read consoleByte(n) as image byte
        // n, which is what rowModel and the expected arrays assume.
        for (uint32_t n = 0; n < bytes; n++) {
            rdram[(Image + n) ^ 3] = consoleByte(n);
        }
    }
    // Neighbouring source bytes never repeat, so a byte taken from the wrong row or word shows up
    // as a mismatch.
    static uint8_t consoleByte(uint32_t n) { return uint8_t(n * 7 + (n >> 8) * 13 + 1); }
    std::array<uint8_t, 4096> tmem() {
        std::array<uint8_t, 4096> copy;
        std::memcpy(copy.data(), rdp().tmem, copy.size());
        return copy;
    }
};

// Rows of rowBytes source bytes laid out at lineBytes per TMEM row, odd rows with their 32-bit
// halves swapped, wrapping at the end of TMEM.
std::array<uint8_t, 4096> rowModel(uint32_t tmemByte, uint32_t rows, uint32_t rowBytes, uint32_t copyBytes,
                                   uint32_t lineBytes) {
    std::array<uint8_t, 4096> expected{};
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t j = 0; j < copyBytes; j++) {
            // Row r starts at tmemByte + r * lineBytes, wrapped to 12 bits, and odd rows XOR the
            // address with 4. With 80 rows of 64 bytes, row 64 lands on byte 0 again, so rows
            // 64-79 overwrite rows 0-15; 64 is even, so the swaps line up.
            const uint32_t at = ((tmemByte + r * lineBytes + j) & 0xFFF) ^ ((r & 1) ? 4 : 0);
            expected[at] = TmemLoads::consoleByte(r * rowBytes + j);
        }
    }
    return expected;
}

TEST_F(TmemLoads, TileLoadsLandInTmemAtTheFullSyncWithOddRowsSwapped) {
    struct Case {
        const char *name;
        uint32_t rows;
    };
    // 32 rows fit in TMEM; 80 rows of 64 bytes wrap, and only the last 64 survive.
    for (const Case c : {Case{"32 rows", 32}, Case{"80 rows, wrapping", 80}}) {
        SCOPED_TRACE(c.name);
        std::memset(rdp().tmem, 0, sizeof(rdp().tmem));
        fillImage(64 * c.rows);
        rdp().setTextureImage(0, 2, 32, Image);
        rdp().setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp().loadTile(7, 0, 0, 31 << 2, uint16_t((c.rows - 1) << 2));
        ASSERT_EQ(workload().loadOperations.size(), 1u);
        EXPECT_EQ(tmem(), (std::array<uint8_t, 4096>{})) << "bytes are copied only by the full sync";
        state->fullSync();
        EXPECT_EQ(tmem(), rowModel(0, c.rows, 64, 64, 64));
    }
}

TEST_F(TmemLoads, Rgba32LoadsSplitRedGreenFromBlueAlpha) {
    // 16 x 4 texels of 32 bits: 64 source bytes per row, 32 bytes per row in each half.
    fillImage(64 * 4);
    rdp().setTextureImage(0, 3, 16, Image);
    rdp().setTile(7, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(7, 0, 0, 15 << 2, 3 << 2);
    state->fullSync();
    std::array<uint8_t, 4096> expected{};
    for (uint32_t r = 0; r < 4; r++) {
        for (uint32_t x = 0; x < 16; x++) {
            const uint32_t texel = r * 64 + x * 4;
            // A texel's first two bytes go to the lower half at 2 bytes per texel, and its last
            // two go to the same offset plus 0x800. For r = 1, x = 0 the address is 32 ^ 4 = 36,
            // which holds source bytes 64 and 65, while 0x824 holds 66 and 67.
            const uint32_t at = (r * 32 + x * 2) ^ ((r & 1) ? 4 : 0);
            expected[at] = consoleByte(texel);
            expected[at + 1] = consoleByte(texel + 1);
            expected[at + 0x800] = consoleByte(texel + 2);
            expected[at + 0x801] = consoleByte(texel + 3);
        }
    }
    EXPECT_EQ(tmem(), expected);
}

TEST_F(TmemLoads, BlockLoadsAdvanceByALineEachTimeDxtCarries) {
    fillImage(512);
    struct Case {
        uint16_t dxt;
        uint16_t line;
        uint32_t spacing;  // TMEM bytes from one word to the next
        bool alternate;    // every other word swizzled
    };
    for (const Case c : {Case{0, 1, 8, false}, Case{2048, 1, 16, true}, Case{2048, 0, 8, true}}) {
        SCOPED_TRACE(testing::Message() << "dxt " << c.dxt << " line " << c.line);
        std::memset(rdp().tmem, 0, sizeof(rdp().tmem));
        rdp().setTextureImage(0, 2, 64, Image);
        rdp().setTile(7, 0, 2, c.line, 0, 0, 0, 0, 0, 0, 0, 0);
        // 256 16-bit texels: 64 words.
        rdp().loadBlock(7, 0, 0, 255, c.dxt);
        state->fullSync();
        std::array<uint8_t, 4096> expected{};
        for (uint32_t k = 0; k < 64; k++) {
            for (uint32_t j = 0; j < 8; j++) {
                expected[(k * c.spacing + j) ^ ((c.alternate && (k & 1)) ? 4 : 0)] = consoleByte(k * 8 + j);
            }
        }
        EXPECT_EQ(tmem(), expected);
    }
}

TEST_F(TmemLoads, TlutLoadsRepeatEachEntryOverAWord) {
    fillImage(512);
    rdp().setTextureImage(0, 2, 256, Image);
    // A tmem value of 256 words puts the palette at byte 2048, the upper half of TMEM.
    rdp().setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTLUT(7, 0, 0, 255 << 2, 0);
    state->fullSync();
    std::array<uint8_t, 4096> expected{};
    for (uint32_t e = 0; e < 256; e++) {
        for (uint32_t j = 0; j < 8; j++) {
            // Each 16-bit entry fills its 8-byte word four times, so entry 1 puts source bytes 2,
            // 3, 2, 3, 2, 3, 2, 3 at byte 2056.
            expected[2048 + e * 8 + j] = consoleByte(e * 2 + (j & 1));
        }
    }
    EXPECT_EQ(tmem(), expected);
    // Index 256 matches the word address passed to setTile.
    EXPECT_EQ(rdp().loadRecords[256].type, LoadOperation::TLUT);
}

TEST_F(TmemLoads, RecordsKeepTheStateOfTheirCommandAndOutOfRangeLoadsRecordNothing) {
    rdp().setTextureImage(0, 2, 32, Image);
    rdp().setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    state->updateDrawCall();
    // uls 8 lies past lrs 4, and lrs 2048 is out of range for the block load, so neither load is
    // recorded.
    rdp().loadTile(7, 8, 0, 4, 4);
    rdp().loadBlock(7, 0, 0, 2048, 0);
    EXPECT_TRUE(workload().loadOperations.empty());
    EXPECT_EQ(rdp().tiles[7].lrs, 2048) << "the size is stored even when nothing is loaded";
    EXPECT_EQ(rdp().tiles[7].lrt, 0);

    rdp().loadTile(7, 4, 8, 124, 60);
    // Each record keeps the texture image that was current at its own command, not the one set
    // afterwards.
    rdp().setTextureImage(0, 2, 64, Image + 0x1000);
    rdp().loadBlock(7, 0, 0, 255, 1024);
    ASSERT_EQ(workload().loadOperations.size(), 2u);
    const LoadOperation &tile = workload().loadOperations[0];
    EXPECT_EQ(tile.type, LoadOperation::Tile);
    EXPECT_EQ(tile.texture.address, Image);
    EXPECT_EQ(tile.tile.uls, 4);
    EXPECT_EQ(tile.tile.lrt, 60);
    const LoadOperation &block = workload().loadOperations[1];
    EXPECT_EQ(block.type, LoadOperation::Block);
    EXPECT_EQ(block.texture.address, Image + 0x1000);
    EXPECT_EQ(block.tile.lrt, 1024) << "dxt takes the place of lrt";
    EXPECT_EQ(block.coords[3], 1024);
}

TEST_F(TmemLoads, DeveloperModeCollectsPixelSizeWarnings) {
    for (bool developer : {false, true}) {
        SCOPED_TRACE(developer ? "developer mode" : "normal");
        state->options.developerMode = developer;
        rdp().setTextureImage(0, 1, 32, Image);
        rdp().setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp().loadTile(7, 0, 0, 4, 4);
        rdp().loadTLUT(7, 0, 0, 4, 0);
        const std::vector<WorkloadMessage> &messages = workload().messages;
        if (!developer) {
            EXPECT_TRUE(messages.empty());
            // The full sync clears the recorded loads, so the developer pass counts only its own
            // two.
            state->fullSync();
            continue;
        }
        // The tile load gives one warning for siz 1 against siz 2, and the TLUT load gives two.
        // Each warning is numbered by its load operation.
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0].text, "Load Operation #0: RDP::loadTile called with texture image siz 1 and tile "
                                    "descriptor #7 with siz 2. Pixel size mismatch might not work correctly.");
        EXPECT_EQ(messages[1].text, "Load Operation #1: RDP::loadTLUT called with incorrect texture image siz 1. "
                                    "Loading TLUTs that don't use 16-bit formats might not work correctly.");
        EXPECT_EQ(messages[2].text, "Load Operation #1: RDP::loadTLUT called with incorrect tile descriptor #7 with "
                                    "siz 2. Loading TLUTs that don't use 4-bit formats as their tile size might not "
                                    "work correctly.");
        EXPECT_EQ(messages[2].values[0], 1u);
        EXPECT_EQ(workload().loadOperations.size(), 2u) << "a warning never stops a load";
    }
}

TEST_F(TmemLoads, ALoadOfDrawnColourRowsClosesThePair) {
    // A 320-wide 16-bit colour image at 0x300000 with rows 10 to 20 drawn.
    constexpr uint32_t Color = 0x00300000;
    struct Case {
        const char *name;
        uint32_t row;
        uint32_t reason;
    };
    for (const Case c : {Case{"drawn row", 15, 1}, Case{"row below", 25, 0}, Case{"row above", 2, 0}}) {
        SCOPED_TRACE(c.name);
        // Reset at the start of each case, because a load of drawn rows sets it and later cases
        // expect 0.
        rdp().colorImageChanged = 0;
        workload().addFramebufferPair(Color, 0, 2, 320, 0);
        workload().lastPair().drawnArea = FixedRect(0, 10 << 2, 320 << 2, 20 << 2);
        rdp().setTextureImage(0, 2, 320, Color);
        rdp().setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        // This is a one-row load at c.row. Row 15 lies inside the drawn rows 10 to 20 and sets
        // both the pair's reason and colorImageChanged to 1, while rows 25 and 2 leave both at 0.
        rdp().loadTile(7, 0, uint16_t(c.row << 2), 31 << 2, uint16_t(c.row << 2));
        EXPECT_EQ(workload().lastPair().reason, c.reason);
        EXPECT_EQ(rdp().colorImageChanged, c.reason != 0 ? 1 : 0);
        // The full sync flushes the recorded load before the next case adds its own pair.
        state->fullSync();
    }
}

} // namespace
