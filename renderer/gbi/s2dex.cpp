// The S2DEX and S2DEX2 tables: object texture loads, the object render mode, filtered move-word
// and texture-rectangle commands, and backgrounds cut into strips that fit in TMEM.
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

bool readBackground(State *state, uint32_t address, Background &bg) {
    const uint8_t *r = state->rdramRange(state->rsp->fromSegmentedMasked(address), BackgroundSize);
    if (r == nullptr) {
        return false;
    }
    bg = {half(r, 0),  half(r, 2),  int16_t(half(r, 4)), half(r, 6),  half(r, 8),  half(r, 10),
          int16_t(half(r, 12)), half(r, 14), word(r, 16), half(r, 20), byte(r, 22), byte(r, 23),
          half(r, 24), half(r, 26), half(r, 28), half(r, 30), word(r, 32)};
    return true;
}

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

void reset(State *state) { state->rsp->objRenderMode = 0; }

void objRenderMode(State *state, DisplayList **cursor) { state->rsp->setObjectRenderMode((*cursor)->w1); }

void moveWord(State *state, DisplayList **cursor) {
    if ((*cursor)->w0Bits(0, 8) != 8) {
        F3D::moveWord(state, cursor);
    }
}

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
    rsp.objectStatusWords[s] = (flag & mask) | (rsp.objectStatusWords[s] & ~mask);
    rsp.objectMarker = 0x81;
    rdp.setTextureImage(0, 2, uint16_t(size + 1), rsp.fromSegmentedMasked(word(record, 4)));
    const int32_t typeByte = int8_t(uint8_t(type >> 16));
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

void bg1Cyc(State *, DisplayList **) {
    // Scaled 1-cycle backgrounds are not drawn yet.
}

} // namespace S2DEX

namespace S2DEX2 {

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

void reset(State *state) {
    RSP &rsp = *state->rsp;
    rsp.objRenderMode = 0;
    std::memset(rsp.objectStatus, 0, sizeof(rsp.objectStatus));
    std::memset(rsp.objectStatusWords, 0, sizeof(rsp.objectStatusWords));
    rsp.objectMarker = 0x80;
}

void moveWord(State *state, DisplayList **cursor) {
    if ((*cursor)->w0Bits(16, 8) != 8) {
        F3DEX2::moveWord(state, cursor);
    }
}

void texRect(State *state, DisplayList **cursor) {
    if (state->commandsFollow(*cursor, 1) && ((*cursor)[1].w0 >> 24) == 0xE1) {
        RDPCommands::texRect(state, cursor);
    }
}

} // namespace S2DEX2

} // namespace Prism
