/*
 * Turns decoded MIPS operations into C source text and writes it to `output_`. Helper functions
 * turn an operand kind into C text, and `convert` wraps that text in a conversion. The `kOpNames`
 * table then decides how `c_binary_expression` joins two operands. `CGenerator` methods each print
 * one statement or block piece. They share per-function state: `block_depth_` and
 * `declared_addends_`, which `emit_function_start` resets. `emit_branch_condition` raises the
 * depth and `emit_branch_close` lowers it, so the two must be paired.
 */
#include "mipsgen/cgenerator.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <stdexcept>

namespace Mipsgen {
namespace {

using O = OperandKind;
using U = UnaryOpKind;
using B = BinaryOpKind;

// Register 0 becomes the literal `0` because $zero always reads as zero. Any other register
// becomes a context field, for example register 5 gives `ctx->r5`.
std::string gpr_text(int reg) { return reg == 0 ? std::string("0") : fmt::format("ctx->r{}", reg); }

// Only relocation kinds 5 and 6 are rendered; any other nonzero kind throws. The offset uses
// `{:#X}`, so offset 0x10 in section 3 prints as `RELOC_HI16(3, 0X10)`, with a `REF_` prefix when
// `reloc_as_reference` is set.
std::string reloc_text(const InstructionOperands& ops) {
    const char* prefix = ops.reloc_as_reference ? "REF_" : "";
    switch (ops.reloc_kind) {
    case 5: return fmt::format("{}RELOC_HI16({}, {:#X})", prefix, ops.reloc_section, ops.reloc_target_offset);
    case 6: return fmt::format("{}RELOC_LO16({}, {:#X})", prefix, ops.reloc_section, ops.reloc_target_offset);
    default: throw std::runtime_error(fmt::format("Unexpected reloc type {}\n", ops.reloc_kind));
    }
}

// Odd registers index `f_odd` and keep the arithmetic in the emitted text. Register 3 gives
// `ctx->f_odd[(3 - 1) * 2]`, while even register 4 gives `ctx->f4.u32l`.
std::string u32l_text(int reg) {
    return (reg & 1) ? fmt::format("ctx->f_odd[({} - 1) * 2]", reg) : fmt::format("ctx->f{}.u32l", reg);
}

// `None` and `ToU64` pass the text through unchanged; every other kind wraps it in a macro or libm
// call. The final return covers values outside the listed cases.
std::string convert(U kind, const std::string& x) {
    switch (kind) {
    case U::None: case U::ToU64: return x;
    case U::ToS32: return "S32(" + x + ")";
    case U::ToU32: return "U32(" + x + ")";
    case U::ToS64: return "SIGNED(" + x + ")";
    case U::Lui: return "S32(" + x + " << 16)";
    case U::Mask5: return "(" + x + " & 31)";
    case U::Mask6: return "(" + x + " & 63)";
    case U::ToInt32: return "(int32_t)" + x;
    case U::NegateS: case U::NegateD: return "-" + x;
    case U::AbsS: return "fabsf(" + x + ")";
    case U::AbsD: return "fabs(" + x + ")";
    case U::SquareRootS: return "sqrtf(" + x + ")";
    case U::SquareRootD: return "sqrt(" + x + ")";
    case U::CvtSW: return "CVT_S_W(" + x + ")";
    case U::CvtWS: return "CVT_W_S(" + x + ")";
    case U::CvtDW: return "CVT_D_W(" + x + ")";
    case U::CvtWD: return "CVT_W_D(" + x + ")";
    case U::CvtDS: return "CVT_D_S(" + x + ")";
    case U::CvtSD: return "CVT_S_D(" + x + ")";
    case U::CvtDL: return "CVT_D_L(" + x + ")";
    case U::CvtLD: return "CVT_L_D(" + x + ")";
    case U::CvtSL: return "CVT_S_L(" + x + ")";
    case U::CvtLS: return "CVT_L_S(" + x + ")";
    case U::TruncWS: return "TRUNC_W_S(" + x + ")";
    case U::TruncWD: return "TRUNC_W_D(" + x + ")";
    case U::TruncLS: return "TRUNC_L_S(" + x + ")";
    case U::TruncLD: return "TRUNC_L_D(" + x + ")";
    // The console rounds halves to even; lround would round them away from zero.
    case U::RoundWS: return "S32(roundevenf(" + x + "))";
    case U::RoundWD: return "S32(roundeven(" + x + "))";
    case U::RoundLS: return "S64(roundevenf(" + x + "))";
    case U::RoundLD: return "S64(roundeven(" + x + "))";
    case U::CeilWS: return "S32(ceilf(" + x + "))";
    case U::CeilWD: return "S32(ceil(" + x + "))";
    case U::CeilLS: return "S64(ceilf(" + x + "))";
    case U::CeilLD: return "S64(ceil(" + x + "))";
    case U::FloorWS: return "S32(floorf(" + x + "))";
    case U::FloorWD: return "S32(floor(" + x + "))";
    case U::FloorLS: return "S64(floorf(" + x + "))";
    case U::FloorLD: return "S64(floor(" + x + "))";
    }
    return x;
}

// One entry per binary op. With both fields set, the result is `function(a infix b)`. With only
// `function` set it is `function(a, b)`, and with only `infix` set it is `a infix b`.
struct OpName {
    const char* function;
    const char* infix;
};

// Indexed by BinaryOpKind.
constexpr std::array<OpName, static_cast<size_t>(B::Count)> kOpNames = {{
    {"ADD32", ""}, {"SUB32", ""}, {"", "+"}, {"", "-"}, {"", "+"}, {"", "+"}, {"", "-"}, {"", "-"},
    {"MUL_S", ""}, {"MUL_D", ""}, {"DIV_S", ""}, {"DIV_D", ""},
    {"", "&"}, {"", "|"}, {"~", "|"}, {"", "^"},
    {"S32", "<<"}, {"", "<<"}, {"S32", ">>"}, {"", ">>"}, {"S32", ">>"}, {"", ">>"},
    {"", "=="}, {"", "!="}, {"", "<"}, {"", "<="}, {"", ">"}, {"", ">="},
    {"", "=="}, {"", "<"}, {"", "<="}, {"", "=="}, {"", "<"}, {"", "<="},
    {"LD", ""}, {"MEM_W", ""}, {"MEM_WU", ""}, {"MEM_H", ""}, {"MEM_HU", ""}, {"MEM_B", ""}, {"MEM_BU", ""},
    {"do_ldl", ""}, {"do_ldr", ""}, {"do_lwl", ""}, {"do_lwr", ""},
    {"", ""}, {"", ""},
}};

// True only when the output operand is a GPR field that holds register 0.
bool is_gpr_output(O kind, const InstructionOperands& ops) {
    return (kind == O::Rd && ops.rd == 0) || (kind == O::Rt && ops.rt == 0) || (kind == O::Rs && ops.rs == 0);
}

// An instruction that names $zero as its destination still runs (a load may touch memory), but
// its result goes nowhere: "0 = x;" is not C.
void write_assignment(std::ostream& out, O output_kind, const InstructionOperands& ops, const std::string& value) {
    if (is_gpr_output(output_kind, ops)) {
        fmt::print(out, "(void)({});\n", value);
    } else {
        fmt::print(out, "{} = {};\n", c_operand_text(output_kind, ops), value);
    }
}

} // namespace

// Unlisted kinds give an empty string. Immediates with a nonzero `reloc_kind` print the relocation
// macro instead of the raw value, so the address is patched at the C level.
std::string c_operand_text(OperandKind kind, const InstructionOperands& ops) {
    switch (kind) {
    case O::Rd: return gpr_text(ops.rd);
    case O::Rs: return gpr_text(ops.rs);
    case O::Rt: return gpr_text(ops.rt);
    case O::Fd: return fmt::format("ctx->f{}.fl", ops.fd);
    case O::Fs: return fmt::format("ctx->f{}.fl", ops.fs);
    case O::Ft: return fmt::format("ctx->f{}.fl", ops.ft);
    case O::FdDouble: return fmt::format("ctx->f{}.d", ops.fd);
    case O::FsDouble: return fmt::format("ctx->f{}.d", ops.fs);
    case O::FtDouble: return fmt::format("ctx->f{}.d", ops.ft);
    case O::FdU32L: return u32l_text(ops.fd);
    case O::FsU32L: return u32l_text(ops.fs);
    case O::FtU32L: return u32l_text(ops.ft);
    case O::FdU64: return fmt::format("ctx->f{}.u64", ops.fd);
    case O::FsU64: return fmt::format("ctx->f{}.u64", ops.fs);
    case O::FtU64: return fmt::format("ctx->f{}.u64", ops.ft);
    case O::ImmU16:
        if (ops.reloc_kind != 0) return reloc_text(ops);
        return fmt::format("{:#X}", ops.imm16);
    case O::ImmS16:
        if (ops.reloc_kind != 0) return "(int16_t)" + reloc_text(ops);
        // Sign-extends through `int16_t` before formatting, so `imm16` 0xFFF0 prints as `-0X10`
        // rather than `0XFFF0`.
        return fmt::format("{:#X}", static_cast<int32_t>(static_cast<int16_t>(ops.imm16)));
    case O::Sa: return fmt::format("{}", ops.sa);
    // The 32-bit shift amount is kept as source text: `sa` 4 gives `(4 + 32)`.
    case O::Sa32: return fmt::format("({} + 32)", ops.sa);
    case O::Cop1cs: return "c1cs";
    case O::Hi: return "hi";
    case O::Lo: return "lo";
    case O::Zero: return "0";
    }
    return {};
}

// Special cases are tested before the table's generic forms. For example, `Equal` with operands
// (`Rs`=4, `Zero`) yields `!ctx->r4`, and `NotEqual` yields just `ctx->r4`. `destination` is used
// only by the four load-left/right kinds; branch conditions pass an empty string.
std::string c_binary_expression(BinaryOpKind kind, const OperandPair& pair, const InstructionOperands& ops,
                                const std::string& destination) {
    // A zero that goes through a conversion is not treated as a plain zero, so the shortcuts below
    // apply only to an untouched `Zero` operand.
    const bool second_is_zero = pair.operands[1] == O::Zero && pair.conversions[1] == U::None;
    const std::string a = convert(pair.conversions[0], c_operand_text(pair.operands[0], ops));
    const std::string b = convert(pair.conversions[1], c_operand_text(pair.operands[1], ops));
    const OpName& name = kOpNames[static_cast<size_t>(kind)];
    const std::string_view function = name.function, infix = name.infix;
    if (kind == B::Equal && second_is_zero) return "!" + a;
    if (kind == B::NotEqual && second_is_zero) return a;
    // Integer `Less` with a real second operand becomes an explicit 0/1 value. FPU compares (first
    // operand `Fs`/`FsDouble`) and compares against zero fall through to the plain infix form.
    if (kind == B::Less && !second_is_zero && pair.operands[0] != O::Fs && pair.operands[0] != O::FsDouble)
        return fmt::format("{} {} {} ? 1 : 0", a, infix, b);
    if (kind == B::Ldl || kind == B::Ldr || kind == B::Lwl || kind == B::Lwr)
        return fmt::format("{}(rdram, {}, {}, {})", function, destination, a, b);
    if (!function.empty() && !infix.empty()) return fmt::format("{}({} {} {})", function, a, infix, b);
    if (!function.empty()) return fmt::format("{}({}, {})", function, a, b);
    if (!infix.empty()) return fmt::format("{} {} {}", a, infix, b);
    // Entries with neither field set produce a constant: `1` for `True` and `0` for every other
    // such kind.
    return kind == B::True ? "1" : "0";
}

// The destination text is built first because the load-left/right helpers take the register being
// merged into as an argument.
void CGenerator::process_binary_op(const BinaryOp& op, const InstructionOperands& ops) {
    const std::string destination = c_operand_text(op.output, ops);
    write_assignment(output_, op.output, ops, c_binary_expression(op.kind, op.operands, ops, destination));
}

void CGenerator::process_unary_op(const UnaryOp& op, const InstructionOperands& ops) {
    write_assignment(output_, op.output, ops, convert(op.kind, c_operand_text(op.input, ops)));
}

// Every store addresses memory as the sign-extended immediate (or its relocation) off `rs`. 64-bit
// stores go through the `SD` call, and narrower stores assign to a `MEM_*` lvalue.
void CGenerator::process_store_op(const StoreOp& op, const InstructionOperands& ops) {
    const std::string base = c_operand_text(O::Rs, ops);
    const std::string offset = c_operand_text(O::ImmS16, ops);
    const std::string value = c_operand_text(op.value, ops);
    switch (op.kind) {
    case StoreOpKind::Sd: case StoreOpKind::Sdc1:
        fmt::print(output_, "{}({}, {}, {});\n", "SD", value, offset, base);
        return;
    case StoreOpKind::Sw: case StoreOpKind::Swc1:
        fmt::print(output_, "{}({}, {}) = {};\n", "MEM_W", offset, base, value);
        return;
    case StoreOpKind::Sh:
        fmt::print(output_, "{}({}, {}) = {};\n", "MEM_H", offset, base, value);
        return;
    case StoreOpKind::Sb:
        fmt::print(output_, "{}({}, {}) = {};\n", "MEM_B", offset, base, value);
        return;
    case StoreOpKind::Sdl: case StoreOpKind::Sdr: case StoreOpKind::Swl: case StoreOpKind::Swr: {
        // `names` is indexed by the numeric value of `op.kind`. The entries line up only while
        // `Sdl`, `Sdr`, `Swl` and `Swr` have values 1, 2, 4 and 5.
        static constexpr const char* names[] = {"", "do_sdl", "do_sdr", "", "do_swl", "do_swr"};
        fmt::print(output_, "{}(rdram, {}, {}, {});\n", names[static_cast<size_t>(op.kind)], offset, base, value);
        return;
    }
    }
    // Reached only for a kind that none of the cases above return on.
    throw std::runtime_error("Unhandled store op");
}

// Clears the per-function state and opens the function body without closing it. It declares the
// `hi`, `lo`, `result` and `c1cs` locals that `emit_muldiv` and the `Cop1cs` operand text refer
// to. The address parameter is unused.
void CGenerator::emit_function_start(const std::string& function_name, uint64_t) {
    block_depth_ = 0;
    declared_addends_.clear();
    fmt::print(output_,
               "RECOMP_FUNC void {}(uint8_t* __restrict rdram, recomp_context* ctx) {{\n    uint64_t hi = 0, lo = 0, result = 0;\n    int c1cs = 0;\n",
               function_name);
}

// The leading `;` gives any label placed just before the closing brace a statement to attach to,
// which C requires.
void CGenerator::emit_function_end() { output_ << ";}\n"; }

// The address is printed as eight hex digits, for example `LOOKUP_FUNC(0x80001234)`.
void CGenerator::emit_function_call_lookup(uint32_t addr) {
    fmt::print(output_, "LOOKUP_FUNC(0x{:08X})(rdram, ctx);\n", addr);
}

void CGenerator::emit_function_call_by_register(int reg) {
    fmt::print(output_, "LOOKUP_FUNC({})(rdram, ctx);\n", gpr_text(reg));
}

// The section index picks the table: event, import, or base symbols for any other section. An
// index past the end of the chosen table throws instead of emitting a call. The last parameter is
// unused.
void CGenerator::emit_function_call_reference_symbol(const Context& context, uint16_t section_index,
                                                     uint64_t symbol_index, uint32_t) {
    const std::string* name = nullptr;
    if (section_index == SECTION_EVENT) {
        if (symbol_index < context.events.size()) name = &context.events[symbol_index].base.name;
    } else if (section_index == SECTION_IMPORT) {
        if (symbol_index < context.imports.size()) name = &context.imports[symbol_index].base.name;
    } else if (symbol_index < context.base_symbols.size()) {
        name = &context.base_symbols[symbol_index].name;
    }
    if (name == nullptr) throw std::runtime_error(fmt::format("Unknown symbol {} in section {}\n", symbol_index, section_index));
    fmt::print(output_, "{}(rdram, ctx);\n", *name);
}

void CGenerator::emit_function_call(const Context& context, uint64_t function_index) {
    fmt::print(output_, "{}(rdram, ctx);\n", context.functions[function_index].name);
}

void CGenerator::emit_named_function_call(const std::string& function_name) {
    fmt::print(output_, "{}(rdram, ctx);\n", function_name);
}

void CGenerator::emit_goto(const std::string& target) { fmt::print(output_, "    goto {};\n", target); }

void CGenerator::emit_label(const std::string& label_name) { fmt::print(output_, "{}:\n", label_name); }

// The name comes from the jump table's `jr` address, for example `jr_addend_80012340`. At top
// level, the first use declares the `gpr` variable and later uses only assign it. Inside a branch
// block the declaration is always emitted and not recorded, because it is scoped to that block.
void CGenerator::emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) {
    const std::string name = fmt::format("jr_addend_{:08X}", jtbl.jr_vram);
    if (block_depth_ == 0) {
        if (std::find(declared_addends_.begin(), declared_addends_.end(), jtbl.jr_vram) != declared_addends_.end()) {
            fmt::print(output_, "{} = {};\n", name, gpr_text(reg));
            return;
        }
        declared_addends_.push_back(jtbl.jr_vram);
    }
    fmt::print(output_, "gpr {} = {};\n", name, gpr_text(reg));
}

// Raises `block_depth_` to match the `{` it prints; `emit_branch_close` must follow to lower it
// again.
void CGenerator::emit_branch_condition(const BranchOp& op, const InstructionOperands& ops) {
    fmt::print(output_, "if ({}) {{\n", c_binary_expression(op.comparison, op.operands, ops, ""));
    ++block_depth_;
}

void CGenerator::emit_branch_close() {
    --block_depth_;
    output_ << "}\n";
}

void CGenerator::emit_switch(const Context&, const JumpTable& jtbl, int) {
    // Table entries are word-sized, so the byte addend is shifted right by 2: an addend of 8
    // selects case 2.
    fmt::print(output_, "switch ({} >> 2) {{\n", fmt::format("jr_addend_{:08X}", jtbl.jr_vram));
}

void CGenerator::emit_case(int case_index, const std::string& target_label) {
    fmt::print(output_, "case {}: goto {}; break;\n", case_index, target_label);
}

void CGenerator::emit_switch_error(uint32_t instr_vram, uint32_t jtbl_vram) {
    fmt::print(output_, "default: switch_error(__func__, 0x{:08X}, 0x{:08X});\n", instr_vram, jtbl_vram);
}

void CGenerator::emit_switch_close() { output_ << "}\n"; }

// The function's `before_return` text, if any, and the trace macro are printed before `return`.
// Each is followed by a newline and indent so the next piece starts on its own line.
void CGenerator::emit_return(const Context& context, uint64_t function_index) {
    if (function_index < context.functions.size() && !context.functions[function_index].before_return.empty())
        output_ << context.functions[function_index].before_return << "\n    ";
    if (context.trace_calls) output_ << "TRACE_RETURN()\n    ";
    output_ << "return;\n";
}

void CGenerator::emit_check_fr(int fpr) { fmt::print(output_, "CHECK_FR(ctx, {});\n    ", fpr); }

// Ends with a space rather than a newline, so the check sits on the same line as the statement
// printed next.
void CGenerator::emit_check_nan(int fpr, bool is_double) {
    fmt::print(output_, "NAN_CHECK(ctx->f{}.{}); ", fpr, is_double ? "d" : "fl");
}

// Reading into $zero still calls the accessor but discards its value.
void CGenerator::emit_cop0_status_read(int reg) {
    if (reg == 0) output_ << "(void)cop0_status_read(ctx);\n";
    else fmt::print(output_, "{} = cop0_status_read(ctx);\n", gpr_text(reg));
}

void CGenerator::emit_cop0_status_write(int reg) { fmt::print(output_, "cop0_status_write(ctx, {});", gpr_text(reg)); }

void CGenerator::emit_cop1_cs_read(int reg) {
    if (reg == 0) output_ << "(void)get_cop1_cs();\n";
    else fmt::print(output_, "{} = get_cop1_cs();\n", gpr_text(reg));
}

void CGenerator::emit_cop1_cs_write(int reg) { fmt::print(output_, "set_cop1_cs({});\n", gpr_text(reg)); }

// `mult` forms a 64-bit product of the sign-extended operands and splits it. For example, 0x10000
// × 0x10000 = 0x100000000 gives `lo` = 0 and `hi` = 1. `multu` zero-extends instead. Ids not
// listed print nothing.
void CGenerator::emit_muldiv(InstrId id, int reg1, int reg2) {
    const std::string a = gpr_text(reg1), b = gpr_text(reg2);
    switch (id) {
    case InstrId::mult:
        fmt::print(output_, "result = S64(S32({})) * S64(S32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a, b);
        break;
    case InstrId::multu:
        fmt::print(output_, "result = U64(U32({})) * U64(U32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a, b);
        break;
    case InstrId::dmult: fmt::print(output_, "DMULT(S64({}), S64({}), &lo, &hi);\n", a, b); break;
    case InstrId::dmultu: fmt::print(output_, "DMULTU(U64({}), U64({}), &lo, &hi);\n", a, b); break;
    // The console does not trap on a zero divisor: it leaves defined values in lo and hi, and
    // the host must not take a division fault for it either.
    case InstrId::div:
        // With a zero divisor, -7 gives `lo` 1 and `hi` -7, while 7 gives `lo` -1 and `hi` 7.
        // Otherwise the division is done in 64 bits, so INT32_MIN / -1 does not overflow on the
        // host.
        fmt::print(output_,
                   "if (S32({1}) == 0) {{ lo = S32({0}) < 0 ? 1 : -1; hi = S32({0}); }} else {{ "
                   "lo = S32(S64(S32({0})) / S64(S32({1}))); hi = S32(S64(S32({0})) % S64(S32({1}))); }}\n",
                   a, b);
        break;
    case InstrId::divu:
        // An unsigned zero divisor gives all ones in `lo` and the dividend in `hi`.
        fmt::print(output_,
                   "if (U32({1}) == 0) {{ lo = S32(0xFFFFFFFFu); hi = S32(U32({0})); }} else {{ "
                   "lo = S32(U32({0}) / U32({1})); hi = S32(U32({0}) % U32({1})); }}\n",
                   a, b);
        break;
    case InstrId::ddiv: fmt::print(output_, "DDIV(S64({}), S64({}), &lo, &hi);\n", a, b); break;
    case InstrId::ddivu: fmt::print(output_, "DDIVU(U64({}), U64({}), &lo, &hi);\n", a, b); break;
    default: break;
    }
}

void CGenerator::emit_syscall(uint32_t instr_vram) {
    fmt::print(output_, "recomp_syscall_handler(rdram, ctx, 0x{:08X});\n", instr_vram);
}

void CGenerator::emit_do_break(uint32_t instr_vram) { fmt::print(output_, "do_break({});\n", instr_vram); }

void CGenerator::emit_pause_self() { output_ << "pause_self(rdram);\n"; }

// The event number is relative to `base_event_index`, a name the emitted code must have in scope.
void CGenerator::emit_trigger_event(uint32_t event_index) {
    fmt::print(output_, "recomp_trigger_event(rdram, ctx, base_event_index + {});\n", event_index);
}

void CGenerator::emit_comment(const std::string& comment) { fmt::print(output_, "// {}\n", comment); }

} // namespace Mipsgen
