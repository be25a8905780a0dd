// The F3D family's tables and the handlers it shares with F3DEX, F3DEX2 and the S2DEX families.
#include "prism/display_list_processor.h"
#include "prism/gbi.h"
#include "prism/gbi_families.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace Prism {

namespace F3D {

// Fills the F3D command table and the constants its handlers read. The F3DGE, F3DPD, F3DWR and
// F3DEX setups call this first and then overwrite single slots, so a change to a slot here reaches
// them too unless they replace that slot.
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
    // Slots not written here keep whatever the GBI record already held.
    GBIFunction *h = gbi->handlers;
    h[0x00] = &spNoop;
    h[0x01] = &matrix;
    h[0x03] = &moveMem;
    h[0x04] = &vertex;
    h[0x06] = &displayList;
    h[0x09] = &ignore09;
    h[0xB3] = &rdpHalf2;
    h[0xB4] = &rdpHalf1;
    h[0xB5] = &quad;
    h[0xB6] = &clearGeometryMode;
    h[0xB7] = &setGeometryMode;
    h[0xB8] = &endDisplayList;
    h[0xB9] = &setOtherModeL;
    h[0xBA] = &setOtherModeH;
    h[0xBB] = &texture;
    h[0xBC] = &moveWord;
    h[0xBD] = &popMatrix;
    h[0xBE] = &cullDisplayList;
    h[0xBF] = &triangle1;
    h[0xC0] = &noOp;
    h[0xFD] = &setTextureImage;
    h[0xFE] = &setDepthImage;
    h[0xFF] = &setColorImage;
}

// Runs at each task start through taskReset: the two look-at vectors are set to (0, 1, 0) and (1,
// 0, 0), and fog is set to 256 and 0.
void reset(State *state) {
    const float x[3] = {0, 1, 0}, y[3] = {1, 0, 0};
    state->rsp->setLookAtVectors(x, y);
    state->rsp->setFog(256, 0);
}

void matrix(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // The byte at bit 16 is passed as the matrix flags; setup gives this family's flag values:
    // projection 0x1, load 0x2, push 0x4.
    state->rsp->matrix(command.w1, uint8_t(command.w0Bits(16, 8)));
}

void moveMem(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // The byte at bit 16 selects what w1 is loaded into; values without a case are ignored.
    switch (command.w0Bits(16, 8)) {
    case 0x80:
        state->rsp->setViewport(command.w1);
        break;
    case 0x9E:
        // The microcode runs over the three commands after a forced matrix.
        state->rsp->forceMatrix(command.w1);
        *cursor += 3;
        break;
    case 0x82:
        // Index 0x82 fills look-at 1 and index 0x84 fills look-at 0.
        state->rsp->setLookAt(1, command.w1);
        break;
    case 0x84:
        state->rsp->setLookAt(0, command.w1);
        break;
    case 0x86:
    case 0x88:
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0x90:
    case 0x92:
    case 0x94:
        // The eight light slots are two apart: 0x86 gives light 0, 0x8A light 2 and 0x94 light 7.
        state->rsp->setLight(uint8_t((command.w0Bits(16, 8) - 0x86) / 2), command.w1);
        break;
    default:
        break;
    }
}

void vertex(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // The count is stored one less than it means, so a nibble of 0xF loads 16 vertices; the nibble
    // at bit 16 is the first slot they fill.
    state->rsp->setVertex(command.w1, command.w0Bits(20, 4) + 1, command.w0Bits(16, 4));
}

void triangle1(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Each index byte is ten times the vertex slot: bytes 0x00, 0x0A and 0x14 draw vertices 0, 1
    // and 2.
    state->rsp->drawTriangle(command.w1Bits(16, 8) / 10, command.w1Bits(8, 8) / 10, command.w1Bits(0, 8) / 10);
}

void quad(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Four index bytes, each ten times the slot, are split into triangles a-b-c and a-c-d, which
    // share the edge a-c.
    const uint32_t a = command.w1Bits(24, 8) / 10, b = command.w1Bits(16, 8) / 10;
    const uint32_t c = command.w1Bits(8, 8) / 10, d = command.w1Bits(0, 8) / 10;
    state->rsp->drawTriangle(a, b, c);
    state->rsp->drawTriangle(a, c, d);
}

void displayList(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // The masked segmented address must resolve to RDRAM with room for at least one command; a
    // null result skips the command and leaves the cursor where it was.
    uint8_t *target = state->rdramRange(state->rsp->fromSegmentedMasked(command.w1), sizeof(DisplayList));
    if (target == nullptr) {
        return;
    }
    // A zero bit 16 makes this a call that records the return point, while a set bit jumps without
    // recording one. If the push fails, the cursor becomes null instead of jumping.
    if (command.w0Bits(16, 1) == 0 && !state->pushReturnAddress(*cursor)) {
        *cursor = nullptr;
        return;
    }
    *cursor = reinterpret_cast<DisplayList *>(target) - 1;
}

void ignore09(State *, DisplayList **) {}

// Latches w1 for later commands that read state->rdpHalf1, such as F3DEX's loadUcode and branchZ.
void rdpHalf1(State *state, DisplayList **cursor) { state->rdpHalf1 = (*cursor)->w1; }

void rdpHalf2(State *state, DisplayList **cursor) { state->rdpHalf2 = (*cursor)->w1; }

void clearGeometryMode(State *state, DisplayList **cursor) { state->rsp->clearGeometryMode((*cursor)->w1); }

void setGeometryMode(State *state, DisplayList **cursor) { state->rsp->setGeometryMode((*cursor)->w1); }

// Resumes after the call that displayList recorded, by replacing the cursor with the popped value.
void endDisplayList(State *state, DisplayList **cursor) { *cursor = state->popReturnAddress(); }

void setOtherModeL(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // The low byte is taken directly as the field length and the byte at bit 8 as its shift;
    // F3DEX2 computes both from these bytes instead.
    state->rsp->setOtherModeL(command.w0Bits(0, 8), command.w0Bits(8, 8), command.w1);
}

void setOtherModeH(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->setOtherModeH(command.w0Bits(0, 8), command.w0Bits(8, 8), command.w1);
}

void texture(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Passes the 3-bit fields at bits 8 and 11, the low byte of w0 and both halves of w1, upper
    // half first; F3DEX2 differs only in reading its byte from bits 1 to 7.
    state->rsp->setTexture(uint8_t(command.w0Bits(8, 3)), uint8_t(command.w0Bits(11, 3)), uint8_t(command.w0Bits(0, 8)),
                           uint16_t(command.w1Bits(16, 16)), uint16_t(command.w1Bits(0, 16)));
}

void moveWord(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Bits 8 to 23 hold a byte offset within the entry that the low byte selects.
    const uint32_t offset = command.w0Bits(8, 16);
    switch (command.w0Bits(0, 8)) {
    case 0x02:
        // A w1 of 0x60 gives (0x60 >> 5) - 1 = 2 lights.
        state->rsp->setLightCount((command.w1 >> 5) - 1);
        break;
    case 0x04:
        // The console's offsets 4, 12, 20 and 28 give ratios 0 to 3.
        state->rsp->setClipRatio(((offset + 0x7FC) >> 3) & 0xFF, int16_t(command.w1 & 0xFFFF));
        break;
    case 0x06:
        // Bits 10 to 13 are the offset divided by four, so offset 0x18 selects segment 6.
        state->rsp->setSegment(command.w0Bits(10, 4), command.w1);
        break;
    case 0x08:
        // The high half of w1 becomes the first fog value and the low half the second, both read
        // as signed.
        state->rsp->setFog(int16_t(command.w1 >> 16), int16_t(command.w1 & 0xFFFF));
        break;
    case 0x0A:
        // Lights lie 32 bytes apart, so offset 0x40 colours light 2.
        state->rsp->setLightColor(uint8_t(offset >> 5), command.w1);
        break;
    case 0x0C:
        // Vertices lie 40 bytes apart, so offset 85 changes byte 5 of vertex 2.
        state->rsp->modifyVertex(uint16_t(offset / 40), uint16_t(offset % 40), command.w1);
        break;
    default:
        break;
    }
}

void popMatrix(State *state, DisplayList **cursor) {
    // Only a zero w1 pops, and then exactly one matrix; any other value leaves the stack as it is.
    if ((*cursor)->w1 == 0) {
        state->rsp->popMatrix(1);
    }
}

void cullDisplayList(State *, DisplayList **) {}

void noOp(State *, DisplayList **) {}

void setTextureImage(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // The 12-bit width is stored one less than it means, so 0x13F gives 320; the 3-bit field at
    // bit 21 and the 2-bit field at bit 19 are passed as they are.
    state->rsp->setTextureImage(uint8_t(command.w0Bits(21, 3)), uint8_t(command.w0Bits(19, 2)),
                                uint16_t(command.w0Bits(0, 12) + 1), command.w1);
}

void setDepthImage(State *state, DisplayList **cursor) { state->rsp->setDepthImage((*cursor)->w1); }

void setColorImage(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Same field layout as setTextureImage, including the width stored minus one.
    state->rsp->setColorImage(uint8_t(command.w0Bits(21, 3)), uint8_t(command.w0Bits(19, 2)),
                              uint16_t(command.w0Bits(0, 12) + 1), command.w1);
}

} // namespace F3D

// The F3D variants start from F3D's table and replace its vertex and triangle slots.
namespace F3DGE {
// Adds the four-triangle command in slot 0xB1 and points slot 0xBD at F3D's moveWord.
void setup(GBI *gbi) {
    F3D::setup(gbi);
    gbi->handlers[0xB1] = &triangle4;
    gbi->handlers[0xBD] = &F3D::moveWord;
}

// Draws up to four triangles. Each byte of w1 holds two 4-bit vertex slots, and the matching
// nibble of w0, counting from the lowest, holds the third. The loop stops once no nonzero byte
// remains above the current one. For example, a w1 of 0x0321 draws (1, 2, w0 & 0xF) and then (3,
// 0, (w0 >> 4) & 0xF). A zero w1 draws nothing.
void triangle4(State *state, DisplayList **cursor) {
    uint32_t a = (*cursor)->w1;
    uint32_t b = (*cursor)->w0;
    if (a == 0) {
        return;
    }
    for (;;) {
        state->rsp->drawTriangle(a & 0xF, (a >> 4) & 0xF, b & 0xF);
        if (a <= 0xFF) {
            break;
        }
        a >>= 8;
        b >>= 4;
    }
}
} // namespace F3DGE

namespace F3DPD {
// Starts from F3D, swaps in its own vertex load, adds the colour-base command at 0x07 and borrows
// F3DGE's four-triangle handler.
void setup(GBI *gbi) {
    F3D::setup(gbi);
    gbi->handlers[0x04] = &vertex;
    gbi->handlers[0x07] = &setVertexColorBase;
    gbi->handlers[0xB1] = &F3DGE::triangle4;
}

void vertex(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Uses the same count and first-slot fields as F3D's vertex, but loads through setVertexPD.
    state->rsp->setVertexPD(command.w1, command.w0Bits(20, 4) + 1, command.w0Bits(16, 4));
}

void setVertexColorBase(State *state, DisplayList **cursor) { state->rsp->setVertexColorPD((*cursor)->w1); }
} // namespace F3DPD

namespace F3DWR {
void setup(GBI *gbi) {
    F3D::setup(gbi);
    // The two RDP half commands each sit one slot lower than in F3D, and slot 0xB4 is cleared.
    gbi->handlers[0xB4] = nullptr;
    gbi->handlers[0xB3] = &F3D::rdpHalf1;
    gbi->handlers[0xB2] = &F3D::rdpHalf2;
    gbi->handlers[0x04] = &vertex;
    gbi->handlers[0xB1] = &triangle2;
    gbi->handlers[0xB5] = &quad;
    gbi->handlers[0xBF] = &triangle1;
}

// This microcode numbers vertices five apart.
void vertex(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Bits 9 to 15 give the count as stored, without F3D's plus one; the first slot is the byte at
    // bit 16 divided by five, so 0x0A gives slot 2.
    state->rsp->setVertex(command.w1, command.w0Bits(9, 7), command.w0Bits(16, 8) / 5);
}

void triangle1(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->drawTriangle(command.w1Bits(16, 8) / 5, command.w1Bits(8, 8) / 5, command.w1Bits(0, 8) / 5);
}

void triangle2(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Holds one triangle per word, with each byte five times its vertex slot.
    state->rsp->drawTriangle(command.w0Bits(16, 8) / 5, command.w0Bits(8, 8) / 5, command.w0Bits(0, 8) / 5);
    state->rsp->drawTriangle(command.w1Bits(16, 8) / 5, command.w1Bits(8, 8) / 5, command.w1Bits(0, 8) / 5);
}

void quad(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Splits the quad the same way as F3D's quad, but with indices five apart.
    const uint32_t a = command.w1Bits(24, 8) / 5, b = command.w1Bits(16, 8) / 5;
    const uint32_t c = command.w1Bits(8, 8) / 5, d = command.w1Bits(0, 8) / 5;
    state->rsp->drawTriangle(a, b, c);
    state->rsp->drawTriangle(a, c, d);
}
} // namespace F3DWR

namespace F3DEX {
void setup(GBI *gbi) {
    // F3DEX keeps F3D's slots 0x00, 0x01, 0x03, 0x06, 0x09, 0xB3, 0xB4, 0xB6 to 0xBD, 0xC0 and
    // 0xFD to 0xFF, and resets the same way at a task and at a microcode load.
    F3D::setup(gbi);
    gbi->loadReset = &F3D::reset;
    GBIFunction *h = gbi->handlers;
    h[0x04] = &vertex;
    h[0xAF] = &loadUcode;
    h[0xB0] = &branchZ;
    h[0xB1] = &triangle2;
    h[0xB2] = &modifyVertex;
    h[0xB5] = &quad;
    h[0xBE] = &cullDisplayList;
    h[0xBF] = &triangle1;
}

void vertex(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // The 6-bit count sits at bit 10, and the first slot is in bits 17 to 23, which is the byte at
    // bit 16 halved.
    state->rsp->setVertex(command.w1, command.w0Bits(10, 6), command.w0Bits(17, 7));
}

void loadUcode(State *state, DisplayList **cursor) {
    DisplayListProcessor *processor = state->context.processor;
    // Passes the value latched by the preceding rdpHalf1 command together with w1, so that command
    // must come first.
    processor->loadGBI((*cursor)->w1, state->rdpHalf1, false);
    // A microcode that is not identified leaves no command table to read the rest of the list.
    if (processor->activeGBI == nullptr) {
        *cursor = nullptr;
    }
}

void branchZ(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Passes the latched rdpHalf1 value first, the vertex field from bits 1 to 11 and w1; the
    // cursor is passed so branchZ can move it.
    state->rsp->branchZ(state->rdpHalf1, uint16_t(command.w0Bits(1, 11)), command.w1, cursor);
}

void triangle1(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Each 7-bit index is its byte shifted right by one, so indices are stored doubled: a byte of
    // 0x0A at bit 16 selects vertex 5.
    state->rsp->drawTriangle(command.w1Bits(17, 7), command.w1Bits(9, 7), command.w1Bits(1, 7));
}

void triangle2(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rsp->drawTriangle(command.w0Bits(17, 7), command.w0Bits(9, 7), command.w0Bits(1, 7));
    state->rsp->drawTriangle(command.w1Bits(17, 7), command.w1Bits(9, 7), command.w1Bits(1, 7));
}

void modifyVertex(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Bits 1 to 15 give the vertex slot, stored doubled. The byte at bit 16 goes where F3D passes
    // the byte offset within the vertex.
    state->rsp->modifyVertex(uint16_t(command.w0Bits(1, 15)), uint16_t(command.w0Bits(16, 8)), command.w1);
}

void quad(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // Holds four doubled indices, one per byte, split into a-b-c and a-c-d like F3D's quad.
    const uint32_t a = command.w1Bits(25, 7), b = command.w1Bits(17, 7);
    const uint32_t c = command.w1Bits(9, 7), d = command.w1Bits(1, 7);
    state->rsp->drawTriangle(a, b, c);
    state->rsp->drawTriangle(a, c, d);
}

void cullDisplayList(State *, DisplayList **) {}
} // namespace F3DEX

} // namespace Prism
