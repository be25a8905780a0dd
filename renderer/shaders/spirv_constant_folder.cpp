/*
 * Specializes and optionally simplifies a SPIR-V module. Parsing runs once per module and builds a
 * dependency graph of its instructions: type and operand definitions feed their users, branches
 * feed their target labels, and parent labels feed phis. It also records use and in-degree counts
 * and a level-sorted order. Folding copies the words, writes the supplied values into settable
 * constants, and evaluates 32-bit integer and boolean results in that order. It turns branches and
 * switches on known selectors into unconditional ones and releases blocks and values whose last
 * edge vanished. Deleted words are overwritten in place with a marker, so every instruction keeps
 * its original word index until the final pass compacts the survivors.
 */
#include "prism/spirv_constant_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.h>

namespace Prism {

namespace {

// Written over every word of a deleted instruction; present() and emit test only an instruction's
// first word against it.
constexpr uint32_t Removed = 0xFFFFFFFFu;
// Marks an id or constant-id slot that has no defining instruction; it shares its value with
// Removed but indexes instructions, not words.
constexpr uint32_t NoInstruction = 0xFFFFFFFFu;
// Highest header version word accepted; parsing rejects anything above it.
constexpr uint32_t MaxVersion = 0x10600;
constexpr uint32_t ConstantIdLimit = 0x10000;

// A SPIR-V instruction's first word holds the opcode in its low 16 bits and the word count in its
// high 16, so (3 << 16) | op is a three-word instruction.
uint32_t opcodeOf(uint32_t word) { return word & 0xFFFFu; }
uint32_t wordCountOf(uint32_t word) { return word >> 16; }

// Where an opcode's id operands lie: from word `start`, `count` of them (0 = to the end of the
// instruction) every `step` words, skipping operand `skip` (a literal word, or a string).
struct OperandShape {
    // Word offset of the first id within the instruction; 0 means the opcode has no id operands to
    // walk.
    uint16_t start = 0;
    uint16_t count = 0;
    uint16_t step = 1;
    // Index among the operands, counting the skipped one itself, so skip = 1 passes over the
    // second operand.
    int16_t skip = -1;
    bool skipString = false;
};

bool inRange(uint32_t op, SpvOp first, SpvOp last) { return op >= uint32_t(first) && op <= uint32_t(last); }

// Gives the words holding ids that an instruction reads as values; parsing turns each into a graph
// edge, and the rewrite releases them when the instruction dies. The result type at word 1 is not
// listed, since parsing adds that edge separately.
OperandShape operandShape(uint32_t op) {
    const uint16_t All = 0;
    switch (op) {
    // Word 3 is the imported set and word 4 the literal instruction number that skip = 1 steps
    // over; the rest are operand ids.
    case SpvOpExtInst: return {3, All, 1, 1, false};
    // Word 2 is the entry function; the name string after it is skipped, and the interface ids
    // that follow are visited.
    case SpvOpEntryPoint: return {2, All, 1, 1, true};
    case SpvOpExecutionMode:
    case SpvOpDecorate:
    case SpvOpMemberDecorate:
    case SpvOpBranchConditional:
    case SpvOpSwitch:
    // Only the first operand is an id: the decoration target, the mode's function, the condition,
    // the selector or the returned value.
    case SpvOpReturnValue: return {1, 1, 1};
    case SpvOpTypeVector:
    case SpvOpTypeImage:
    case SpvOpTypeSampledImage:
    case SpvOpTypeRuntimeArray: return {2, 1, 1};
    case SpvOpTypeArray: return {2, 2, 1};
    case SpvOpTypeStruct:
    case SpvOpTypeFunction: return {2, All, 1};
    case SpvOpTypePointer:
    case SpvOpLoad:
    case SpvOpCompositeExtract:
    case SpvOpCopyObject:
    case SpvOpTranspose:
    case SpvOpImage:
    case SpvOpImageQueryLevels:
    case SpvOpConvertFToU:
    case SpvOpConvertFToS:
    case SpvOpConvertSToF:
    case SpvOpConvertUToF:
    case SpvOpBitcast:
    case SpvOpSNegate:
    case SpvOpFNegate:
    case SpvOpAny:
    case SpvOpAll:
    case SpvOpLogicalNot:
    case SpvOpNot:
    case SpvOpBitReverse:
    case SpvOpBitCount:
    case SpvOpDPdx:
    case SpvOpDPdy:
    case SpvOpFwidth:
    case SpvOpCopyLogical: return {3, 1, 1};
    case SpvOpConstantComposite:
    case SpvOpFunctionCall:
    case SpvOpAccessChain:
    case SpvOpCompositeConstruct: return {3, All, 1};
    case SpvOpFunction:
    case SpvOpVariable: return {4, 1, 1};
    // Pointer then object; any memory operands after them are literals and are not walked.
    case SpvOpStore: return {1, 2, 1};
    case SpvOpVectorShuffle:
    case SpvOpCompositeInsert:
    case SpvOpSampledImage:
    case SpvOpImageQuerySizeLod: return {3, 2, 1};
    case SpvOpImageSampleImplicitLod:
    case SpvOpImageSampleExplicitLod:
    case SpvOpImageSampleProjImplicitLod:
    case SpvOpImageSampleProjExplicitLod:
    case SpvOpImageFetch:
    // Image and coordinate ids, then the image-operands mask, which is skipped, then any optional
    // operand ids.
    case SpvOpImageRead: return {3, All, 1, 2, false};
    case SpvOpImageSampleDrefImplicitLod:
    case SpvOpImageSampleDrefExplicitLod:
    case SpvOpImageSampleProjDrefImplicitLod:
    case SpvOpImageSampleProjDrefExplicitLod:
    case SpvOpImageGather:
    case SpvOpImageDrefGather: return {3, All, 1, 3, false};
    case SpvOpImageWrite: return {1, All, 1, 3, false};
    case SpvOpSelect:
    case SpvOpBitFieldSExtract:
    case SpvOpBitFieldUExtract: return {3, 3, 1};
    case SpvOpBitFieldInsert: return {3, 4, 1};
    // Phi words alternate value and parent label; step 2 from word 3 walks only the values, as the
    // parents get their own edges during parsing.
    case SpvOpPhi: return {3, All, 2};
    // The operation's own opcode is a literal; its operands follow.
    case SpirvOpSettableConstantOperation: return {4, All, 1};
    default: break;
    }
    // The remaining binary operations in these opcode ranges read exactly two ids, at words 3 and
    // 4.
    if (inRange(op, SpvOpIAdd, SpvOpSMulExtended) || inRange(op, SpvOpLogicalEqual, SpvOpLogicalAnd) ||
        inRange(op, SpvOpIEqual, SpvOpFUnordGreaterThanEqual) ||
        inRange(op, SpvOpShiftRightLogical, SpvOpBitwiseAnd)) {
        return {3, 2, 1};
    }
    return {};
}

// Target labels of branch and merge instructions.
OperandShape labelShape(uint32_t op) {
    // Walks the label ids an instruction names; for OpSwitch the step of 2 visits the default at
    // word 2 and then each case target, stepping over the case literals.
    switch (op) {
    case SpvOpLoopMerge: return {1, 2, 1};
    case SpvOpSelectionMerge:
    case SpvOpBranch: return {1, 1, 1};
    case SpvOpBranchConditional: return {2, 2, 1};
    case SpvOpSwitch: return {2, 0, 2};
    default: return {};
    }
}

// Relies on the block-ending opcodes, from OpBranch to OpUnreachable, being numbered contiguously
// in the SPIR-V enumeration.
bool isTerminator(uint32_t op) { return op >= SpvOpBranch && op <= SpvOpUnreachable; }

// Accepted only to be stripped: glslang writes them even without debug information.
bool isDebugOnly(uint32_t op) {
    return op == SpvOpSource || op == SpvOpName || op == SpvOpMemberName || op == SpvOpSourceExtension ||
           op == SpvOpModuleProcessed || op == SpvOpLine || op == SpvOpNoLine || op == SpvOpString;
}

// Whitelist checked during parsing; a module with any other opcode is rejected before its graph is
// finished.
bool isSupported(uint32_t op) {
    switch (op) {
    case SpvOpUndef:
    case SpvOpExtension:
    case SpvOpExtInstImport:
    case SpvOpExtInst:
    case SpvOpMemoryModel:
    case SpvOpEntryPoint:
    case SpvOpExecutionMode:
    case SpvOpCapability:
    case SpvOpTypePointer:
    case SpvOpTypeFunction:
    case SpvOpConstantTrue:
    case SpvOpConstantFalse:
    case SpvOpConstant:
    case SpvOpConstantComposite:
    case SpvOpConstantNull:
    case SpirvOpSettableConstant:
    case SpirvOpSettableConstantOperation:
    case SpvOpFunction:
    case SpvOpFunctionParameter:
    case SpvOpFunctionEnd:
    case SpvOpFunctionCall:
    case SpvOpVariable:
    case SpvOpLoad:
    case SpvOpStore:
    case SpvOpAccessChain:
    case SpvOpDecorate:
    case SpvOpMemberDecorate:
    case SpvOpImageQuerySizeLod:
    case SpvOpImageQueryLevels:
    case SpvOpBitcast:
    case SpvOpAny:
    case SpvOpAll:
    case SpvOpDPdx:
    case SpvOpDPdy:
    case SpvOpFwidth:
    case SpvOpCopyLogical: return true;
    default: break;
    }
    return isDebugOnly(op) || inRange(op, SpvOpTypeVoid, SpvOpTypeStruct) ||
           inRange(op, SpvOpVectorShuffle, SpvOpTranspose) || inRange(op, SpvOpSampledImage, SpvOpImage) ||
           inRange(op, SpvOpConvertFToU, SpvOpConvertUToF) || inRange(op, SpvOpSNegate, SpvOpSMulExtended) ||
           inRange(op, SpvOpLogicalEqual, SpvOpFUnordGreaterThanEqual) ||
           inRange(op, SpvOpShiftRightLogical, SpvOpBitCount) || inRange(op, SpvOpPhi, SpvOpUnreachable);
}

// Calls `visit(wordIndex)` for each operand word of one shape inside an instruction of `count`
// words starting at `at`; stops early when `visit` returns false. Operands past the end of the
// instruction are absent (optional operands, or a short hostile instruction).
template <typename Visit>
bool forEachOperand(const uint32_t *words, uint64_t at, uint32_t count, const OperandShape &shape, Visit &&visit) {
    // A default shape, as for an unknown opcode, walks nothing and reports success.
    if (shape.start == 0) return true;
    uint32_t word = shape.start;
    uint32_t operand = 0;
    uint32_t taken = 0;
    // Bounded by the instruction's real length, so a shape asking for more operands than exist
    // simply yields fewer.
    while (word < count && (shape.count == 0 || taken < shape.count)) {
        // A skipped operand advances operand but not taken, so it does not use up the shape's
        // count.
        if (shape.skip >= 0 && operand == uint32_t(shape.skip)) {
            if (shape.skipString) {
                // The string and its terminating nul fill whole words.
                while (word < count) {
                    const uint32_t w = words[at + word++];
                    // A word with any zero byte holds the terminating nul, so the string ends
                    // there; a five-character name fills two words, the second ending in the nul.
                    if ((w & 0xFF000000u) == 0 || (w & 0x00FF0000u) == 0 || (w & 0x0000FF00u) == 0 ||
                        (w & 0x000000FFu) == 0) {
                        break;
                    }
                }
            } else {
                ++word;
            }
            ++operand;
            continue;
        }
        // visit gets the absolute word index, not the id, so callers can read or rewrite the
        // operand in place.
        if (!visit(at + word)) return false;
        word += shape.step;
        ++operand;
        ++taken;
    }
    return true;
}

// The opcode whose id operands an instruction evaluates: an operation over settable constants
// stands for the opcode it wraps.
uint32_t evaluatedOpcode(const uint32_t *instruction) {
    const uint32_t op = opcodeOf(instruction[0]);
    // A wrapped operation keeps its real opcode as a literal at word 3; an instruction too short
    // to hold one is evaluated under its own opcode.
    return op == SpirvOpSettableConstantOperation && wordCountOf(instruction[0]) > 3 ? instruction[3] : op;
}

// Thread-local working state of one fold call, kept for the next call on the same thread.
struct Resolution {
    int32_t state; // 0 unsolved, 1 constant, 2 not constant
    // The result as a 32-bit pattern: integers as they are, booleans as 0 or 1.
    uint32_t value;
};

// Reused across calls only for its buffers' capacity; run refills resolution, inDegrees and
// useCounts each time, and the three stacks are cleared before use.
struct Scratch {
    // Indexed by result id, so sized to the module's id bound.
    std::vector<Resolution> resolution;
    // Per instruction, the remaining incoming edges; for a label these come from the branches and
    // merges naming it, and releaseBlock removes the block when the count reaches zero.
    std::vector<uint32_t> inDegrees;
    // Per instruction, the remaining outgoing edges, i.e. how many instructions still use its
    // result; releaseValues removes the definition when the count reaches zero.
    std::vector<uint32_t> useCounts;
    // Stack of label ids whose incoming edge was just dropped.
    std::vector<uint32_t> labels;
    // Stack of ids whose use by a removed instruction was just dropped.
    std::vector<uint32_t> values;
    // Switch targets to release, gathered before any block is released.
    std::vector<uint32_t> operands;
};

// Rewrites one copy of a parsed module inside the output buffer; instruction indices and word
// positions come from the shared SpirvShader and stay valid because nothing moves until emit.
class ModuleRewrite {
public:
    ModuleRewrite(const SpirvShader &shader, std::vector<uint8_t> &output, Scratch &scratch)
        : shader_(shader), output_(output), s_(scratch) {}

    bool run(const SettableConstantValue *constants, uint32_t constantCount, bool optimize);

private:
    uint32_t *out() { return reinterpret_cast<uint32_t *>(output_.data()); }
    uint32_t at(uint32_t instruction) const { return shader_.instructions[instruction].wordIndex; }
    // Checking only the first word is enough, because remove() overwrites an instruction from its
    // first word on.
    bool present(uint32_t instruction) { return out()[at(instruction)] != Removed; }
    // Ids at or past the bound have no definition, which lets callers pass words they have not
    // checked.
    uint32_t definition(uint32_t id) const { return id < shader_.results.size() ? shader_.results[id] : NoInstruction; }

    void remove(uint32_t instruction) {
        uint32_t *words = out() + at(instruction);
        // A zero word count still marks the first word, so the instruction reads as absent
        // afterwards.
        const uint32_t count = std::max(1u, wordCountOf(words[0]));
        std::fill(words, words + count, Removed);
    }

    bool patch(const SettableConstantValue &constant);
    bool resolve(uint32_t instruction);
    void evaluate(uint32_t instruction);
    void fold(uint32_t instruction);
    void releaseBlock(uint32_t label);
    void releaseValues();
    bool prunePhi(uint32_t instruction);
    void collectOperands(uint32_t instruction, const OperandShape &shape, std::vector<uint32_t> &into);
    void emit(bool optimize);

    const SpirvShader &shader_;
    std::vector<uint8_t> &output_;
    Scratch &s_;
};

void ModuleRewrite::collectOperands(uint32_t instruction, const OperandShape &shape, std::vector<uint32_t> &into) {
    const uint32_t *words = out();
    // Appends the operand words as they are now in the output, so earlier rewrites of those words
    // are seen.
    forEachOperand(words, at(instruction), wordCountOf(words[at(instruction)]), shape, [&](uint64_t w) {
        into.push_back(words[w]);
        return true;
    });
}

// Turns one settable constant into an ordinary OpConstant carrying the supplied words and drops
// its constant-id decoration; constant ids the module does not declare are ignored and count as
// success.
bool ModuleRewrite::patch(const SettableConstantValue &constant) {
    if (constant.constantId >= shader_.settableConstants.size()) return true;
    const SpirvShader::SettableConstant &entry = shader_.settableConstants[constant.constantId];
    if (entry.constantInstruction == NoInstruction) return true;
    uint32_t *words = out() + at(entry.constantInstruction);
    const uint32_t op = opcodeOf(words[0]);
    // Also reached when the same constant id is supplied twice, since the first patch has already
    // rewritten the opcode.
    if (op != SpirvOpSettableConstant) {
        std::fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", op);
        return false;
    }
    const uint32_t count = wordCountOf(words[0]);
    if (count < 4) {
        std::fprintf(stderr, "Optimization error. Specialization constant has less words than expected.\n");
        return false;
    }
    // Words 1 and 2 are the type and the result, so a 4-word instruction takes exactly one value
    // and a 5-word one takes two.
    if (constant.values.size() != count - 3) {
        std::fprintf(stderr,
                     "Optimization error. Value count for specialization constant %u differs from the expected "
                     "size.\n",
                     constant.constantId);
        return false;
    }
    // The word count is kept, so the instruction's length and position do not change.
    words[0] = (count << 16) | SpvOpConstant;
    std::copy(constant.values.begin(), constant.values.end(), words + 3);
    if (present(entry.decorationInstruction)) remove(entry.decorationInstruction);
    return true;
}

// Stores a result for one typed instruction whose operands are known; anything not modelled here
// is marked not constant, and its users stay unfolded.
void ModuleRewrite::evaluate(uint32_t instruction) {
    const uint32_t *words = out() + at(instruction);
    const uint32_t id = words[2];
    Resolution &result = s_.resolution[id];
    const uint32_t op = evaluatedOpcode(words);
    // A wrapped operation has the wrapped opcode at word 3, so its operands start one word later.
    const uint32_t first = opcodeOf(words[0]) == SpirvOpSettableConstantOperation ? 4 : 3;
    const uint32_t count = wordCountOf(words[0]);
    const auto operand = [&](uint32_t n) -> const Resolution & { return s_.resolution[words[first + n]]; };
    // True when n operands fit; for a plain 5-word IAdd, 3 + 2 <= 5.
    const auto hasOperands = [&](uint32_t n) { return first + n <= count; };
    // Assumed constant until a case calls fail(), which resets the entry to not constant.
    result.state = 1;
    result.value = 0;
    const auto fail = [&] { result = {2, 0}; };
    switch (op) {
    case SpvOpConstantTrue: result.value = 1; return;
    case SpvOpConstantFalse: result.value = 0; return;
    case SpvOpConstant: {
        // Only constants whose type is a 32-bit OpTypeInt are tracked; any other type, or a
        // missing value word, makes the result not constant.
        const uint32_t type = definition(words[1]);
        const uint32_t *typeWords = type == NoInstruction ? nullptr : shader_.words + at(type);
        if (typeWords != nullptr && opcodeOf(typeWords[0]) == SpvOpTypeInt && wordCountOf(typeWords[0]) >= 3 &&
            typeWords[2] == 32 && count >= 4) {
            result.value = words[3];
        } else {
            fail();
        }
        return;
    }
    case SpvOpPhi:
        // After pruning, a 5-word phi has exactly one incoming pair, so it takes that value's
        // resolution; with several live pairs the result is left not constant.
        if (count == 5) {
            result = s_.resolution[words[3]];
        } else {
            fail();
        }
        return;
    default: break;
    }

    // Operands are read only for the operations evaluated here: for any other opcode the words
    // after the result need not be ids at all.
    uint32_t arity = 0;
    switch (op) {
    case SpvOpBitcast:
    case SpvOpLogicalNot:
    case SpvOpNot: arity = 1; break;
    case SpvOpSelect: arity = 3; break;
    case SpvOpIAdd:
    case SpvOpISub:
    case SpvOpIMul:
    case SpvOpUDiv:
    case SpvOpSDiv:
    case SpvOpLogicalEqual:
    case SpvOpLogicalNotEqual:
    case SpvOpLogicalOr:
    case SpvOpLogicalAnd:
    case SpvOpIEqual:
    case SpvOpINotEqual:
    case SpvOpUGreaterThan:
    case SpvOpUGreaterThanEqual:
    case SpvOpULessThan:
    case SpvOpULessThanEqual:
    case SpvOpSGreaterThan:
    case SpvOpSGreaterThanEqual:
    case SpvOpSLessThan:
    case SpvOpSLessThanEqual:
    case SpvOpShiftRightLogical:
    case SpvOpShiftRightArithmetic:
    case SpvOpShiftLeftLogical:
    case SpvOpBitwiseOr:
    case SpvOpBitwiseXor:
    case SpvOpBitwiseAnd: arity = 2; break;
    default: return fail();
    }
    // A plain or wrapped instruction too short for its operands is not evaluated.
    if (!hasOperands(arity)) return fail();
    if (op == SpvOpSelect) {
        // Copies the whole resolution of the chosen operand, so the select is constant exactly
        // when that operand is.
        result = operand(0).value != 0 ? operand(1) : operand(2);
        return;
    }
    const bool isUnary = arity == 1;
    const uint32_t a = operand(0).value;
    const uint32_t b = isUnary ? 0 : operand(1).value;
    const int32_t sa = int32_t(a), sb = int32_t(b);
    switch (op) {
    case SpvOpBitcast: result.value = a; break;
    // Unsigned arithmetic wraps modulo 2^32, matching 32-bit integer operations: 0xFFFFFFFF + 2
    // gives 1.
    case SpvOpIAdd: result.value = a + b; break;
    case SpvOpISub: result.value = a - b; break;
    case SpvOpIMul: result.value = a * b; break;
    // A division the hardware leaves undefined stays for the driver to decide.
    case SpvOpUDiv:
        if (b == 0) return fail();
        result.value = a / b;
        break;
    case SpvOpSDiv:
        // INT32_MIN / -1 would overflow in C++, so, like division by zero, it leaves the result
        // not constant.
        if (b == 0 || (sa == INT32_MIN && sb == -1)) return fail();
        result.value = uint32_t(sa / sb);
        break;
    // Logical operands are tested as nonzero, and results are stored as 0 or 1.
    case SpvOpLogicalEqual: result.value = (a != 0) == (b != 0); break;
    case SpvOpLogicalNotEqual: result.value = (a != 0) != (b != 0); break;
    case SpvOpLogicalOr: result.value = (a != 0) || (b != 0); break;
    case SpvOpLogicalAnd: result.value = (a != 0) && (b != 0); break;
    case SpvOpLogicalNot: result.value = a == 0; break;
    case SpvOpIEqual: result.value = a == b; break;
    case SpvOpINotEqual: result.value = a != b; break;
    case SpvOpUGreaterThan: result.value = a > b; break;
    case SpvOpUGreaterThanEqual: result.value = a >= b; break;
    case SpvOpULessThan: result.value = a < b; break;
    case SpvOpULessThanEqual: result.value = a <= b; break;
    case SpvOpSGreaterThan: result.value = sa > sb; break;
    case SpvOpSGreaterThanEqual: result.value = sa >= sb; break;
    case SpvOpSLessThan: result.value = sa < sb; break;
    case SpvOpSLessThanEqual: result.value = sa <= sb; break;
    // The shift amount is reduced modulo 32, so a shift by 33 acts as a shift by 1.
    case SpvOpShiftRightLogical: result.value = a >> (b % 32); break;
    case SpvOpShiftRightArithmetic: result.value = uint32_t(sa >> (b % 32)); break;
    case SpvOpShiftLeftLogical: result.value = a << (b % 32); break;
    case SpvOpBitwiseOr: result.value = a | b; break;
    case SpvOpBitwiseXor: result.value = a ^ b; break;
    case SpvOpBitwiseAnd: result.value = a & b; break;
    case SpvOpNot: result.value = ~a; break;
    default: fail(); break;
    }
}

// Processes one instruction in sorted order. A conditional branch or switch with a constant
// selector is folded. Any other instruction with a result is classed from its operands and
// evaluated when all of them are constant. Returns false only on an error already reported.
bool ModuleRewrite::resolve(uint32_t instruction) {
    const uint32_t w = at(instruction);
    const uint32_t op = opcodeOf(out()[w]);
    // Word 1 is the condition or selector id; its resolution is already final because the sorted
    // order puts definitions first.
    if (op == SpvOpBranchConditional || op == SpvOpSwitch) {
        if (s_.resolution[out()[w + 1]].state == 1) fold(instruction);
        return true;
    }
    bool hasResult = false, hasType = false;
    SpvHasResultAndType(SpvOp(op), &hasResult, &hasType);
    if (!hasResult) return true;
    // Phi inputs from blocks that no longer branch here are dropped first, so a phi left with one
    // input can become constant.
    if (op == SpvOpPhi && !prunePhi(instruction)) return false;
    const uint32_t *words = out();
    const uint32_t count = wordCountOf(words[w]);
    const uint32_t id = words[w + (hasType ? 2 : 1)];
    int32_t state = 1;
    uint32_t unsolved = 0;
    // Stops at the first operand that is unsolved or not constant.
    forEachOperand(words, w, count, operandShape(op), [&](uint64_t word) {
        const Resolution &operand = s_.resolution[words[word]];
        // Phi values may be unsolved; for any other instruction an unsolved operand is reported
        // and aborts the fold.
        if (operand.state == 0 && op != SpvOpPhi) {
            state = 0;
            unsolved = words[word];
            return false;
        }
        if (operand.state == 2) {
            state = 2;
            return false;
        }
        return true;
    });
    if (state == 0) {
        std::fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n", unsolved);
        return false;
    }
    // Any non-constant operand makes the result not constant without evaluating it.
    if (state == 2) {
        s_.resolution[id] = {2, 0};
    } else if (hasType) {
        evaluate(instruction);
    } else {
        // Results without a type, such as labels and type declarations, are never constant.
        s_.resolution[id] = {2, 0};
    }
    return true;
}

// Replaces a conditional branch or switch whose selector is constant with a jump to the chosen
// target, releasing each other target block and the selector's definition.
void ModuleRewrite::fold(uint32_t instruction) {
    uint32_t *words = out();
    const uint32_t w = at(instruction);
    const uint32_t op = opcodeOf(words[w]);
    const uint32_t count = wordCountOf(words[w]);
    const uint32_t selector = words[w + 1];
    const uint32_t value = s_.resolution[selector].value;
    uint32_t begin = w;
    const uint32_t end = w + count;
    uint32_t taken;
    if (op == SpvOpBranchConditional) {
        taken = value != 0 ? words[w + 2] : words[w + 3];
        const uint32_t other = value != 0 ? words[w + 3] : words[w + 2];
        // An OpSelectionMerge is three words, so it sits directly before the branch when the word
        // three back is its header; w >= 8 keeps the check past the five header words.
        const bool mergeBefore = w >= 8 && words[w - 3] == ((3u << 16) | SpvOpSelectionMerge);
        const uint32_t merge = mergeBefore ? words[w - 2] : 0;
        // Dropping this branch removes one incoming edge of the untaken block; releaseBlock
        // deletes that block only if no other edge remains.
        releaseBlock(other);
        if (mergeBefore) {
            // The merge instruction is also an edge into the merge block, and it is overwritten
            // below.
            releaseBlock(merge);
            begin = w - 3;
        }
        words = out();
        // When there is a merge, the two-word OpBranch is written over the merge slot, taking that
        // instruction's index, and the branch's own first word becomes Removed. A merge at 100 and
        // a 4-word branch at 103 give an OpBranch at 100 and 101 and Removed in words 102 to 106.
        words[begin] = (2u << 16) | SpvOpBranch;
        words[begin + 1] = taken;
        std::fill(words + begin + 2, words + end, Removed);
    } else {
        taken = words[w + 2];
        bool matched = false;
        // Cases are pairs of one literal word and a label, from word 3. The scan does not stop at
        // a match, so the last matching case wins; without a match the default at word 2 stays.
        for (uint32_t c = 3; c + 1 < count; c += 2) {
            if (words[w + c] == value) {
                taken = words[w + c + 1];
                matched = true;
            }
        }
        // Collected first: releasing rewrites nothing here, but keeps the walk simple.
        s_.operands.clear();
        // Every case target not matching the value is released, and so is the default when a case
        // matched. With value 2, default L0 and cases 1 to L1 and 2 to L2, L1 and L0 are released
        // and L2 is kept.
        for (uint32_t c = 3; c + 1 < count; c += 2) {
            if (words[w + c] != value) s_.operands.push_back(words[w + c + 1]);
        }
        if (matched) s_.operands.push_back(words[w + 2]);
        // The rewritten switch keeps a selector but has no cases, so any integer constant sends it
        // to the default, which is now the taken target.
        const uint32_t replacement = uint32_t(shader_.defaultSwitchConstantId);
        for (size_t i = 0; i < s_.operands.size(); ++i) releaseBlock(s_.operands[i]);
        words = out();
        words[w] = (3u << 16) | SpvOpSwitch;
        words[w + 1] = replacement;
        words[w + 2] = taken;
        std::fill(words + w + 3, words + end, Removed);
        // The replacement constant gains a use, so later releases cannot remove it while the
        // switch refers to it.
        ++s_.useCounts[definition(replacement)];
    }
    // The old selector loses its use by this instruction and is removed if that was its last.
    s_.values.clear();
    s_.values.push_back(selector);
    releaseValues();
}

// Drops one incoming edge of a label. When none remain, it removes every present instruction from
// the label through the block's terminator, then repeats for the labels those instructions named.
// Finally it releases the values they used.
void ModuleRewrite::releaseBlock(uint32_t label) {
    s_.labels.clear();
    s_.values.clear();
    s_.labels.push_back(label);
    const uint32_t total = uint32_t(shader_.instructions.size());
    while (!s_.labels.empty()) {
        const uint32_t id = s_.labels.back();
        s_.labels.pop_back();
        const uint32_t labelInstruction = definition(id);
        // A label without a definition, or already at zero such as an entry block, is left alone.
        if (labelInstruction == NoInstruction || s_.inDegrees[labelInstruction] == 0) continue;
        if (--s_.inDegrees[labelInstruction] != 0) continue;
        // Blocks are contiguous in instruction order, so the walk ends at the first terminator;
        // words removed earlier are skipped.
        for (uint32_t i = labelInstruction; i < total; ++i) {
            if (!present(i)) continue;
            const uint32_t op = opcodeOf(out()[at(i)]);
            // The dying block's merge and branch targets go on the label stack, and its operands
            // on the value stack.
            collectOperands(i, labelShape(op), s_.labels);
            collectOperands(i, operandShape(op), s_.values);
            remove(i);
            if (isTerminator(op)) break;
        }
    }
    releaseValues();
}

// Pops ids and decrements the use count of each one's definition. A definition whose count reaches
// zero is removed and its own operands are pushed, so chains of now-unused computations vanish.
void ModuleRewrite::releaseValues() {
    while (!s_.values.empty()) {
        const uint32_t id = s_.values.back();
        s_.values.pop_back();
        const uint32_t instruction = definition(id);
        if (instruction == NoInstruction || !present(instruction)) continue;
        // A function whose last call died stays whole: removing only its OpFunction or a
        // parameter would leave a body outside any function.
        const uint32_t op = opcodeOf(out()[at(instruction)]);
        if (op == SpvOpFunction || op == SpvOpFunctionParameter) continue;
        // A count already at zero is not decremented, so it cannot wrap around.
        if (s_.useCounts[instruction] > 0 && --s_.useCounts[instruction] == 0) {
            collectOperands(instruction, operandShape(opcodeOf(out()[at(instruction)])), s_.values);
            remove(instruction);
        }
    }
}

// Keeps only the phi pairs whose parent block still ends in a branch naming this phi's block, and
// releases the values of the dropped pairs.
bool ModuleRewrite::prunePhi(uint32_t instruction) {
    uint32_t blockLabel = NoInstruction;
    // The block label is the nearest OpLabel before the phi in the original words.
    for (uint32_t i = instruction; i-- > 0;) {
        if (opcodeOf(shader_.words[at(i)]) == SpvOpLabel) {
            blockLabel = i;
            break;
        }
    }
    if (blockLabel == NoInstruction || !present(blockLabel)) {
        std::fprintf(stderr, "Unable to find a label before OpPhi.\n");
        return false;
    }
    const uint32_t blockId = out()[at(blockLabel) + 1];
    const uint32_t w = at(instruction);
    const uint32_t count = wordCountOf(out()[w]);
    const uint32_t total = uint32_t(shader_.instructions.size());
    uint32_t live = 0;
    s_.values.clear();
    // Pairs start at word 3, value then parent label, so a 7-word phi has two.
    for (uint32_t pair = 3; pair + 1 < count; pair += 2) {
        const uint32_t value = out()[w + pair];
        const uint32_t parent = definition(out()[w + pair + 1]);
        bool reaches = false;
        if (parent != NoInstruction && present(parent)) {
            // The first present terminator after the parent label ends that block; after a fold
            // this may be an OpBranch written into the merge slot.
            for (uint32_t i = parent + 1; i < total; ++i) {
                if (!present(i)) continue;
                const uint32_t op = opcodeOf(out()[at(i)]);
                if (!isTerminator(op)) continue;
                const uint32_t *words = out();
                forEachOperand(words, at(i), wordCountOf(words[at(i)]), labelShape(op), [&](uint64_t word) {
                    reaches = reaches || words[word] == blockId;
                    return true;
                });
                break;
            }
        }
        // Live pairs are moved forward in place; the write index never passes the read index, so
        // no unread pair is overwritten.
        if (reaches) {
            out()[w + 3 + 2 * live] = value;
            out()[w + 4 + 2 * live] = out()[w + pair + 1];
            ++live;
        } else {
            s_.values.push_back(value);
        }
    }
    // A 7-word phi with one live pair becomes 5 words, and words 5 and 6 become Removed.
    const uint32_t newCount = 3 + 2 * live;
    uint32_t *words = out();
    words[w] = (newCount << 16) | SpvOpPhi;
    std::fill(words + w + newCount, words + w + count, Removed);
    releaseValues();
    return true;
}

// Compacts the surviving instructions towards the front, after the five-word header, and trims the
// buffer; the header's id bound is left as it was.
void ModuleRewrite::emit(bool optimize) {
    uint32_t *words = out();
    // next never exceeds the source index, because words are only ever dropped, so each move goes
    // backwards or stays put and memmove handles the overlap.
    uint64_t next = 5;
    for (const SpirvShader::Instruction &instruction : shader_.instructions) {
        const uint32_t first = words[instruction.wordIndex];
        if (first == Removed) continue;
        const uint32_t count = wordCountOf(first);
        if (count == 0) continue;
        // Debug-only instructions are dropped only when optimizing.
        if (optimize && isDebugOnly(opcodeOf(first))) continue;
        std::memmove(words + next, words + instruction.wordIndex, count * sizeof(uint32_t));
        next += count;
    }
    output_.resize(next * sizeof(uint32_t));
}

// Order matters: constants are patched before resolution so their values are seen, decorations of
// removed targets are dropped afterwards, and phis are pruned once more even without optimizing.
bool ModuleRewrite::run(const SettableConstantValue *constants, uint32_t constantCount, bool optimize) {
    const size_t bound = shader_.results.size();
    s_.resolution.assign(bound, Resolution{0, 0});
    // The shared shader is const, so its counts are copied into scratch and consumed there.
    s_.inDegrees.assign(shader_.inDegrees.begin(), shader_.inDegrees.end());
    s_.useCounts.assign(shader_.useCounts.begin(), shader_.useCounts.end());
    const auto *bytes = reinterpret_cast<const uint8_t *>(shader_.words);
    // Starts from a byte-for-byte copy of the input words; all later edits happen in this buffer.
    output_.assign(bytes, bytes + shader_.wordCount * sizeof(uint32_t));

    for (uint32_t c = 0; c < constantCount; ++c) {
        if (!patch(constants[c])) return false;
    }
    if (optimize) {
        // sortedOrder places each instruction after everything it depends on, so operand
        // resolutions are ready when it is reached.
        for (uint32_t instruction : shader_.sortedOrder) {
            if (present(instruction) && !resolve(instruction)) return false;
        }
        // A decoration whose target was removed would name a missing id, so it is removed too.
        for (uint32_t decoration : shader_.decorations) {
            if (!present(decoration)) continue;
            const uint32_t target = definition(out()[at(decoration) + 1]);
            if (target != NoInstruction && !present(target)) remove(decoration);
        }
    }
    for (uint32_t phi : shader_.phis) {
        if (present(phi) && !prunePhi(phi)) return false;
    }
    emit(optimize);
    return true;
}

// Validates the header, records where each instruction starts and which instruction defines each
// result id, then builds the edge lists and the level order. Any malformed or unsupported input
// prints a message and returns false.
bool parseInto(SpirvShader &shader, const void *data, size_t size) {
    // The five header words need 20 bytes.
    if (size < 20) {
        std::fprintf(stderr, "Not enough words in SPIR-V.\n");
        return false;
    }
    const auto *words = static_cast<const uint32_t *>(data);
    // Trailing bytes beyond a whole word are ignored.
    const uint64_t wordCount = size / 4;
    if (words[0] != SpvMagicNumber) {
        std::fprintf(stderr, "Invalid SPIR-V Magic Number on header.\n");
        return false;
    }
    if (words[1] >= MaxVersion + 1) {
        std::fprintf(stderr, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                     MaxVersion);
        return false;
    }
    const uint32_t bound = words[3];
    // Every id needs at least one instruction word, so a larger bound cannot be honest.
    if (bound > wordCount) {
        std::fprintf(stderr, "SPIR-V Parsing error. Id bound %u is larger than the module.\n", bound);
        return false;
    }
    shader.instructions.reserve(bound);
    shader.listNodes.reserve(bound);
    // Ids that are never defined keep NoInstruction, which later lookups treat as invalid.
    shader.results.assign(bound, NoInstruction);

    // Step 1: scan.
    for (uint64_t w = 5; w < wordCount;) {
        const uint32_t op = opcodeOf(words[w]);
        const uint32_t count = wordCountOf(words[w]);
        // A zero count would never advance, and an overlong one would read past the buffer.
        if (count == 0 || w + count > wordCount) {
            std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %llu has a bad word count %u.\n",
                         static_cast<unsigned long long>(w), count);
            return false;
        }
        bool hasResult = false, hasType = false;
        SpvHasResultAndType(SpvOp(op), &hasResult, &hasType);
        const uint32_t index = uint32_t(shader.instructions.size());
        if (hasResult) {
            const uint32_t at = hasType ? 2 : 1;
            if (at >= count) {
                std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %llu has a bad word count %u.\n",
                             static_cast<unsigned long long>(w), count);
                return false;
            }
            const uint32_t id = words[w + at];
            if (id >= bound) {
                std::fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
                return false;
            }
            // A result id defined twice maps to its later instruction.
            shader.results[id] = index;
        }
        if (op == SpvOpDecorate || op == SpvOpMemberDecorate) shader.decorations.push_back(index);
        if (op == SpvOpPhi) shader.phis.push_back(index);
        // An edge-list head of -1 means no outgoing edges yet.
        shader.instructions.push_back({uint32_t(w), -1});
        w += count;
    }

    // Step 2: the graph.
    const uint32_t total = uint32_t(shader.instructions.size());
    // Prepends to a singly linked list of from's outgoing edges, stored in listNodes; an edge from
    // A to B means B uses A or A branches to B.
    const auto addEdge = [&](uint32_t from, uint32_t to) {
        SpirvShader::Instruction &source = shader.instructions[from];
        shader.listNodes.push_back({to, source.adjacentListIndex});
        source.adjacentListIndex = int32_t(shader.listNodes.size() - 1);
    };
    // Maps an id to its defining instruction, or prints why it cannot and returns NoInstruction.
    const auto defined = [&](uint32_t id, const char *invalid) -> uint32_t {
        if (id >= bound) {
            std::fprintf(stderr, invalid, id);
            return NoInstruction;
        }
        if (shader.results[id] == NoInstruction) {
            std::fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", id);
        }
        return shader.results[id];
    };
    bool hasSwitch = false;
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t w = shader.instructions[i].wordIndex;
        const uint32_t op = opcodeOf(words[w]);
        const uint32_t count = wordCountOf(words[w]);
        if (!isSupported(op)) {
            std::fprintf(stderr, "%s is not supported yet.\n", spirvOpcodeName(op));
            return false;
        }
        bool hasResult = false, hasType = false;
        SpvHasResultAndType(SpvOp(op), &hasResult, &hasType);
        if (hasType) {
            const uint32_t type = defined(words[w + 1], "SPIR-V Parsing error. Invalid Type ID: %u.\n");
            if (type == NoInstruction) return false;
            // Each typed instruction depends on its type.
            addEdge(type, i);
            // The first OpConstant of any integer type becomes the selector placed into folded
            // switches; its result id is at word 2.
            if (op == SpvOpConstant && shader.defaultSwitchConstantId < 0 &&
                opcodeOf(words[shader.instructions[type].wordIndex]) == SpvOpTypeInt) {
                shader.defaultSwitchConstantId = int32_t(words[w + 2]);
            }
        }
        // Each id operand's definition gains an edge to this instruction; an undefined one aborts
        // parsing.
        const bool operandsOk = forEachOperand(words, w, count, operandShape(op), [&](uint64_t word) {
            const uint32_t from = defined(words[word], "SPIR-V Parsing error. Invalid Operand ID: %u.\n");
            if (from == NoInstruction) return false;
            addEdge(from, i);
            return true;
        });
        if (!operandsOk) return false;
        // Branch and merge instructions point edges at their target labels, which become the
        // labels' in-degrees.
        const bool labelsOk = forEachOperand(words, w, count, labelShape(op), [&](uint64_t word) {
            const uint32_t label = defined(words[word], "SPIR-V Parsing error. Invalid Operand ID: %u.\n");
            if (label == NoInstruction) return false;
            addEdge(i, label);
            return true;
        });
        if (!labelsOk) return false;
        // Records which constant and which decoration belong to each constant id, so patch can
        // rewrite the one and remove the other.
        if (op == SpvOpDecorate && count >= 3 && words[w + 2] == SpirvDecorationConstantId) {
            const uint32_t target = words[w + 1];
            if (count < 4 || target >= bound || shader.results[target] == NoInstruction) {
                std::fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", target);
                return false;
            }
            const uint32_t constantId = words[w + 3];
            // The table is indexed by constant id, so a hostile one must not grow it to gigabytes.
            if (constantId >= ConstantIdLimit) {
                std::fprintf(stderr, "SPIR-V Parsing error. Invalid constant id: %u.\n", constantId);
                return false;
            }
            if (shader.settableConstants.size() <= constantId) {
                shader.settableConstants.resize(constantId + 1, {NoInstruction, NoInstruction});
            }
            shader.settableConstants[constantId] = {shader.results[target], i};
        }
        if (op == SpvOpSwitch) hasSwitch = true;
        if (op == SpvOpPhi) {
            // Parent labels are the even words from 4, and each parent block gets an edge to the
            // phi.
            for (uint32_t p = 4; p < count; p += 2) {
                const uint32_t parent = words[w + p];
                if (parent >= bound || shader.results[parent] == NoInstruction) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", parent);
                    return false;
                }
                addEdge(shader.results[parent], i);
            }
        }
    }
    // A switch may be folded, which needs a replacement selector, so a module with a switch but no
    // integer constant is rejected.
    if (hasSwitch && shader.defaultSwitchConstantId < 0) {
        std::fprintf(stderr, "Unable to find an OpConstantInt to use as replacement for switches. Adding this "
                             "instruction automatically is not supported yet.\n");
        return false;
    }

    // Step 3: the order.
    shader.inDegrees.assign(total, 0);
    shader.useCounts.assign(total, 0);
    // One pass sets both counts from the same edges: the in-degree of the target and the use count
    // of the source.
    for (uint32_t i = 0; i < total; ++i) {
        for (int32_t n = shader.instructions[i].adjacentListIndex; n >= 0; n = shader.listNodes[n].nextListIndex) {
            ++shader.inDegrees[shader.listNodes[n].instructionIndex];
            ++shader.useCounts[i];
        }
    }
    // Kahn's algorithm runs over a working copy, so the stored in-degrees stay whole for fold.
    std::vector<uint32_t> degrees = shader.inDegrees;
    std::vector<uint32_t> stack;
    std::vector<uint32_t> order;
    order.reserve(total);
    for (uint32_t i = 0; i < total; ++i) {
        if (degrees[i] == 0) stack.push_back(i);
    }
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        order.push_back(i);
        for (int32_t n = shader.instructions[i].adjacentListIndex; n >= 0; n = shader.listNodes[n].nextListIndex) {
            const uint32_t to = shader.listNodes[n].instructionIndex;
            if (--degrees[to] == 0) stack.push_back(to);
        }
    }
    // Leftover instructions lie on a cycle, so no order exists.
    if (order.size() < total) {
        std::fprintf(stderr, "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph "
                             "(possibly from loop operations).\n");
        return false;
    }
    // Longest-path depth: a type is at level 0, a constant of it at 1, and an add of two such
    // constants at 2.
    std::vector<uint32_t> levels(total, 0);
    for (uint32_t i : order) {
        for (int32_t n = shader.instructions[i].adjacentListIndex; n >= 0; n = shader.listNodes[n].nextListIndex) {
            uint32_t &level = levels[shader.listNodes[n].instructionIndex];
            level = std::max(level, levels[i] + 1);
        }
    }
    shader.sortedOrder.resize(total);
    for (uint32_t i = 0; i < total; ++i) shader.sortedOrder[i] = i;
    // stable_sort keeps the module's order within a level.
    std::stable_sort(shader.sortedOrder.begin(), shader.sortedOrder.end(),
                     [&](uint32_t a, uint32_t b) { return levels[a] < levels[b]; });
    // Only the pointer is kept, so the caller's buffer must outlive the shader and every fold of
    // it.
    shader.words = words;
    shader.wordCount = wordCount;
    return true;
}

struct OpcodeName {
    uint32_t opcode;
    const char *name;
};

// Looked up by binary search, so the included rows must be sorted by opcode.
constexpr OpcodeName opcodeNames[] = {
#include "prism/spirv_opcode_names.inc"
};

} // namespace

// Returns the table's name for an opcode, or "Unknown" when it has no row.
const char *spirvOpcodeName(uint32_t opcode) {
    const auto found = std::lower_bound(std::begin(opcodeNames), std::end(opcodeNames), opcode,
                                        [](const OpcodeName &row, uint32_t op) { return row.opcode < op; });
    return found != std::end(opcodeNames) && found->opcode == opcode ? found->name : "Unknown";
}

// parse's result is not kept; a failure is reported only on stderr.
SpirvShader::SpirvShader(const void *data, size_t size) { SpirvConstantFolder::parse(*this, data, size); }

// Resets every table first, so a shader object can be parsed again.
bool SpirvConstantFolder::parse(SpirvShader &shader, const void *data, size_t size) {
    shader.words = nullptr;
    shader.wordCount = 0;
    shader.instructions.clear();
    shader.inDegrees.clear();
    shader.useCounts.clear();
    shader.sortedOrder.clear();
    shader.results.clear();
    shader.settableConstants.clear();
    shader.decorations.clear();
    shader.phis.clear();
    shader.listNodes.clear();
    // -1 means no integer constant has been found yet.
    shader.defaultSwitchConstantId = -1;
    return parseInto(shader, data, size);
}

// Rejects a shader with nothing parsed, then rewrites a copy of it into output; the shader is only
// read, so it can be folded again with other values.
bool SpirvConstantFolder::fold(const SpirvShader &shader, const SettableConstantValue *constants, uint32_t constantCount,
                                  std::vector<uint8_t> &output, bool optimize) {
    if (shader.empty()) {
        std::fprintf(stderr, "Optimization error. The SPIR-V module was not parsed.\n");
        return false;
    }
    // One scratch per thread, so folds on different threads never share buffers.
    thread_local Scratch scratch;
    ModuleRewrite rewrite(shader, output, scratch);
    return rewrite.run(constants, constantCount, optimize);
}

} // namespace Prism
