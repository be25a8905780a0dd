// Framebuffer records, the change pool on the recording null device, and the framebuffer
// manager's bookkeeping: registry, tile-copy regions, TMEM ranges, tile-copy lookups and
// textures, and the detection and upload of the game's CPU writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lattice/render_interface.h"
#include "null_device.h"
#include "prism/framebuffer_manager.h"
#include "prism/rdram_snapshot.h"

namespace {

using namespace Prism;

// Reads back the bytes a test hands it, as the GPU's readback buffer would.
class FakeTransfer : public FramebufferTransfer {
public:
    // Every upload and readback does nothing. nextMappedRange records the size asked for and
    // always returns the start of the bytes given here, whatever that size, so the bytes must
    // cover what the test's copy requests.
    explicit FakeTransfer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void upload(CommandWorker *, FramebufferChanges *, uint32_t, uint32_t, uint8_t, uint8_t, const uint8_t *, uint32_t,
                bool, const ShaderLibrary *) override {}
    void readback(CommandWorker *, RenderTarget *, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t,
                  const ShaderLibrary *) override {}
    const uint8_t *nextMappedRange(uint32_t size) override {
        requested = size;
        return bytes_.data();
    }
    uint32_t requested = 0;

private:
    std::vector<uint8_t> bytes_;
};

// Row bytes are the width shifted left by the pixel size, then halved. For 320 pixels, sizes 0 to
// 3 give 160, 320, 640 and 1280 bytes.
TEST(FramebufferRecord, RowBytesDitherPatternAndContentKind) {
    Framebuffer fb;
    for (uint8_t size : {0, 1, 2, 3}) {
        fb.pixelSize = size;
        EXPECT_EQ(fb.bytesPerRow(320), (320u << size) / 2) << "pixel size " << int(size);
    }
    // The loop leaves the pixel size at 3, which gives 1280.
    EXPECT_EQ(fb.bytesPerRow(320), 1280u);

    struct Case {
        int32_t counts[4];
        uint32_t dominant;
    };
    // The dominant pattern is the index of the largest count. A tie goes to the lower index, so 7
    // and 7 give 1, and all zeros give 0. With negative counts the largest value still wins, so
    // the 0 at index 2 wins.
    for (const Case &c : {Case{{5, 7, 7, 1}, 1}, Case{{0, 0, 0, 0}, 0}, Case{{1, 2, 3, 9}, 3}, Case{{-1, -2, 0, -3}, 2}}) {
        Framebuffer counted;
        counted.addDitherCounts(c.counts);
        EXPECT_EQ(counted.dominantDitherPattern(), c.dominant)
            << c.counts[0] << " " << c.counts[1] << " " << c.counts[2] << " " << c.counts[3];
    }

    for (uint32_t content : {0u, 1u, 2u}) {
        fb.gpuContent = content;
        // Only gpuContent 2 counts as a different format from colour content; 0 and 1 do not.
        EXPECT_EQ(fb.isDifferentFormat(Framebuffer::ColorContent), content == 2) << content;
    }
    fb.dirtyRect = FixedRect(0, 0, 16, 16);
    fb.resetGpuContent();
    EXPECT_EQ(fb.gpuContent, 0u);
    EXPECT_TRUE(fb.dirtyRect.isEmpty());

    fb.address = 0x1000;
    fb.addressEnd = 0x2000;
    // Ranges are half-open. A range that ends at address, or starts at addressEnd, does not
    // overlap; one that includes the last byte does.
    EXPECT_FALSE(fb.overlaps(0x0800, 0x1000)) << "a range ending at the start";
    EXPECT_FALSE(fb.overlaps(0x2000, 0x2100)) << "a range starting at the end";
    EXPECT_TRUE(fb.overlaps(0x1FFF, 0x2100));
}

TEST(FramebufferRecord, RowsReadBackLandInRdramWordsByteReversedAndPartialWordsMerge) {
    struct Case {
        const char *name;
        uint32_t width; // 16-bit pixels in a row; one row is copied
        std::vector<uint8_t> readBack;
        std::vector<uint8_t> expected; // host bytes at p afterwards
    };
    const std::vector<uint8_t> before = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const Case cases[] = {
        // Console byte 0 of the word lives at host byte 3: the two copied bytes go to 3 and 2.
        {"2 bytes", 1, {0xAA, 0xBB}, {0x11, 0x22, 0xBB, 0xAA, 0x55, 0x66, 0x77, 0x88}},
        {"8 bytes", 4, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        {"6 bytes: the tail past whole words is left as copied", 3, {1, 2, 3, 4, 5, 6},
         {4, 3, 2, 1, 5, 6, 0x77, 0x88}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Framebuffer fb;
        fb.pixelSize = 2;
        auto transfer = std::make_unique<FakeTransfer>(c.readBack);
        FakeTransfer *fake = transfer.get();
        fb.transfer = std::move(transfer);
        std::vector<uint8_t> rdram(16, 0);
        std::memcpy(rdram.data() + 4, before.data(), before.size()); // row 1 starts at 4 when width is 1
        // With width 1 a row is 2 bytes, so row 2 from base starts at byte 4. The other cases
        // reach the same byte from base + 4 at row 0.
        const uint32_t row = c.width == 1 ? 2 : 0;
        uint8_t *base = rdram.data() + (c.width == 1 ? 0 : 4);
        fb.copyRowsToRdram(base, c.width, row, row + 1);
        // The transfer is asked for one row of 16-bit pixels, which is the width times 2 bytes.
        EXPECT_EQ(fake->requested, c.width * 2);
        EXPECT_EQ(std::vector<uint8_t>(rdram.begin() + 4, rdram.begin() + 12), c.expected);
    }
}

// 32 bytes of 16-bit pixels are 16 pixels. All of them count on the first upload, and none count
// when nothing has changed.
TEST(FramebufferRecord, AnUploadCountsEveryPixelFirstAndThenOnlyTheChangedOnes) {
    Framebuffer fb;
    fb.pixelSize = 2;
    fb.width = 8;
    std::vector<uint8_t> rdram(32, 0x5A); // two rows of eight 16-bit pixels
    FramebufferChangePool pool;
    FramebufferChanges *entry = pool.acquire(nullptr, false, 8, 2, 0);
    EXPECT_EQ(fb.uploadRdram(nullptr, entry, rdram.data(), 0, 2, 0, false, nullptr), 16u) << "first upload";
    EXPECT_EQ(fb.uploadRdram(nullptr, entry, rdram.data(), 0, 2, 0, false, nullptr), 0u) << "nothing changed";
    rdram[0] = 1;  // console byte 3: pixel 1
    rdram[31] = 2; // console byte 28: pixel 14
    // Host bytes 0 and 31 lie in pixels 1 and 14, so the two changed bytes count as two pixels.
    EXPECT_EQ(fb.uploadRdram(nullptr, entry, rdram.data(), 0, 2, 0, false, nullptr), 2u);
    EXPECT_EQ(fb.swappedBytes[3], 1) << "held in console order";
    // With the full flag set, every pixel counts again even though nothing changed since the last
    // upload. An upload of zero rows counts none.
    EXPECT_EQ(fb.uploadRdram(nullptr, entry, rdram.data(), 0, 2, 0, true, nullptr), 16u) << "full upload";
    EXPECT_EQ(fb.uploadRdram(nullptr, entry, rdram.data(), 0, 0, 0, true, nullptr), 0u) << "no rows";
    EXPECT_EQ(fb.copyRdramToRenderTarget(nullptr, pool, Framebuffer::ColorContent, 0, rdram.data(), 0, 0, nullptr),
              nullptr);
}

TEST(FramebufferRecord, ChangedPixelsAreCountedAtTheFramebuffersPixelSize) {
    struct Case {
        const char *name;
        uint8_t pixelSize;
        std::vector<std::pair<uint32_t, uint8_t>> flips; // host byte, bits flipped
        uint32_t changed;
    };
    // Each word's bytes are reversed between host and console order. In the 16-bit case host bytes
    // 0 and 3 are console bytes 3 and 0, one byte in each of the word's two pixels, and byte 70 is
    // in the tail. In the 32-bit case bytes 4, 5 and 7 all belong to the second pixel, which
    // counts once.
    const Case cases[] = {
        {"4-bit: one nibble", 0, {{5, 0x10}}, 1},
        {"4-bit: both nibbles of a byte", 0, {{5, 0x81}}, 2},
        {"8-bit: two bytes of one word", 1, {{8, 1}, {9, 0x80}}, 2},
        {"16-bit: both halves of a word and one in the tail", 2, {{0, 1}, {3, 1}, {70, 4}}, 3},
        {"32-bit: three bytes of one pixel", 3, {{4, 1}, {5, 1}, {7, 1}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Framebuffer fb;
        fb.pixelSize = c.pixelSize;
        fb.width = (72u * 2) >> c.pixelSize; // 72 bytes: two runs of eight words and a tail of two
        std::vector<uint8_t> rdram(72, 0x33);
        // A full upload first sets the base of the comparison, so the second upload counts only
        // the flipped pixels.
        fb.uploadRdram(nullptr, nullptr, rdram.data(), 0, 1, 0, true, nullptr);
        for (const auto &[at, bits] : c.flips) {
            rdram[at] ^= bits;
        }
        EXPECT_EQ(fb.uploadRdram(nullptr, nullptr, rdram.data(), 0, 1, 0, false, nullptr), c.changed);
    }
}

// Sizes round up to multiples of 32, so 300x200 becomes 320x224. Ids start at 1, and an acquire
// made while the earlier entries are in use takes a new id. Each entry gets a value texture and a
// mask texture.
TEST(FramebufferChangePool, EntriesAreSizedInThirtyTwosReusedAfterReleaseAndMadeOnTheDevice) {
    auto log = std::make_shared<lattice::NullLog>();
    auto renderInterface = lattice::CreateNullInterface(log);
    auto device = renderInterface->createDevice("");
    FramebufferChangePool pool;
    FramebufferChanges *first = pool.acquire(device.get(), false, 300, 200, 0);
    FramebufferChanges *second = pool.acquire(device.get(), false, 300, 200, 0);
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(second->id, 2u);
    for (const FramebufferChanges *entry : {first, second}) {
        EXPECT_EQ(entry->width, 320u);
        EXPECT_EQ(entry->height, 224u);
        EXPECT_TRUE(entry->inUse);
        ASSERT_NE(entry->valueTexture, nullptr);
        ASSERT_NE(entry->maskTexture, nullptr);
    }
    const auto line = [](lattice::RenderFormat format) {
        return "createTexture 320 224 " + std::to_string(uint32_t(format)) + " 12";
    };
    EXPECT_EQ(log->count(line(lattice::RenderFormat::R8G8B8A8_UNORM)), 2u) << "values";
    EXPECT_EQ(log->count(line(lattice::RenderFormat::R8_UINT)), 2u) << "masks";

    // Depth and the high-precision colour argument make other kinds of entry. Each gets a new id
    // and a value texture of its own format: R32_FLOAT, or R16G16B16A16_UNORM.
    EXPECT_EQ(pool.acquire(device.get(), true, 300, 200, 0)->id, 3u) << "a depth entry is another kind";
    EXPECT_EQ(log->count(line(lattice::RenderFormat::R32_FLOAT)), 1u);
    EXPECT_EQ(pool.acquire(device.get(), false, 300, 200, 1)->id, 4u);
    EXPECT_EQ(log->count(line(lattice::RenderFormat::R16G16B16A16_UNORM)), 1u) << "high-precision colour";

    // An unknown id is released, then releaseAll frees every entry. 290x220 rounds to the same
    // 320x224, so the lowest id, 1, is reused.
    pool.release(99);
    pool.releaseAll();
    EXPECT_EQ(pool.acquire(device.get(), false, 290, 220, 0)->id, 1u) << "the lowest free id of that size";
    // Releasing only id 2 makes it the next one taken for that size and kind.
    pool.release(2);
    EXPECT_EQ(pool.acquire(device.get(), false, 320, 224, 0)->id, 2u);
    EXPECT_EQ(pool.find(3)->depth, 1u);
    EXPECT_EQ(pool.find(7), nullptr);
    // With zero size the rounding leaves 0; here no device is given.
    EXPECT_EQ(pool.acquire(nullptr, false, 0, 0, 0)->width, 0u) << "0 stays 0";
}

// A 16-bit 320 x 240 framebuffer at Fb.
constexpr uint32_t Fb = 0x00100000;
// A row is 320 pixels of 2 bytes.
constexpr uint32_t Row = 640;

// getOrCreate returns the same record for the same address. With width and pixel size unchanged,
// the height only grows and the loaded rows are kept. A new width or pixel size takes the height
// as given and resets the loaded rows. addressEnd is the start plus row bytes times height, for
// example Fb + 640 * 240 in the second case.
TEST(FramebufferManagerRegistry, GetOrCreateKeepsTheLargestHeightUntilWidthOrSizeChange) {
    FramebufferManager manager;
    Framebuffer &fb = manager.getOrCreate(Fb, 2, 320, 100);
    // A new record starts with widthChanged set.
    EXPECT_TRUE(fb.widthChanged);
    fb.loadedRows = 100;
    struct Case {
        const char *name;
        uint8_t size;
        uint32_t width, height;
        uint32_t expectedHeight, expectedLoaded;
        bool widthChanged, sizeChanged;
    };
    for (const Case &c : {Case{"smaller height", 2, 320, 50, 100, 100, false, false},
                          Case{"larger height", 2, 320, 240, 240, 100, false, false},
                          Case{"new width", 2, 640, 20, 20, 0, true, false},
                          Case{"new pixel size", 3, 640, 10, 10, 0, false, true}}) {
        SCOPED_TRACE(c.name);
        Framebuffer &again = manager.getOrCreate(Fb, c.size, c.width, c.height);
        EXPECT_EQ(&again, &fb);
        EXPECT_EQ(fb.height, c.expectedHeight);
        EXPECT_EQ(fb.usedHeight, c.expectedHeight);
        EXPECT_EQ(fb.loadedRows, c.expectedLoaded);
        EXPECT_EQ(fb.widthChanged, c.widthChanged);
        EXPECT_EQ(fb.sizeChanged, c.sizeChanged);
        EXPECT_EQ(fb.addressEnd, Fb + fb.bytesPerRow(c.width) * c.expectedHeight);
    }
    // find matches only a start address, so 4 bytes in finds nothing. destroyFramebuffers passes
    // over the unknown Fb + 4 and still removes Fb.
    EXPECT_EQ(manager.find(Fb), &fb);
    EXPECT_EQ(manager.find(Fb + 4), nullptr);
    manager.destroyFramebuffers({Fb + 4, Fb});
    EXPECT_EQ(manager.find(Fb), nullptr);
}

TEST(FramebufferManagerRegistry, TheNewestFramebufferOverARangeWinsAndEqualStampsGoToTheLastVisited) {
    FramebufferManager manager;
    Framebuffer &a = manager.getOrCreate(Fb, 2, 320, 10);
    Framebuffer &b = manager.getOrCreate(Fb + 4 * Row, 2, 320, 10);
    Framebuffer &c = manager.getOrCreate(Fb + 40 * Row, 2, 320, 10);
    // a covers rows 0 to 9, b rows 4 to 13 and c rows 40 to 49, so a query over row 5 sees only a
    // and b.
    a.stamp = b.stamp = 5;
    c.stamp = 9;
    // Both a and b cover rows 4 to 9; with equal stamps the later one in the map's order wins.
    const Framebuffer *lastVisited = nullptr;
    // The expected winner comes from the container's own iteration order.
    for (const auto &[address, fb] : manager.framebuffers) {
        if (&fb == &a || &fb == &b) {
            lastVisited = &fb;
        }
    }
    EXPECT_EQ(manager.findNewestInRange(Fb + 5 * Row, Fb + 6 * Row), lastVisited);
    b.stamp = 6;
    EXPECT_EQ(manager.findNewestInRange(Fb + 5 * Row, Fb + 6 * Row), &b);
    a.stamp = 7;
    EXPECT_EQ(manager.findNewestInRange(Fb + 5 * Row, Fb + 6 * Row), &a);
    EXPECT_EQ(manager.findNewestInRange(Fb, Fb + 50 * Row), &c) << "the highest stamp anywhere in the range";
    // Ranges are half-open. Fb - Row to Fb ends where a starts, and rows 14 to 40 lie between b's
    // end and c's start.
    EXPECT_EQ(manager.findNewestInRange(Fb - Row, Fb), nullptr) << "a range ending where a framebuffer starts";
    EXPECT_EQ(manager.findNewestInRange(Fb + 14 * Row, Fb + 40 * Row), nullptr) << "between framebuffers";

    // Each other framebuffer that overlaps the range is flagged as overwritten. a, the one passed
    // in, is not, and neither is c, which lies outside the range.
    manager.markOverlapped(&a, Fb, Fb + 5 * Row);
    EXPECT_FALSE(a.overwritten) << "its own range";
    EXPECT_TRUE(b.overwritten);
    EXPECT_FALSE(c.overwritten);
    // Stamps handed out start at 1 and count up; the stamps set by hand above do not change them.
    EXPECT_EQ(manager.nextStamp(), 1u);
    EXPECT_EQ(manager.nextStamp(), 2u);
}

// Regions are in pixels of the framebuffer: the load's byte offset divided by the 640-byte row
// gives rows, and the remainder divided by 2 gives columns. The width is the line width, or, when
// the line width is 0, the region runs from left to the row's end.
TEST(FramebufferManagerTileCopies, RegionsOfALoadFromAFramebuffer) {
    FramebufferManager manager;
    Framebuffer &fb = manager.getOrCreate(Fb, 2, 320, 240);
    fb.pixelFormat = 0;
    // This makes pattern 2 the dominant one, and every region is expected to carry it.
    fb.ditherCounts[2] = 3;
    struct Case {
        const char *name;
        uint32_t start, end, lineWidth, rows;
        bool found;
        uint32_t left = 0, top = 0, right = 0, bottom = 0, width = 0;
    };
    // First case: 64 bytes into row 5 is pixel 32, and a line width of 32 ends at 64, with the
    // bottom one row down at 6. Right is clamped to 320 while the width keeps the line width.
    // Bottom stops at the row where the load ends (235) or at the height (240), whichever comes
    // first.
    const Case cases[] = {
        {"one row from the middle of a row", Fb + 5 * Row + 64, Fb + 5 * Row + 128, 32, 1, true, 32, 5, 64, 6, 32},
        {"starting a row early moves onto the first row", Fb - Row, Fb + 2 * Row, 0, 0, true, 0, 0, 320, 2, 320},
        {"a block of rows from a row start", Fb + 10 * Row, Fb + 13 * Row, 0, 0, true, 0, 10, 320, 13, 320},
        {"a block from the middle of a row over several rows", Fb + 10 * Row + 2, Fb + 13 * Row, 0, 0, false},
        {"a block inside one row", Fb + 10 * Row + 2, Fb + 10 * Row + 22, 0, 0, true, 1, 10, 320, 11, 319},
        {"a start that is not pixel-aligned", Fb + 5 * Row + 1, Fb + 6 * Row, 16, 1, false},
        {"right clamped to the width", Fb + 5 * Row + 600, Fb + 6 * Row, 64, 1, true, 300, 5, 320, 6, 64},
        {"bottom clamped to the rows the load covers", Fb + 230 * Row, Fb + 235 * Row, 32, 50, true, 0, 230, 32, 235,
         32},
        {"bottom clamped to the height", Fb + 238 * Row, Fb + 300 * Row, 32, 50, true, 0, 238, 32, 240, 32},
        {"past the end", Fb + 240 * Row, Fb + 241 * Row, 32, 1, false},
        {"before the start", Fb - 2 * Row, Fb - Row, 32, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TileCopyRegion region;
        ASSERT_EQ(manager.tileCopyRegion(fb, c.start, c.end, c.lineWidth, c.rows, region), c.found);
        if (!c.found) {
            continue;
        }
        EXPECT_EQ(region.address, Fb);
        EXPECT_EQ(region.pixelSize, 2);
        EXPECT_EQ(region.left, c.left);
        EXPECT_EQ(region.top, c.top);
        EXPECT_EQ(region.right, c.right);
        EXPECT_EQ(region.bottom, c.bottom);
        EXPECT_EQ(region.width, c.width);
        EXPECT_EQ(region.ditherPattern, 2u);
    }

    // A 4-bit framebuffer has no byte per pixel to place the load by; it never gets a region.
    Framebuffer &nibbles = manager.getOrCreate(0x00400000, 0, 320, 240);
    TileCopyRegion region;
    EXPECT_FALSE(manager.tileCopyRegion(nibbles, 0x00400000, 0x00400000 + 160, 0, 0, region));
    Framebuffer &bytes = manager.getOrCreate(0x00500000, 1, 320, 240);
    // With one byte per pixel, 8 and 24 bytes into a 320-byte row are pixels 8 and 24.
    ASSERT_TRUE(manager.tileCopyRegion(bytes, 0x00500000 + 320 + 8, 0x00500000 + 320 + 24, 16, 1, region));
    EXPECT_EQ(region.left, 8u);
    EXPECT_EQ(region.right, 24u);
}

// A range reduced to its bounds and whether its region is valid, so that expected lists compare
// with ==.
struct RangeRow {
    uint32_t start, end;
    bool valid;
    bool operator==(const RangeRow &) const = default;
};

std::vector<RangeRow> rangesOf(const FramebufferManager &manager) {
    std::vector<RangeRow> rows;
    for (const TmemRange &range : manager.tmemRanges) {
        rows.push_back({range.start, range.end, range.region.isValid()});
    }
    return rows;
}

// Lets gtest print rows in failure messages as half-open intervals.
void PrintTo(const RangeRow &row, std::ostream *os) {
    *os << "[" << row.start << ", " << row.end << ")" << (row.valid ? " valid" : "");
}

// A 16-bit region at Fb, width pixels by 8 rows from the origin. The tests treat it as valid and a
// default-built region as invalid.
TileCopyRegion validRegion(uint32_t width = 32) {
    TileCopyRegion region;
    region.address = Fb;
    region.pixelSize = 2;
    region.right = width;
    region.bottom = 8;
    region.width = width;
    return region;
}

// Appends, so each range added after another counts as older: lookups treat the front of the list
// as newest.
void addRange(FramebufferManager &manager, uint32_t start, uint32_t end, uint64_t id = 1, bool overlaps = false,
              TileCopyRegion region = validRegion()) {
    TmemRange range;
    range.start = start;
    range.end = end;
    range.region = region;
    range.tileCopyId = id;
    range.overlapsFramebuffer = overlaps;
    manager.tmemRanges.push_back(range);
}

// The arguments are the start word, the word count and the TMEM mask. Loads with the first flag
// set also get a twin range 256 words up, as 16 to 48 gets 272 to 304. A load that runs past the
// mask is split, so 500 + 30 at mask 511 becomes 500 to 512 and 0 to 18.
TEST(FramebufferManagerTileCopies, LoadsAddTmemRangesNewestFirstAndSplitAtTheEndOfTmem) {
    FramebufferManager manager;
    std::vector<TmemRange *> added;
    manager.collectTileCopies(Fb, 0, 0, 511, true, true, &added);
    EXPECT_TRUE(manager.tmemRanges.empty()) << "no words, no ranges";
    EXPECT_TRUE(added.empty());

    manager.collectTileCopies(Fb, 16, 32, 255, true, true, &added);
    EXPECT_EQ(rangesOf(manager), (std::vector<RangeRow>{{272, 304, false}, {16, 48, false}}));
    ASSERT_EQ(added.size(), 2u) << "an RGBA32 load fills both halves";
    EXPECT_EQ(added[0]->start, 16u);
    EXPECT_EQ(added[1]->start, 272u);
    EXPECT_EQ(added[0]->region.address, Fb);
    EXPECT_TRUE(added[1]->overlapsFramebuffer);

    manager.tmemRanges.clear();
    manager.collectTileCopies(Fb, 500, 30, 511, false, false, &added);
    EXPECT_EQ(rangesOf(manager), (std::vector<RangeRow>{{500, 512, false}, {0, 18, false}}));
    ASSERT_EQ(added.size(), 1u) << "only the part that starts at the load's first word takes its region";
    EXPECT_EQ(added[0]->start, 500u);
    EXPECT_EQ(manager.tmemRanges.back().region.address, 0u) << "the wrapped tail is no copy of the region";

    manager.tmemRanges.clear();
    // At mask 255 the wrap is at 256, so 250 + 10 splits into 250 to 256 and 0 to 4. Each part's
    // twin is 256 words higher.
    manager.collectTileCopies(Fb, 250, 10, 255, true, false, nullptr);
    EXPECT_EQ(rangesOf(manager),
              (std::vector<RangeRow>{{506, 512, false}, {256, 260, false}, {250, 256, false}, {0, 4, false}}));
}

// A write cuts away the parts of each range it covers and marks what remains invalid. A range it
// covers wholly is removed, and a range it does not touch keeps its region. Writes are half-open,
// so 200 + 50, which starts at a range's end, leaves that range alone.
TEST(FramebufferManagerTileCopies, TmemWritesInvalidateAndCutTheRangesTheyCover) {
    struct Case {
        const char *name;
        std::vector<RangeRow> before;
        uint32_t address, words, mask;
        std::vector<RangeRow> after;
    };
    const Case cases[] = {
        {"a write inside a range splits it", {{100, 200, true}}, 120, 10, 511, {{100, 120, false}, {130, 200, false}}},
        {"an exactly covered range goes", {{100, 200, true}, {300, 310, true}}, 100, 100, 511, {{300, 310, true}}},
        {"a write over a range's start", {{100, 200, true}}, 90, 20, 511, {{110, 200, false}}},
        {"a write over a range's end", {{100, 200, true}}, 190, 20, 511, {{100, 190, false}}},
        {"a write from the range's start", {{100, 200, true}}, 100, 20, 511, {{120, 200, false}}},
        {"500 + 30 with mask 511 covers [500, 512) and [0, 18)",
         {{490, 505, true}, {10, 40, true}, {0, 5, true}, {18, 30, true}},
         500, 30, 511, {{490, 500, false}, {18, 40, false}, {18, 30, true}}},
        {"the split mask wraps at 256", {{250, 256, true}, {0, 8, true}, {256, 270, true}}, 250, 10, 255,
         {{256, 270, true}, {4, 8, false}}},
        {"untouched", {{100, 200, true}}, 200, 50, 511, {{100, 200, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager;
        for (const RangeRow &row : c.before) {
            addRange(manager, row.start, row.end, 1, false, row.valid ? validRegion() : TileCopyRegion());
        }
        // In the mask-511 case the write covers 500 to 512 and 0 to 18. 490 to 505 loses its end,
        // 10 to 40 loses its start, and 0 to 5 is removed. 18 to 30 starts where the write ends,
        // so it stays valid.
        manager.markTmemRange(c.address, c.words, c.mask);
        EXPECT_EQ(rangesOf(manager), c.after);
    }
}

// The expectations give the rules. RGBA over a depth copy needs no reinterpretation, IA over an
// RGBA copy does, and an 8-bit copy always does. Across sizes the line is reconciled with the
// copy's 32 pixels: an 8-bit tile's 64 is twice that and a 32-bit tile's 16 is half. 48 fits
// neither, and a same-size line of 40 differs, so no copy is found.
TEST(FramebufferManagerTileCopies, LookupsMatchContainingRangesAndReconcileLineWidths) {
    TileCopyRegion depth = validRegion();
    depth.pixelFormat = Framebuffer::DepthFormat;
    TileCopyRegion indexed = validRegion();
    indexed.pixelSize = 1;
    indexed.pixelFormat = 2;
    struct Case {
        const char *name;
        TileCopyRegion region;
        uint32_t lineWidth;
        uint8_t size, format;
        uint64_t id;
        bool reinterpret;
        uint32_t copyWidth, resultLineWidth;
    };
    const Case cases[] = {
        {"the same size and format", validRegion(), 32, 2, 0, 1, false, 32, 32},
        {"a 16-bit RGBA tile over a depth copy", depth, 32, 2, 0, 1, false, 32, 32},
        {"a 16-bit IA tile over an RGBA copy", validRegion(), 32, 2, 3, 1, true, 32, 32},
        {"an 8-bit copy always reinterprets", indexed, 32, 1, 2, 1, true, 32, 32},
        {"an 8-bit tile over a 16-bit copy: twice the line", validRegion(), 64, 1, 2, 1, true, 64, 32},
        {"a 32-bit tile over a 16-bit copy: half the line", validRegion(), 16, 3, 2, 1, true, 16, 16},
        {"a line that cannot be reconciled", validRegion(), 48, 1, 2, 0, false, 0, 0},
        {"the same size with another line", validRegion(), 40, 2, 0, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager;
        addRange(manager, 0, 64, 1, false, c.region);
        addRange(manager, 0, 64, 2); // an older range the lookup must not reach past the first
        TileCopyQuery query;
        manager.findTileCopy(query, 0, 32, c.lineWidth, c.size, c.format, false, 0);
        EXPECT_EQ(query.tileCopyId, c.id);
        EXPECT_EQ(query.reinterpret, c.reinterpret);
        EXPECT_EQ(query.copyWidth, c.copyWidth);
        EXPECT_EQ(query.lineWidth, c.resultLineWidth);
        if (c.id != 0) {
            // copyHeight is the region's 8 rows.
            EXPECT_EQ(query.copyHeight, 8u);
            EXPECT_EQ(query.pixelSize, c.region.pixelSize);
            EXPECT_EQ(query.pixelFormat, c.region.pixelFormat);
        }
    }

    // The invalidated range still marks its words as framebuffer data. A lookup over them finds
    // the valid copy behind it and reports that data until the overlap flags are cleared.
    FramebufferManager manager;
    addRange(manager, 10, 20, 1, false, TileCopyRegion()); // invalidated, but its words came from drawn rows
    manager.tmemRanges.back().overlapsFramebuffer = true;
    addRange(manager, 0, 64, 4);
    TileCopyQuery query;
    manager.findTileCopy(query, 0, 32, 32, 2, 0, false, 0);
    EXPECT_EQ(query.tileCopyId, 4u);
    EXPECT_TRUE(query.framebufferData);
    manager.clearTmemOverlapFlags();
    manager.findTileCopy(query, 0, 32, 32, 2, 0, false, 0);
    EXPECT_FALSE(query.framebufferData);
    // 80 reaches past the end of every range, which all end at 64.
    manager.findTileCopy(query, 0, 80, 32, 2, 0, false, 0);
    EXPECT_EQ(query.tileCopyId, 0u) << "no range holds all of the tile's words";
}

// An RGBA32 tile needs a second range at start + 256 with the same copy id. Another id, or a start
// of 260, finds nothing.
TEST(FramebufferManagerTileCopies, ARgba32TileNeedsTheTwinRangeOfTheSameCopyInTheUpperHalf) {
    TileCopyRegion rgba32 = validRegion(16);
    rgba32.pixelSize = 3;
    struct Case {
        const char *name;
        uint32_t twinStart;
        uint64_t twinId;
        uint64_t expected;
    };
    for (const Case &c : {Case{"twin", 256, 7, 7}, Case{"twin of another copy", 256, 8, 0},
                          Case{"twin elsewhere", 260, 7, 0}}) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager;
        addRange(manager, 0, 32, 7, false, rgba32);
        addRange(manager, c.twinStart, c.twinStart + 32, c.twinId, false, rgba32);
        TileCopyQuery query;
        manager.findTileCopy(query, 0, 32, 16, 3, 0, false, 0);
        EXPECT_EQ(query.tileCopyId, c.expected);
    }
}

// With no copy in the tile's words 40 to 60, the palette check looks at the words the tile's
// palette reads. A 4-bit tile with palette 3 reads 256 + 3 × 16 = 304 up to 320, an 8-bit tile
// reads all of 256 to 512, and an RGBA32 tile reads the twin words 296 to 316. A
// framebuffer-overlapping range within those words sets framebufferData.
TEST(FramebufferManagerTileCopies, WithoutACopyThePaletteTheTileReadsIsCheckedForFramebufferData) {
    struct Case {
        const char *name;
        uint8_t size, format, palette;
        uint32_t rangeStart, rangeEnd;
        bool framebufferData;
    };
    const Case cases[] = {
        {"4-bit, palette 3 reads [304, 320)", 0, 2, 3, 319, 330, true},
        {"4-bit, palette 3, a range after it", 0, 2, 3, 320, 330, false},
        {"4-bit, palette 3, a range before it", 0, 2, 3, 290, 304, false},
        {"8-bit reads the whole upper half", 1, 2, 0, 500, 501, true},
        {"RGBA32 reads the twin words", 3, 0, 0, 400, 420, false},
        {"RGBA32 reads the twin words", 3, 0, 0, 300, 301, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager;
        addRange(manager, c.rangeStart, c.rangeEnd, 1, true, TileCopyRegion());
        TileCopyQuery query;
        manager.findTileCopy(query, 40, 60, 32, c.size, c.format, true, c.palette);
        EXPECT_EQ(query.framebufferData, c.framebufferData);
        manager.findTileCopy(query, 40, 60, 32, c.size, c.format, false, c.palette);
        EXPECT_FALSE(query.framebufferData) << "no palette check asked for";
    }
}

// An id is reused only in a later generation, and only by a request that fits the size allocated
// when its copy was prepared, which the prepare lambda sets by hand.
TEST(FramebufferManagerTileCopies, TextureIdsAreReusedOncePerGenerationByTheirScaledSize) {
    FramebufferManager manager;
    // What the preparation of the copy allocates: the scaled size rounded up to 32.
    const auto prepare = [&](uint64_t id, uint32_t width, uint32_t height) {
        manager.tileCopyTextures.at(id).allocatedWidth = width;
        manager.tileCopyTextures.at(id).allocatedHeight = height;
    };
    EXPECT_EQ(manager.acquireTileCopyTexture(64, 30), 1u) << "the first id";
    prepare(1, 64, 32);
    EXPECT_EQ(manager.acquireTileCopyTexture(64, 30), 2u) << "not twice in one generation";
    prepare(2, 64, 32);
    // width and height keep the size that was asked for, not the allocated one.
    EXPECT_EQ(manager.tileCopyTextures.at(1).width, 64u);
    EXPECT_EQ(manager.tileCopyTextures.at(1).height, 30u);
    manager.resetTileCopies();
    EXPECT_EQ(manager.tileCopyGeneration(), 1u);
    // After the reset, 60x20 fits id 1's 64x32 and 64x32 takes id 2. The next 64x32 and the
    // 100-wide request find nothing free and get new ids.
    EXPECT_EQ(manager.acquireTileCopyTexture(60, 20), 1u) << "the next generation reuses the first that fits";
    EXPECT_EQ(manager.acquireTileCopyTexture(64, 32), 2u);
    EXPECT_EQ(manager.acquireTileCopyTexture(64, 32), 3u) << "both taken";
    EXPECT_EQ(manager.acquireTileCopyTexture(100, 32), 4u) << "another size";

    // At twice the resolution a 64 x 30 copy takes 128 x 64 texels.
    manager.tileCopyScale[0] = manager.tileCopyScale[1] = 2.0f;
    manager.resetTileCopies();
    prepare(4, 128, 64);
    // At scale 2, 64x30 needs 128x60, which rounds to 128x64. Only id 4 was given that size, since
    // ids 1 and 2 hold 64x32.
    EXPECT_EQ(manager.acquireTileCopyTexture(64, 30), 4u);
    EXPECT_EQ(manager.acquireTileCopyTexture(64, 30), 5u);
}

// 300 textures are made over generations 0 and 1, and none is prepared. The resets to generations
// 2 and 3 free nothing. The reset to 4 frees generation-0 textures from the lowest id until 256
// remain: 300 - 256 = 44, so ids 1 to 44 go, 45 leads and 100 survives. Ids keep counting, so the
// next one is 301.
TEST(FramebufferManagerTileCopies, PastTheLimitTexturesFourGenerationsOldAreFreedOldestFirst) {
    FramebufferManager manager;
    for (int i = 0; i < 100; i++) {
        manager.acquireTileCopyTexture(32, 32); // never prepared, so never reused
    }
    manager.resetTileCopies();
    for (int i = 0; i < 200; i++) {
        manager.acquireTileCopyTexture(32, 32);
    }
    for (int generation = 2; generation <= 4; generation++) {
        manager.resetTileCopies();
        EXPECT_EQ(manager.tileCopyTextures.size(), generation < 4 ? 300u : 256u) << "generation " << generation;
    }
    EXPECT_EQ(manager.tileCopyTextures.begin()->first, 45u) << "the 44 oldest went";
    EXPECT_EQ(manager.tileCopyTextures.at(100).generation, 0u);
    manager.resetTileCopies();
    EXPECT_EQ(manager.tileCopyTextures.size(), 256u) << "at the limit nothing more goes";
    EXPECT_EQ(manager.acquireTileCopyTexture(32, 32), 301u);
    manager.clearTileCopyTextures();
    EXPECT_TRUE(manager.tileCopyTextures.empty());
}

// makeTileCopyOperation resets the fields it does not set, so the 99 in paletteHash is cleared;
// the reinterpret operation likewise leaves address at 0. The region's dither pattern takes part
// in its key hash.
TEST(FramebufferManagerTileCopies, OperationsCarryTheirFieldsAndLeaveTheOthersZero) {
    FramebufferManager manager;
    FramebufferOperation copy;
    copy.paletteHash = 99;
    manager.makeTileCopyOperation(copy, 5, validRegion());
    EXPECT_EQ(copy.type, FramebufferOperation::CreateTileCopy);
    EXPECT_EQ(copy.address, Fb);
    EXPECT_EQ(copy.tileCopyId, 5u);
    EXPECT_EQ(copy.region.right, 32u);
    EXPECT_EQ(copy.paletteHash, 0u);
    EXPECT_STREQ(framebufferOperationLabel(copy.type), "CreateTileCopy");

    const int32_t shift[2] = {1, 0};
    const uint32_t mask[2] = {0xFFFFFFFEu, 0xFFFFFFFFu};
    FramebufferOperation reinterpret;
    // The true flag after the destination format reads back as scaleLeftX 1.
    manager.makeReinterpretOperation(reinterpret, 5, 2, 0, 6, 1, 2, true, shift, mask, 0x1234, 1);
    EXPECT_EQ(reinterpret.type, FramebufferOperation::ReinterpretTile);
    EXPECT_EQ(reinterpret.sourceTileCopyId, 5u);
    EXPECT_EQ(reinterpret.destinationTileCopyId, 6u);
    EXPECT_EQ(reinterpret.dstPixelSize, 1);
    EXPECT_EQ(reinterpret.dstPixelFormat, 2);
    EXPECT_EQ(reinterpret.scaleLeftX, 1);
    EXPECT_EQ(reinterpret.texelShift[0], 1);
    EXPECT_EQ(reinterpret.texelMask[0], 0xFFFFFFFEu);
    EXPECT_EQ(reinterpret.paletteHash, 0x1234u);
    EXPECT_EQ(reinterpret.address, 0u);
    EXPECT_STREQ(framebufferOperationLabel(FramebufferOperation::WriteChanges), "WriteChanges");

    TileCopyRegion a = validRegion();
    TileCopyRegion b = validRegion();
    EXPECT_EQ(tileCopyKeyHash(a), tileCopyKeyHash(b));
    b.ditherPattern = 1;
    EXPECT_NE(tileCopyKeyHash(a), tileCopyKeyHash(b));
}

// Host-order RDRAM of 2 MiB with a 16-bit 320 x 240 framebuffer (153,600 bytes) at Fb.
class CpuWrites : public ::testing::Test {
public:
    // 2 MiB of RDRAM, which holds Fb plus its 153,600 bytes with room to spare.
    static constexpr uint32_t RdramBytes = 2u << 20;
    std::vector<uint8_t> rdram = std::vector<uint8_t>(RdramBytes, 0);
    FramebufferManager manager;
    FramebufferChangePool pool;

    // Registers Fb and sets its RDRAM span to 240 rows of 640 bytes.
    Framebuffer &registered() {
        Framebuffer &fb = manager.getOrCreate(Fb, 2, 320, 240);
        fb.rdramBytes = 240 * Row;
        return fb;
    }
    // Changes `pixels` 16-bit pixels from the first one on.
    void changePixels(uint32_t pixels, uint8_t value) {
        for (uint32_t i = 0; i < pixels * 2; i++) {
            rdram[Fb + i] = value;
        }
    }
};

// A quarter of 153,600 is 38,400 bytes. 19,199 pixels are 38,398 bytes, just under, so they are
// written as changes; 19,200 pixels reach the quarter and drop the framebuffer. uploadedBytes
// accumulates, so 2 bytes already counted plus 38,398 also reach 38,400.
TEST_F(CpuWrites, ARewriteOfAQuarterOrMoreDropsTheFramebufferElseItsChangesAreWritten) {
    Framebuffer &fb = registered();
    fb.uploadRdram(nullptr, nullptr, rdram.data() + Fb, 0, 240, 0, true, nullptr); // the base of the comparison
    struct Case {
        const char *name;
        uint32_t pixels;
        int32_t uploadedBefore;
        bool dropped;
    };
    const Case cases[] = {
        {"38,398 bytes", 19199, 0, false},
        {"38,400 bytes of 153,600", 19200, 0, true},
        {"with 2 bytes uploaded before", 19199, 2, true},
        {"10 bytes", 5, 0, false},
    };
    // The value changes for each case, so every byte a case writes differs from what the previous
    // case left.
    uint8_t value = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before each case, so that after the upload it equals the earlier bytes plus this
        // case's changed bytes.
        fb.uploadedBytes = c.uploadedBefore;
        changePixels(c.pixels, value++);
        std::vector<FramebufferOperation> operations;
        std::vector<uint32_t> dropped;
        Framebuffer *list[] = {&fb};
        manager.uploadChanged(nullptr, list, 1, pool, rdram.data(), RdramBytes, true, operations, dropped, nullptr);
        EXPECT_EQ(fb.uploadedBytes, c.uploadedBefore + int32_t(c.pixels * 2));
        if (c.dropped) {
            EXPECT_EQ(dropped, std::vector<uint32_t>{Fb});
            EXPECT_TRUE(operations.empty());
        } else {
            EXPECT_TRUE(dropped.empty());
            ASSERT_EQ(operations.size(), 1u);
            EXPECT_EQ(operations[0].type, FramebufferOperation::WriteChanges);
            EXPECT_EQ(operations[0].address, Fb);
            EXPECT_NE(pool.find(operations[0].changesId), nullptr);
        }
        manager.uploadChanged(nullptr, list, 1, pool, rdram.data(), RdramBytes, false, operations, dropped, nullptr);
        EXPECT_EQ(operations.size(), 1u) << "without dropLarge the changes are always written";
    }
}

// Only whole rows that end inside RDRAM are uploaded: 100 and a half rows inside give 100, and
// half a row gives none. Addresses at the end or far past it upload nothing and drop nothing.
TEST_F(CpuWrites, AFramebufferReachingPastRdramUploadsTheWholeRowsInsideIt) {
    struct Case {
        const char *name;
        uint32_t address;
        uint32_t rows; // uploaded; 0: nothing
    };
    const Case cases[] = {
        {"wholly inside", RdramBytes - 240 * Row, 240},
        {"100 rows and a half inside", RdramBytes - 100 * Row - Row / 2, 100},
        {"less than a row inside", RdramBytes - Row / 2, 0},
        {"starting at the end", RdramBytes, 0},
        {"starting far outside", 0x7FF00000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case registers a new framebuffer at its own address in the same manager.
        Framebuffer &fb = manager.getOrCreate(c.address, 2, 320, 240);
        fb.rdramBytes = 240 * Row;
        std::vector<FramebufferOperation> operations;
        std::vector<uint32_t> dropped;
        Framebuffer *list[] = {&fb};
        manager.uploadChanged(nullptr, list, 1, pool, rdram.data(), RdramBytes, false, operations, dropped, nullptr);
        EXPECT_TRUE(dropped.empty());
        if (c.rows == 0) {
            EXPECT_TRUE(operations.empty());
            continue;
        }
        ASSERT_EQ(operations.size(), 1u);
        const FramebufferChanges *changes = pool.find(operations[0].changesId);
        ASSERT_NE(changes, nullptr);
        EXPECT_EQ(changes->rows, c.rows) << "the draw of the changes covers only the rows uploaded";
        EXPECT_EQ(fb.uploadedBytes, int32_t(c.rows * Row)) << "a first upload writes every pixel";
    }
}

// The first check reports the new record because its bytes hash differently from the stored value.
// Checking with storing set records the hash, so the next check is quiet.
TEST_F(CpuWrites, CpuWritesAreFoundByTheHashOfTheFramebuffersBytes) {
    Framebuffer &fb = manager.getOrCreate(Fb, 2, 320, 240);
    std::vector<Framebuffer *> changed;
    manager.checkRdramChanges(rdram.data(), RdramBytes, changed, true);
    EXPECT_EQ(changed, std::vector<Framebuffer *>{&fb}) << "no bytes hash unlike the initial 0";
    manager.checkRdramChanges(rdram.data(), RdramBytes, changed, true);
    EXPECT_TRUE(changed.empty());

    // With the span set, hashUsedFramebuffers stores the hash of all 240 rows, so unchanged RDRAM
    // reports nothing. A changed pixel is reported by every check until a check with storing set
    // records the new hash.
    fb.rdramBytes = 240 * Row;
    fb.usedHeight = 240;
    manager.hashUsedFramebuffers(rdram.data(), RdramBytes);
    manager.checkRdramChanges(rdram.data(), RdramBytes, changed, false);
    EXPECT_TRUE(changed.empty());
    changePixels(1, 9);
    manager.checkRdramChanges(rdram.data(), RdramBytes, changed, false);
    EXPECT_EQ(changed.size(), 1u);
    manager.checkRdramChanges(rdram.data(), RdramBytes, changed, true);
    EXPECT_EQ(changed.size(), 1u) << "not stored before";
    manager.checkRdramChanges(rdram.data(), RdramBytes, changed, true);
    EXPECT_TRUE(changed.empty());

    // Recording for pair 3 keeps Fb's 153,600 bytes, the first of them the 9 written above. A copy
    // is found for pair 3 but not for the earlier pair 2.
    RdramSnapshot snapshot;
    manager.recordRdramRanges(snapshot, rdram.data(), RdramBytes, 3);
    const RdramSnapshotRange *range = snapshot.findRange(3, Fb);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->length, 240 * Row);
    EXPECT_EQ(snapshot.rangeData(*range)[0], 9);
    EXPECT_NE(fb.copyFromSnapshot(nullptr, snapshot, pool, Framebuffer::ColorContent, 0, 3, 0, 240, nullptr), nullptr);
    EXPECT_EQ(fb.copyFromSnapshot(nullptr, snapshot, pool, Framebuffer::ColorContent, 0, 2, 0, 240, nullptr), nullptr)
        << "nothing recorded at or before pair 2";
    // Asked for more rows than were copied (the framebuffer grew at a later pair), it reads only
    // the 240 that exist.
    const FramebufferChanges *grown =
        fb.copyFromSnapshot(nullptr, snapshot, pool, Framebuffer::ColorContent, 0, 3, 0, 480, nullptr);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->height, 256u) << "240 rows, rounded up to 32";

    // resetFramebufferUsage zeroes the used height and the dither counts, including the count set
    // here.
    fb.ditherCounts[1] = 4;
    manager.resetFramebufferUsage();
    EXPECT_EQ(fb.usedHeight, 0u);
    EXPECT_EQ(fb.ditherCounts[1], 0);
}

} // namespace
