// SPIR-V helpers for the specialiser's tests: the SPIR-V tools' assembler and validator in process,
// fixtures from tests/fixtures/spirv, and a small walk over a module's instructions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Prism::test {

using Words = std::vector<uint32_t>;

// Assembles SPIR-V assembly text; fails the calling test on an assembler error.
Words assemble(const std::string &text);
// Reads tests/fixtures/spirv/<name> and assembles it.
Words assembleFixture(const std::string &name);
// The validator's verdict for Vulkan 1.2; the empty string when the module is valid.
std::string validate(const Words &words);
std::string validate(const std::vector<uint8_t> &bytes);
Words toWords(const std::vector<uint8_t> &bytes);

struct Instruction {
    uint32_t opcode;
    std::vector<uint32_t> words; // all words, the first one included
};
std::vector<Instruction> instructions(const Words &module);
size_t countOpcode(const Words &module, uint32_t opcode);

} // namespace Prism::test
