// Variants of a precompiled SPIR-V module without a shader compiler. A module is parsed once into a
// SpirvShader (instructions, the id map and a dependency graph in evaluation order); each
// fold call fixes some settable constants, folds the 32-bit integer and boolean
// arithmetic that became constant, sends branches on constants one way, drops what only the dead
// ways used and strips the debug names. Failures print one line to standard error and return false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Prism {

struct SpirvShader {
    struct Instruction {
        uint32_t wordIndex;
        int32_t adjacentListIndex; // head of the dependant list, -1 for none
    };
    struct SettableConstant {
        uint32_t constantInstruction;
        uint32_t decorationInstruction;
    };
    struct ListNode {
        uint32_t instructionIndex;
        int32_t nextListIndex;
    };

    SpirvShader() = default;
    // Parses at once; `empty()` tells a failed parse.
    SpirvShader(const void *data, size_t size);

    bool empty() const { return words == nullptr; }

    const uint32_t *words = nullptr; // not owned: the module outlives the record
    uint64_t wordCount = 0;
    std::vector<Instruction> instructions;
    std::vector<uint32_t> inDegrees;
    std::vector<uint32_t> useCounts;
    std::vector<uint32_t> sortedOrder;
    std::vector<uint32_t> results;
    std::vector<SettableConstant> settableConstants;
    std::vector<uint32_t> decorations;
    std::vector<uint32_t> phis;
    std::vector<ListNode> listNodes;
    int32_t defaultSwitchConstantId = -1;
};

// The SPIR-V opcodes of a constant whose value the pipeline may set and of an operation over such
// constants, and the decoration that gives such a constant its id.
constexpr uint32_t SpirvOpSettableConstant = 50;
constexpr uint32_t SpirvOpSettableConstantOperation = 52;
constexpr uint32_t SpirvDecorationConstantId = 1;

struct SettableConstantValue {
    uint32_t constantId;
    std::vector<uint32_t> values;
};

struct SpirvConstantFolder {
    // Clears the record and parses the module into it. A failed parse leaves the record without
    // words, so no constant of it can be fixed.
    static bool parse(SpirvShader &shader, const void *data, size_t size);
    // Writes the folded module to `output`. The record is only read, so several threads may
    // fold one record at once; a failure leaves `output` partly written.
    static bool fold(const SpirvShader &shader, const SettableConstantValue *constants, uint32_t constantCount,
                           std::vector<uint8_t> &output, bool optimize);
};

// The SPIR-V name of an opcode, "Unknown" for a number without one.
const char *spirvOpcodeName(uint32_t opcode);

} // namespace Prism
