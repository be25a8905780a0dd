#pragma once
// The translation core: walks one function's instructions and drives a generator.
#include <cstdint>
#include <ostream>
#include <set>
#include <unordered_set>
#include <vector>

#include "mipsgen/analysis.h"
#include "mipsgen/context.h"
#include "mipsgen/generator.h"

namespace Mipsgen {

// One list of called-but-unnamed addresses per section of the context.
using StaticFunctionLists = std::vector<std::vector<uint32_t>>;

bool recompile_function(Generator& generator, const Context& context, size_t function_index,
                        std::ostream& output, StaticFunctionLists& static_funcs, bool tag_reference_relocs);

// The C entry: a C generator over the given stream.
bool recompile_function_c(const Context& context, size_t function_index, std::ostream& output,
                          StaticFunctionLists& static_funcs, bool tag_reference_relocs);

// Per-function state shared by the instruction translation and the call/branch translation.
struct FunctionState {
    Generator& generator;
    const Context& context;
    const Function& function;
    size_t function_index;
    const std::vector<Instruction>& instructions;
    const std::vector<JumpTable>& jump_tables;
    const std::unordered_set<uint32_t>& table_loads;
    std::ostream& output;
    StaticFunctionLists& static_funcs;
    bool tag_reference_relocs;
};

bool process_instruction(FunctionState& state, size_t instr_index, bool indent, bool emit_link_label,
                         int link_index, size_t reloc_cursor, bool& out_link_pending, bool& out_is_likely);

} // namespace Mipsgen
