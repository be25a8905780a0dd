#pragma once
// From the microcode text to C++: control-flow recovery over the text, then the emitted
// function, and the listing that shows what a text holds.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ucodegen/config.h"
#include "ucodegen/decoder.h"

namespace ucodegen {

// The text with what control-flow recovery found. Addresses are IMEM offsets (12 bits).
struct Program {
    uint32_t base = 0;
    std::vector<Instruction> code;     // one per text word, index (pc - base) / 4
    std::set<uint32_t> starts;         // reachable, run as instructions of their own
    std::set<uint32_t> slots;          // reachable as the delay slot of a branch
    std::set<uint32_t> targets;        // branch and jump targets, the entry
    std::set<uint32_t> jr_targets;     // where jr/jalr may go
    std::vector<std::string> warnings; // for standard error, "ucodegen: warning: " before each

    bool contains(uint32_t pc) const { return pc >= base && pc < base + 4 * code.size(); }
    const Instruction& at(uint32_t pc) const { return code[(pc - base) / 4]; }
};

// Throws Error(exit_translation) naming the address and word of the first problem.
Program analyse(const Config& config, const std::vector<uint32_t>& text, const std::vector<uint8_t>& data);

// The whole generated file.
std::string emit(const Config& config, const Program& program, const std::vector<uint32_t>& text, uint64_t text_hash);

// A disassembly of the reachable code and a histogram of its mnemonics.
std::string listing(const Program& program);

}  // namespace ucodegen
