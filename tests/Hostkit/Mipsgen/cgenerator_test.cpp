/*
 * Checks the text the C generator writes: how single operands are spelled, how a binary operation
 * becomes a C expression, and what is written when the destination is register zero or a division
 * is emitted. The last test calls the DDIV, DDIVU and DMULT helper macros directly as C++, with a
 * zero divisor and the INT64_MIN / -1 case.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "mipsgen/cgenerator.h"
#include "mipsgen/recomp_macros.h"

namespace {

using Mipsgen::OperandKind;
using O = Mipsgen::OperandKind;
using U = Mipsgen::UnaryOpKind;
using B = Mipsgen::BinaryOpKind;

TEST(CGenerator, OperandSpelling) {
    Mipsgen::InstructionOperands ops;
    ops.rs = 29;
    ops.fs = 13;
    ops.ft = 12;
    ops.imm16 = 0xFFF0;
    EXPECT_EQ(Mipsgen::c_operand_text(O::Rs, ops), "ctx->r29");
    // rt is left at its default here, and register zero is expected as the literal 0, not as a
    // context field.
    EXPECT_EQ(Mipsgen::c_operand_text(O::Rt, ops), "0");
    // Odd float register 13 goes through f_odd at index (13 - 1) * 2, while even register 12 is
    // read straight from f12.u32l.
    EXPECT_EQ(Mipsgen::c_operand_text(O::FsU32L, ops), "ctx->f_odd[(13 - 1) * 2]");
    EXPECT_EQ(Mipsgen::c_operand_text(O::FtU32L, ops), "ctx->f12.u32l");
    // 0xFFF0 read as signed is -16, so it is spelled -0X10; read as unsigned it stays 0XFFF0.
    EXPECT_EQ(Mipsgen::c_operand_text(O::ImmS16, ops), "-0X10");
    EXPECT_EQ(Mipsgen::c_operand_text(O::ImmU16, ops), "0XFFF0");
    // Sa32 adds 32 to the shift amount, which is unset here, giving "(0 + 32)".
    EXPECT_EQ(Mipsgen::c_operand_text(O::Sa32, ops), "(0 + 32)");
    ops.reloc_kind = 6;
    ops.reloc_as_reference = true;
    ops.reloc_section = 3;
    ops.reloc_target_offset = 0x1C;
    // Once a reference relocation is attached, the signed immediate becomes a cast of the
    // REF_RELOC_LO16 macro with the section and target offset, instead of a literal.
    EXPECT_EQ(Mipsgen::c_operand_text(O::ImmS16, ops), "(int16_t)REF_RELOC_LO16(3, 0X1C)");
    ops.reloc_kind = 4;
    // Relocation kind 4 on an unsigned immediate is rejected with std::runtime_error.
    EXPECT_THROW(Mipsgen::c_operand_text(O::ImmU16, ops), std::runtime_error);
}

TEST(CGenerator, ExpressionForms) {
    Mipsgen::InstructionOperands ops;
    ops.rs = 4;
    ops.rt = 5;
    auto expr = [&](B kind, O a, O b, U ca = U::None) {
        return Mipsgen::c_binary_expression(kind, Mipsgen::OperandPair{{ca, U::None}, {a, b}}, ops, "ctx->r2");
    };
    // Comparing against a register yields a "? 1 : 0" ternary, while comparing against Zero yields
    // the bare comparison.
    EXPECT_EQ(expr(B::Less, O::Rs, O::Rt, U::ToS64), "SIGNED(ctx->r4) < ctx->r5 ? 1 : 0");
    EXPECT_EQ(expr(B::Less, O::Rs, O::Zero, U::ToS64), "SIGNED(ctx->r4) < 0");
    EXPECT_EQ(expr(B::Equal, O::Rs, O::Zero), "!ctx->r4");
    EXPECT_EQ(expr(B::NotEqual, O::Rs, O::Zero), "ctx->r4");
    EXPECT_EQ(expr(B::Nor64, O::Rs, O::Rt), "~(ctx->r4 | ctx->r5)");
    EXPECT_EQ(expr(B::Sll32, O::Rt, O::Sa), "S32(ctx->r5 << 0)");
    // Lwl becomes a do_lwl call that takes the output text as the old value to merge into. The
    // offset is unset here, so it is 0X0.
    EXPECT_EQ(expr(B::Lwl, O::Rs, O::ImmS16), "do_lwl(rdram, ctx->r2, ctx->r4, 0X0)");
    EXPECT_EQ(expr(B::True, O::Fs, O::Ft), "1");
}

TEST(CGenerator, ZeroDestinationsAndDivisionStayCompilable) {
    std::ostringstream out;
    Mipsgen::CGenerator gen(out);
    Mipsgen::InstructionOperands ops;
    ops.rs = 4;
    ops.rt = 5;
    ops.rd = 0;
    // With rd = 0 the result is discarded through a (void) cast but the operands are still
    // evaluated, and a COP0 status read into register 0 is handled the same way.
    gen.process_binary_op(Mipsgen::BinaryOp{B::Add32, O::Rd, {{U::None, U::None}, {O::Rs, O::Rt}}, false, false}, ops);
    gen.emit_cop0_status_read(0);
    EXPECT_EQ(out.str(), "(void)(ADD32(ctx->r4, ctx->r5));\n(void)cop0_status_read(ctx);\n");
    out.str("");
    gen.emit_muldiv(Mipsgen::InstrId::div, 4, 5);
    // A div opens with the zero-divisor guard on the signed divisor.
    EXPECT_EQ(out.str().find("if (S32(ctx->r5) == 0) {"), 0u) << out.str();
    out.str("");
    // An id that is neither a multiply nor a divide emits nothing.
    gen.emit_muldiv(Mipsgen::InstrId::addu, 4, 5);
    EXPECT_EQ(out.str(), "");
}

// The helpers also compile as C++, for the game library's glue; the 64-bit division never
// faults on the host.
TEST(GeneratedHelpers, DoublewordDivisionEdgeValues) {
    uint64_t lo = 0, hi = 0;
    // Dividing -9 by zero leaves 1 in lo and the dividend in hi.
    DDIV(-9, 0, &lo, &hi);
    EXPECT_EQ(lo, 1u);
    EXPECT_EQ(hi, static_cast<uint64_t>(-9));
    // INT64_MIN / -1 gives INT64_MIN in lo and 0 in hi instead of faulting.
    DDIV(INT64_MIN, -1, &lo, &hi);
    EXPECT_EQ(lo, static_cast<uint64_t>(INT64_MIN));
    EXPECT_EQ(hi, 0u);
    // An unsigned division by zero gives all ones in lo and the dividend in hi.
    DDIVU(7, 0, &lo, &hi);
    EXPECT_EQ(lo, ~uint64_t{0});
    EXPECT_EQ(hi, 7u);
    // -3 * 5 = -15 in lo, and hi holds its sign extension, all ones.
    DMULT(-3, 5, &lo, &hi);
    EXPECT_EQ(lo, static_cast<uint64_t>(-15));
    EXPECT_EQ(hi, ~uint64_t{0});
}

} // namespace
