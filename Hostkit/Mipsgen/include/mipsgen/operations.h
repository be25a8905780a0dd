#pragma once
// The closed vocabulary the generators understand: operand kinds, operations, and the records
// that map most instructions onto them without instruction-specific code.
#include <cstdint>
#include <optional>

#include "mipsgen/decoder.h"

namespace Mipsgen {

enum class OperandKind : uint32_t {
    Rd = 0, Rs, Rt, Fd, Fs, Ft, FdDouble, FsDouble, FtDouble, FdU32L, FsU32L, FtU32L,
    FdU64 = 15, FsU64, FtU64, ImmU16, ImmS16, Sa, Sa32, Cop1cs, Hi, Lo, Zero,
};

enum class UnaryOpKind : uint32_t {
    None = 0, ToS32, ToU32, ToS64, ToU64, Lui, Mask5, Mask6, ToInt32, NegateS, NegateD, AbsS, AbsD,
    SquareRootS, SquareRootD, CvtSW, CvtWS, CvtDW, CvtWD, CvtDS, CvtSD, CvtDL, CvtLD, CvtSL, CvtLS,
    TruncWS, TruncWD, TruncLS, TruncLD, RoundWS, RoundWD, RoundLS, RoundLD, CeilWS, CeilWD, CeilLS,
    CeilLD, FloorWS, FloorWD, FloorLS, FloorLD,
};

enum class BinaryOpKind : uint32_t {
    Add32 = 0, Sub32, Add64, Sub64, AddS, AddD, SubS, SubD, MulS, MulD, DivS, DivD, And64, Or64, Nor64,
    Xor64, Sll32, Sll64, Srl32, Srl64, Sra32, Sra64, Equal, NotEqual, Less, LessEq, Greater, GreaterEq,
    EqualS, LessS, LessEqS, EqualD, LessD, LessEqD, Ld, Lw, Lwu, Lh, Lhu, Lb, Lbu, Ldl, Ldr, Lwl, Lwr,
    True, False,
    Count,
};

enum class StoreOpKind : uint32_t { Sd = 0, Sdl, Sdr, Sw, Swl, Swr, Sh, Sb, Sdc1, Swc1 };

struct UnaryOp {
    UnaryOpKind kind;
    OperandKind output;
    OperandKind input;
    bool check_fr;
    bool check_nan;
};

struct OperandPair {
    UnaryOpKind conversions[2];
    OperandKind operands[2];
};

struct BinaryOp {
    BinaryOpKind kind;
    OperandKind output;
    OperandPair operands;
    bool check_fr;
    bool check_nan;
};

struct BranchOp {
    BinaryOpKind comparison;
    OperandPair operands;
    bool link;
    bool likely;
};

struct StoreOp {
    StoreOpKind kind;
    OperandKind value;
};

struct InstructionOperands {
    int32_t rd = 0, rs = 0, rt = 0, sa = 0;
    int32_t fd = 0, fs = 0, ft = 0;
    int32_t cop1_cs = 0;
    uint16_t imm16 = 0;
    bool reloc_as_reference = false;
    uint8_t reloc_kind = 0;
    uint16_t reloc_section = 0;
    uint32_t reloc_target_offset = 0;
};

// Which register an operand names: fd, fs or ft; none for the rest.
enum class FprField { None, Fd, Fs, Ft };
FprField fpr_field(OperandKind kind);
bool is_single_float(OperandKind kind);
bool is_double_float(OperandKind kind);

// Fills the tables; runs during static initialisation, callable again without effect.
void init_operation_tables();

// Lookups by instruction id; the tables never change after start-up.
const UnaryOp* find_unary_op(InstrId id);
const BinaryOp* find_binary_op(InstrId id);
const BranchOp* find_branch_op(InstrId id);
const StoreOp* find_store_op(InstrId id);

size_t unary_op_count();
size_t binary_op_count();
size_t branch_op_count();
size_t store_op_count();

} // namespace Mipsgen
