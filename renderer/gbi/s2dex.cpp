// The S2DEX and S2DEX2 tables: object texture loads, the object render mode, filtered move-word
// and texture-rectangle commands, and backgrounds cut into strips that fit in TMEM.
#include <algorithm>
#include <cstring>

#include "prism/gbi.h"
#include "prism/gbi_families.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace Prism {

namespace {

// Fields of records held in host-order 32-bit words, at console byte offsets.
uint32_t word(const uint8_t *record, uint32_t offset) {
    // A whole word needs no swizzle because each is stored in host order. Halfwords and bytes use
    // the offset XOR 2 and XOR 3 to reach console order within a word.
    uint32_t value;
    std::memcpy(&value, record + offset, 4);
    return value;
}
uint16_t half(const uint8_t *record, uint32_t offset) {
    uint16_t value;
    std::memcpy(&value, record + (offset ^ 2), 2);
    return value;
}
uint8_t byte(const uint8_t *record, uint32_t offset) { return record[offset ^ 3]; }

// Nine 32-bit words; the last field is read at offset 32.
constexpr uint32_t BackgroundSize = 36;

struct Background {
    uint16_t imageX, imageWidth;
    int16_t frameX;
    uint16_t frameWidth, imageY, imageHeight;
    int16_t frameY;
    uint16_t frameHeight;
    uint32_t imageAddress;
    uint16_t imageLoad;
    uint8_t format, size;
    uint16_t palette, flip, scaleX, scaleY;
    uint32_t yOrigin;
};

// The format and pixel size keep the widths of the RDP's own fields.
bool readBackground(State *state, uint32_t address, Background &bg) {
    const uint8_t *r = state->rdramRange(state->rsp->fromSegmentedMasked(address), BackgroundSize);
    if (r == nullptr) {
        return false;
    }
    bg = {half(r, 0),  half(r, 2),  int16_t(half(r, 4)), half(r, 6),  half(r, 8),  half(r, 10),
          int16_t(half(r, 12)), half(r, 14), word(r, 16), half(r, 20), uint8_t(byte(r, 22) & 7),
          uint8_t(byte(r, 23) & 3),
          half(r, 24), half(r, 26), half(r, 28), half(r, 30), word(r, 32)};
    return true;
}

// Copies the object record at w1, aligned down to eight bytes, into objectStatus and loads its
// texture. The length is the low byte of w0 plus one, wrapped to eight bits: 0x17 gives 24 bytes,
// while 0xFF gives 0, which copies nothing and loads from the record already held.
void loadObject(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    RSP &rsp = *state->rsp;
    const uint32_t length = (command.w0Bits(0, 8) + 1) & 0xFF;
    const uint8_t *record = state->rdramRange(rsp.fromSegmentedMasked(command.w1) & ~7u, length);
    if (record == nullptr) {
        return;
    }
    std::memcpy(rsp.objectStatus, record, length);
    S2DEX::loadObjectTexture(state, rsp.objectStatus);
}

} // namespace

namespace S2DEX {

// Fills the S2DEX table with constants for the matrix flags and geometry bits, then with handlers
// by command id.
void setup(GBI *gbi) {
    gbi->taskReset = &reset;
    gbi->setConstants({{MtxModelView, 0},
                       {MtxProjection, 0x1},
                       {MtxMultiply, 0},
                       {MtxLoad, 0x2},
                       {MtxNoPush, 0},
                       {MtxPush, 0x4},
                       {GeometryTextureEnable, 0x2},
                       {GeometryShadingSmooth, 0x200},
                       {GeometryCullFront, 0x1000},
                       {GeometryCullBack, 0x2000},
                       {GeometryCullBoth, 0x3000}});
    GBIFunction *h = gbi->handlers;
    h[0x00] = &F3D::spNoop;
    h[0x01] = &bg1Cyc;
    h[0x02] = &bgCopy;
    h[0x06] = &F3D::displayList;
    h[0xAF] = &F3DEX::loadUcode;
    h[0xB1] = &objRenderMode;
    h[0xB3] = &F3D::rdpHalf2;
    h[0xB4] = &F3D::rdpHalf1;
    h[0xB8] = &F3D::endDisplayList;
    h[0xB9] = &F3D::setOtherModeL;
    h[0xBA] = &F3D::setOtherModeH;
    h[0xBC] = &moveWord;
    h[0xC1] = h[0xC2] = h[0xC3] = h[0xC4] = &loadObject;
    h[0xE4] = &texRect;
    h[0xFD] = &F3D::setTextureImage;
    h[0xFE] = &F3D::setDepthImage;
    h[0xFF] = &F3D::setColorImage;
}

// Only the render mode is cleared here; S2DEX2's reset also clears the object status.
void reset(State *state) { state->rsp->objRenderMode = 0; }

void objRenderMode(State *state, DisplayList **cursor) { state->rsp->setObjectRenderMode((*cursor)->w1); }

// A move-word whose index byte (the low byte of w0) is 8 is dropped; all others go to the F3D
// handler.
void moveWord(State *state, DisplayList **cursor) {
    if ((*cursor)->w0Bits(0, 8) != 8) {
        F3D::moveWord(state, cursor);
    }
}

// Draws only when a following command exists and its top byte is 0xB4, which this table routes to
// rdpHalf1; otherwise the rectangle is dropped.
void texRect(State *state, DisplayList **cursor) {
    if (state->commandsFollow(*cursor, 1) && ((*cursor)[1].w0 >> 24) == 0xB4) {
        RDPCommands::texRect(state, cursor);
    }
}

void loadObjectTexture(State *state, const uint8_t *record) {
    RSP &rsp = *state->rsp;
    RDP &rdp = *state->rdp;
    const uint32_t type = word(record, 0);
    const uint16_t size = half(record, 10);
    const uint16_t line = half(record, 12);
    const uint32_t s = half(record, 14) >> 2;
    const uint32_t flag = word(record, 16), mask = word(record, 20);
    // Four status words: ids above 12 name none.
    if (s > 3 || (rsp.objectStatusWords[s] & mask) == flag) {
        return;
    }
    // Merges flag into the status word where mask is set, so a repeat of the same record skips its
    // load. Status 0x0F, mask 0x03 and flag 0x01 give 0x01 | 0x0C = 0x0D.
    rsp.objectStatusWords[s] = (flag & mask) | (rsp.objectStatusWords[s] & ~mask);
    rsp.objectMarker = 0x81;
    rdp.setTextureImage(0, 2, uint16_t(size + 1), rsp.fromSegmentedMasked(word(record, 4)));
    const int32_t typeByte = int8_t(uint8_t(type >> 16));
    // e packs the fields the next call reads back: format in bits 21-23, size in 19-20, line in
    // 9-17 and TMEM address in 0-8. They come from the tile halfword, type bits 8-15 moved to bits
    // 16-23, and size + 1 masked by the sign-extended type byte.
    const uint32_t e = half(record, 8) | ((type << 8) & 0xFF0000) | ((uint32_t(int32_t(size + 1) & typeByte)) << 7);
    rdp.setTile(7, uint8_t((e >> 21) & 7), uint8_t((e >> 19) & 3), uint16_t((e >> 9) & 0x1FF), uint16_t(e & 0x1FF), 0,
                0, 0, 0, 0, 0, 0);
    const uint32_t m = ((uint32_t(size) << 14) & 0xFFC000) | line;
    const uint16_t lrs = uint16_t((m >> 12) & 0xFFF), low = uint16_t(m & 0xFFF);
    switch (type & 0x3F) {
    case 0x30:
        rdp.loadTLUT(7, 0, 0, lrs, 0);
        break;
    case 0x33:
        rdp.loadBlock(7, 0, 0, lrs, low);
        break;
    case 0x34:
        rdp.loadTile(7, 0, 0, lrs, low);
        break;
    default:
        break;
    }
}

// Copies a background unscaled, loading through tile 7 and drawing through tile 0, both with the
// same line. Coordinates are in quarter units: imageWidth - 4 is the last texel and frameX +
// frameWidth - 4 the last pixel. The fast path draws the whole image with one load and one
// rectangle; otherwise the image is drawn in bands.
void bgCopy(State *state, DisplayList **cursor) {
    Background bg;
    if (!readBackground(state, (*cursor)->w1, bg)) {
        return;
    }
    RSP &rsp = *state->rsp;
    RDP &rdp = *state->rdp;
    const uint32_t base = rsp.fromSegmentedMasked(bg.imageAddress);
    rsp.setTextureImage(bg.format, bg.size, uint16_t(bg.imageWidth >> 2), base);
    // The tile line is the words per row the load writes (32-bit texels split across TMEM's
    // halves, so half as many).
    const uint16_t line = bg.size == 3 ? uint16_t(bg.imageWidth >> 4) : uint16_t(((bg.imageWidth >> 2) << bg.size) >> 4);
    const uint8_t palette = uint8_t(bg.palette);
    rdp.setTile(7, bg.format, bg.size, line, 0, palette, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, bg.format, bg.size, line, 0, palette, 0, 0, 0, 0, 0, 0);
    const uint16_t lrs = uint16_t(bg.imageWidth - 4);
    const int32_t x0 = bg.frameX, x1 = bg.frameX + bg.frameWidth - 4;
    if (state->options.framebufferFastPath) {
        const uint16_t lrt = uint16_t(bg.imageHeight - 4);
        uint64_t hash = 0;
        const bool replaced = rdp.hashBackground(7, 0, 0, lrs, lrt, bg.size, bg.format, bg.imageLoad, bg.palette, hash);
        // The object group is keyed by the image hash, and the fast path ends it before returning.
        state->beginObjectGroup(reinterpret_cast<const void *>(uintptr_t(hash)));
        if (replaced || rdp.checkBackgroundTileCopy(7, 0, 0, lrs, lrt)) {
            rdp.setTileReplacement(0, hash);
            rdp.setTileSize(0, 0, 0, lrs, lrt);
            rdp.loadTile(7, 0, 0, lrs, lrt);
            rdp.texRect(x0, bg.frameY, x1, bg.frameY + bg.frameHeight - 4, 0, 0, 0, 4096, 1024, false);
            rdp.clearTileReplacement(0);
            state->endObjectGroup();
            return;
        }
    }
    // Bands as tall as TMEM holds; the rows below the last whole band are not drawn.
    const uint32_t h = bg.format == 2 ? bg.scaleY >> 1 : bg.scaleY;
    if (h != 0) {
        rdp.setTileSize(0, 0, 0, lrs, uint16_t(h - 4));
        for (uint32_t i = 0; i < bg.imageHeight / h; i++) {
            const uint32_t r = h * i;
            rdp.loadTile(7, 0, uint16_t(r), lrs, uint16_t(h + r - 4));
            rdp.texRect(x0, int32_t(bg.frameY + r), x1, int32_t(bg.frameY + r + h - 4), 0, 0, 0, 4096, 1024, false);
        }
    }
    state->endObjectGroup();
}

namespace {

// Division that rounds toward negative infinity: -7 / 2 gives -4 where plain division gives -3. b
// must be nonzero, which bg1Cyc ensures by forcing a zero scale to 1.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Loads rows of a scaled background into TMEM through tile 7, as the microcode does per strip.
struct StripLoader {
    State *state;
    uint32_t base;
    uint32_t lineBytes;
    uint32_t xBytes;
    int32_t imageRows;
    uint32_t words; // J: TMEM words per line
    uint8_t loadSize;

    void setTile7(uint32_t tmemWord) const {
        state->rdp->setTile(7, 0, loadSize, uint16_t(words), uint16_t(tmemWord), 0, 0, 0, 0, 0, 0, 0);
    }
    void loadRows(uint32_t address, int32_t rows, uint32_t rowWords) const {
        RDP &rdp = *state->rdp;
        rdp.setTextureImage(0, loadSize, uint16_t(lineBytes / 2), address);
        // lrt is the row count in quarter units, minus one: 6 rows give 23. 32-bit loads pass 0.
        const uint16_t lrt = loadSize == 3 ? 0 : uint16_t(rows * 4 - 1);
        rdp.loadTile(7, 0, 0, uint16_t(rowWords * 16 - 16), lrt);
    }
    void loadRowsAt(uint32_t tmemWord, uint32_t address, int32_t rows, uint32_t rowWords) const {
        setTile7(tmemWord);
        loadRows(address, rows, rowWords);
    }
    // The address one line above, within the same RDRAM bank.
    uint32_t lineAbove(uint32_t address) const { return ((address - lineBytes) & 0xFFFFFF) | (base & 0xFF000000); }

    // Loads the next strip: lines rows plus bilerp more, while advancing rowAddress and rowsLeft
    // by lines only, so a bilerp row is loaded again at the start of the next strip. With enough
    // rows left before the bottom (one fewer when rows cross the right edge) this is a single
    // load. Otherwise the rows are assembled in TMEM from the bottom of the image, its top and,
    // when crossing, both pieces of the wrapping row.
    void load(uint32_t &rowAddress, int32_t &rowsLeft, int32_t lines, int32_t bilerp, bool crosses) const {
        const int32_t n = lines + bilerp;
        const int32_t d = rowsLeft - int32_t(crosses);
        if (d >= n) {
            loadRows(rowAddress, n, words);
            rowAddress += uint32_t(lines) * lineBytes;
            rowsLeft -= lines;
            return;
        }
        // Rows past the image's bottom come from its top.
        const int32_t e = n - rowsLeft;
        const uint32_t top = base + xBytes;
        const uint32_t u = (rowsLeft & 1) ? lineAbove(top) : top;
        if (e > 0) {
            loadRowsAt(words * uint32_t(rowsLeft - (rowsLeft & 1)), u, e + (rowsLeft & 1), words);
        }
        if (crosses) {
            // The row wraps at the image's right edge: its end comes from the row's start.
            const int32_t w = d & 1;
            // a is the number of words from the first column to the row's end. The texels up to
            // the row's end fill the first a words of the line, and the texels from the row's
            // start follow them.
            const uint32_t a = (lineBytes - xBytes) >> 3;
            const uint32_t p = words * uint32_t(d - w);
            loadRowsAt(a + p, w ? lineAbove(base) : base, w + 1, words - a);
            loadRowsAt(p, rowAddress + lineBytes * uint32_t(d) - (w ? lineBytes : 0), w + 1, a);
        }
        // Both branches leave tile 7 at TMEM word 0. The single-load case above relies on this,
        // since loadRows does not set the tile.
        if (d <= 0) {
            setTile7(0);
        } else {
            loadRowsAt(0, rowAddress, d, words);
        }
        const int32_t old = rowsLeft;
        rowsLeft -= lines;
        if (rowsLeft <= 0) {
            rowsLeft = imageRows + old - lines;
            rowAddress = top + lineBytes * uint32_t(lines - old);
        } else {
            rowAddress += uint32_t(lines) * lineBytes;
        }
    }
};

} // namespace

// Draws a scaled, wrapping background. It cuts the frame to the scaled image and the scissor,
// finds the first texel, sizes strips to fit TMEM, and draws one rectangle per strip after
// StripLoader loads its rows. A scale of 1024 means one texel per pixel, and x and y are in 1/32
// texel.
void bg1Cyc(State *state, DisplayList **cursor) {
    Background bg;
    if (!readBackground(state, (*cursor)->w1, bg)) {
        return;
    }
    // An image without width or height has no texel to draw.
    if (bg.imageWidth < 4 || bg.imageHeight < 4) {
        return;
    }
    RSP &rsp = *state->rsp;
    RDP &rdp = *state->rdp;
    // A zero scale counts as 1, which keeps the divisions by sW and sH below defined.
    const int32_t sW = bg.scaleX != 0 ? bg.scaleX : 1;
    const int32_t sH = bg.scaleY != 0 ? bg.scaleY : 1;
    const bool flip = bg.flip & 1;
    const int32_t imageWidth = bg.imageWidth, imageHeight = bg.imageHeight;
    const int32_t frameWidth = bg.frameWidth, frameHeight = bg.frameHeight;

    // Geometry: the part of the frame the scaled image covers, cut by the scissor.
    const int32_t scaledWidth = int16_t((((imageWidth << 10) / sW) - 1) & ~3);
    const int32_t scaledHeight = int16_t((((imageHeight << 10) / sH) - 1) & ~3);
    // Frame space beyond the scaled image is not drawn; with flip set, that cut comes off the
    // left.
    const int32_t excessX = std::max(frameWidth - scaledWidth, 0);
    const int32_t excessY = std::max(frameHeight - scaledHeight, 0);
    const int32_t frameX = bg.frameX + (flip ? excessX : 0);
    const int32_t frameY = bg.frameY;
    const int32_t width = frameWidth - excessX, height = frameHeight - excessY;
    const FixedRect &scissor = rdp.scissor.top().rect;
    // How far the frame extends past the scissor on each side, in quarter pixels and never
    // negative.
    const int32_t left = std::max(scissor.ulx - frameX, 0);
    const int32_t top = std::max(scissor.uly - frameY, 0);
    const int32_t right = std::max(frameX + width - scissor.lrx, 0);
    const int32_t bottom = std::max(frameY + height - scissor.lry, 0);
    const int32_t drawWidth = width - left - right, drawHeight = height - top - bottom;
    if (drawWidth <= 0 || drawHeight <= 0) {
        return;
    }
    int32_t bilerp = 0;
    if (rsp.objRenderMode & 8) {
        // bilerp adds one row to each load and 32 (one texel) to the horizontal span.
        bilerp = ((rdp.otherModeH >> 12) & 3) == 2 ? 1 : (state->options.fixBilerpMismatch ? 0 : 1);
    }

    // The first texel, wrapped into the image.
    int64_t x = int64_t(bg.imageX) + ((int64_t(sW) * (flip ? right : left)) >> 7);
    int64_t y = int64_t(bg.imageY) + ((int64_t(sH) * top) >> 7);
    int64_t origin = bg.yOrigin;
    // Each full width past the right edge moves on to the next row, which is 32 in y.
    while (x >= imageWidth * 8) {
        x -= imageWidth * 8;
        y += 32;
        origin += 32;
    }
    // A y past the bottom wraps to the top, and origin moves with it so that y - origin stays
    // unchanged.
    while (y >= imageHeight * 8) {
        y -= imageHeight * 8;
        origin -= imageHeight * 8;
    }
    const int32_t drawX = frameX + left, drawY = frameY + top, drawRight = drawX + drawWidth;
    // The texels the drawn width covers: drawWidth 1280 at scale 1024 gives 1024 * 1280 >> 7 =
    // 10240, which is 320 texels.
    const int64_t span = (int64_t(uint32_t(sW * drawWidth) << 9)) >> 16;
    const bool crosses = x + span + 32 * bilerp >= int64_t(imageWidth) * 8;

    // How many lines of the image fit in TMEM at once.
    const int32_t a = 512 >> bg.size;
    int32_t budget, tmemWords;
    if (bg.size == 3) {
        budget = 10240;
        tmemWords = 480;
    } else {
        budget = std::min(((frameWidth * sW) >> 7) + 32 * bilerp, imageWidth * 8);
        tmemWords = bg.format == 2 ? 256 : 512;
    }
    const int32_t words = (budget + a - 1) / a + 1;
    const int32_t lines = tmemWords / words - bilerp;
    if (lines <= 0) {
        return;
    }

    // Vertical stepping in 10.10 fixed point.
    const int64_t k = (int64_t(lines) << 20) / sH;
    if (k == 0) {
        return;
    }
    // l is y - origin in screen rows with ten fraction bits, m the number of whole strips before
    // it, and lPrime what remains. q is that remainder back in image units. firstRow adds m strips
    // of lines and q's whole rows to origin's row, and tFraction keeps q's sub-row part for the
    // first rectangle's t start.
    const int64_t l = floorDiv((y - origin) * 32, sH) * 1024;
    const int64_t m = floorDiv(l, k);
    const int64_t lPrime = l - ((m * k) & ~int64_t(0x3FF));
    const int64_t q = (lPrime >> 10) * sH;
    const int16_t tFraction = int16_t((q >> 5) & 0x1F);
    int64_t firstRow = (origin >> 5) + m * lines + (q >> 10);
    const int32_t imageRows = imageHeight >> 2;
    // A single correction brings firstRow into the range 0 to imageRows - 1.
    if (firstRow < 0) {
        firstRow += imageRows;
    } else if (firstRow >= imageRows) {
        firstRow -= imageRows;
    }

    const uint32_t base = rsp.fromSegmentedMasked(bg.imageAddress);
    // Eight bytes per word times the words a row needs: 10240 / 128 = 80 words, which is 640
    // bytes.
    const uint32_t lineBytes = uint32_t((imageWidth * 8) / a) << 3;
    const uint32_t xBytes = uint32_t(x / a) << 3;
    uint32_t rowAddress = base + xBytes + uint32_t(firstRow) * lineBytes;
    const int32_t xTexel = int32_t(x & (a - 1));
    // With flip set, s starts span texels before the first texel.
    const int16_t s0 = int16_t(flip ? -xTexel - span : xTexel);
    const uint8_t loadSize = bg.size == 3 ? 3 : 2;
    // Both tiles start at TMEM word 0 with the same line of words; StripLoader returns tile 7 to
    // word 0 after each strip.
    rdp.setTile(7, 0, loadSize, uint16_t(words), 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, bg.format, bg.size, uint16_t(words), 0, uint8_t(bg.palette), 1, 1, 15, 15, 0, 0);

    const int16_t scaleS = int16_t(sW), scaleT = int16_t(sH);
    if (state->options.framebufferFastPath) {
        rdp.setTextureImage(0, loadSize, uint16_t(lineBytes / 2), rowAddress);
        const uint16_t lrs = uint16_t(imageWidth + s0), lrt = uint16_t(imageHeight + tFraction);
        rdp.setTileSize(0, uint16_t(s0), uint16_t(tFraction), lrs, lrt);
        uint64_t hash = 0;
        const bool replaced = rdp.hashBackground(7, uint16_t(s0), uint16_t(tFraction), lrs, lrt, bg.size, bg.format,
                                                 bg.imageLoad, bg.palette, hash);
        state->beginObjectGroup(reinterpret_cast<const void *>(uintptr_t(hash)));
        if (replaced || rdp.checkBackgroundTileCopy(7, uint16_t(s0), uint16_t(tFraction), lrs, lrt)) {
            rdp.setTileReplacement(0, hash);
            rdp.loadTile(7, uint16_t(s0), uint16_t(tFraction), lrs, lrt);
            // Clearing the quarter bits makes the rectangle start on a whole pixel.
            const int32_t rowTop = drawY & 0xFFFC;
            rdp.texRect(drawX, rowTop, drawRight, rowTop + drawHeight, 0, s0, tFraction, scaleS, scaleT, false);
            rdp.clearTileReplacement(0);
            state->endObjectGroup();
            return;
        }
    }

    const StripLoader loader{state, base, lineBytes, xBytes, imageRows, uint32_t(words), loadSize};
    rdp.setTileSize(0, 0, 0, 0, 0);
    int32_t rowsLeft = imageRows - int32_t(firstRow);
    // Less than one whole screen row is left to draw.
    if (drawHeight < 4) {
        state->endObjectGroup();
        return;
    }
    const int32_t rowsToDraw = drawHeight >> 2;
    int32_t screenRow = drawY >> 2;
    // acc holds screen rows with ten fraction bits; each strip draws its whole part and keeps the
    // fraction. The first strip begins lPrime into a strip, so it is shorter and loads lines minus
    // the rows q has already passed.
    int64_t acc = ((m * k) & 0x3FF) + k - lPrime;
    int32_t stripLines = lines - int32_t(q >> 10);
    int32_t strip = int32_t(acc >> 10);
    int32_t b = rowsToDraw;
    bool done = false;
    if (strip > 0) {
        b = rowsToDraw - strip;
        // A strip taller than the rows left is cut down to them, and its loaded lines drop by the
        // overshoot in image rows. b = -2 at scale 1024 gives stripLines - 2 + 1.
        if (b < 0) {
            stripLines = int32_t(std::min<int64_t>(lines, ((int64_t(b) * sH) >> 10) + stripLines + 1));
            strip = rowsToDraw;
        }
        loader.load(rowAddress, rowsLeft, stripLines, bilerp, crosses);
        rdp.texRect(drawX, screenRow * 4, drawRight, (screenRow + strip) * 4, 0, s0, tFraction, scaleS, scaleT, false);
        done = b <= 0;
        screenRow += strip;
        acc = (((m * k) & 0x3FF) + k) & 0x3FF;
    } else {
        rowsLeft -= stripLines;
        if (rowsLeft <= 0) {
            rowAddress = base + xBytes - uint32_t(rowsLeft) * lineBytes;
            rowsLeft += imageRows;
        } else {
            rowAddress += uint32_t(stripLines) * lineBytes;
        }
        done = rowsToDraw == 0;
    }
    // The strips after the first; the screen has at most a few thousand rows to fill.
    for (int guard = 0; !done && guard < 65536; guard++) {
        acc += k;
        strip = int32_t(acc >> 10);
        int32_t c;
        if (strip > 0) {
            c = b - strip;
            int32_t count = lines;
            if (c < 0) {
                count = int32_t(std::min<int64_t>(lines, ((int64_t(c) * sH) >> 10) + lines + 1));
                strip = b;
            }
            loader.load(rowAddress, rowsLeft, count, bilerp, crosses);
            // Later strips start their rectangle at t 0; only the first uses tFraction.
            rdp.texRect(drawX, screenRow * 4, drawRight, (screenRow + strip) * 4, 0, s0, 0, scaleS, scaleT, false);
            screenRow += strip;
            acc &= 0x3FF;
        } else {
            c = b;
            rowsLeft -= lines;
            if (rowsLeft > 0) {
                rowAddress += uint32_t(lines) * lineBytes;
            } else {
                rowAddress = base + xBytes - uint32_t(rowsLeft) * lineBytes;
                rowsLeft += imageRows;
            }
        }
        // b counts the screen rows still to draw, and drawing ends once none are left.
        done = c <= 0;
        b = c;
    }
    state->endObjectGroup();
}

} // namespace S2DEX

namespace S2DEX2 {

// Installs the S2DEX handlers under the S2DEX2 ids and constants, with F3DEX2 handlers for
// other-mode commands. Reset runs on load as well as on task reset.
void setup(GBI *gbi) {
    gbi->taskReset = &reset;
    gbi->loadReset = &reset;
    gbi->setConstants({{MtxModelView, 0},
                       {MtxProjection, 0x4},
                       {MtxMultiply, 0},
                       {MtxLoad, 0x2},
                       {MtxNoPush, 0},
                       {MtxPush, 0x1},
                       {GeometryTextureEnable, 0},
                       {GeometryShadingSmooth, 0x200000},
                       {GeometryCullFront, 0x200},
                       {GeometryCullBack, 0x400},
                       {GeometryCullBoth, 0x600}});
    GBIFunction *h = gbi->handlers;
    h[0xE0] = &F3D::spNoop;
    h[0x09] = &S2DEX::bg1Cyc;
    h[0x0A] = &S2DEX::bgCopy;
    h[0x05] = h[0x06] = h[0x07] = h[0x08] = &loadObject;
    h[0x0B] = &S2DEX::objRenderMode;
    h[0xDE] = &F3D::displayList;
    h[0xDF] = &F3D::endDisplayList;
    h[0xDD] = &F3DEX::loadUcode;
    h[0xE1] = &F3D::rdpHalf1;
    h[0xF1] = &F3D::rdpHalf2;
    h[0xE2] = &F3DEX2::setOtherModeL;
    h[0xE3] = &F3DEX2::setOtherModeH;
    h[0xEF] = &F3DEX2::setOtherMode;
    h[0xFD] = &F3D::setTextureImage;
    h[0xFE] = &F3D::setDepthImage;
    h[0xFF] = &F3D::setColorImage;
    h[0xDB] = &moveWord;
    h[0xE4] = &texRect;
}

// Clears the render mode, the copied object record and the status words, so any load whose flag is
// nonzero under its mask runs again. objectMarker goes back to 0x80; loadObjectTexture sets it to
// 0x81.
void reset(State *state) {
    RSP &rsp = *state->rsp;
    rsp.objRenderMode = 0;
    std::memset(rsp.objectStatus, 0, sizeof(rsp.objectStatus));
    std::memset(rsp.objectStatusWords, 0, sizeof(rsp.objectStatusWords));
    rsp.objectMarker = 0x80;
}

void moveWord(State *state, DisplayList **cursor) {
    // Here the index is in bits 16 to 23 of w0, and index 8 is dropped as in S2DEX.
    if ((*cursor)->w0Bits(16, 8) != 8) {
        F3DEX2::moveWord(state, cursor);
    }
}

void texRect(State *state, DisplayList **cursor) {
    // The following command must have top byte 0xE1, which is this table's rdpHalf1.
    if (state->commandsFollow(*cursor, 1) && ((*cursor)[1].w0 >> 24) == 0xE1) {
        RDPCommands::texRect(state, cursor);
    }
}

} // namespace S2DEX2

} // namespace Prism
