/*
 * Keeps the emulated RDP's state: color, depth and texture images, eight tile descriptors, color
 * and scissor stacks, the other-mode words and the extended flags. Each effective change is
 * reported to State through markChanged, so the drawing code knows what to refresh. Setters take
 * already-decoded fields, mask addresses and convert colors to floats, and several skip the
 * notification when the new value equals the old one. checkFramebufferPair flushes queued work and
 * then turns pending image changes into a new framebuffer pair. The background helpers compute the
 * RDRAM span that a background tile reads, either to hash it or to find a framebuffer that
 * overlaps it.
 */
#include "prism/rdp.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

#include "prism/state.h"
#include "prism/workload.h"

namespace Prism {

namespace {

// Unpacks an RGBA8888 word with red in the top byte; 0xFF800000 gives (1, 128/255, 0, 0).
RDP::Color colorFromWord(uint32_t word) {
    RDP::Color color;
    color.v[0] = float((word >> 24) & 0xFF) / 255.0f;
    color.v[1] = float((word >> 16) & 0xFF) / 255.0f;
    color.v[2] = float((word >> 8) & 0xFF) / 255.0f;
    color.v[3] = float(word & 0xFF) / 255.0f;
    return color;
}

// Works in 64 bits, so a caller can pass a sum that would overflow int32 and still get a result
// inside [minimum, maximum].
int32_t clampTo(int64_t value, int32_t minimum, int32_t maximum) {
    value = std::max<int64_t>(value, minimum);
    value = std::min<int64_t>(value, maximum);
    return int32_t(value);
}

} // namespace

RDP::RDP(State *state) : state(state) {
    std::memset(tmem, 0, sizeof(tmem));
    std::memset(tileReplacementHashes, 0, sizeof(tileReplacementHashes));
    // Every scissor stack slot starts out empty, not only the bottom slot that reset() fills.
    for (Scissor &entry : scissor.entries) {
        entry.rect.setEmpty();
    }
    // Raw lengths in 64-bit words: texture rectangles 2, triangles 4 plus 8 with shade, 8 with
    // texture and 2 with depth, everything else 1.
    for (uint32_t slot = 0; slot < 64; slot++) {
        // Triangle slots 0x08 to 0x0F use bit 2 for the shade block, bit 1 for texture and bit 0
        // for depth, so 0x0E gives 4 + 8 + 8 = 20 and 0x0F gives 22. Slots 0x24 and 0x25 are 0xE4
        // and 0xE5 minus 0xC0, where RDPCommands::setup puts the raw texture rectangles.
        uint32_t length = 1;
        if (slot >= 0x08 && slot <= 0x0F) {
            length = 4 + 8 * ((slot >> 2) & 1) + 8 * ((slot >> 1) & 1) + 2 * (slot & 1);
        } else if (slot == 0x24 || slot == 0x25) {
            length = 2;
        }
        commandLengths[slot] = uint8_t(length);
    }
}

void RDP::reset() {
    // Each stack's index goes back to 1 and its entry 0 gets the default value, so any pushed
    // levels are discarded.
    combine.index = envColor.index = primColor.index = primLOD.index = primDepth.index = 1;
    blendColor.index = fogColor.index = fillColor.index = scissor.index = 1;
    otherModeL = otherModeH = 0;
    combine.entries[0] = 0;
    envColor.entries[0] = primColor.entries[0] = primLOD.entries[0] = Color();
    primDepth.entries[0] = blendColor.entries[0] = fogColor.entries[0] = Color();
    fillColor.entries[0] = 0;
    std::memset(convertK, 0, sizeof(convertK));
    std::memset(keyCenter, 0, sizeof(keyCenter));
    std::memset(keyScale, 0, sizeof(keyScale));
    scissor.entries[0].rect = FixedRect(0, 0, 8192, 8192);
    scissor.entries[0].mode = 0;
    partialCommand.bytesHeld = 0;
    partialCommand.bytesMissing = 0;
    // Also clears the scissor origins, the alignment records and the extended flags.
    resetBounds();
}

// Resets the bottom scissor entry's origins to NoOrigin and forgets the alignment records and
// flags, but leaves the rectangle itself untouched.
void RDP::resetBounds() {
    scissor.entries[0].originLeft = NoOrigin;
    scissor.entries[0].originRight = NoOrigin;
    extendedFlags = 0;
    rectAlign = Alignment();
    scissorAlign = Alignment();
    rectFlag = 0;
}

// With extended addressing on and bit 31 set, 31 bits are kept; otherwise only 24 are. Example:
// 0x81234567 becomes 0x01234567 in the first case and 0x00234567 in the second.
uint32_t RDP::maskAddress(uint32_t address) const {
    const bool extended = state->extendedAddressing && (address & 0x80000000u) != 0;
    return address & (extended ? 0x7FFFFFFFu : 0x00FFFFFFu);
}

// origin is a fraction of the color image width in 1/256 steps, so origin 128 with width 320 adds
// 160. NoOrigin, or any larger value, leaves x unchanged.
uint32_t RDP::applyOrigin(uint32_t x, uint16_t origin) const {
    if (origin >= NoOrigin) {
        return x;
    }
    return x + ((uint32_t(origin) * colorImage.width) >> 8);
}

void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    const Image image{fmt, siz, width, maskAddress(address)};
    // An unchanged image returns here, so colorImageChanged is raised only by a real change;
    // checkFramebufferPair later consumes the flag.
    if (std::memcmp(&image, &colorImage, sizeof(Image)) == 0) {
        return;
    }
    colorImage = image;
    colorImageChanged = 1;
}

void RDP::setDepthImage(uint32_t address) {
    const uint32_t masked = maskAddress(address);
    if (masked == depthAddress) {
        return;
    }
    depthAddress = masked;
    depthImageChanged = 1;
}

void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    // Unlike the color and depth setters, this one has no early return, so every call marks the
    // texture as changed.
    textureImage = Image{fmt, siz, width, maskAddress(address)};
    state->markChanged(ChangeTexture);
}

void RDP::checkFramebufferPair() {
    Workload &workload = state->workload();
    // Geometry before any image still needs a pair to land in.
    if (!colorImageChanged && !depthImageChanged && workload.pairCount > 0) {
        return;
    }
    // Queued work is flushed first so that it lands in the pair that was current when it was
    // queued.
    state->flush();
    if (workload.pairCount > 0) {
        // The previous pair is submitted only if one exists: with 3 when the color image changed
        // and with 4 when only the depth image did.
        state->submitFramebufferPair(colorImageChanged ? 3 : 4);
    }
    // The new pair takes both the current color image and the current depth address, even when
    // only one of them changed.
    workload.addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width, depthAddress);
    colorImageChanged = 0;
    depthImageChanged = 0;
    state->markChanged(ChangeFramebufferPair);
}

void RDP::setCombine(uint64_t value) {
    // An equal value returns without marking, so a redundant combine command causes no state
    // refresh; setOtherMode does the same.
    if (combine.top() == value) {
        return;
    }
    combine.top() = value;
    state->markChanged(ChangeCombine);
}

void RDP::setOtherMode(uint32_t high, uint32_t low) {
    if (high == otherModeH && low == otherModeL) {
        return;
    }
    otherModeH = high;
    otherModeL = low;
    state->markChanged(ChangeOtherMode);
}

void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t address, uint8_t palette,
                  uint8_t cmt, uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts) {
    // tile & 7 keeps the index inside the eight descriptors, so tile 9 writes descriptor 1.
    TileDescriptor &t = tiles[tile & 7];
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.address = address;
    t.palette = palette;
    t.cmt = cmt;
    t.cms = cms;
    t.maskt = maskt;
    t.masks = masks;
    t.shiftt = shiftt;
    t.shifts = shifts;
    state->markChanged(ChangeTexture);
}

void RDP::setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor &t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    state->markChanged(ChangeTexture);
}

void RDP::setTileReplacement(uint8_t tile, uint64_t hash) {
    tileReplacementHashes[tile & 7] = hash;
    state->markChanged(ChangeTexture);
}

namespace {

// The RDRAM bytes a background of tile coordinates (uls, ult)-(lrs, lrt) reads.
struct BackgroundSpan {
    uint64_t start;
    int64_t length;
};

BackgroundSpan backgroundSpan(const RDP::Image &image, uint8_t tileSiz, uint16_t uls, uint16_t ult, uint16_t lrs,
                              uint16_t lrt) {
    // Bytes per row from a texel width: siz 0, 1, 2 and 3 give width/2, width, 2×width and
    // 4×width, so width 320 with siz 2 gives 640.
    const uint32_t rowBytes = (uint32_t(image.width) << image.siz) >> 1;
    // Coordinates are 10.2 fixed point, so >> 2 gives whole texels. ult picks the first row and
    // uls the byte offset within that row.
    const uint64_t start =
        uint64_t(image.address) + (((uls >> 2) << image.siz) >> 1) + uint64_t(rowBytes) * (ult >> 2);
    const int64_t rows = int64_t(lrt >> 2) - int64_t(ult >> 2);
    // The full rows from ult to lrt, plus the last row's span in 8-byte words sized by the tile's
    // siz, plus one more word. Example: uls 0, lrs 252, ult == lrt and tileSiz 2 give 0 + (63 >>
    // 2) × 8 + 8 = 128 bytes, which is 64 16-bit texels. When lrt lies above ult, the length can
    // be zero or negative.
    const int64_t length = rows * rowBytes + ((((lrs >> 2) - (uls >> 2)) >> (4 - tileSiz)) * 8) + 8;
    return {start, length};
}

} // namespace

bool RDP::hashBackground(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t siz,
                         uint8_t fmt, uint16_t imageLoad, uint16_t palette, uint64_t &hash) const {
    // A reversed horizontal range returns without writing hash.
    if (lrs < uls) {
        return false;
    }
    const BackgroundSpan span = backgroundSpan(textureImage, tiles[tile & 7].siz, uls, ult, lrs, lrt);
    XXH3_state_t *stream = XXH3_createState();
    XXH3_64bits_reset(stream);
    // Only the bytes inside RDRAM take part.
    if (span.length > 0 && span.start < state->rdramSize) {
        // The span is clipped at the end of RDRAM. A span that starts past the end adds no bytes,
        // and the hash then depends only on the tail.
        const uint64_t available = std::min<uint64_t>(uint64_t(span.length), state->rdramSize - span.start);
        XXH3_64bits_update(stream, state->rdram + span.start, size_t(available));
    }
    // siz, fmt, imageLoad and palette are mixed in as little-endian bytes, so the same RDRAM bytes
    // read with another format or palette give a different hash.
    const uint8_t tail[6] = {siz, fmt, uint8_t(imageLoad), uint8_t(imageLoad >> 8), uint8_t(palette),
                             uint8_t(palette >> 8)};
    XXH3_64bits_update(stream, tail, sizeof(tail));
    hash = XXH3_64bits_digest(stream);
    XXH3_freeState(stream);
    // The texture cache answers whether a pack replaces it; until packs load, none does.
    return false;
}

bool RDP::checkBackgroundTileCopy(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    // Nothing is checked when the GPU copy option is off or the horizontal range is reversed.
    if (lrs < uls || !state->options.copyWithGpu) {
        return false;
    }
    const TileDescriptor &t = tiles[tile & 7];
    const BackgroundSpan span = backgroundSpan(textureImage, t.siz, uls, ult, lrs, lrt);
    // The 64-bit span is narrowed to 32-bit addresses: a start above UINT32_MAX is pinned there,
    // and a negative end becomes 0.
    const uint32_t start = uint32_t(std::min<uint64_t>(span.start, UINT32_MAX));
    const uint32_t end = uint32_t(std::clamp<int64_t>(int64_t(span.start) + span.length, 0, UINT32_MAX));
    // Runs before the framebuffer lookup, so the overlap check happens even when no framebuffer is
    // found.
    checkLoadOverlap(start, end);
    FramebufferManager &manager = state->framebufferManager;
    const Framebuffer *fb = manager.findNewestInRange(start, end);
    if (fb == nullptr) {
        return false;
    }
    const uint32_t lineTexels = uint32_t(t.line) << ((t.isRgba32() ? 5 : 4) - (t.siz & 3));
    // Rows are counted inclusively and never go negative: ult 0 with lrt 236 gives 59 + 1 = 60
    // rows.
    const uint32_t rows = uint32_t(std::max(0, (lrt >> 2) - (ult >> 2) + 1));
    TileCopyRegion region;
    return manager.tileCopyRegion(*fb, start, end, lineTexels, rows, region);
}

void RDP::setEnvColor(uint32_t color) {
    envColor.top() = colorFromWord(color);
    state->markChanged(ChangeEnvColor);
}

void RDP::setPrimColor(uint8_t lodFraction, uint8_t minLevel, uint32_t color) {
    primColor.top() = colorFromWord(color);
    // primLOD holds the LOD fraction in 1/256 units and the minimum level in 1/32 units, so 128
    // and 16 both give 0.5.
    primLOD.top().v[0] = float(lodFraction) / 256.0f;
    primLOD.top().v[1] = float(minLevel) / 32.0f;
    state->markChanged(ChangePrimColor);
}

void RDP::setBlendColor(uint32_t color) {
    blendColor.top() = colorFromWord(color);
    state->markChanged(ChangeBlendColor);
}

void RDP::setFogColor(uint32_t color) {
    fogColor.top() = colorFromWord(color);
    state->markChanged(ChangeFogColor);
}

void RDP::setFillColor(uint32_t color) {
    fillColor.top() = color;
    state->markChanged(ChangeFillColor);
}

void RDP::setPrimDepth(uint16_t z, uint16_t dz) {
    // Only the low 15 bits of z count, scaled into 0 to 1, while dz uses all 16 bits.
    primDepth.top().v[0] = float(z & 0x7FFF) * (1.0f / 32767.0f);
    primDepth.top().v[1] = float(dz) * (1.0f / 65535.0f);
    state->markChanged(ChangePrimDepth);
}

void RDP::setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5) {
    convertK[0] = k0;
    convertK[1] = k1;
    convertK[2] = k2;
    convertK[3] = k3;
    convertK[4] = k4;
    convertK[5] = k5;
    state->markChanged(ChangeConvert);
}

void RDP::setKeyR(uint32_t center, uint32_t scale, uint32_t) {
    keyCenter[0] = float(center) / 255.0f;
    keyScale[0] = float(scale) / 255.0f;
    state->markChanged(ChangeKey);
}

void RDP::setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t, uint32_t centerB, uint32_t scaleB, uint32_t) {
    keyCenter[1] = float(centerG) / 255.0f;
    keyScale[1] = float(scaleG) / 255.0f;
    keyCenter[2] = float(centerB) / 255.0f;
    keyScale[2] = float(scaleB) / 255.0f;
    state->markChanged(ChangeKey);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    setScissorWithAlign(mode, ulx, uly, lrx, lry, scissorAlign);
}

void RDP::setScissorWithAlign(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                              const Alignment &record) {
    Scissor &entry = scissor.top();
    // For each edge, the alignment offset is added first, the x edges are then moved by their
    // origin, and the result is clamped to the record's bounds. Example: ulx 40 with leftOffset
    // -8, no origin and minX 0 gives 32.
    entry.rect.ulx = clampTo(int32_t(applyOrigin(uint32_t(ulx + record.leftOffset), record.leftOrigin)), record.minX,
                             record.maxX);
    entry.rect.uly = clampTo(int64_t(uly) + record.topOffset, record.minY, record.maxY);
    entry.rect.lrx = clampTo(int32_t(applyOrigin(uint32_t(lrx + record.rightOffset), record.rightOrigin)),
                             record.minX, record.maxX);
    entry.rect.lry = clampTo(int64_t(lry) + record.bottomOffset, record.minY, record.maxY);
    entry.mode = mode;
    // The origins used are stored with the entry, next to the rectangle they produced.
    entry.originLeft = record.leftOrigin;
    entry.originRight = record.rightOrigin;
    state->markChanged(ChangeScissor);
}

void RDP::setExtendedFlag0(uint32_t value) {
    // extendedFlags bit 0. setExtendedFlags12 writes bits 1 and 2 (value 3 gives 6) and
    // setExtendedFlag3 writes bit 3, each leaving the other bits untouched.
    extendedFlags = (extendedFlags & ~1u) | (value & 1);
    state->markChanged(ChangeExtendedFlags);
}

void RDP::setExtendedFlags12(uint32_t value) {
    extendedFlags = (extendedFlags & ~6u) | ((value & 3) << 1);
    state->markChanged(ChangeExtendedFlags);
}

void RDP::setExtendedFlag3(uint32_t value) {
    extendedFlags = (extendedFlags & ~8u) | ((value & 1) << 3);
    state->markChanged(ChangeExtendedFlags);
}

void RDP::popCombine() {
    // A change is marked only when pop returns true; the other pop functions follow the same rule.
    if (combine.pop()) {
        state->markChanged(ChangeCombine);
    }
}

void RDP::popEnvColor() {
    if (envColor.pop()) {
        state->markChanged(ChangeEnvColor);
    }
}

void RDP::pushPrimColor() {
    // primLOD is pushed and popped together with primColor, so the LOD values that setPrimColor
    // writes stay paired with their color.
    primColor.push();
    primLOD.push();
}

void RDP::popPrimColor() {
    // primLOD pops unconditionally; only primColor's result decides whether a change is marked.
    primLOD.pop();
    if (primColor.pop()) {
        state->markChanged(ChangePrimColor);
    }
}

void RDP::popBlendColor() {
    if (blendColor.pop()) {
        state->markChanged(ChangeBlendColor);
    }
}

void RDP::popFogColor() {
    if (fogColor.pop()) {
        state->markChanged(ChangeFogColor);
    }
}

void RDP::popFillColor() {
    if (fillColor.pop()) {
        state->markChanged(ChangeFillColor);
    }
}

void RDP::popScissor() {
    if (scissor.pop()) {
        state->markChanged(ChangeScissor);
    }
}

} // namespace Prism
