/*
 * Wraps the SPIR-V tools library for the tests: assembling text or fixture files, validating
 * against Vulkan 1.2 with the diagnostics as a string, and splitting a module into instructions.
 * Failures go through gtest's non-fatal checks, so callers still get a result, possibly empty, and
 * the test goes on.
 */
#include "spirv_test_tools.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

namespace Prism::test {

Words assemble(const std::string &text) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
    std::string messages;
    // Each diagnostic is prefixed with its source line so the failed expectation below prints them
    // all.
    tools.SetMessageConsumer([&](spv_message_level_t, const char *, const spv_position_t &position, const char *text) {
        messages += "line " + std::to_string(position.line) + ": " + text + "\n";
    });
    Words words;
    // Ids stay as written, so a test can find %5 as id 5 in the binary.
    EXPECT_TRUE(tools.Assemble(text, &words, SPV_TEXT_TO_BINARY_OPTION_PRESERVE_NUMERIC_IDS)) << messages;
    return words;
}

Words assembleFixture(const std::string &name) {
    std::ifstream file(std::string(PRISM_SPIRV_FIXTURES_DIR) + "/" + name);
    EXPECT_TRUE(file.good()) << "missing fixture " << name;
    std::stringstream text;
    text << file.rdbuf();
    return assemble(text.str());
}

std::string validate(const Words &words) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char *, const spv_position_t &, const char *text) {
        messages += std::string(text) + "\n";
    });
    if (tools.Validate(words)) return "";
    return messages.empty() ? "invalid" : messages;
}

Words toWords(const std::vector<uint8_t> &bytes) {
    // Trailing bytes past a multiple of four are dropped: 10 bytes give 2 words.
    Words words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

std::string validate(const std::vector<uint8_t> &bytes) { return validate(toWords(bytes)); }

std::vector<Instruction> instructions(const Words &module) {
    std::vector<Instruction> list;
    // Starts after the five-word module header; each first word holds the word count in its upper
    // 16 bits and the opcode in its lower 16.
    for (size_t w = 5; w < module.size();) {
        const uint32_t count = module[w] >> 16;
        // A zero count would never advance and an overlong one would read past the module.
        if (count == 0 || w + count > module.size()) {
            ADD_FAILURE() << "broken instruction at word " << w;
            break;
        }
        list.push_back({module[w] & 0xFFFF, Words(module.begin() + w, module.begin() + w + count)});
        w += count;
    }
    return list;
}

size_t countOpcode(const Words &module, uint32_t opcode) {
    size_t count = 0;
    for (const Instruction &instruction : instructions(module)) count += instruction.opcode == opcode;
    return count;
}

} // namespace Prism::test
