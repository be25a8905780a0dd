// Straight-line slots of the live generator: arithmetic, memory, conversions, multiply and
// divide, and the runtime services. Scratch registers are rax, rcx, rdx, rsi, rdi, r11, xmm0
// and xmm1; nothing in them survives a call.
#include <cfenv>

#include "live_state.h"

namespace Mipsgen {
namespace {

using namespace live;
using O = OperandKind;
using U = UnaryOpKind;
using B = BinaryOpKind;

// Classes of operand kinds. `load` and `store` pick the access width and location from these.
bool is_gpr(O k) { return k == O::Rd || k == O::Rs || k == O::Rt; }
bool is_single(O k) { return k == O::Fd || k == O::Fs || k == O::Ft; }
bool is_double(O k) { return k == O::FdDouble || k == O::FsDouble || k == O::FtDouble; }
bool is_low_word(O k) { return k == O::FdU32L || k == O::FsU32L || k == O::FtU32L; }
bool is_u64(O k) { return k == O::FdU64 || k == O::FsU64 || k == O::FtU64; }
bool is_constant(O k) { return k == O::ImmU16 || k == O::ImmS16 || k == O::Sa || k == O::Sa32 || k == O::Zero; }

// Returns the GPR or FPR number for the kind. Kinds that name no register give 0, which only the
// GPR paths treat as $zero.
int register_of(O k, const InstructionOperands& o) {
    switch (k) {
    case O::Rd: return o.rd;
    case O::Rs: return o.rs;
    case O::Rt: return o.rt;
    case O::Fd: case O::FdDouble: case O::FdU32L: case O::FdU64: return o.fd;
    case O::Fs: case O::FsDouble: case O::FsU32L: case O::FsU64: return o.fs;
    case O::Ft: case O::FtDouble: case O::FtU32L: case O::FtU64: return o.ft;
    default: return 0;
    }
}

// ImmS16 sign-extends, so 0xFFFF gives -1. Sa32 covers shifts of 32 to 63, so sa 4 gives 36. Zero
// and any other kind give 0.
int64_t constant_of(O k, const InstructionOperands& o) {
    switch (k) {
    case O::ImmU16: return o.imm16;
    case O::ImmS16: return static_cast<int16_t>(o.imm16);
    case O::Sa: return o.sa;
    case O::Sa32: return o.sa + 32;
    default: return 0;
    }
}

// A result aimed at GPR 0 is dropped by the callers, memory loads included.
bool writes_zero_register(O k, const InstructionOperands& o) { return is_gpr(k) && register_of(k, o) == 0; }

// Emission of one instruction's operands; any operand it cannot express sets the flag.
class Ops {
public:
    // `error_` refers to the generator's own flag, so a failure in any helper poisons the whole
    // module.
    Ops(LiveGenerator::State& state, bool& error, const InstructionOperands& o)
        : s_(state), a_(state.emitter.as()), error_(error), o_(o) {}

    x86::Assembler& a() { return a_; }
    void fail() { error_ = true; }

    // The operand's value in a 64-bit register; 32-bit views arrive zero-extended.
    void load(const x86::Gp& dst, O k) {
        // Singles and low words go through 32-bit moves, which clear the upper half of dst. A
        // relocated immediate is refused here, because callers take it through `reloc_low`
        // instead.
        const int n = register_of(k, o_);
        if (is_gpr(k)) {
            if (n == 0) a_.xor_(dst.r32(), dst.r32());
            else a_.mov(dst, x86::qword_ptr(kCtx, gpr_offset(n)));
        } else if (is_single(k)) {
            a_.mov(dst.r32(), x86::dword_ptr(kCtx, fpr_offset(n)));
        } else if (is_double(k) || is_u64(k)) {
            a_.mov(dst, x86::qword_ptr(kCtx, fpr_offset(n)));
        } else if (is_low_word(k)) {
            a_.mov(dst.r32(), low_word(n));
        } else if (is_constant(k)) {
            if (o_.reloc_kind != 0 && (k == O::ImmU16 || k == O::ImmS16)) return fail();
            const int64_t value = constant_of(k, o_);
            if (value == 0) a_.xor_(dst.r32(), dst.r32());
            else a_.mov(dst, value);
        } else if (k == O::Cop1cs) {
            a_.mov(dst, kCop1cs);
        } else if (k == O::Hi) {
            a_.mov(dst, kHi);
        } else if (k == O::Lo) {
            a_.mov(dst, kLo);
        } else {
            fail();
        }
    }

    // Stores with the operand's own width: a single or a low word takes 32 bits.
    void store(const x86::Gp& src, O k) {
        // A store to GPR 0 emits nothing. Singles and low words write only 32 bits, leaving the
        // slot's other half as it was.
        const int n = register_of(k, o_);
        if (is_gpr(k)) {
            if (n != 0) a_.mov(x86::qword_ptr(kCtx, gpr_offset(n)), src);
        } else if (is_single(k)) {
            a_.mov(x86::dword_ptr(kCtx, fpr_offset(n)), src.r32());
        } else if (is_double(k) || is_u64(k)) {
            a_.mov(x86::qword_ptr(kCtx, fpr_offset(n)), src);
        } else if (is_low_word(k)) {
            a_.mov(low_word(n), src.r32());
        } else if (k == O::Cop1cs) {
            a_.mov(kCop1cs, src);
        } else if (k == O::Hi) {
            a_.mov(kHi, src);
        } else if (k == O::Lo) {
            a_.mov(kLo, src);
        } else {
            fail();
        }
    }

    // Only single and double kinds have an XMM form. Any other kind fails and emits nothing.
    void load_float(const x86::Xmm& dst, O k) {
        const int n = register_of(k, o_);
        if (is_single(k)) a_.movss(dst, x86::dword_ptr(kCtx, fpr_offset(n)));
        else if (is_double(k)) a_.movsd(dst, x86::qword_ptr(kCtx, fpr_offset(n)));
        else fail();
    }

    void store_float(const x86::Xmm& src, O k) {
        const int n = register_of(k, o_);
        if (is_single(k)) a_.movss(x86::dword_ptr(kCtx, fpr_offset(n)), src);
        else if (is_double(k)) a_.movsd(x86::qword_ptr(kCtx, fpr_offset(n)), src);
        else fail();
    }

    // A := the section's current load address plus the target offset, as 32 bits in dst.
    void reloc_address(const x86::Gp& dst) {
        // Each array holds one 32-bit load address per section, read at run time through r11.
        // Relocation again is reflected without regenerating the code.
        const int32_t* cells = o_.reloc_as_reference ? s_.inputs.reference_section_addresses
                                                     : s_.inputs.local_section_addresses;
        // An import or an event is called, never addressed: its selector indexes neither array,
        // and the cell it names would lie a quarter of a megabyte past either one's end.
        if (cells == nullptr || o_.reloc_section >= SECTION_EVENT) return fail();
        a_.mov(x86::r11, reinterpret_cast<uint64_t>(cells + o_.reloc_section));
        a_.mov(dst.r32(), x86::dword_ptr(x86::r11));
        a_.add(dst.r32(), static_cast<int32_t>(o_.reloc_target_offset));
    }

    // L: the low 16 bits of A, sign-extended.
    void reloc_low(const x86::Gp& dst) {
        // For example, if A's low half is 0x8000, dst becomes -0x8000 as a 64-bit value.
        reloc_address(dst);
        a_.movsx(dst, dst.r16());
    }

    // eax := the 32-bit guest address base + offset (or + L with a LO16 relocation).
    void guest_address(int base_reg, int32_t extra) {
        // With a LO16 relocation, L replaces the instruction's immediate. rcx and r11 are
        // clobbered here.
        if (o_.reloc_kind == R_MIPS_LO16) {
            reloc_low(x86::rcx);
            if (base_reg == 0) a_.mov(x86::eax, x86::ecx);
            else {
                a_.mov(x86::eax, x86::dword_ptr(kCtx, gpr_offset(base_reg)));
                a_.add(x86::eax, x86::ecx);
            }
            if (extra != 0) a_.add(x86::eax, extra);
            return;
        }
        if (o_.reloc_kind != 0) return fail();
        // The offset and `extra` add with 32-bit wraparound. For example, imm16 0xFFF0 (-16) plus
        // 0x80000000 gives 0x7FFFFFF0.
        const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int16_t>(o_.imm16)) + static_cast<uint32_t>(extra));
        if (base_reg == 0) {
            a_.mov(x86::eax, value);
            return;
        }
        a_.mov(x86::eax, x86::dword_ptr(kCtx, gpr_offset(base_reg)));
        if (value != 0) a_.add(x86::eax, value);
    }

    // eax := the RDRAM offset of base + offset: guest addresses are taken modulo 2^32, as the
    // C translation takes them, so any address stays inside the 4 GiB RDRAM reservation.
    void memory_offset(int base_reg) { guest_address(base_reg, static_cast<int32_t>(0x80000000u)); }

private:
    // An even register's low word lies in its own slot. An odd register reads a pointer at
    // `kFOddOffset` and indexes from it, clobbering r11, so no caller may hold a value in r11
    // across this.
    x86::Mem low_word(int n) {
        if ((n & 1) == 0) return x86::dword_ptr(kCtx, fpr_offset(n));
        a_.mov(x86::r11, x86::qword_ptr(kCtx, kFOddOffset));
        return x86::dword_ptr(x86::r11, (n - 1) * 8);
    }

    LiveGenerator::State& s_;
    x86::Assembler& a_;
    bool& error_;
    const InstructionOperands& o_;
};

// Rounding helpers of the conversions that leave generated code; float in, float out, so the
// generated code converts the result exactly as the C translation does.
float live_round_even_s(float x) {
    // Only an exact half takes the first path. There x/2 is rounded and doubled: 2.5 gives
    // 2*round(1.25)=2, 3.5 gives 2*round(1.75)=4, and -2.5 gives -2. Every other value rounds
    // normally, since it is no tie.
    const float diff = x - __builtin_truncf(x);
    return (diff == 0.5f || diff == -0.5f) ? 2.0f * __builtin_roundf(x * 0.5f) : __builtin_roundf(x);
}
double live_round_even_d(double x) {
    const double diff = x - __builtin_trunc(x);
    return (diff == 0.5 || diff == -0.5) ? 2.0 * __builtin_round(x * 0.5) : __builtin_round(x);
}
float live_ceil_s(float x) { return __builtin_ceilf(x); }
double live_ceil_d(double x) { return __builtin_ceil(x); }
float live_floor_s(float x) { return __builtin_floorf(x); }
double live_floor_d(double x) { return __builtin_floor(x); }

// The address in eax is a raw guest address, not yet offset by `memory_offset`. ecx takes its byte
// position within the word, eax becomes the aligned RDRAM offset, and the position times 8 becomes
// the shift. For example, lwl at position 1 shifts by 8. Its mask 0xFFFFFF00 keeps the loaded
// bytes, and the inverted mask keeps the old low byte. lwr flips the position, so at position 3 it
// shifts by 0 and replaces the whole word.
void unaligned_load(Ops& e, B kind, O output) {
    x86::Assembler& a = e.a();
    const bool dword = kind == B::Ldl || kind == B::Ldr;
    const bool left = kind == B::Ldl || kind == B::Lwl;
    const uint32_t m = dword ? 7 : 3;
    a.mov(x86::ecx, x86::eax);
    a.and_(x86::ecx, m);
    a.and_(x86::eax, ~m);
    a.add(x86::eax, static_cast<int32_t>(0x80000000u));
    if (!left) a.xor_(x86::ecx, m);
    a.shl(x86::ecx, 3);
    if (dword) {
        // Doublewords are held as two native words, high word first. Rotating by 32 yields the
        // guest value.
        a.mov(x86::rdx, x86::qword_ptr(kRdram, x86::rax));
        a.rol(x86::rdx, 32);
        a.mov(x86::rsi, -1);
        if (left) {
            a.shl(x86::rdx, x86::cl);
            a.shl(x86::rsi, x86::cl);
        } else {
            a.shr(x86::rdx, x86::cl);
            a.shr(x86::rsi, x86::cl);
        }
        // The output is loaded into rax only after the memory read, because rax held the address
        // until then.
        e.load(x86::rax, output);
        a.not_(x86::rsi);
        a.and_(x86::rax, x86::rsi);
        a.or_(x86::rax, x86::rdx);
    } else {
        // Word forms merge in 32 bits and sign-extend the merged word, as the C translation does.
        a.mov(x86::edx, x86::dword_ptr(kRdram, x86::rax));
        a.mov(x86::esi, -1);
        if (left) {
            a.shl(x86::edx, x86::cl);
            a.shl(x86::esi, x86::cl);
        } else {
            a.shr(x86::edx, x86::cl);
            a.shr(x86::esi, x86::cl);
        }
        e.load(x86::rax, output);
        a.not_(x86::esi);
        a.and_(x86::eax, x86::esi);
        a.or_(x86::eax, x86::edx);
        a.movsxd(x86::rax, x86::eax);
    }
    e.store(x86::rax, output);
}

// Value in rdx, guest address in eax.
void unaligned_store(Ops& e, StoreOpKind kind) {
    x86::Assembler& a = e.a();
    const bool dword = kind == StoreOpKind::Sdl || kind == StoreOpKind::Sdr;
    const bool left = kind == StoreOpKind::Sdl || kind == StoreOpKind::Swl;
    const uint32_t m = dword ? 7 : 3;
    a.mov(x86::ecx, x86::eax);
    a.and_(x86::ecx, m);
    a.and_(x86::eax, ~m);
    a.add(x86::eax, static_cast<int32_t>(0x80000000u));
    if (!left) a.xor_(x86::ecx, m);
    a.shl(x86::ecx, 3);
    const x86::Gp value = dword ? x86::Gp(x86::rdx) : x86::Gp(x86::edx);
    const x86::Gp mask = dword ? x86::Gp(x86::rsi) : x86::Gp(x86::esi);
    const x86::Gp old = dword ? x86::Gp(x86::rdi) : x86::Gp(x86::edi);
    a.mov(mask, -1);
    if (left) {
        a.shr(value, x86::cl);
        a.shr(mask, x86::cl);
    } else {
        a.shl(value, x86::cl);
        a.shl(mask, x86::cl);
    }
    if (dword) {
        a.mov(x86::rdi, x86::qword_ptr(kRdram, x86::rax));
        a.rol(x86::rdi, 32);
    } else {
        a.mov(x86::edi, x86::dword_ptr(kRdram, x86::rax));
    }
    a.not_(mask);
    a.and_(old, mask);
    a.or_(old, value);
    if (dword) {
        a.rol(x86::rdi, 32);
        a.mov(x86::qword_ptr(kRdram, x86::rax), x86::rdi);
    } else {
        a.mov(x86::dword_ptr(kRdram, x86::rax), x86::edi);
    }
}

// This relies on `Ld` through `Lwr` being contiguous in `BinaryOpKind`.
bool is_load(B k) { return k >= B::Ld && k <= B::Lwr; }

} // namespace

// The checks refuse any conversion, low-word operand or kind that this backend cannot express,
// before any code is emitted. A relocation is accepted only as LO16 on an immediate second operand
// of an add or a load.
void LiveGenerator::process_binary_op(const BinaryOp& op, const InstructionOperands& o) {
    Ops e(*state_, error_, o);
    x86::Assembler& a = e.a();
    const O out = op.output, first = op.operands.operands[0], second = op.operands.operands[1];
    const U c0 = op.operands.conversions[0], c1 = op.operands.conversions[1];
    if (!(c0 == U::None || c0 == U::ToU32 || c0 == U::ToS64 || c0 == U::ToU64) ||
        !(c1 == U::None || c1 == U::ToS64 || c1 == U::ToU64 || c1 == U::Mask5 || c1 == U::Mask6) ||
        is_low_word(first) || is_low_word(second) || (is_low_word(out) && op.kind != B::Lw) || op.kind == B::True ||
        op.kind >= B::Count)
        return e.fail();
    const bool relocated_second = o.reloc_kind != 0;
    if (relocated_second &&
        !(o.reloc_kind == R_MIPS_LO16 && (op.kind == B::Add32 || op.kind == B::Add64 || is_load(op.kind)) &&
          (second == O::ImmS16 || second == O::ImmU16)))
        return e.fail();
    if (writes_zero_register(out, o)) return;

    // rcx := the second operand, unless it is a plain constant that fits an immediate.
    const bool constant_second = is_constant(second) && !relocated_second;
    // The immediate is truncated to 32 bits. x86 sign-extends it for 64-bit forms, so ImmU16
    // 0xFFFF stays 65535 and andi and ori see a zero-extended value.
    const int32_t imm = static_cast<int32_t>(constant_of(second, o));
    auto second_into_rcx = [&] {
        if (relocated_second) e.reloc_low(x86::rcx);
        else e.load(x86::rcx, second);
    };

    switch (op.kind) {
    case B::Add32: case B::Sub32:
        e.load(x86::rax, first);
        if (constant_second) {
            if (op.kind == B::Add32) a.add(x86::eax, imm);
            else a.sub(x86::eax, imm);
        } else {
            second_into_rcx();
            if (op.kind == B::Add32) a.add(x86::eax, x86::ecx);
            else a.sub(x86::eax, x86::ecx);
        }
        // For example, 0x7FFFFFFF + 1 computed in 32 bits becomes 0xFFFFFFFF80000000 in the
        // register.
        a.movsxd(x86::rax, x86::eax);
        break;
    case B::Add64: case B::Sub64: case B::And64: case B::Or64: case B::Nor64: case B::Xor64: {
        e.load(x86::rax, first);
        const asmjit::InstId id = op.kind == B::Add64 ? x86::Inst::kIdAdd
                                  : op.kind == B::Sub64 ? x86::Inst::kIdSub
                                  : op.kind == B::And64 ? x86::Inst::kIdAnd
                                  : op.kind == B::Xor64 ? x86::Inst::kIdXor
                                                        : x86::Inst::kIdOr;
        if (constant_second) {
            a.emit(id, x86::rax, asmjit::imm(imm));
        } else {
            second_into_rcx();
            a.emit(id, x86::rax, x86::rcx);
        }
        // Nor is computed as Or followed by inversion, since the instruction choice above maps
        // Nor64 to Or.
        if (op.kind == B::Nor64) a.not_(x86::rax);
        break;
    }
    case B::Sll32: case B::Srl32: case B::Sra32: case B::Sll64: case B::Srl64: case B::Sra64: {
        const bool wide = op.kind == B::Sll64 || op.kind == B::Srl64 || op.kind == B::Sra64;
        const asmjit::InstId id = (op.kind == B::Sll32 || op.kind == B::Sll64) ? x86::Inst::kIdShl
                                  : (op.kind == B::Srl32 || op.kind == B::Srl64) ? x86::Inst::kIdShr
                                                                                 : x86::Inst::kIdSar;
        // Sra32 shifts all 64 bits, then keeps the low word: a value that is not sign-extended
        // brings its upper bits in, as on the console.
        const x86::Gp target = (wide || op.kind == B::Sra32) ? x86::Gp(x86::rax) : x86::Gp(x86::eax);
        e.load(x86::rax, first);
        if (constant_second) {
            // Constant counts are masked as MIPS masks them: to 5 bits for 32-bit shifts and 6
            // bits for 64-bit shifts.
            a.emit(id, target, asmjit::imm(imm & (wide ? 63 : 31)));
        } else {
            e.load(x86::rcx, second);
            // Sra32 shifts the full rax, where the hardware masks the count to 6 bits. The
            // explicit mask restores the 5-bit count of a 32-bit shift.
            if (op.kind == B::Sra32) a.and_(x86::ecx, 31);
            a.emit(id, target, x86::cl);
        }
        if (!wide) a.movsxd(x86::rax, x86::eax);
        break;
    }
    case B::Equal: case B::NotEqual: case B::Less: case B::LessEq: case B::Greater: case B::GreaterEq: {
        const bool is_signed = c0 == U::ToS64;
        e.load(x86::rax, first);
        if (constant_second) a.cmp(x86::rax, imm);
        else {
            second_into_rcx();
            a.cmp(x86::rax, x86::rcx);
        }
        x86::CondCode cc = x86::CondCode::kE;
        switch (op.kind) {
        case B::NotEqual: cc = x86::CondCode::kNE; break;
        case B::Less: cc = is_signed ? x86::CondCode::kL : x86::CondCode::kB; break;
        case B::LessEq: cc = is_signed ? x86::CondCode::kLE : x86::CondCode::kBE; break;
        case B::Greater: cc = is_signed ? x86::CondCode::kG : x86::CondCode::kA; break;
        case B::GreaterEq: cc = is_signed ? x86::CondCode::kGE : x86::CondCode::kAE; break;
        default: break;
        }
        // The result is 0 or 1, zero-extended into the full register.
        a.set(cc, x86::al);
        a.movzx(x86::eax, x86::al);
        break;
    }
    case B::EqualS: case B::LessS: case B::LessEqS: case B::EqualD: case B::LessD: case B::LessEqD: {
        const bool dbl = op.kind >= B::EqualD;
        e.load_float(x86::xmm0, first);
        e.load_float(x86::xmm1, second);
        // ucomiss and ucomisd set ZF, PF and CF all to 1 for an unordered pair. That is why
        // equality also needs PF clear.
        auto ucomi = [&](const x86::Xmm& x, const x86::Xmm& y) {
            if (dbl) a.ucomisd(x, y);
            else a.ucomiss(x, y);
        };
        if (op.kind == B::EqualS || op.kind == B::EqualD) {
            // Equal and ordered: a NaN compares unequal.
            ucomi(x86::xmm0, x86::xmm1);
            a.sete(x86::al);
            a.setnp(x86::cl);
            a.and_(x86::al, x86::cl);
        } else {
            // b > a and b >= a are false when either is NaN.
            ucomi(x86::xmm1, x86::xmm0);
            if (op.kind == B::LessS || op.kind == B::LessD) a.seta(x86::al);
            else a.setae(x86::al);
        }
        a.movzx(x86::eax, x86::al);
        break;
    }
    case B::AddS: case B::SubS: case B::MulS: case B::DivS: case B::AddD: case B::SubD: case B::MulD: case B::DivD: {
        e.load_float(x86::xmm0, first);
        e.load_float(x86::xmm1, second);
        asmjit::InstId id;
        switch (op.kind) {
        case B::AddS: id = x86::Inst::kIdAddss; break;
        case B::SubS: id = x86::Inst::kIdSubss; break;
        case B::MulS: id = x86::Inst::kIdMulss; break;
        case B::DivS: id = x86::Inst::kIdDivss; break;
        case B::AddD: id = x86::Inst::kIdAddsd; break;
        case B::SubD: id = x86::Inst::kIdSubsd; break;
        case B::MulD: id = x86::Inst::kIdMulsd; break;
        default: id = x86::Inst::kIdDivsd; break;
        }
        a.emit(id, x86::xmm0, x86::xmm1);
        // Float results are stored from xmm0 and return early, skipping the integer store at the
        // end.
        e.store_float(x86::xmm0, out);
        return;
    }
    case B::Ld: case B::Lw: case B::Lwu: case B::Lh: case B::Lhu: case B::Lb: case B::Lbu: {
        if (!is_gpr(first)) return e.fail();
        // rax holds the zero-extended RDRAM offset, which indexes from the pinned RDRAM base.
        e.memory_offset(register_of(first, o));
        const x86::Mem at = x86::ptr(kRdram, x86::rax);
        switch (op.kind) {
        case B::Ld:
            a.mov(x86::rdx, at);
            a.rol(x86::rdx, 32);
            break;
        case B::Lw: a.movsxd(x86::rdx, x86::dword_ptr(kRdram, x86::rax)); break;
        case B::Lwu: a.mov(x86::edx, x86::dword_ptr(kRdram, x86::rax)); break;
        case B::Lh: case B::Lhu:
            // Words are held in native byte order. A halfword's offset is flipped by 2 and a
            // byte's by 3, so guest byte 1 is read at host byte 2.
            a.xor_(x86::eax, 2);
            if (op.kind == B::Lh) a.movsx(x86::rdx, x86::word_ptr(kRdram, x86::rax));
            else a.movzx(x86::edx, x86::word_ptr(kRdram, x86::rax));
            break;
        default:
            a.xor_(x86::eax, 3);
            if (op.kind == B::Lb) a.movsx(x86::rdx, x86::byte_ptr(kRdram, x86::rax));
            else a.movzx(x86::edx, x86::byte_ptr(kRdram, x86::rax));
            break;
        }
        e.store(x86::rdx, out);
        return;
    }
    case B::Ldl: case B::Ldr: case B::Lwl: case B::Lwr:
        if (!is_gpr(first)) return e.fail();
        // The raw guest address is passed because `unaligned_load` aligns it before adding the
        // RDRAM bias.
        e.guest_address(register_of(first, o), 0);
        unaligned_load(e, op.kind, out);
        return;
    case B::False:
        a.xor_(x86::eax, x86::eax);
        break;
    default:
        return e.fail();
    }
    e.store(x86::rax, out);
}

// Besides HI16 on Lui, no relocation is accepted. A result aimed at GPR 0 emits nothing.
void LiveGenerator::process_unary_op(const UnaryOp& op, const InstructionOperands& o) {
    Ops e(*state_, error_, o);
    x86::Assembler& a = e.a();
    const O out = op.output, in = op.input;
    if (is_low_word(out) && is_low_word(in)) return e.fail();
    if (o.reloc_kind != 0 && !(op.kind == U::Lui && in == O::ImmU16 && o.reloc_kind == R_MIPS_HI16)) return e.fail();
    if (writes_zero_register(out, o)) return;

    // A helper of the host C library's shape: float in xmm0, float back in xmm0.
    auto call_float = [&](const void* single_fn, const void* double_fn, bool dbl, bool wide) {
        e.load_float(x86::xmm0, in);
        state_->emitter.call_host(dbl ? double_fn : single_fn);
        const x86::Gp target = wide ? x86::Gp(x86::rax) : x86::Gp(x86::eax);
        if (dbl) a.cvttsd2si(target, x86::xmm0);
        else a.cvttss2si(target, x86::xmm0);
    };

    switch (op.kind) {
    case U::None:
        e.load(x86::rax, in);
        break;
    case U::ToS32: case U::ToInt32:
        e.load(x86::rax, in);
        a.movsxd(x86::rax, x86::eax);
        break;
    case U::Lui:
        if (in != O::ImmU16) return e.fail();
        if (o.reloc_kind == R_MIPS_HI16) {
            // A - L: the upper part that, with the sign-extended lower part added, gives A.
            e.reloc_address(x86::rax);
            a.movsx(x86::ecx, x86::ax);
            a.sub(x86::eax, x86::ecx);
            a.movsxd(x86::rax, x86::eax);
        } else {
            // The immediate shifted by 16 is sign-extended, so 0x8000 becomes 0xFFFFFFFF80000000.
            a.mov(x86::rax, static_cast<int64_t>(static_cast<int32_t>(uint32_t{o.imm16} << 16)));
        }
        break;
    // Sign bits are flipped or cleared as integers, so NaN payloads pass through unchanged.
    case U::NegateS: e.load(x86::rax, in); a.xor_(x86::eax, static_cast<int32_t>(0x80000000u)); break;
    case U::AbsS: e.load(x86::rax, in); a.and_(x86::eax, 0x7FFFFFFF); break;
    case U::NegateD: e.load(x86::rax, in); a.btc(x86::rax, 63); break;
    case U::AbsD: e.load(x86::rax, in); a.btr(x86::rax, 63); break;
    case U::SquareRootS:
        e.load_float(x86::xmm0, in);
        a.sqrtss(x86::xmm0, x86::xmm0);
        return e.store_float(x86::xmm0, out);
    case U::SquareRootD:
        e.load_float(x86::xmm0, in);
        a.sqrtsd(x86::xmm0, x86::xmm0);
        return e.store_float(x86::xmm0, out);
    case U::CvtSW: case U::CvtDW: case U::CvtSL: case U::CvtDL: {
        const bool wide_in = op.kind == U::CvtSL || op.kind == U::CvtDL;
        e.load(x86::rax, in);
        // cvtsi2ss and cvtsi2sd write only the low lane. Clearing xmm0 first means the stored
        // value never carries stale upper bits.
        a.xorps(x86::xmm0, x86::xmm0);
        const x86::Gp source = wide_in ? x86::Gp(x86::rax) : x86::Gp(x86::eax);
        if (op.kind == U::CvtSW || op.kind == U::CvtSL) a.cvtsi2ss(x86::xmm0, source);
        else a.cvtsi2sd(x86::xmm0, source);
        return e.store_float(x86::xmm0, out);
    }
    case U::CvtDS:
        e.load_float(x86::xmm0, in);
        a.cvtss2sd(x86::xmm0, x86::xmm0);
        return e.store_float(x86::xmm0, out);
    case U::CvtSD:
        e.load_float(x86::xmm0, in);
        a.cvtsd2ss(x86::xmm0, x86::xmm0);
        return e.store_float(x86::xmm0, out);
    // Conversions in the current rounding mode: what lrint and llrint do on this host.
    case U::CvtWS: case U::CvtLS:
        e.load_float(x86::xmm0, in);
        // The conversion goes to 64 bits for both forms. The store then keeps only the width of
        // the output kind.
        a.cvtss2si(x86::rax, x86::xmm0);
        break;
    case U::CvtWD: case U::CvtLD:
        e.load_float(x86::xmm0, in);
        a.cvtsd2si(x86::rax, x86::xmm0);
        break;
    case U::TruncWS: case U::TruncLS:
        e.load_float(x86::xmm0, in);
        // The W forms convert to 32 bits, so values out of range give 0x80000000.
        a.cvttss2si(op.kind == U::TruncWS ? x86::Gp(x86::eax) : x86::Gp(x86::rax), x86::xmm0);
        break;
    case U::TruncWD: case U::TruncLD:
        e.load_float(x86::xmm0, in);
        a.cvttsd2si(op.kind == U::TruncWD ? x86::Gp(x86::eax) : x86::Gp(x86::rax), x86::xmm0);
        break;
    // Halves round to even, whatever the current mode, as round.w does on the console.
    case U::RoundWS: call_float(reinterpret_cast<const void*>(&live_round_even_s), nullptr, false, false); break;
    case U::RoundWD: call_float(nullptr, reinterpret_cast<const void*>(&live_round_even_d), true, false); break;
    case U::RoundLS: call_float(reinterpret_cast<const void*>(&live_round_even_s), nullptr, false, true); break;
    case U::RoundLD: call_float(nullptr, reinterpret_cast<const void*>(&live_round_even_d), true, true); break;
    case U::CeilWS: call_float(reinterpret_cast<const void*>(&live_ceil_s), nullptr, false, false); break;
    case U::CeilWD: call_float(nullptr, reinterpret_cast<const void*>(&live_ceil_d), true, false); break;
    case U::CeilLS: call_float(reinterpret_cast<const void*>(&live_ceil_s), nullptr, false, true); break;
    case U::CeilLD: call_float(nullptr, reinterpret_cast<const void*>(&live_ceil_d), true, true); break;
    case U::FloorWS: call_float(reinterpret_cast<const void*>(&live_floor_s), nullptr, false, false); break;
    case U::FloorWD: call_float(nullptr, reinterpret_cast<const void*>(&live_floor_d), true, false); break;
    case U::FloorLS: call_float(reinterpret_cast<const void*>(&live_floor_s), nullptr, false, true); break;
    case U::FloorLD: call_float(nullptr, reinterpret_cast<const void*>(&live_floor_d), true, true); break;
    default:
        return e.fail();
    }
    e.store(x86::rax, out);
}

// The value is loaded into rdx first, because address computation overwrites eax, ecx and r11.
void LiveGenerator::process_store_op(const StoreOp& op, const InstructionOperands& o) {
    Ops e(*state_, error_, o);
    x86::Assembler& a = e.a();
    if (o.reloc_kind != 0 && o.reloc_kind != R_MIPS_LO16) return e.fail();
    e.load(x86::rdx, op.value);
    switch (op.kind) {
    case StoreOpKind::Sd: case StoreOpKind::Sdc1:
        e.memory_offset(o.rs);
        // The rotation puts the high word first, matching how `Ld` reads doublewords back.
        a.rol(x86::rdx, 32);
        a.mov(x86::qword_ptr(kRdram, x86::rax), x86::rdx);
        return;
    case StoreOpKind::Sw: case StoreOpKind::Swc1:
        e.memory_offset(o.rs);
        a.mov(x86::dword_ptr(kRdram, x86::rax), x86::edx);
        return;
    case StoreOpKind::Sh:
        e.memory_offset(o.rs);
        a.xor_(x86::eax, 2);
        a.mov(x86::word_ptr(kRdram, x86::rax), x86::dx);
        return;
    case StoreOpKind::Sb:
        e.memory_offset(o.rs);
        a.xor_(x86::eax, 3);
        a.mov(x86::byte_ptr(kRdram, x86::rax), x86::dl);
        return;
    case StoreOpKind::Sdl: case StoreOpKind::Sdr: case StoreOpKind::Swl: case StoreOpKind::Swr:
        e.guest_address(o.rs, 0);
        unaligned_store(e, op.kind);
        return;
    }
    // Reached only by a store kind not handled above.
    e.fail();
}

// rs and rt are loaded into rax and rcx. hi and lo are written straight into their pinned
// registers.
void LiveGenerator::emit_muldiv(InstrId id, int reg1, int reg2) {
    InstructionOperands o;
    o.rs = reg1;
    o.rt = reg2;
    Ops e(*state_, error_, o);
    x86::Assembler& a = e.a();
    live::Emitter& em = state_->emitter;
    e.load(x86::rax, O::Rs);
    e.load(x86::rcx, O::Rt);
    switch (id) {
    case InstrId::mult: case InstrId::multu:
        // mult sign-extends both words and multu zero-extends them. The 64-bit product is exact
        // either way, so imul's low 64 bits serve both. lo and hi are the two halves, each
        // sign-extended.
        if (id == InstrId::mult) {
            a.movsxd(x86::rax, x86::eax);
            a.movsxd(x86::rcx, x86::ecx);
        } else {
            a.mov(x86::eax, x86::eax);
            a.mov(x86::ecx, x86::ecx);
        }
        a.imul(x86::rax, x86::rcx);
        a.movsxd(kLo, x86::eax);
        a.shr(x86::rax, 32);
        a.movsxd(kHi, x86::eax);
        return;
    // The one-operand multiply leaves the 128-bit product in rdx:rax, which the end of the method
    // copies to lo and hi.
    case InstrId::dmult: a.imul(x86::rcx); break;
    case InstrId::dmultu: a.mul(x86::rcx); break;
    case InstrId::div: case InstrId::divu: case InstrId::ddiv: case InstrId::ddivu: {
        const bool narrow = id == InstrId::div || id == InstrId::divu;
        const bool is_signed = id == InstrId::div || id == InstrId::ddiv;
        // div widens to 64 bits, so INT32_MIN / -1 gives 2^31 without a fault. Its low word then
        // makes lo INT32_MIN.
        if (id == InstrId::div) {
            a.movsxd(x86::rax, x86::eax);
            a.movsxd(x86::rcx, x86::ecx);
        } else if (id == InstrId::divu) {
            a.mov(x86::eax, x86::eax);
            a.mov(x86::ecx, x86::ecx);
        }
        const Label divide = em.new_label(), done = em.new_label();
        a.test(x86::rcx, x86::rcx);
        em.jump_if(x86::CondCode::kNZ, divide);
        // A zero divisor: hi = dividend, lo = -1, or 1 for a negative signed dividend.
        if (narrow) a.movsxd(kHi, x86::eax);
        else a.mov(kHi, x86::rax);
        // For example, div by 0 with dividend -5 gives hi = -5 and lo = 1. The unsigned forms
        // always give lo = -1.
        a.mov(kLo, -1);
        if (is_signed) {
            a.mov(x86::edx, 1);
            a.test(x86::rax, x86::rax);
            a.cmovs(kLo, x86::rdx);
        }
        em.jump(done);
        em.bind(divide);
        if (id == InstrId::ddiv) {
            // INT64_MIN / -1 overflows the host's divide: the quotient is the dividend.
            const Label normal = em.new_label();
            // Every divisor of -1 takes this path. Negation is the exact quotient for other
            // dividends, and for INT64_MIN it wraps to INT64_MIN. The remainder is always 0.
            a.cmp(x86::rcx, -1);
            em.jump_if(x86::CondCode::kNE, normal);
            a.mov(kLo, x86::rax);
            a.neg(kLo);
            a.xor_(kHi.r32(), kHi.r32());
            em.jump(done);
            em.bind(normal);
        }
        if (id == InstrId::divu) {
            a.xor_(x86::edx, x86::edx);
            a.div(x86::ecx);
        } else if (is_signed) {
            a.cqo();
            a.idiv(x86::rcx);
        } else {
            a.xor_(x86::edx, x86::edx);
            a.div(x86::rcx);
        }
        if (narrow) {
            a.movsxd(kLo, x86::eax);
            a.movsxd(kHi, x86::edx);
        } else {
            a.mov(kLo, x86::rax);
            a.mov(kHi, x86::rdx);
        }
        em.bind(done);
        return;
    }
    default:
        // Other ids emit only the two operand loads.
        return;
    }
    a.mov(kLo, x86::rax);
    a.mov(kHi, x86::rdx);
}

// These slots emit nothing in live code.
void LiveGenerator::emit_check_fr(int) {}
void LiveGenerator::emit_check_nan(int, bool) {}
void LiveGenerator::emit_comment(const std::string&) {}

// The status value comes back as 32 bits and is zero-extended into the register's 64-bit slot.
void LiveGenerator::emit_cop0_status_read(int reg) {
    if (reg == 0) return;
    x86::Assembler& a = state_->emitter.as();
    a.mov(x86::rdi, kCtx);
    state_->emitter.call_host(reinterpret_cast<const void*>(state_->inputs.cop0_status_read));
    a.mov(x86::eax, x86::eax);
    a.mov(x86::qword_ptr(kCtx, gpr_offset(reg)), x86::rax);
}

// Calls cop0_status_write(ctx, value).
void LiveGenerator::emit_cop0_status_write(int reg) {
    InstructionOperands o;
    o.rt = reg;
    Ops e(*state_, error_, o);
    e.load(x86::rsi, O::Rt);
    e.a().mov(x86::rdi, kCtx);
    state_->emitter.call_host(reinterpret_cast<const void*>(state_->inputs.cop0_status_write));
}

// The mode is sign-extended into the register's 64-bit slot.
void LiveGenerator::emit_cop1_cs_read(int reg) {
    if (reg == 0) return;
    x86::Assembler& a = state_->emitter.as();
    state_->emitter.call_host(reinterpret_cast<const void*>(&live_get_rounding_mode));
    a.movsxd(x86::rax, x86::eax);
    a.mov(x86::qword_ptr(kCtx, gpr_offset(reg)), x86::rax);
}

void LiveGenerator::emit_cop1_cs_write(int reg) {
    InstructionOperands o;
    o.rt = reg;
    Ops e(*state_, error_, o);
    e.load(x86::rdi, O::Rt);
    state_->emitter.call_host(reinterpret_cast<const void*>(&live_set_rounding_mode));
}

// Calls handler(rdram, ctx, instruction address). When no handler is supplied, a syscall reports
// and exits.
void LiveGenerator::emit_syscall(uint32_t instr_vram) {
    x86::Assembler& a = state_->emitter.as();
    a.mov(x86::rdi, kRdram);
    a.mov(x86::rsi, kCtx);
    a.mov(x86::edx, instr_vram);
    const auto handler = state_->inputs.syscall_handler != nullptr ? state_->inputs.syscall_handler : &live_syscall_fatal;
    state_->emitter.call_host(reinterpret_cast<const void*>(handler));
}

void LiveGenerator::emit_do_break(uint32_t instr_vram) {
    state_->emitter.as().mov(x86::edi, instr_vram);
    state_->emitter.call_host(reinterpret_cast<const void*>(state_->inputs.do_break));
}

void LiveGenerator::emit_pause_self() {
    state_->emitter.as().mov(x86::rdi, kRdram);
    state_->emitter.call_host(reinterpret_cast<const void*>(state_->inputs.pause_self));
}

// The event index is offset by `base_event_index` before the host receives it.
void LiveGenerator::emit_trigger_event(uint32_t event_index) {
    x86::Assembler& a = state_->emitter.as();
    a.mov(x86::rdi, kRdram);
    a.mov(x86::rsi, kCtx);
    a.mov(x86::edx, state_->inputs.base_event_index + event_index);
    state_->emitter.call_host(reinterpret_cast<const void*>(state_->inputs.trigger_event));
}

// This is the inverse of the table in `live_set_rounding_mode`. Any mode outside these four reads
// back as 0.
uint32_t live_get_rounding_mode() {
    switch (std::fegetround()) {
    case FE_TOWARDZERO: return 1;
    case FE_UPWARD: return 2;
    case FE_DOWNWARD: return 3;
    default: return 0;
    }
}

// Masking with 3 keeps the index inside the table. For example, 5 selects entry 1, FE_TOWARDZERO.
void live_set_rounding_mode(uint32_t mode) {
    static const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    std::fesetround(modes[mode & 3]);
}

} // namespace Mipsgen
