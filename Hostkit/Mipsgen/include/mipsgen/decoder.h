#pragma once
// R4300 instruction decoder: one word in, an identified instruction with its fields out.
#include <cstdint>
#include <string>
#include <string_view>

namespace Mipsgen {

// One id per instruction form the translator distinguishes. `b` is beq $0,$0 and `nop` the zero
// word; every other id is the architectural instruction.
#define MIPSGEN_INSTRUCTIONS(X)                                                                    \
    X(invalid) X(nop) X(b)                                                                          \
    X(sll) X(srl) X(sra) X(sllv) X(srlv) X(srav) X(jr) X(jalr) X(syscall) X(break_) X(sync)         \
    X(mfhi) X(mthi) X(mflo) X(mtlo) X(dsllv) X(dsrlv) X(dsrav) X(mult) X(multu) X(div) X(divu)      \
    X(dmult) X(dmultu) X(ddiv) X(ddivu) X(add) X(addu) X(sub) X(subu) X(negu) X(and_) X(or_)        \
    X(xor_) X(nor) X(slt) X(sltu) X(dadd) X(daddu) X(dsub) X(dsubu) X(tge) X(tgeu) X(tlt) X(tltu)   \
    X(teq) X(tne) X(dsll) X(dsrl) X(dsra) X(dsll32) X(dsrl32) X(dsra32)                             \
    X(bltz) X(bgez) X(bltzl) X(bgezl) X(tgei) X(tgeiu) X(tlti) X(tltiu) X(teqi) X(tnei)             \
    X(bltzal) X(bgezal) X(bltzall) X(bgezall)                                                       \
    X(j) X(jal) X(beq) X(bne) X(blez) X(bgtz) X(addi) X(addiu) X(slti) X(sltiu) X(andi) X(ori)      \
    X(xori) X(lui) X(beql) X(bnel) X(blezl) X(bgtzl) X(daddi) X(daddiu) X(ldl) X(ldr) X(lb) X(lh)   \
    X(lwl) X(lw) X(lbu) X(lhu) X(lwr) X(lwu) X(sb) X(sh) X(swl) X(sw) X(sdl) X(sdr) X(swr)          \
    X(cache) X(ll) X(lwc1) X(lwc2) X(lld) X(ldc1) X(ldc2) X(ld) X(sc) X(swc1) X(swc2) X(scd)        \
    X(sdc1) X(sdc2) X(sd)                                                                           \
    X(mfc0) X(dmfc0) X(mtc0) X(dmtc0) X(bc0f) X(bc0t) X(bc0fl) X(bc0tl) X(tlbr) X(tlbwi) X(tlbwr)   \
    X(tlbp) X(eret)                                                                                 \
    X(mfc1) X(dmfc1) X(cfc1) X(mtc1) X(dmtc1) X(ctc1) X(bc1f) X(bc1t) X(bc1fl) X(bc1tl)             \
    X(mfc2) X(mtc2) X(cfc2) X(ctc2)                                                                 \
    X(add_s) X(sub_s) X(mul_s) X(div_s) X(sqrt_s) X(abs_s) X(mov_s) X(neg_s) X(round_l_s)           \
    X(trunc_l_s) X(ceil_l_s) X(floor_l_s) X(round_w_s) X(trunc_w_s) X(ceil_w_s) X(floor_w_s)        \
    X(cvt_d_s) X(cvt_w_s) X(cvt_l_s)                                                                \
    X(c_f_s) X(c_un_s) X(c_eq_s) X(c_ueq_s) X(c_olt_s) X(c_ult_s) X(c_ole_s) X(c_ule_s)             \
    X(c_sf_s) X(c_ngle_s) X(c_seq_s) X(c_ngl_s) X(c_lt_s) X(c_nge_s) X(c_le_s) X(c_ngt_s)           \
    X(add_d) X(sub_d) X(mul_d) X(div_d) X(sqrt_d) X(abs_d) X(mov_d) X(neg_d) X(round_l_d)           \
    X(trunc_l_d) X(ceil_l_d) X(floor_l_d) X(round_w_d) X(trunc_w_d) X(ceil_w_d) X(floor_w_d)        \
    X(cvt_s_d) X(cvt_w_d) X(cvt_l_d)                                                                \
    X(c_f_d) X(c_un_d) X(c_eq_d) X(c_ueq_d) X(c_olt_d) X(c_ult_d) X(c_ole_d) X(c_ule_d)             \
    X(c_sf_d) X(c_ngle_d) X(c_seq_d) X(c_ngl_d) X(c_lt_d) X(c_nge_d) X(c_le_d) X(c_ngt_d)           \
    X(cvt_s_w) X(cvt_d_w) X(cvt_s_l) X(cvt_d_l)

enum class InstrId : uint16_t {
#define MIPSGEN_ENUM(name) name,
    MIPSGEN_INSTRUCTIONS(MIPSGEN_ENUM)
#undef MIPSGEN_ENUM
    count
};

// The mnemonic as the disassembly spells it ("add.s", "break", "c.eq.d").
std::string_view mnemonic(InstrId id);

struct Instruction {
    uint32_t word = 0;
    uint32_t vram = 0;
    InstrId id = InstrId::invalid;

    int rs() const { return (word >> 21) & 31; }
    int rt() const { return (word >> 16) & 31; }
    int rd() const { return (word >> 11) & 31; }
    int sa() const { return (word >> 6) & 31; }
    int fs() const { return rd(); }
    int ft() const { return rt(); }
    int fd() const { return sa(); }
    uint16_t imm16() const { return static_cast<uint16_t>(word); }
    int32_t simm16() const { return static_cast<int16_t>(word); }

    bool is_branch() const;     // conditional or unconditional PC-relative branch (not j/jal)
    bool is_likely() const;     // a branch whose delay slot runs only when taken
    bool is_jump() const { return id == InstrId::j || id == InstrId::jal; }
    uint32_t branch_target() const { return vram + 4 + (static_cast<uint32_t>(simm16()) << 2); }
    uint32_t jump_target() const { return ((vram + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2); }
    bool writes_rd() const;
    bool writes_rt() const;
};

Instruction decode(uint32_t word, uint32_t vram);

// How branch and jump targets appear in the text form.
enum class TargetStyle {
    Address,  // "0x80000400", like the toolchain's disassembler
    Label,    // branches and j as "L_80000400", jal as "0x80000400": the translator's comments
};

// Text form in the toolchain's disassembly syntax without aliases (apart from b and nop).
std::string disassemble(const Instruction& instr, TargetStyle style = TargetStyle::Address);

} // namespace Mipsgen
