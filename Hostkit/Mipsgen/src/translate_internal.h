#pragma once
// Shared between the per-instruction translation and the call/jump/branch translation.
#include <cstdint>

#include "mipsgen/operations.h"
#include "mipsgen/recompiler.h"

namespace Mipsgen::detail {

// The relocation facts worked out for one instruction.
struct RelocInfo {
    bool applies = false;
    uint8_t kind = 0;
    uint16_t section = 0;
    uint32_t target_offset = 0;
    bool has_symbol = false;
    uint32_t symbol = 0;
};

struct InstrScope {
    FunctionState& state;
    size_t index;
    const Instruction& instr;
    bool indent;
    int link_index;
    size_t reloc_cursor;
    const RelocInfo& reloc;
    bool& link_pending;
};

// The instruction-specific translation. Sets handled when the instruction is one of its own;
// returns false after a reported failure.
bool translate_special(InstrScope& scope, bool& handled);

// The target half of a branch record, inside the already opened condition block.
bool translate_branch_target(InstrScope& scope, const BranchOp& op, uint32_t target);

} // namespace Mipsgen::detail
