// The RDP's three TMEM loads. Commands only record a load; the full sync replays the records in
// order, so the TMEM mirror is filled from RDRAM exactly as each draw call saw it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "prism/rdp.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace Prism {

namespace {

// Where a load reads RDRAM and how it lays its rows into TMEM.
struct LoadGeometry {
    uint32_t rowBytes;  // bytes per row of the texture image
    uint32_t start;     // first RDRAM byte read
    uint32_t lineBytes; // TMEM bytes per row
    bool rgba32;        // red and green in the low half of TMEM, blue and alpha in the high half
    int32_t sl, tl, sh, th;
};

// Builds the read and write geometry shared by all three loads. Tile loads shift the upper-left
// coordinates right by 2, while block loads use them unshifted; the lower-right pair is always
// shifted. For example, a 16-bit image (siz 2) of width 320 has a row of (320 << 2) >> 1 = 640
// bytes, so sl 8 and tl 3 start 16 + 1920 bytes past image.address.
LoadGeometry geometryOf(const TileDescriptor &t, const RDP::Image &image, bool block, bool tlut) {
    LoadGeometry g;
    g.rowBytes = (uint32_t(image.width) << image.siz) >> 1;
    g.sl = block ? t.uls : t.uls >> 2;
    g.tl = block ? t.ult : t.ult >> 2;
    g.sh = t.lrs >> 2;
    g.th = t.lrt >> 2;
    g.start = image.address + ((uint32_t(g.sl) << image.siz) >> 1) + uint32_t(g.tl) * g.rowBytes;
    g.rgba32 = t.isRgba32();
    g.lineBytes = uint32_t(t.line) * (tlut ? 32 : 8);
    return g;
}

// Counts 64-bit words per row from the whole-texel span, packing 16 >> siz texels per word. For
// example, 16-bit texels from sl 0 to sh 31 give (31 >> 2) + 1 = 8 words.
int32_t tileWordsPerRow(const TileDescriptor &t, const LoadGeometry &g) {
    return ((g.sh - g.sl) >> (4 - (t.siz & 3))) + 1;
}

// Uses the raw uls and lrs, which a block load stores unshifted. For example, 16-bit texels with
// uls 0 and lrs 2047 give (2047 >> 2) + 1 = 512 words.
int32_t blockWords(const TileDescriptor &t) {
    return ((int32_t(t.lrs) - int32_t(t.uls)) >> (4 - (t.siz & 3))) + 1;
}

// Saturates a 64-bit byte end into the 32-bit range, so negative spans become 0 and oversized
// spans become UINT32_MAX.
uint32_t clampEnd(int64_t end) {
    return end < 0 ? 0u : end > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(end);
}

// Copies from RDRAM into TMEM; bytes outside RDRAM read as zero.
class TmemWriter {
public:
    TmemWriter(const State &state, uint8_t *tmem, bool rgba32)
        : rdram_(state.rdram), rdramSize_(state.rdramSize), tmem_(tmem), rgba32_(rgba32) {}

    // Flips the low two address bits before indexing the host copy, which reverses byte order
    // inside each 32-bit group. Any index at or past rdramSize yields zero instead of reading out
    // of range.
    uint8_t read(uint64_t address) const {
        const uint64_t host = address ^ 3;
        return host < rdramSize_ ? rdram_[host] : 0;
    }
    // An RGBA32 word puts 4 bytes in each TMEM half, so the cursor advances 4 and wraps within the
    // 2 KB low half; other formats advance 8 and wrap within the full 4 KB.
    uint32_t step() const { return rgba32_ ? 4 : 8; }
    uint32_t wrap() const { return rgba32_ ? 0x7FF : 0xFFF; }

    // One 64-bit word of texels from src to dst.
    void copyWord(uint64_t src, uint32_t dst, uint32_t swizzle) {
        uint8_t b[8];
        for (uint32_t j = 0; j < 8; j++) {
            b[j] = read(src + j);
        }
        // Non-RGBA32 words land as 8 consecutive bytes, each address XORed with the row swizzle.
        if (!rgba32_) {
            for (uint32_t j = 0; j < 8; j++) {
                tmem_[swizzle ^ (dst + j)] = b[j];
            }
            return;
        }
        // Bytes 0-1 and 4-5 of the two 32-bit texels go to the low half, and bytes 2-3 and 6-7 go
        // to the same offsets with 0x800 set.
        const uint8_t low[4] = {b[0], b[1], b[4], b[5]};
        const uint8_t high[4] = {b[2], b[3], b[6], b[7]};
        for (uint32_t j = 0; j < 4; j++) {
            tmem_[swizzle ^ (dst + j)] = low[j];
            tmem_[(swizzle ^ (dst + j)) | 0x800] = high[j];
        }
    }

    // One 16-bit palette entry repeated over a whole TMEM word.
    void copyEntry(uint64_t src, uint32_t dst, uint32_t swizzle) {
        // The two entry bytes alternate four times, filling dst..dst+3 and then either
        // dst+4..dst+7 or the matching high-half bytes. Each entry therefore occupies one full
        // TMEM word.
        const uint8_t e[2] = {read(src), read(src + 1)};
        for (uint32_t j = 0; j < 4; j++) {
            tmem_[swizzle ^ (dst + j)] = e[j & 1];
            tmem_[rgba32_ ? ((swizzle ^ (dst + j)) | 0x800) : (swizzle ^ (dst + 4 + j))] = e[j & 1];
        }
    }

private:
    const uint8_t *rdram_;
    uint64_t rdramSize_;
    uint8_t *tmem_;
    bool rgba32_;
};

// Rows that would wrap past the addressed TMEM overwrite the earlier ones, so only the last rows
// that fit are copied, starting where the wrap would have put them.
struct RowPlan {
    uint64_t src;
    uint32_t dst;
    uint32_t swizzle;
    int32_t rows;
};

// The mask keeps the destination 8-byte aligned inside the addressed TMEM size. fit is ceil(TMEM
// size / lineBytes): with 64-byte lines, (64 + 4095) / 64 = 64 rows fit in 4 KB. A 100-row load
// then skips 36 rows of source, starts 36 * 64 bytes further into TMEM and keeps swizzle 0 because
// 36 is even. The plan applies only when line is nonzero and a line holds a whole row.
RowPlan planRows(const TileDescriptor &t, const LoadGeometry &g, int32_t rows, uint32_t rowTmemBytes) {
    const uint32_t mask = g.rgba32 ? 0x7F8 : 0xFF8;
    RowPlan plan{g.start, (8u * t.address) & mask, 0, rows};
    if (t.line != 0 && g.lineBytes >= rowTmemBytes) {
        const int32_t fit = int32_t((g.lineBytes + (g.rgba32 ? 2047 : 4095)) / g.lineBytes);
        if (rows > fit) {
            const uint32_t skipped = uint32_t(rows - fit);
            plan.src += uint64_t(skipped) * g.rowBytes;
            plan.dst = (8u * t.address + skipped * g.lineBytes) & mask;
            plan.swizzle = (skipped & 1) ? 4 : 0;
            plan.rows = fit;
        }
    }
    return plan;
}

// snprintf always receives the index followed by four values, and a format that uses fewer simply
// ignores the rest. Text beyond 255 characters is cut off. values[0] keeps the load index so the
// message can be matched to its record.
void appendWarning(State &state, uint32_t index, const char *format, uint32_t a, uint32_t b, uint32_t c = 0,
                   uint32_t d = 0) {
    char text[256];
    std::snprintf(text, sizeof(text), format, index, a, b, c, d);
    WorkloadMessage message;
    message.kind = WorkloadMessage::TmemLoad;
    message.text = text;
    message.values[0] = index;
    state.workload().messages.push_back(std::move(message));
}

} // namespace

// The coordinates are stored in the descriptor even when uls > lrs rejects the load. index is the
// position the new record will take in loadOperations. The record pass only checks overlap and
// marks TMEM; the copy into TMEM happens when executeLoad replays the record.
void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor &t = tiles[tile & 7];
    t.uls = uls, t.ult = ult, t.lrs = lrs, t.lrt = lrt;
    if (uls > lrs) {
        return;
    }
    Workload &current = state->workload();
    const uint32_t index = uint32_t(current.loadOperations.size());
    // The arguments fill the format as index, image siz, tile number, tile siz.
    if (state->options.developerMode && t.siz != textureImage.siz) {
        appendWarning(*state, index,
                      "Load Operation #%u: RDP::loadTile called with texture image siz %u and tile descriptor #%u "
                      "with siz %u. Pixel size mismatch might not work correctly.",
                      textureImage.siz, tile & 7u, t.siz);
    }
    loadTileOperation(t, textureImage, true);
    current.loadOperations.push_back(
        LoadOperation{LoadOperation::Tile, t, textureImage, uint8_t(tile & 7), {uls, ult, lrs, lrt}});
    state->markChanged(ChangeTexture);
}

// The fifth argument is dxt, kept in the descriptor's lrt field. Blocks with lrs of 2048 or more
// are rejected along with reversed spans, before any record is made.
void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    TileDescriptor &t = tiles[tile & 7];
    t.uls = uls, t.ult = ult, t.lrs = lrs, t.lrt = dxt;
    if (uls > lrs || lrs >= 2048) {
        return;
    }
    Workload &current = state->workload();
    const uint32_t index = uint32_t(current.loadOperations.size());
    if (state->options.developerMode && t.siz != textureImage.siz) {
        appendWarning(*state, index,
                      "Load Operation #%u: RDP::loadBlock called with texture image siz %u and tile descriptor #%u "
                      "with siz %u. Pixel size mismatch might not work correctly.",
                      textureImage.siz, tile & 7u, t.siz);
    }
    loadBlockOperation(t, textureImage, true);
    current.loadOperations.push_back(
        LoadOperation{LoadOperation::Block, t, textureImage, uint8_t(tile & 7), {uls, ult, lrs, dxt}});
    state->markChanged(ChangeTexture);
}

// TLUT loads skip any span check, so a reversed span is still recorded and produces no entries
// when replayed.
void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor &t = tiles[tile & 7];
    t.uls = uls, t.ult = ult, t.lrs = lrs, t.lrt = lrt;
    Workload &current = state->workload();
    const uint32_t index = uint32_t(current.loadOperations.size());
    if (state->options.developerMode) {
        // The second warning argument is a placeholder; the format only reads the index and the
        // image siz.
        if (textureImage.siz != 2) {
            appendWarning(*state, index,
                          "Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading TLUTs "
                          "that don't use 16-bit formats might not work correctly.",
                          textureImage.siz, 0);
        }
        if (t.siz != 0) {
            appendWarning(*state, index,
                          "Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. "
                          "Loading TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                          tile & 7u, t.siz);
        }
    }
    loadTLUTOperation(t, textureImage, true);
    current.loadOperations.push_back(
        LoadOperation{LoadOperation::TLUT, t, textureImage, uint8_t(tile & 7), {uls, ult, lrs, lrt}});
    state->markChanged(ChangeTexture);
}

void RDP::loadTileOperation(const TileDescriptor &t, const Image &image, bool record) {
    const LoadGeometry g = geometryOf(t, image, false, false);
    const int32_t words = tileWordsPerRow(t, g);
    const int32_t rows = g.th - g.tl + 1;
    const uint32_t wordBytes = g.rgba32 ? 4 : 8;
    if (record) {
        // end is one past the last byte read: the start of the final row plus 8 bytes per word.
        const uint32_t end =
            clampEnd(int64_t(g.start) + int64_t(rows - 1) * g.rowBytes + int64_t(words) * 8);
        const uint32_t mask = g.rgba32 ? 0xFF : 0x1FF;
        // marked counts TMEM words up to the end of the last row. For example, 16 rows of 8 words
        // with 64-byte lines give (64 * 15 + 64) >> 3 = 128. The mask keeps word addresses within
        // 512 words, or 256 for RGBA32.
        const uint32_t marked = uint32_t(
            std::max<int64_t>(0, int64_t(g.lineBytes) * (rows - 1) + int64_t(words) * wordBytes) >> 3);
        checkLoadOverlap(g.start, end);
        state->framebufferManager.markTmemRange(t.address, marked, mask);
        recordTileCopies(t.address, marked, mask, g.start, end,
                         uint32_t(t.line) << (4 + (g.rgba32 ? 1 : 0) - (t.siz & 3)), rows, g.rgba32, true);
        return;
    }
    const RowPlan plan = planRows(t, g, rows, uint32_t(words) * wordBytes);
    if (plan.rows <= 0 || words <= 0) {
        return;
    }
    TmemWriter writer(*state, tmem, g.rgba32);
    uint64_t rowSrc = plan.src;
    uint32_t rowDst = plan.dst;
    uint32_t swizzle = plan.swizzle;
    // Each row toggles the swizzle, so odd rows have 4 XORed into their byte addresses. Row starts
    // wrap within the same TMEM size as the words do.
    for (int32_t row = 0; row < plan.rows; row++) {
        uint64_t src = rowSrc;
        uint32_t dst = rowDst;
        for (int32_t word = 0; word < words; word++) {
            writer.copyWord(src, dst, swizzle);
            dst = (dst + writer.step()) & writer.wrap();
            src += 8;
        }
        rowSrc += g.rowBytes;
        rowDst = (rowDst + g.lineBytes) & writer.wrap();
        swizzle ^= 4;
    }
}

void RDP::loadBlockOperation(const TileDescriptor &t, const Image &image, bool record) {
    const LoadGeometry g = geometryOf(t, image, true, false);
    const int32_t words = blockWords(t);
    if (record) {
        // A block reads one contiguous run, so its end is just start plus 8 bytes per word. It
        // passes no line or row count to recordTileCopies.
        const uint32_t end = clampEnd(int64_t(g.start) + int64_t(words) * 8);
        const uint32_t mask = g.rgba32 ? 0xFF : 0x1FF;
        const uint32_t marked = uint32_t(std::max<int64_t>(0, int64_t(words) * (g.rgba32 ? 4 : 8)) >> 3);
        checkLoadOverlap(g.start, end);
        state->framebufferManager.markTmemRange(t.address, marked, mask);
        recordTileCopies(t.address, marked, mask, g.start, end, 0, 0, g.rgba32, true);
        return;
    }
    if (words <= 0) {
        return;
    }
    TmemWriter writer(*state, tmem, g.rgba32);
    const uint32_t dxt = t.lrt;
    uint64_t src = g.start;
    uint32_t dst = (8u * t.address) & (g.rgba32 ? 0x7F8 : 0xFF8);
    uint32_t swizzle = 0;
    // Each word adds dxt to the accumulator, and every time it reaches 2048 the destination skips
    // one line and the swizzle toggles. With dxt 256 this happens after every 8 words. dxt 0 never
    // moves to a new row.
    uint32_t accumulator = 0;
    for (int32_t word = 0; word < words; word++) {
        writer.copyWord(src, dst, swizzle);
        src += 8;
        uint32_t next = accumulator + dxt;
        while (next >= 2048) {
            dst += g.lineBytes;
            next -= 2048;
            swizzle ^= 4;
        }
        dst = (dst + writer.step()) & writer.wrap();
        accumulator = next;
    }
}

void RDP::loadTLUTOperation(const TileDescriptor &t, const Image &image, bool record) {
    const LoadGeometry g = geometryOf(t, image, false, true);
    // Each entry reads 2 RDRAM bytes but fills a whole TMEM word, so count is both entries and
    // TMEM words per row.
    const int32_t count = g.sh - g.sl + 1;
    const int32_t rows = g.th - g.tl + 1;
    if (record) {
        const uint32_t end = clampEnd(int64_t(g.start) + int64_t(rows - 1) * g.rowBytes + int64_t(count) * 2);
        const uint32_t mask = g.rgba32 ? 0xFF : 0x1FF;
        const uint32_t marked = uint32_t(
            std::max<int64_t>(0, int64_t(g.lineBytes) * (rows - 1) + (int64_t(count) << (g.rgba32 ? 0 : 1))) >> 3);
        checkLoadOverlap(g.start, end);
        state->framebufferManager.markTmemRange(t.address, marked, mask);
        // withRegion is false, so a TLUT load never builds or caches a tile-copy region.
        recordTileCopies(t.address, marked, mask, g.start, end, 0, 0, g.rgba32, false);
        return;
    }
    const RowPlan plan = planRows(t, g, rows, uint32_t(std::max(count, 0)) * (g.rgba32 ? 4 : 8));
    if (plan.rows <= 0 || count <= 0) {
        return;
    }
    TmemWriter writer(*state, tmem, g.rgba32);
    uint64_t rowSrc = plan.src;
    uint32_t rowDst = plan.dst;
    uint32_t swizzle = plan.swizzle;
    for (int32_t row = 0; row < plan.rows; row++) {
        uint64_t src = rowSrc;
        uint32_t dst = rowDst;
        for (int32_t entry = 0; entry < count; entry++) {
            writer.copyEntry(src, dst, swizzle);
            dst = (dst + writer.step()) & writer.wrap();
            src += 2;
        }
        rowSrc += g.rowBytes;
        rowDst = (rowDst + g.lineBytes) & writer.wrap();
        swizzle ^= 4;
    }
}

void RDP::executeLoad(const LoadOperation &operation) {
    // The record is kept by TMEM word address, replacing any earlier one at the same address,
    // before the TMEM copy is replayed.
    loadRecords[operation.tile.address & 511] = operation;
    switch (operation.type) {
    case LoadOperation::Tile:
        loadTileOperation(operation.tile, operation.texture, false);
        break;
    case LoadOperation::Block:
        loadBlockOperation(operation.tile, operation.texture, false);
        break;
    case LoadOperation::TLUT:
        loadTLUTOperation(operation.tile, operation.texture, false);
        break;
    default:
        break;
    }
}

// Compares the RDRAM bytes a load reads against the last framebuffer pair's drawn rows. When they
// intersect, it flushes and submits that pair so the load sees what was drawn. Without a pair or a
// drawn area it does nothing.
void RDP::checkLoadOverlap(uint32_t start, uint32_t end) {
    Workload &current = state->workload();
    if (current.pairCount == 0) {
        return;
    }
    FramebufferPair &pair = current.lastPair();
    const FixedRect &drawn = pair.drawnArea;
    if (drawn.isEmpty()) {
        return;
    }
    // Color row bytes follow the same width << size >> 1 rule as texture rows. Depth rows are
    // fixed at 2 bytes per pixel of the color width.
    const int64_t colorRow = (int64_t(pair.colorWidth) << pair.colorSize) >> 1;
    const int64_t colorStart = int64_t(pair.colorAddress) + int64_t(drawn.top(0)) * colorRow;
    const int64_t colorEnd = colorStart + int64_t(drawn.bottom(1) - drawn.top(0)) * colorRow;
    uint32_t reason = 0;
    // Depth is checked only when color does not intersect. Reason 1 reports a color hit, and
    // reason 2 reports a depth-only hit unless colorImageChanged is already set.
    if (colorStart < end && colorEnd > start) {
        colorImageChanged = 1;
        reason = 1;
    } else if (pair.readsDepth || pair.writesDepth) {
        const FixedRect &depth = pair.drawnDepthArea;
        if (!depth.isEmpty()) {
            const int64_t depthRow = int64_t(pair.colorWidth) * 2;
            const int64_t depthStart = int64_t(pair.depthAddress) + int64_t(depth.top(0)) * depthRow;
            const int64_t depthEnd = depthStart + int64_t(depth.bottom(0) - depth.top(0)) * depthRow;
            if (depthStart < end && depthEnd > start) {
                depthImageChanged = 1;
                reason = colorImageChanged ? 1 : 2;
            }
        }
    }
    if (reason == 0) {
        return;
    }
    state->flush();
    state->submitFramebufferPair(reason);
}

// Links the TMEM words just marked to the newest framebuffer inside the read range. This happens
// only when GPU copies are enabled.
void RDP::recordTileCopies(uint32_t tmem, uint32_t words, uint32_t mask, uint32_t start, uint32_t end,
                           uint32_t lineTexels, int32_t rows, bool rgba32, bool withRegion) {
    FramebufferManager &manager = state->framebufferManager;
    Framebuffer *fb = manager.findNewestInRange(start, end);
    if (fb == nullptr || !state->options.copyWithGpu) {
        return;
    }
    // overlaps tests the read range against the framebuffer's used rows, not its full allocation.
    const bool overlaps = start < fb->address + fb->bytesPerRow(fb->width) * fb->usedHeight && fb->address < end;
    TileCopyRegion region;
    // Without a region, ranges are collected but get no copy texture.
    if (!withRegion || !manager.tileCopyRegion(*fb, start, end, lineTexels, uint32_t(std::max(rows, 0)), region)) {
        manager.collectTileCopies(fb->address, tmem, words, mask, rgba32, overlaps, nullptr);
        return;
    }
    std::vector<TmemRange *> added;
    manager.collectTileCopies(fb->address, tmem, words, mask, rgba32, overlaps, &added);
    // The per-framebuffer cache is valid for one manager generation and one framebuffer stamp. A
    // change to either clears it, so a stale texture id is never reused.
    if (fb->tileCopyCacheGeneration != manager.tileCopyGeneration() || fb->tileCopyCacheStamp != fb->stamp) {
        fb->tileCopyCache.clear();
        fb->tileCopyCacheGeneration = manager.tileCopyGeneration();
        fb->tileCopyCacheStamp = fb->stamp;
    }
    const uint64_t hash = tileCopyKeyHash(region);
    uint64_t id;
    const auto cached = fb->tileCopyCache.find(hash);
    if (cached != fb->tileCopyCache.end()) {
        id = cached->second;
    } else {
        // On a miss, a texture sized to the region is acquired and a copy operation is queued.
        // Later loads with the same region hash reuse that id.
        id = manager.acquireTileCopyTexture(region.right - region.left, region.bottom - region.top);
        FramebufferOperation operation;
        state->pendingFramebufferOperations.push_back(manager.makeTileCopyOperation(operation, id, region));
        fb->tileCopyCache.emplace(hash, id);
    }
    // Only ranges added by this load receive the region and copy id.
    for (TmemRange *range : added) {
        range->region = region;
        range->tileCopyId = id;
    }
}

} // namespace Prism
