// The F3DEX2 family's table: F3DEX2 itself, and F3DZEX2 and L3DEX2 which start from it.
#include "prism/display_list_processor.h"
#include "prism/gbi.h"
#include "prism/gbi_families.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace Prism {

namespace F3DEX2 {

// Lays out the F3DEX2 table and makes it reset the same way at a task and at a microcode load.
// Handlers borrowed from F3D and F3DEX read the same fields as they do there, so changing them
// changes this table too.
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
    h[0x01] = &vertex;
    h[0x02] = &F3DEX::modifyVertex;
    h[0x03] = &F3DEX::cullDisplayList;
    h[0x04] = &F3DEX::branchZ;
    h[0x05] = &triangle1;
    h[0x06] = &triangle2;
    h[0x07] = &quad;
    h[0x08] = &line;
    h[0xD5] = &special1;
    h[0xD6] = &dmaIO;
    h[0xDD] = &F3DEX::loadUcode;
    h[0xD7] = &texture;
    h[0xD8] = &popMatrix;
    h[0xD9] = &geometryMode;
    h[0xDA] = &matrix;
    h[0xDB] = &moveWord;
    h[0xDC] = &moveMem;
    h[0xDE] = &F3D::displayList;
    h[0xDF] = &F3D::endDisplayList;
    h[0xE0] = &F3D::spNoop;
    h[0xE1] = &F3D::rdpHalf1;
    h[0xE2] = &setOtherModeL;
    h[0xE3] = &setOtherModeH;
    h[0xEF] = &setOtherMode;
    h[0xF1] = &F3D::rdpHalf2;
    h[0xFD] = &F3D::setTextureImage;
    h[0xFE] = &F3D::setDepthImage;
    h[0xFF] = &F3D::setColorImage;
}

// Both resets set clip ratio 2 and leave look-at and fog untouched, unlike F3D's reset.
void reset(State *state) { state->rsp->setClipRatios(2); }

void vertex(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Bits 12 to 19 give the count and bits 1 to 7 the slot one past the last, so an end of 32
    // with a count of 16 fills slots 16 to 31.
    const uint32_t count = command.w0Bits(12, 8);
    // An end below the count gives a first slot past 255, which the load ignores.
    state->rsp->setVertex(command.w1, count, command.w0Bits(1, 7) - count);
}

void triangle1(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Unlike F3D and F3DEX, the single triangle sits in w0, with F3DEX's doubled 7-bit indices.
    state->rsp->drawTriangle(command.w0Bits(17, 7), command.w0Bits(9, 7), command.w0Bits(1, 7));
}

void triangle2(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->drawTriangle(command.w0Bits(17, 7), command.w0Bits(9, 7), command.w0Bits(1, 7));
    state->rsp->drawTriangle(command.w1Bits(17, 7), command.w1Bits(9, 7), command.w1Bits(1, 7));
}

// A quad is encoded exactly like triangle2's pair of triangles, so it draws those two.
void quad(State *state, DisplayList **cursor) { triangle2(state, cursor); }

void line(State *, DisplayList **) {}

void special1(State *state, DisplayList **cursor) {
    const GBI *gbi = state->context.processor != nullptr ? state->context.processor->activeGBI : nullptr;
    // Only a low byte of 1 acts, and only when a processor with an active GBI exists and that
    // GBI's h flag is set.
    if ((*cursor)->w0Bits(0, 8) == 1 && gbi != nullptr && gbi->flags.h) {
        state->rsp->refreshModelViewProjection();
    }
}

void dmaIO(State *, DisplayList **) {}

void texture(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Same as F3D's texture, except the byte comes from bits 1 to 7.
    state->rsp->setTexture(uint8_t(command.w0Bits(8, 3)), uint8_t(command.w0Bits(11, 3)), uint8_t(command.w0Bits(1, 7)),
                           uint16_t(command.w1Bits(16, 16)), uint16_t(command.w1Bits(0, 16)));
}

// w1 counts bytes at 64 per matrix, so 128 pops two.
void popMatrix(State *state, DisplayList **cursor) { state->rsp->popMatrix((*cursor)->w1 >> 6); }

void geometryMode(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->modifyGeometryMode(command.w0Bits(0, 24), command.w1);
}

void matrix(State *state, DisplayList **cursor) {
    // The push bit arrives inverted.
    const DisplayList &command = **cursor;
    const uint8_t params = uint8_t(command.w0Bits(0, 8) ^ state->rsp->pushMask);
    state->rsp->matrix(command.w1, params);
}

void moveWord(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // The entry index is in bits 16 to 23 and the offset fills the low 16 bits, both placed
    // differently from F3D's moveWord.
    const uint32_t offset = command.w0Bits(0, 16);
    switch (command.w0Bits(16, 8)) {
    case 0:
        state->rsp->insertMatrix(uint16_t(offset), command.w1);
        break;
    case 2:
        // Lights are 24 bytes apart, so a w1 of 48 gives 2 lights.
        state->rsp->setLightCount(command.w1 / 24);
        break;
    case 4:
        state->rsp->setClipRatio(((offset + 0x7FC) >> 3) & 0xFF, int16_t(command.w1 & 0xFFFF));
        break;
    case 6:
        // Bits 2 to 5 are the offset divided by four, so offset 0x18 selects segment 6.
        state->rsp->setSegment(command.w0Bits(2, 4), command.w1);
        break;
    case 8:
        state->rsp->setFog(int16_t(command.w1 >> 16), int16_t(command.w1 & 0xFFFF));
        break;
    case 10:
        // An offset of 0x30 colours light 2.
        state->rsp->setLightColor(uint8_t(offset / 24), command.w1);
        break;
    case 12:
        // A zero w1 sets the changed flag, and any other value clears it.
        state->rsp->setModelViewProjectionChanged(command.w1 == 0);
        break;
    default:
        // Perspective normalisation (14) and other indices change nothing.
        break;
    }
}

void moveMem(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    switch (command.w0Bits(0, 8)) {
    case 8:
        state->rsp->setViewport(command.w1);
        break;
    case 10: {
        // The byte at bit 8 counts 8-byte units, wrapped to one byte. Values of o below 48 select
        // look-at o / 24, and others select light o / 24 - 2. So 3 gives look-at 1, 6 gives light
        // 0, and 32 wraps to look-at 0.
        const uint32_t o = (command.w0Bits(8, 8) * 8) & 0xFF;
        if (o < 48) {
            state->rsp->setLookAt(uint8_t(o / 24), command.w1);
        } else {
            state->rsp->setLight(uint8_t(o / 24 - 2), command.w1);
        }
        break;
    }
    case 14:
        state->rsp->forceMatrix(command.w1);
        break;
    default:
        break;
    }
}

namespace {

// a = w0[0..7], b = w0[8..15]: the field is a + 1 bits long and ends 31 - b bits up.
void otherModeField(const DisplayList &command, uint32_t &length, uint32_t &shift) {
    const int32_t a = int32_t(command.w0Bits(0, 8));
    const int32_t b = int32_t(command.w0Bits(8, 8));
    // A low byte of 1 with 10 at bit 8 gives a 2-bit field at shift 31 - 1 - 10 = 20; if a + b
    // exceeds 31, the shift clamps to 0.
    length = uint32_t(a + 1);
    const int32_t s = 31 - a - b;
    shift = s > 0 ? uint32_t(s) : 0;
}

} // namespace

void setOtherModeL(State *state, DisplayList **cursor) {
    uint32_t length, shift;
    otherModeField(**cursor, length, shift);
    state->rsp->setOtherModeL(length, shift, (*cursor)->w1);
}

void setOtherModeH(State *state, DisplayList **cursor) {
    uint32_t length, shift;
    otherModeField(**cursor, length, shift);
    state->rsp->setOtherModeH(length, shift, (*cursor)->w1);
}

void setOtherMode(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->setOtherMode(command.w0Bits(0, 24), command.w1);
}

} // namespace F3DEX2

namespace F3DZEX2 {
// Puts branchW in slot 0x04, where F3DEX2 has branchZ, and keeps the rest of F3DEX2's table.
void setup(GBI *gbi) {
    F3DEX2::setup(gbi);
    gbi->handlers[0x04] = &branchW;
}

void branchW(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Same argument order as F3DEX's branchZ, but the vertex field is only bits 1 to 7.
    state->rsp->branchW(state->rdpHalf1, uint16_t(command.w0Bits(1, 7)), command.w1, cursor);
}
} // namespace F3DZEX2

namespace L3DEX2 {
void setup(GBI *gbi) {
    F3DEX2::setup(gbi);
    // Keeps F3DEX2's table and points slot 0x08 at L3DEX2's own line handler.
    gbi->handlers[0x08] = &line;
}

void line(State *, DisplayList **) {}
} // namespace L3DEX2

} // namespace Prism
