// The F3D family's tables and the handlers it shares with F3DEX, F3DEX2 and the S2DEX families.
#include "prism/gbi.h"
#include "prism/gbi_families.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace Prism {

namespace F3D {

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
    h[0x00] = &spNoop;
    h[0x01] = &matrix;
    h[0x03] = &moveMem;
    h[0x06] = &displayList;
    h[0x09] = &ignore09;
    h[0xB3] = &rdpHalf2;
    h[0xB4] = &rdpHalf1;
    h[0xB6] = &clearGeometryMode;
    h[0xB7] = &setGeometryMode;
    h[0xB8] = &endDisplayList;
    h[0xB9] = &setOtherModeL;
    h[0xBA] = &setOtherModeH;
    h[0xBB] = &texture;
    h[0xBC] = &moveWord;
    h[0xBD] = &popMatrix;
    h[0xBE] = &cullDisplayList;
    h[0xC0] = &noOp;
    h[0xFD] = &setTextureImage;
    h[0xFE] = &setDepthImage;
    h[0xFF] = &setColorImage;
}

void reset(State *) {
    // The lookAt vectors and the fog defaults of a task are set here with the light commands.
}

void spNoop(State *, DisplayList **) {}

void matrix(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->matrix(command.w1, uint8_t(command.w0Bits(16, 8)));
}

void moveMem(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    switch (command.w0Bits(16, 8)) {
    case 0x80:
        state->rsp->setViewport(command.w1);
        break;
    case 0x9E:
        // The microcode runs over the three commands after a forced matrix.
        state->rsp->forceMatrix(command.w1);
        *cursor += 3;
        break;
    default:
        // Lookat vectors and lights arrive with the light commands; other indices are ignored.
        break;
    }
}

void displayList(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    uint8_t *target = state->rdramRange(state->rsp->fromSegmentedMasked(command.w1), sizeof(DisplayList));
    if (target == nullptr) {
        return;
    }
    if (command.w0Bits(16, 1) == 0) {
        state->pushReturnAddress(*cursor);
    }
    *cursor = reinterpret_cast<DisplayList *>(target) - 1;
}

void ignore09(State *, DisplayList **) {}

void rdpHalf1(State *state, DisplayList **cursor) { state->rdpHalf1 = (*cursor)->w1; }

void rdpHalf2(State *state, DisplayList **cursor) { state->rdpHalf2 = (*cursor)->w1; }

void clearGeometryMode(State *state, DisplayList **cursor) { state->rsp->clearGeometryMode((*cursor)->w1); }

void setGeometryMode(State *state, DisplayList **cursor) { state->rsp->setGeometryMode((*cursor)->w1); }

void endDisplayList(State *state, DisplayList **cursor) { *cursor = state->popReturnAddress(); }

void setOtherModeL(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->setOtherModeL(command.w0Bits(0, 8), command.w0Bits(8, 8), command.w1);
}

void setOtherModeH(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->setOtherModeH(command.w0Bits(0, 8), command.w0Bits(8, 8), command.w1);
}

void texture(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->setTexture(uint8_t(command.w0Bits(8, 3)), uint8_t(command.w0Bits(11, 3)), uint8_t(command.w0Bits(0, 8)),
                           uint16_t(command.w1Bits(16, 16)), uint16_t(command.w1Bits(0, 16)));
}

void moveWord(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    const uint32_t offset = command.w0Bits(8, 16);
    switch (command.w0Bits(0, 8)) {
    case 0x04:
        // The console's offsets 4, 12, 20 and 28 give ratios 0 to 3.
        state->rsp->setClipRatio(((offset + 0x7FC) >> 3) & 0xFF, int16_t(command.w1 & 0xFFFF));
        break;
    case 0x06:
        state->rsp->setSegment(command.w0Bits(10, 4), command.w1);
        break;
    default:
        // Light count, fog, light colours and vertex edits arrive with the light and vertex
        // commands; other indices are ignored.
        break;
    }
}

void popMatrix(State *state, DisplayList **cursor) {
    if ((*cursor)->w1 == 0) {
        state->rsp->popMatrix(1);
    }
}

void cullDisplayList(State *, DisplayList **) {}

void noOp(State *, DisplayList **) {}

void setTextureImage(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->setTextureImage(uint8_t(command.w0Bits(21, 3)), uint8_t(command.w0Bits(19, 2)),
                                uint16_t(command.w0Bits(0, 12) + 1), command.w1);
}

void setDepthImage(State *state, DisplayList **cursor) { state->rsp->setDepthImage((*cursor)->w1); }

void setColorImage(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->setColorImage(uint8_t(command.w0Bits(21, 3)), uint8_t(command.w0Bits(19, 2)),
                              uint16_t(command.w0Bits(0, 12) + 1), command.w1);
}

} // namespace F3D

// The F3D variants start from F3D's table; their own vertex and triangle slots join it with the
// vertex and triangle commands.
namespace F3DGE {
void setup(GBI *gbi) {
    F3D::setup(gbi);
    gbi->handlers[0xBD] = &F3D::moveWord;
}
} // namespace F3DGE

namespace F3DPD {
void setup(GBI *gbi) { F3D::setup(gbi); }
} // namespace F3DPD

namespace F3DWR {
void setup(GBI *gbi) {
    F3D::setup(gbi);
    gbi->handlers[0xB4] = nullptr;
    gbi->handlers[0xB3] = &F3D::rdpHalf1;
    gbi->handlers[0xB2] = &F3D::rdpHalf2;
}
} // namespace F3DWR

namespace F3DEX {
void setup(GBI *gbi) {
    // F3DEX keeps F3D's slots 0x00, 0x01, 0x03, 0x06, 0x09, 0xB3, 0xB4, 0xB6 to 0xBD, 0xC0 and
    // 0xFD to 0xFF, and resets the same way at a task and at a microcode load.
    F3D::setup(gbi);
    gbi->handlers[0xBE] = nullptr;
    gbi->loadReset = &F3D::reset;
}
} // namespace F3DEX

} // namespace Prism
