// The SPIR-V constant folder on small fixtures: assembly texts and glslang output. Every module it
// writes goes through the SPIR-V validator.
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.h>

#include "prism/spirv_constant_folder.h"
#include "spirv_test_tools.h"

#include "constant_switch_frag.h"

namespace Prism {
namespace {

using test::Words;

// ok is fold's return value, words its output as 32-bit words, and errors what it wrote to stderr.
struct Folded {
    bool ok;
    Words words;
    std::string errors;
};

// Parsing is expected to succeed, so any failure checked later is fold's own. The byte size passed
// is four times the word count.
Folded run(const Words &module, std::vector<SettableConstantValue> constants, bool optimize) {
    SpirvShader shader;
    EXPECT_TRUE(SpirvConstantFolder::parse(shader, module.data(), module.size() * 4));
    std::vector<uint8_t> output;
    testing::internal::CaptureStderr();
    const bool ok = SpirvConstantFolder::fold(shader, constants.data(), uint32_t(constants.size()), output,
                                                 optimize);
    const std::string errors = testing::internal::GetCapturedStderr();
    return {ok, test::toWords(output), errors};
}

// The words of the instruction that defines `id`.
Words definitionOf(const Words &module, uint32_t id) {
    for (const test::Instruction &instruction : test::instructions(module)) {
        bool hasResult = false, hasType = false;
        // Instructions with a type carry the result id in word 2, after the type. Those without a
        // type carry it in word 1.
        SpvHasResultAndType(SpvOp(instruction.opcode), &hasResult, &hasType);
        if (hasResult && instruction.words[hasType ? 2 : 1] == id) return instruction.words;
    }
    ADD_FAILURE() << "no definition of %" << id;
    return {};
}

// The colour a constant composite holds, read back through its float constants.
std::vector<float> compositeColor(const Words &module, uint32_t id) {
    const Words composite = definitionOf(module, id);
    std::vector<float> color;
    // A constant composite's operands start at word 3, after the header, type and result words.
    // Each operand is a float constant whose value is word 3 of its own definition, copied bit for
    // bit into a float.
    for (size_t w = 3; w < composite.size(); ++w) {
        float value;
        std::memcpy(&value, &definitionOf(module, composite[w])[3], 4);
        color.push_back(value);
    }
    return color;
}

TEST(SpirvConstantFolder, WithoutConstantsOrOptimisationTheModuleComesOutWordForWord) {
    const Words module = test::assembleFixture("branches.spvasm");
    const Folded out = run(module, {}, false);
    ASSERT_TRUE(out.ok) << out.errors;
    // With no constants and no optimisation, fold must pass the parsed module through unchanged.
    EXPECT_EQ(out.words, module);
}

TEST(SpirvConstantFolder, OptimisingWithoutConstantsStripsDebugTextAndKeepsBranchesOnSettableConstants) {
    const Words module = test::assembleFixture("branches.spvasm");
    const Folded out = run(module, {}, true);
    ASSERT_TRUE(out.ok) << out.errors;
    EXPECT_EQ(test::validate(out.words), "");
    EXPECT_EQ(test::countOpcode(out.words, SpvOpName), 0u);
    EXPECT_EQ(test::countOpcode(out.words, SpvOpSource), 0u);
    // With no value supplied, the settable constant and the branch on it stay. So do all four
    // blocks.
    EXPECT_EQ(test::countOpcode(out.words, SpirvOpSettableConstant), 1u);
    EXPECT_EQ(test::countOpcode(out.words, SpvOpBranchConditional), 1u);
    EXPECT_EQ(test::countOpcode(out.words, SpvOpLabel), 4u);
}

TEST(SpirvConstantFolder, PatchingOnlyTurnsTheSettableConstantIntoAPlainOne) {
    const Words module = test::assembleFixture("branches.spvasm");
    const Folded out = run(module, {{0, {5}}}, false);
    ASSERT_TRUE(out.ok) << out.errors;
    EXPECT_EQ(test::validate(out.words), "");
    EXPECT_EQ(test::countOpcode(out.words, SpirvOpSettableConstant), 0u);
    EXPECT_EQ(test::countOpcode(out.words, SpvOpBranchConditional), 1u);
    // Without optimisation the three names are kept. Only the constant's opcode and decorations
    // change.
    EXPECT_EQ(test::countOpcode(out.words, SpvOpName), 3u);
    for (const test::Instruction &instruction : test::instructions(out.words)) {
        EXPECT_FALSE(instruction.opcode == SpvOpDecorate && instruction.words[2] == SpirvDecorationConstantId);
    }
    // The patched constant keeps its id and carries the value.
    uint32_t settableId = 0;
    for (const test::Instruction &instruction : test::instructions(module)) {
        if (instruction.opcode == SpirvOpSettableConstant) settableId = instruction.words[2];
    }
    const Words patched = definitionOf(out.words, settableId);
    ASSERT_EQ(patched.size(), 4u);
    // The low half of the first word holds the opcode. A size of 4 is the header, type, id and
    // value words.
    EXPECT_EQ(patched[0] & 0xFFFF, uint32_t(SpvOpConstant));
    EXPECT_EQ(patched[3], 5u);
}

TEST(SpirvConstantFolder, ABranchOnAConstantComparisonGoesOneWayAndDropsTheDeadBlockWithItsValues) {
    const Words module = test::assembleFixture("branches.spvasm");
    struct Case {
        uint32_t mode;
        size_t shifts; // the else block's chain, gone when the then block is taken
    };
    // Mode 5 takes the then block and leaves no shift. Mode 4 keeps the else block's one shift and
    // composite.
    for (const Case &c : {Case{5, 0}, Case{4, 1}}) {
        SCOPED_TRACE(c.mode);
        const Folded out = run(module, {{0, {c.mode}}}, true);
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(test::validate(out.words), "");
        EXPECT_EQ(test::countOpcode(out.words, SpvOpBranchConditional), 0u);
        EXPECT_EQ(test::countOpcode(out.words, SpvOpSelectionMerge), 0u);
        EXPECT_EQ(test::countOpcode(out.words, SpvOpLabel), 3u);
        EXPECT_EQ(test::countOpcode(out.words, SpvOpShiftLeftLogical), c.shifts);
        EXPECT_EQ(test::countOpcode(out.words, SpvOpCompositeConstruct), c.shifts);
        for (const test::Instruction &instruction : test::instructions(out.words)) {
            if (instruction.opcode == SpvOpPhi) {
                // Five words are the opcode, type, result and one value-and-parent pair, so only
                // the live edge into the phi remains.
                EXPECT_EQ(instruction.words.size(), 5u);
            }
        }
    }
}

TEST(SpirvConstantFolder, ASwitchOnAConstantKeepsOneCaseAndAConstantBranchFoldsWithoutSettableConstants) {
    const Words module = test::assembleFixture("switch.spvasm");
    struct Case {
        uint32_t mode;
        std::vector<float> color;
    };
    const Case cases[] = {
        {0, {1, 0, 0, 1}}, {4, {1, 0, 0, 1}}, {5, {0, 1, 0, 1}}, {6, {0, 0, 1, 1}}, {7, {1, 1, 1, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const Folded out = run(module, {{0, {c.mode}}}, true);
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(test::validate(out.words), "");
        // Case 0 to 2 or default, the merge block, the end; the never-taken block is gone.
        EXPECT_EQ(test::countOpcode(out.words, SpvOpLabel), 4u);
        EXPECT_EQ(test::countOpcode(out.words, SpvOpBranchConditional), 0u);
        for (const test::Instruction &instruction : test::instructions(out.words)) {
            if (instruction.opcode == SpvOpSwitch) {
                // Three words are the opcode, the selector and the default label, so no case
                // literals are left.
                EXPECT_EQ(instruction.words.size(), 3u);
            }
        }
        ASSERT_EQ(test::countOpcode(out.words, SpvOpStore), 1u);
        for (const test::Instruction &instruction : test::instructions(out.words)) {
            if (instruction.opcode == SpvOpStore) {
                EXPECT_EQ(compositeColor(out.words, instruction.words[2]), c.color);
            }
        }
    }
}

TEST(SpirvConstantFolder, BranchesOnFloatComparisonsStay) {
    const Words module = test::assembleFixture("float_branch.spvasm");
    const Folded out = run(module, {}, true);
    ASSERT_TRUE(out.ok) << out.errors;
    EXPECT_EQ(test::validate(out.words), "");
    EXPECT_EQ(test::countOpcode(out.words, SpvOpBranchConditional), 1u);
    EXPECT_EQ(test::countOpcode(out.words, SpvOpStore), 1u);
}

TEST(SpirvConstantFolder, ConstantsTheModuleDoesNotDeclareAreIgnoredSilently) {
    const Words module = test::assembleFixture("branches.spvasm");
    const Folded plain = run(module, {}, true);
    // Constant ids 1 and 400 are not declared in the module. The output must match a fold with no
    // constants and produce no error text.
    const Folded out = run(module, {{1, {7}}, {400, {1}}}, true);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.errors, "");
    EXPECT_EQ(out.words, plain.words);
}

TEST(SpirvConstantFolder, GlslangConstantOperationsFoldTheSwitchAndTheDiscard) {
    const Words module(constantSwitchFragSPIRV, constantSwitchFragSPIRV + std::size(constantSwitchFragSPIRV));
    struct Case {
        uint32_t otherModeL, otherModeH;
        size_t kills;
    };
    // Each case sets both settable constants. The discard survives in the first case only.
    for (const Case &c : {Case{1, 1u << 20, 1}, Case{0, 2u << 20, 0}, Case{3, 0, 0}}) {
        SCOPED_TRACE(c.otherModeL);
        const Folded out = run(module, {{0, {c.otherModeL}}, {1, {c.otherModeH}}}, true);
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(test::validate(out.words), "");
        EXPECT_EQ(test::countOpcode(out.words, SpvOpKill), c.kills);
        EXPECT_EQ(test::countOpcode(out.words, SpirvOpSettableConstant), 0u);
        // The optimised output also loses the OpModuleProcessed lines that glslang writes.
        EXPECT_EQ(test::countOpcode(out.words, SpvOpModuleProcessed), 0u);
        for (const test::Instruction &instruction : test::instructions(out.words)) {
            if (instruction.opcode == SpvOpSwitch) {
                EXPECT_EQ(instruction.words.size(), 3u);
            }
        }
    }
}

TEST(SpirvConstantFolder, ThreadsFoldOneRecordAtOnce) {
    const Words module = test::assembleFixture("switch.spvasm");
    SpirvShader shader;
    ASSERT_TRUE(SpirvConstantFolder::parse(shader, module.data(), module.size() * 4));
    std::vector<std::vector<uint8_t>> outputs(4);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < outputs.size(); ++t) {
        // All four threads fold the same parsed shader, each into its own output and with its own
        // constant, fifty times over.
        threads.emplace_back([&, t] {
            const SettableConstantValue constant{0, {t}};
            for (int round = 0; round < 50; ++round) {
                SpirvConstantFolder::fold(shader, &constant, 1, outputs[t], true);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (uint32_t t = 0; t < outputs.size(); ++t) {
        // Each thread's output must equal a fold of the same constant made with no other thread
        // running.
        EXPECT_EQ(test::toWords(outputs[t]), run(module, {{0, {t}}}, true).words);
    }
}

// A failed parse or fold prints its one line and returns false.
TEST(SpirvConstantFolder, BadModulesFailWithTheirMessage) {
    const Words branches = test::assembleFixture("branches.spvasm");
    const auto withWord = [&](size_t at, uint32_t value) {
        Words words = branches;
        words[at] = value;
        return words;
    };
    // The first instruction after the header is OpCapability Shader (two words).
    struct Case {
        const char *name;
        Words words;
        size_t bytes;
        const char *message;
    };
    // Word 5 is the header word of the first instruction. Setting it to the bare opcode makes its
    // word count 0, and 0x7FFF in the high half claims more words than the module holds. A byte
    // size of 16 is shorter than the five-word header.
    const Case cases[] = {
        {"short", branches, 16, "Not enough words in SPIR-V.\n"},
        {"magic", withWord(0, 0x03022307), 0, "Invalid SPIR-V Magic Number on header.\n"},
        {"version", withWord(1, 0x10601), 0,
         "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
        {"zero word count", withWord(5, SpvOpCapability), 0, "bad word count 0"},
        {"past the end", withWord(5, (0x7FFFu << 16) | SpvOpCapability), 0, "bad word count"},
        {"unsupported", test::assemble("OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
                                       "%f = OpTypeFloat 32\n%b = OpTypeBool\n%one = OpConstant %f 1\n"
                                       "%n = OpIsNan %b %one\n"),
         0, "OpIsNan is not supported yet.\n"},
        {"cycle", test::assembleFixture("loop_phi.spvasm"), 0,
         "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from loop "
         "operations).\n"},
        {"switch without an integer constant",
         test::assembleFixture("switch_without_int_constant.spvasm"),
         0,
         "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
         "automatically is not supported yet.\n"},
        {"undefined operand",
         test::assemble("OpCapability Shader\nOpMemoryModel Logical GLSL450\n%u = OpTypeInt 32 0\n"
                        "%a = OpConstant %u 1\n%s = OpIAdd %u %a %9\n"),
         0, "SPIR-V Parsing error. Result 9 is not valid.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpirvShader shader;
        testing::internal::CaptureStderr();
        // A byte size of 0 in a case means the whole words list.
        const size_t bytes = c.bytes != 0 ? c.bytes : c.words.size() * 4;
        EXPECT_FALSE(SpirvConstantFolder::parse(shader, c.words.data(), bytes));
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
        // A failed record cannot be folded into a half-parsed module.
        std::vector<uint8_t> output;
        testing::internal::CaptureStderr();
        // After a failed parse the shader cannot be folded, even with no constants. The message
        // this prints is captured and ignored.
        EXPECT_FALSE(SpirvConstantFolder::fold(shader, nullptr, 0, output, true));
        testing::internal::GetCapturedStderr();
    }

    // Constant patching errors.
    const Folded wrongCount = run(branches, {{0, {1, 2}}}, true);
    EXPECT_FALSE(wrongCount.ok);
    EXPECT_EQ(wrongCount.errors,
              "Optimization error. Value count for specialization constant 0 differs from the expected size.\n");
    const Words plainConstant = test::assembleFixture("decorated_plain_constant.spvasm");
    // Constant id 3 is declared on a plain constant, not a settable one, so it cannot be patched.
    const Folded cannotPatch = run(plainConstant, {{3, {2}}}, true);
    EXPECT_FALSE(cannotPatch.ok);
    EXPECT_EQ(cannotPatch.errors, "Optimization error. Can't patch opCode 43.\n");
}

TEST(SpirvConstantFolder, OpcodeNamesComeFromTheRegistry) {
    EXPECT_STREQ(spirvOpcodeName(SpvOpIAdd), "OpIAdd");
    EXPECT_STREQ(spirvOpcodeName(SpvOpDecorateString), "OpDecorateString");
    EXPECT_STREQ(spirvOpcodeName(3), "OpSource");
    // A value with no registry entry is named "Unknown" rather than failing.
    EXPECT_STREQ(spirvOpcodeName(0xFFFF), "Unknown");
}

} // namespace
} // namespace Prism
