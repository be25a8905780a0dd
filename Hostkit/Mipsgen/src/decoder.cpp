/*
 * Decodes 32-bit MIPS words into `InstrId` values and renders them as assembler text.
 * `decode_word` splits the word into fields and chooses an id through per-opcode tables and nested
 * switches. It maps double-precision FPU ops onto the single-precision table by an id offset.
 * `disassemble` then picks an operand layout per id and prints the mnemonic spelling built once
 * from the instruction list.
 */
#include "mipsgen/decoder.h"

#include <array>
#include <fmt/format.h>

namespace Mipsgen {
namespace {

// Fills names in the order `MIPSGEN_INSTRUCTIONS` lists them, so index i names the i-th id only
// when the enum follows that same list.
constexpr std::array<std::string_view, static_cast<size_t>(InstrId::count)> build_names() {
    std::array<std::string_view, static_cast<size_t>(InstrId::count)> names{};
    size_t i = 0;
#define MIPSGEN_NAME(name) names[i++] = #name;
    MIPSGEN_INSTRUCTIONS(MIPSGEN_NAME)
#undef MIPSGEN_NAME
    return names;
}

// The enum spells "." as "_" and reserved words with a trailing "_"; the text form wants the
// assembler's own spelling, made once.
struct MnemonicTable {
    std::array<std::string, static_cast<size_t>(InstrId::count)> text;
    // The trailing underscore is removed before underscores turn into dots. So `and_` becomes
    // `and`, not `and.`; `add_s` becomes `add.s` and `c_eq_s` becomes `c.eq.s`.
    MnemonicTable() {
        constexpr auto raw = build_names();
        for (size_t i = 0; i < raw.size(); ++i) {
            std::string s(raw[i]);
            if (!s.empty() && s.back() == '_') s.pop_back();
            for (char& c : s) if (c == '_') c = '.';
            text[i] = s;
        }
    }
};

// The table is a function-local static, built on the first call only; the language guarantees one
// initialization even with concurrent first calls.
const MnemonicTable& mnemonics() {
    static const MnemonicTable table;
    return table;
}

using I = InstrId;

// Indexed by the low 6 bits (funct) when the primary opcode is 0.
constexpr I kSpecial[64] = {
    I::sll, I::invalid, I::srl, I::sra, I::sllv, I::invalid, I::srlv, I::srav,
    I::jr, I::jalr, I::invalid, I::invalid, I::syscall, I::break_, I::invalid, I::sync,
    I::mfhi, I::mthi, I::mflo, I::mtlo, I::dsllv, I::invalid, I::dsrlv, I::dsrav,
    I::mult, I::multu, I::div, I::divu, I::dmult, I::dmultu, I::ddiv, I::ddivu,
    I::add, I::addu, I::sub, I::subu, I::and_, I::or_, I::xor_, I::nor,
    I::invalid, I::invalid, I::slt, I::sltu, I::dadd, I::daddu, I::dsub, I::dsubu,
    I::tge, I::tgeu, I::tlt, I::tltu, I::teq, I::invalid, I::tne, I::invalid,
    I::dsll, I::invalid, I::dsrl, I::dsra, I::dsll32, I::invalid, I::dsrl32, I::dsra32,
};

// Indexed by the `rt` field when the primary opcode is 1.
constexpr I kRegimm[32] = {
    I::bltz, I::bgez, I::bltzl, I::bgezl, I::invalid, I::invalid, I::invalid, I::invalid,
    I::tgei, I::tgeiu, I::tlti, I::tltiu, I::teqi, I::invalid, I::tnei, I::invalid,
    I::bltzal, I::bgezal, I::bltzall, I::bgezall, I::invalid, I::invalid, I::invalid, I::invalid,
    I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
};

// Indexed by the top 6 bits. `decode_word` handles opcodes 0, 1, 4, 16, 17 and 18 itself, so their
// entries here are not used for those opcodes.
constexpr I kOpcode[64] = {
    I::invalid, I::invalid, I::j, I::jal, I::beq, I::bne, I::blez, I::bgtz,
    I::addi, I::addiu, I::slti, I::sltiu, I::andi, I::ori, I::xori, I::lui,
    I::invalid, I::invalid, I::invalid, I::invalid, I::beql, I::bnel, I::blezl, I::bgtzl,
    I::daddi, I::daddiu, I::ldl, I::ldr, I::invalid, I::invalid, I::invalid, I::invalid,
    I::lb, I::lh, I::lwl, I::lw, I::lbu, I::lhu, I::lwr, I::lwu,
    I::sb, I::sh, I::swl, I::sw, I::sdl, I::sdr, I::swr, I::cache,
    I::ll, I::lwc1, I::lwc2, I::invalid, I::lld, I::ldc1, I::ldc2, I::ld,
    I::sc, I::swc1, I::swc2, I::invalid, I::scd, I::sdc1, I::sdc2, I::sd,
};

// Single and double arithmetic share one layout; the double ids follow the single ones in the
// same order, so one table and an offset cover both formats.
constexpr I kFpuS[64] = {
    I::add_s, I::sub_s, I::mul_s, I::div_s, I::sqrt_s, I::abs_s, I::mov_s, I::neg_s,
    I::round_l_s, I::trunc_l_s, I::ceil_l_s, I::floor_l_s, I::round_w_s, I::trunc_w_s, I::ceil_w_s, I::floor_w_s,
    I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
    I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
    I::invalid, I::cvt_d_s, I::invalid, I::invalid, I::cvt_w_s, I::cvt_l_s, I::invalid, I::invalid,
    I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
    I::c_f_s, I::c_un_s, I::c_eq_s, I::c_ueq_s, I::c_olt_s, I::c_ult_s, I::c_ole_s, I::c_ule_s,
    I::c_sf_s, I::c_ngle_s, I::c_seq_s, I::c_ngl_s, I::c_lt_s, I::c_nge_s, I::c_le_s, I::c_ngt_s,
};

// The conversion slots at funct 32, 33, 36 and 37 differ from the single table (single has
// `cvt.d.s` at 33, double has `cvt.s.d` at 32), so they are handled explicitly. Other ops move by
// offset: funct 0 gives `add_s`, which maps to `add_d`. Compares are shifted from `c_f_s` to
// `c_f_d`.
I decode_fpu_d(uint32_t funct) {
    if (funct == 32) return I::cvt_s_d;
    if (funct == 33) return I::invalid;
    if (funct == 36) return I::cvt_w_d;
    if (funct == 37) return I::cvt_l_d;
    I s = kFpuS[funct];
    if (s == I::invalid) return s;
    if (s >= I::c_f_s) return static_cast<I>(static_cast<int>(I::c_f_d) + (static_cast<int>(s) - static_cast<int>(I::c_f_s)));
    return static_cast<I>(static_cast<int>(I::add_d) + (static_cast<int>(s) - static_cast<int>(I::add_s)));
}

// For example, 0x00A62021 has opcode 0, `rs` 5, `rt` 6 and funct 33, so `kSpecial[33]` gives
// `addu`. An all-zero word is reported as `nop` before any table lookup.
I decode_word(uint32_t w) {
    if (w == 0) return I::nop;
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, funct = w & 63;
    switch (op) {
    case 0: {
        I id = kSpecial[funct];
        // `subu` from $zero is reported as the `negu` alias.
        if (id == I::subu && rs == 0) return I::negu;
        return id;
    }
    case 1: return kRegimm[rt];
    // `beq` comparing $zero with $zero is always taken, so it is reported as unconditional `b`.
    case 4: return (rs == 0 && rt == 0) ? I::b : I::beq;
    case 16:
        switch (rs) {
        case 0: return I::mfc0;
        case 1: return I::dmfc0;
        case 4: return I::mtc0;
        case 5: return I::dmtc0;
        case 8: {
            constexpr I bc[4] = {I::bc0f, I::bc0t, I::bc0fl, I::bc0tl};
            return rt < 4 ? bc[rt] : I::invalid;
        }
        default:
            // Any `rs` value from 16 to 31 selects the coprocessor-0 operation form, where funct
            // picks the TLB op or `eret`.
            if (rs & 16) {
                switch (funct) {
                case 1: return I::tlbr;
                case 2: return I::tlbwi;
                case 6: return I::tlbwr;
                case 8: return I::tlbp;
                case 24: return I::eret;
                default: return I::invalid;
                }
            }
            return I::invalid;
        }
    case 17:
        switch (rs) {
        case 0: return I::mfc1;
        case 1: return I::dmfc1;
        case 2: return I::cfc1;
        case 4: return I::mtc1;
        case 5: return I::dmtc1;
        case 6: return I::ctc1;
        case 8: {
            constexpr I bc[4] = {I::bc1f, I::bc1t, I::bc1fl, I::bc1tl};
            return rt < 4 ? bc[rt] : I::invalid;
        }
        // The `rs` field is the FPU format: 16 is single, 17 double, 20 word and 21 long. Only
        // single and double have arithmetic.
        case 16: return kFpuS[funct];
        case 17: return decode_fpu_d(funct);
        case 20: return funct == 32 ? I::cvt_s_w : funct == 33 ? I::cvt_d_w : I::invalid;
        case 21: return funct == 32 ? I::cvt_s_l : funct == 33 ? I::cvt_d_l : I::invalid;
        default: return I::invalid;
        }
    case 18:
        switch (rs) {
        case 0: return I::mfc2;
        case 2: return I::cfc2;
        case 4: return I::mtc2;
        case 6: return I::ctc2;
        default: return I::invalid;
        }
    default: return kOpcode[op];
    }
}

// Register names indexed by register number, as printed without a `$` prefix.
constexpr const char* kGpr[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};

// Named COP0 registers by number; slots without a name print as `$N`.
constexpr const char* kCop0[32] = {
    "c0_index", "c0_random", "c0_entrylo0", "c0_entrylo1", "c0_context", "c0_pagemask", "c0_wired", "$7",
    "c0_badvaddr", "c0_count", "c0_entryhi", "c0_compare", "c0_sr", "c0_cause", "c0_epc", "c0_prid",
    "c0_config", "c0_lladdr", "c0_watchlo", "c0_watchhi", "c0_xcontext", "$21", "$22", "$23",
    "$24", "$25", "c0_ecc", "c0_cacheerr", "c0_taglo", "c0_taghi", "c0_errorepc", "$31",
};

std::string fpr(int n) { return fmt::format("$f{}", n); }

// Register 31 is the control/status register and 0 is the implementation register; others print as
// `$n`.
std::string cop1_control(int n) {
    if (n == 31) return "c1_fcsr";
    if (n == 0) return "c1_fir";
    return fmt::format("${}", n);
}

} // namespace

std::string_view mnemonic(InstrId id) {
    return mnemonics().text[static_cast<size_t>(id)];
}

// Covers PC-relative branches only; `j`, `jal`, `jr` and `jalr` are not included.
bool Instruction::is_branch() const {
    switch (id) {
    case I::b: case I::beq: case I::bne: case I::blez: case I::bgtz: case I::beql: case I::bnel:
    case I::blezl: case I::bgtzl: case I::bltz: case I::bgez: case I::bltzl: case I::bgezl:
    case I::bltzal: case I::bgezal: case I::bltzall: case I::bgezall: case I::bc1f: case I::bc1t:
    case I::bc1fl: case I::bc1tl: case I::bc0f: case I::bc0t: case I::bc0fl: case I::bc0tl:
        return true;
    default:
        return false;
    }
}

bool Instruction::is_likely() const {
    switch (id) {
    case I::beql: case I::bnel: case I::blezl: case I::bgtzl: case I::bltzl: case I::bgezl:
    case I::bltzall: case I::bgezall: case I::bc1fl: case I::bc1tl: case I::bc0fl: case I::bc0tl:
        return true;
    default:
        return false;
    }
}

// Multiply and divide ids are absent because they write `hi`/`lo`, not a GPR.
bool Instruction::writes_rd() const {
    switch (id) {
    case I::sll: case I::srl: case I::sra: case I::sllv: case I::srlv: case I::srav: case I::jalr:
    case I::mfhi: case I::mflo: case I::dsllv: case I::dsrlv: case I::dsrav: case I::add: case I::addu:
    case I::sub: case I::subu: case I::negu: case I::and_: case I::or_: case I::xor_: case I::nor:
    case I::slt: case I::sltu: case I::dadd: case I::daddu: case I::dsub: case I::dsubu: case I::dsll:
    case I::dsrl: case I::dsra: case I::dsll32: case I::dsrl32: case I::dsra32:
        return true;
    default:
        return false;
    }
}

// Loads, immediate arithmetic and moves from coprocessors write `rt`. Stores and moves to
// coprocessors are absent because they only read it.
bool Instruction::writes_rt() const {
    switch (id) {
    case I::addi: case I::addiu: case I::slti: case I::sltiu: case I::andi: case I::ori: case I::xori:
    case I::lui: case I::daddi: case I::daddiu: case I::ldl: case I::ldr: case I::lb: case I::lh:
    case I::lwl: case I::lw: case I::lbu: case I::lhu: case I::lwr: case I::lwu: case I::ll: case I::lld:
    case I::ld: case I::sc: case I::scd: case I::mfc0: case I::dmfc0: case I::mfc1: case I::dmfc1:
    case I::cfc1: case I::mfc2: case I::cfc2:
        return true;
    default:
        return false;
    }
}

// Only the raw word, address and id are set; the operand fields are read from the word on demand.
Instruction decode(uint32_t word, uint32_t vram) {
    Instruction instr;
    instr.word = word;
    instr.vram = vram;
    instr.id = decode_word(word);
    return instr;
}

// Output is the mnemonic, a tab, then comma-separated operands. In label style, branch and `j`
// targets print as `L_XXXXXXXX` and `jal` targets as `0x`-prefixed addresses; any other style
// prints bare lowercase hex.
std::string disassemble(const Instruction& in, TargetStyle style) {
    const std::string_view m = mnemonic(in.id);
    const char* rs = kGpr[in.rs()];
    const char* rt = kGpr[in.rt()];
    const char* rd = kGpr[in.rd()];
    auto target = [&](uint32_t t, bool is_jal) {
        if (style == TargetStyle::Label && !is_jal) return fmt::format("L_{:08X}", t);
        if (style == TargetStyle::Label) return fmt::format("0x{:08X}", t);
        return fmt::format("{:x}", t);
    };
    auto mem = [&](const std::string& reg) { return fmt::format("{}\t{},{}({})", m, reg, in.simm16(), rs); };
    switch (in.id) {
    case I::invalid: return fmt::format(".word\t0x{:08x}", in.word);
    case I::nop: case I::tlbr: case I::tlbwi: case I::tlbwr: case I::tlbp: case I::eret:
        return std::string(m);
    case I::sync:
        return in.sa() ? fmt::format("{}\t0x{:x}", m, in.sa()) : std::string(m);
    case I::syscall: case I::break_: {
        // The code field is bits 6–25. `break` splits it into two 10-bit halves, so code 0x401
        // prints `break 0x1,0x1`; a zero low half is left out.
        const uint32_t code = (in.word >> 6) & 0xFFFFF;
        if (in.id == I::break_) {
            const uint32_t hi = code >> 10, lo = code & 0x3FF;
            if (code == 0) return std::string(m);
            return lo ? fmt::format("{}\t0x{:x},0x{:x}", m, hi, lo) : fmt::format("{}\t0x{:x}", m, hi);
        }
        return code ? fmt::format("{}\t0x{:x}", m, code) : std::string(m);
    }
    case I::sll: case I::srl: case I::sra: case I::dsll: case I::dsrl: case I::dsra: case I::dsll32:
    case I::dsrl32: case I::dsra32:
        return fmt::format("{}\t{},{},0x{:x}", m, rd, rt, in.sa());
    case I::sllv: case I::srlv: case I::srav: case I::dsllv: case I::dsrlv: case I::dsrav:
        return fmt::format("{}\t{},{},{}", m, rd, rt, rs);
    case I::jr: case I::mthi: case I::mtlo:
        return fmt::format("{}\t{}", m, rs);
    case I::jalr:
        // The default link register 31 is omitted, giving `jalr rs`; any other link register is
        // printed.
        return in.rd() == 31 ? fmt::format("{}\t{}", m, rs) : fmt::format("{}\t{},{}", m, rd, rs);
    case I::mfhi: case I::mflo:
        return fmt::format("{}\t{}", m, rd);
    case I::mult: case I::multu: case I::dmult: case I::dmultu:
        return fmt::format("{}\t{},{}", m, rs, rt);
    case I::div: case I::divu: case I::ddiv: case I::ddivu:
        // Division is printed with an explicit `zero` destination operand.
        return fmt::format("{}\tzero,{},{}", m, rs, rt);
    case I::negu:
        return fmt::format("{}\t{},{}", m, rd, rt);
    case I::add: case I::addu: case I::sub: case I::subu: case I::and_: case I::or_: case I::xor_: case I::nor:
    case I::slt: case I::sltu: case I::dadd: case I::daddu: case I::dsub: case I::dsubu:
        return fmt::format("{}\t{},{},{}", m, rd, rs, rt);
    case I::tge: case I::tgeu: case I::tlt: case I::tltu: case I::teq: case I::tne: {
        // Trap codes are 10 bits and are printed only when nonzero.
        const uint32_t code = (in.word >> 6) & 0x3FF;
        return code ? fmt::format("{}\t{},{},0x{:x}", m, rs, rt, code) : fmt::format("{}\t{},{}", m, rs, rt);
    }
    case I::tgei: case I::tgeiu: case I::tlti: case I::tltiu: case I::teqi: case I::tnei:
        return fmt::format("{}\t{},{}", m, rs, in.simm16());
    case I::bltz: case I::bgez: case I::bltzl: case I::bgezl: case I::bltzal: case I::bgezal:
    case I::bltzall: case I::bgezall: case I::blez: case I::bgtz: case I::blezl: case I::bgtzl:
        return fmt::format("{}\t{},{}", m, rs, target(in.branch_target(), false));
    case I::beq: case I::bne: case I::beql: case I::bnel:
        return fmt::format("{}\t{},{},{}", m, rs, rt, target(in.branch_target(), false));
    case I::b: case I::bc1f: case I::bc1t: case I::bc1fl: case I::bc1tl: case I::bc0f: case I::bc0t:
    case I::bc0fl: case I::bc0tl:
        return fmt::format("{}\t{}", m, target(in.branch_target(), false));
    case I::j: return fmt::format("{}\t{}", m, target(in.jump_target(), false));
    case I::jal: return fmt::format("{}\t{}", m, target(in.jump_target(), true));
    case I::addi: case I::addiu: case I::slti: case I::sltiu: case I::daddi: case I::daddiu:
        return fmt::format("{}\t{},{},{}", m, rt, rs, in.simm16());
    case I::andi: case I::ori: case I::xori:
        return fmt::format("{}\t{},{},0x{:x}", m, rt, rs, in.imm16());
    case I::lui: return fmt::format("{}\t{},0x{:x}", m, rt, in.imm16());
    // The `rt` field is printed as a numeric cache operation, not a register name.
    case I::cache: return fmt::format("{}\t0x{:x},{}({})", m, in.rt(), in.simm16(), rs);
    case I::lwc1: case I::ldc1: case I::swc1: case I::sdc1: return mem(fpr(in.ft()));
    case I::lwc2: case I::ldc2: case I::swc2: case I::sdc2: return mem(fmt::format("${}", in.rt()));
    case I::ldl: case I::ldr: case I::lb: case I::lh: case I::lwl: case I::lw: case I::lbu: case I::lhu:
    case I::lwr: case I::lwu: case I::sb: case I::sh: case I::swl: case I::sw: case I::sdl: case I::sdr:
    case I::swr: case I::ll: case I::lld: case I::ld: case I::sc: case I::scd: case I::sd:
        return mem(rt);
    case I::mfc0: case I::dmfc0: case I::mtc0: case I::dmtc0:
        return fmt::format("{}\t{},{}", m, rt, kCop0[in.rd()]);
    case I::mfc1: case I::dmfc1: case I::mtc1: case I::dmtc1:
        return fmt::format("{}\t{},{}", m, rt, fpr(in.fs()));
    case I::cfc1: case I::ctc1:
        return fmt::format("{}\t{},{}", m, rt, cop1_control(in.fs()));
    case I::mfc2: case I::mtc2: case I::cfc2: case I::ctc2:
        return fmt::format("{}\t{},${}", m, rt, in.rd());
    default: break;
    }
    // Floating-point arithmetic: three-operand, two-operand and compare forms.
    switch (in.id) {
    case I::add_s: case I::sub_s: case I::mul_s: case I::div_s:
    case I::add_d: case I::sub_d: case I::mul_d: case I::div_d:
        return fmt::format("{}\t{},{},{}", m, fpr(in.fd()), fpr(in.fs()), fpr(in.ft()));
    default: break;
    }
    // Relies on each format's compare ids being contiguous from `c_f` to `c_ngt`.
    if ((in.id >= I::c_f_s && in.id <= I::c_ngt_s) || (in.id >= I::c_f_d && in.id <= I::c_ngt_d))
        return fmt::format("{}\t{},{}", m, fpr(in.fs()), fpr(in.ft()));
    // The remaining FPU ops (sqrt, abs, mov, neg, conversions, rounding) take destination and
    // source only.
    return fmt::format("{}\t{},{}", m, fpr(in.fd()), fpr(in.fs()));
}

} // namespace Mipsgen
