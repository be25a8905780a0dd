// The extended commands: screen-edge alignment of rectangles, scissors and viewports, register
// stacks, transform groups, float and extended matrices, and a few renderer switches, switched on
// by a control command inside G_SPNOOP.
#include "prism/extended_gbi.h"

#include <cstring>

#include "prism/gbi.h"
#include "prism/gbi_families.h"
#include "prism/display_list_processor.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace Prism {

namespace {

constexpr uint32_t ControlMagic = 0x505A64; // "PZd"

// Keeps the low 16 bits and reads them as signed, so 0xFFFF gives -1.
int16_t s16(uint32_t value) { return int16_t(uint16_t(value)); }

// The command after the current one; the cursor moves onto it.
const DisplayList &nextCommand(DisplayList **cursor) {
    *cursor += 1;
    return **cursor;
}

// Four signed 16-bit values of a command word pair: w0 high, w0 low, w1 high, w1 low.
struct Quad {
    int32_t a, b, c, d;
};
Quad signedQuad(const DisplayList &command) {
    return {s16(command.w0 >> 16), s16(command.w0), s16(command.w1 >> 16), s16(command.w1)};
}

} // namespace

namespace F3D {

// Acts only on a control command whose low 24 w0 bits equal ControlMagic; any other G_SPNOOP stays
// a no-op. The top four w1 bits choose the action and the low 28 bits hold its value.
void spNoop(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    if (command.w0Bits(0, 24) != ControlMagic) {
        return;
    }
    const uint32_t value = command.w1Bits(0, 28);
    switch (command.w1 >> 28) {
    case 0: {
        // Writes 1 as a 32-bit word at the resolved address in host byte order; nothing is written
        // when rdramRange gives no pointer.
        uint8_t *word = state->rdramRange(state->rsp->fromSegmentedMasked(value), 4);
        if (word != nullptr) {
            const uint32_t one = 1;
            std::memcpy(word, &one, 4);
        }
        break;
    }
    case 1:
        // Enables the extended opcode given by the value's low 8 bits; the display list walk then
        // sends that opcode to the extended handler.
        state->setExtendedOpcode(uint8_t(value));
        break;
    case 2:
        state->clearExtendedOpcode();
        break;
    case 3:
    case 4: {
        // Action 3 calls a display list at a segmented address and action 4 jumps to one; both
        // need rdramRange to give a pointer covering one command there.
        uint8_t *target = state->rdramRange(state->rsp->fromSegmentedMasked(value), sizeof(DisplayList));
        if (target == nullptr) {
            break;
        }
        // Only a call saves a return address. When the stack refuses it, the cursor becomes null,
        // which ends the walk.
        if ((command.w1 >> 28) == 3 && !state->pushReturnAddress(*cursor)) {
            *cursor = nullptr;
            break;
        }
        *cursor = reinterpret_cast<DisplayList *>(target) - 1;
        break;
    }
    default:
        break;
    }
}

} // namespace F3D

namespace ExtendedGBI {

namespace {

// Filled by setupTable; slots left empty stay null and dispatch ignores them.
GBIFunction table[CommandCount] = {};

void noOp(State *, DisplayList **) {}

// Reads three commands. The first holds the tile in w1 bits 0–2 and two origins in bits 3–14 and
// 15–26, the second the rectangle, and the third four signed values passed on in order.
void texRectAligned(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    const Quad rect = signedQuad(nextCommand(cursor));
    const DisplayList &third = nextCommand(cursor);
    const RDP::Alignment record =
        RDP::Alignment::withOrigins(uint16_t(command.w1Bits(3, 12)), uint16_t(command.w1Bits(15, 12)));
    state->rdp->texRectWithAlign(rect.a, rect.b, rect.c, rect.d, uint8_t(command.w1Bits(0, 3)), s16(third.w0 >> 16),
                                 s16(third.w0), s16(third.w1 >> 16), s16(third.w1), command.w1Bits(7, 1) != 0, record);
}

void fillRectAligned(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    const Quad rect = signedQuad(nextCommand(cursor));
    // The origins come from w1 bits 0–11 and 12–23, and the following command holds the
    // rectangle's four signed values.
    const RDP::Alignment record =
        RDP::Alignment::withOrigins(uint16_t(command.w1Bits(0, 12)), uint16_t(command.w1Bits(12, 12)));
    state->rdp->fillRectWithAlign(rect.a, rect.b, rect.c, rect.d, record);
}

void setViewportAligned(State *state, DisplayList **cursor) {
    const uint16_t origin = uint16_t((*cursor)->w1Bits(0, 12));
    const DisplayList &next = nextCommand(cursor);
    // The following command's w1 is passed on whole, with the origin taken from this command's w1
    // bits 0–11.
    state->rsp->setViewportAligned(next.w1, origin, 0, 0);
}

void setScissorAligned(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    const Quad rect = signedQuad(nextCommand(cursor));
    const RDP::Alignment record =
        RDP::Alignment::withOrigins(uint16_t(command.w1Bits(2, 12)), uint16_t(command.w1Bits(14, 12)));
    // The scissor mode comes from w1 bits 0–1 and the origins from bits 2–13 and 14–25.
    state->rdp->setScissorWithAlign(uint8_t(command.w1Bits(0, 2)), rect.a, rect.b, rect.c, rect.d, record);
}

// The origins come from the command's w1 bits 0–11 and 12–23. The four offsets come from the
// following command as signed halves, so 0xFFFF is an offset of -1.
RDP::Alignment alignmentWithOffsets(const DisplayList &command, const DisplayList &offsets) {
    RDP::Alignment record =
        RDP::Alignment::withOrigins(uint16_t(command.w1Bits(0, 12)), uint16_t(command.w1Bits(12, 12)));
    const Quad o = signedQuad(offsets);
    record.leftOffset = o.a;
    record.topOffset = o.b;
    record.rightOffset = o.c;
    record.bottomOffset = o.d;
    return record;
}

void setRectAlign(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rdp->setRectAlign(alignmentWithOffsets(command, nextCommand(cursor)));
}

void setViewportAlign(State *state, DisplayList **cursor) {
    const uint16_t origin = uint16_t((*cursor)->w1Bits(0, 12));
    const DisplayList &next = nextCommand(cursor);
    state->rsp->setViewportAlign(origin, s16(next.w0 >> 16), s16(next.w0));
}

void setScissorAlign(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    RDP::Alignment record = alignmentWithOffsets(command, nextCommand(cursor));
    const DisplayList &limits = nextCommand(cursor);
    // Limits are read as unsigned halves, unlike the offsets, so 0xFFFF here is 65535.
    record.minX = int32_t(limits.w0 >> 16);
    record.minY = int32_t(limits.w0 & 0xFFFF);
    record.maxX = int32_t(limits.w1 >> 16);
    record.maxY = int32_t(limits.w1 & 0xFFFF);
    state->rdp->setScissorAlign(record);
}

void setGameFrameRate(State *state, DisplayList **cursor) { state->setGameFrameRate(uint16_t((*cursor)->w1)); }

void beginVertexTest(State *state, DisplayList **cursor) { state->rsp->beginVertexTest(uint8_t((*cursor)->w1)); }

void endVertexTest(State *state, DisplayList **) { state->rsp->endVertexTest(); }

// Commands 12 and 19: the next command's w0 holds push, projection, the decompose flag and the
// twelve settings, in the order setTransformGroup takes them.
void transformGroup(State *state, DisplayList **cursor, bool byAddress) {
    const uint32_t id = (*cursor)->w1;
    const DisplayList &next = nextCommand(cursor);
    const uint32_t w = next.w0;
    // Extracts count bits starting at pos: with w = 0x18, bits(3, 2) is 3.
    const auto bits = [w](uint32_t pos, uint32_t count) { return uint8_t((w >> pos) & ((1u << count) - 1)); };
    // The array follows the order setTransformGroup expects, not bit order; for example, the
    // seventh setting comes from bits 22–23 and the eighth from bits 15–16.
    const uint8_t settings[TransformGroup::SettingCount] = {
        bits(3, 2), bits(5, 2), bits(7, 2), bits(9, 2), bits(11, 2), bits(13, 2),
        bits(22, 2), bits(15, 2), bits(24, 2), bits(17, 2), bits(20, 2), bits(19, 1)};
    // Bit 0 is the push flag, bit 1 the projection flag and bit 2 the decompose flag; byAddress
    // fills both of the last two parameters.
    state->rsp->setTransformGroup(id, bits(0, 1) != 0, bits(1, 1) != 0, bits(2, 1), settings, byAddress, byAddress);
}

void setTransformGroup(State *state, DisplayList **cursor) { transformGroup(state, cursor, false); }

void setTransformGroupByAddress(State *state, DisplayList **cursor) { transformGroup(state, cursor, true); }

void popTransformGroup(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // The group id comes from w1's low byte, and w0 bit 8 is passed as the second argument.
    state->rsp->popTransformGroup(uint8_t(command.w1Bits(0, 8)), command.w0Bits(8, 1) != 0);
}

void setExtendedFlag0(State *state, DisplayList **cursor) { state->rdp->setExtendedFlag0((*cursor)->w1Bits(0, 1)); }

void setExtendedFlags12(State *state, DisplayList **cursor) {
    state->rdp->setExtendedFlags12((*cursor)->w1Bits(0, 2));
}

void setExtendedFlag3(State *state, DisplayList **cursor) { state->rdp->setExtendedFlag3((*cursor)->w1Bits(0, 1)); }

void setForceBranch(State *state, DisplayList **cursor) {
    state->rsp->setForceBranch(uint8_t((*cursor)->w1Bits(0, 1)));
}

void setRenderToRam(State *state, DisplayList **cursor) {
    state->setRenderToRamOverride(uint8_t((*cursor)->w1Bits(0, 1)));
}

void setVertexEx(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    const DisplayList &next = nextCommand(cursor);
    state->rsp->setVertexEx(next.w1, command.w1Bits(8, 8), command.w1Bits(0, 8));
}

void pushViewport(State *state, DisplayList **) { state->rsp->pushViewport(); }
void popViewport(State *state, DisplayList **) { state->rsp->popViewport(); }
void pushScissor(State *state, DisplayList **) { state->rdp->pushScissor(); }
void popScissor(State *state, DisplayList **) { state->rdp->popScissor(); }
void pushOtherMode(State *state, DisplayList **) { state->rsp->pushOtherMode(); }
void popOtherMode(State *state, DisplayList **) { state->rsp->popOtherMode(); }
void pushCombine(State *state, DisplayList **) { state->rdp->pushCombine(); }
void popCombine(State *state, DisplayList **) { state->rdp->popCombine(); }
void pushProjectionMatrix(State *state, DisplayList **) { state->rsp->pushProjectionMatrix(); }
void popProjectionMatrix(State *state, DisplayList **) { state->rsp->popProjectionMatrix(); }
void pushEnvColor(State *state, DisplayList **) { state->rdp->pushEnvColor(); }
void popEnvColor(State *state, DisplayList **) { state->rdp->popEnvColor(); }
void pushBlendColor(State *state, DisplayList **) { state->rdp->pushBlendColor(); }
void popBlendColor(State *state, DisplayList **) { state->rdp->popBlendColor(); }
void pushFogColor(State *state, DisplayList **) { state->rdp->pushFogColor(); }
void popFogColor(State *state, DisplayList **) { state->rdp->popFogColor(); }
void pushFillColor(State *state, DisplayList **) { state->rdp->pushFillColor(); }
void popFillColor(State *state, DisplayList **) { state->rdp->popFillColor(); }
void pushPrimColor(State *state, DisplayList **) { state->rdp->pushPrimColor(); }
void popPrimColor(State *state, DisplayList **) { state->rdp->popPrimColor(); }
void pushGeometryMode(State *state, DisplayList **) { state->rsp->pushGeometryMode(); }
void popGeometryMode(State *state, DisplayList **) { state->rsp->popGeometryMode(); }

void setDitherNoiseStrength(State *state, DisplayList **cursor) {
    // Fixed point with 10 fractional bits: 1024 gives 1.0 and 0xFFFF gives about 64.
    state->setDitherNoiseStrength(float((*cursor)->w1Bits(0, 16)) / 1024.0f);
}

void setExtendedRdram(State *state, DisplayList **cursor) { state->setExtendedRdram((*cursor)->w1Bits(0, 1) != 0); }

void setProjectionMatrix(State *state, DisplayList **cursor) { state->rsp->setProjectionMatrix((*cursor)->w1); }

void setViewMatrix(State *state, DisplayList **cursor) { state->rsp->setViewMatrix((*cursor)->w1); }

void setNearClipping(State *state, DisplayList **cursor) {
    // Inverted: a set bit 0 enables near clipping by clearing NoN, and a clear bit sets NoN to 1.
    state->rsp->setNoN((*cursor)->w1Bits(0, 1) == 0 ? 1 : 0);
}

void matrixFloat(State *state, DisplayList **cursor) {
    // The RSP's pushMask flips the matching bits of the parameter byte before it is passed on.
    const uint8_t params = uint8_t((*cursor)->w1Bits(0, 8) ^ state->rsp->pushMask);
    const DisplayList &next = nextCommand(cursor);
    state->rsp->matrixFloat(next.w1, params);
}

void setAttributeSource(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    const DisplayList &next = nextCommand(cursor);
    // Passes the selector from bit 0, a 4-bit field from bits 1–4, and both words of the following
    // command.
    state->rsp->setAttributeSource(uint8_t(command.w1Bits(0, 1)), command.w1Bits(1, 4), next.w0, next.w1);
}

void setTexcoordWrapPeriod(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    // The high half of w1 is passed first and the low half second.
    state->setTexcoordWrapPeriod(int(command.w1Bits(16, 16)), int(command.w1Bits(0, 16)));
}

void setRectFlag(State *state, DisplayList **cursor) { state->rdp->setRectFlag(uint8_t((*cursor)->w1Bits(0, 2))); }

} // namespace

void setupTable() {
    // Array position is the command number, so 0 and 1 are no-ops and 2 is texRectAligned. A new
    // command must go at the same index here and in FollowingCommands.
    const GBIFunction handlers[CommandCount] = {
        &noOp,                   &noOp,                 &texRectAligned,     &fillRectAligned,
        &setViewportAligned,     &setScissorAligned,    &setRectAlign,       &setViewportAlign,
        &setScissorAlign,        &setGameFrameRate,     &beginVertexTest,    &endVertexTest,
        &setTransformGroup,      &popTransformGroup,    &setExtendedFlag0,   &setExtendedFlags12,
        &setExtendedFlag3,       &setForceBranch,       &setRenderToRam,     &setTransformGroupByAddress,
        &setVertexEx,            &pushViewport,         &popViewport,        &pushScissor,
        &popScissor,             &pushOtherMode,        &popOtherMode,       &pushCombine,
        &popCombine,             &pushProjectionMatrix, &popProjectionMatrix, &pushEnvColor,
        &popEnvColor,            &pushBlendColor,       &popBlendColor,      &pushFogColor,
        &popFogColor,            &pushFillColor,        &popFillColor,       &pushPrimColor,
        &popPrimColor,           &pushGeometryMode,     &popGeometryMode,    &setDitherNoiseStrength,
        &setExtendedRdram,       &setProjectionMatrix,  &setViewMatrix,      &setNearClipping,
        &matrixFloat,            &setAttributeSource,   &setTexcoordWrapPeriod, &setRectFlag,
    };
    // Calling this again rebuilds the same table.
    std::memcpy(table, handlers, sizeof(table));
}

void dispatch(State *state, DisplayList **cursor) {
    // Commands that read one or two commands after their own.
    static constexpr uint8_t FollowingCommands[CommandCount] = {
        0, 0, 2, 1, 1, 1, 1, 1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0};
    // The extended command number is w0's low 24 bits.
    const uint32_t index = (*cursor)->w0Bits(0, 24);
    // Unknown numbers are ignored, as are slots that setupTable left empty.
    if (index >= CommandCount || table[index] == nullptr) {
        return;
    }
    // Each count must match how many times the handler calls nextCommand; index 2 consumes its own
    // command and two more. The command is skipped when commandsFollow rejects that count.
    if (FollowingCommands[index] != 0 && !state->commandsFollow(*cursor, FollowingCommands[index])) {
        return;
    }
    table[index](state, cursor);
}

} // namespace ExtendedGBI

} // namespace Prism
