#pragma once
// What the live generator keeps while it translates one module, shared by its source files.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "emitter.h"
#include "mipsgen/live_generator.h"

namespace Mipsgen {

struct LiveGenerator::State {
    live::Emitter emitter;
    LiveGeneratorInputs inputs;

    // The open function.
    std::string current_function_name;
    std::unordered_map<std::string, live::Label> labels;         // placed in this function
    std::unordered_map<std::string, live::Label> pending_gotos;  // used, not placed yet
    std::vector<std::vector<std::string>> pending_jump_tables;
    std::vector<std::unique_ptr<uintptr_t[]>> pending_table_storage;
    std::optional<live::Label> open_branch;

    // The whole module.
    bool finished = false;
    std::vector<live::Label> entry_labels;
    std::vector<bool> entry_started;
    std::vector<uint64_t> internal_calls;  // called function indices
    struct TableLabels {
        std::vector<live::Label> labels;
        std::unique_ptr<uintptr_t[]> table;
    };
    std::vector<TableLabels> jump_tables;
    std::vector<std::pair<ReferenceSymbolKey, uint64_t>> reference_calls;  // key, target offset
    std::multimap<uint64_t, uint64_t> import_calls;                        // import, target offset
    struct SwitchError {
        std::string function_name;
        uint32_t instr_vram;
        uint32_t jtbl_vram;
        live::Label stub;
    };
    std::vector<SwitchError> switch_errors;

    State(size_t function_count, const LiveGeneratorInputs& in) : inputs(in), entry_started(function_count, false) {
        entry_labels.reserve(function_count);
        for (size_t i = 0; i < function_count; ++i) entry_labels.push_back(emitter.new_label());
    }
};

namespace live {

// Register roles inside generated code: callee-saved, so calls keep them.
inline const x86::Gp kRdram = x86::rbx;   // guest memory base (RDRAM offset 0)
inline const x86::Gp kCtx = x86::r12;     // recomp_context*
inline const x86::Gp kCop1cs = x86::r13;  // FPU condition value
inline const x86::Gp kHi = x86::r14;
inline const x86::Gp kLo = x86::r15;

constexpr int32_t gpr_offset(int reg) { return 8 * reg; }
constexpr int32_t fpr_offset(int reg) { return 256 + 8 * reg; }
constexpr int32_t kFOddOffset = 528;

} // namespace live
} // namespace Mipsgen
