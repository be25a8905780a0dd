/*
 * Holds the fixed descriptions of how each supported MIPS instruction id maps onto a generic
 * operation: unary moves and conversions, two-operand arithmetic, logic, shifts, compares and
 * loads, conditional branches, and stores. Four constant entry lists pair ids with records. At
 * start-up each list is copied into a dense array indexed by the id, so each find function answers
 * with a pointer into that array, or null for an id its table does not describe. The count
 * functions report how many entries were loaded, and fpr_field and the float tests classify
 * operand kinds by register field and width.
 */
#include "mipsgen/operations.h"

#include <array>
#include <utility>

namespace Mipsgen {
namespace {

using I = InstrId;
using O = OperandKind;
using U = UnaryOpKind;
using B = BinaryOpKind;
using S = StoreOpKind;

// Every table has one slot per id, so any id passed to a lookup must be below InstrId::count.
constexpr size_t kIds = static_cast<size_t>(InstrId::count);

// Builds an OperandPair with the two conversions first and the two operands second; by default
// neither operand is converted. For example pair(O::Rs, O::ImmS16, U::ToS64) converts only Rs and
// leaves the immediate as it is.
constexpr OperandPair pair(O a, O b, U ca = U::None, U cb = U::None) { return {{ca, cb}, {a, b}}; }

// Each record gives the conversion, the destination, the source and two flags. Entries with
// U::None are plain copies between locations, such as mthi writing Rs into Hi or dmtc1 writing Rt
// into the 64-bit view of Fs.
const std::pair<I, UnaryOp> kUnary[] = {
    {I::lui, {U::Lui, O::Rt, O::ImmU16, false, false}},
    {I::mthi, {U::None, O::Hi, O::Rs, false, false}},
    {I::mtlo, {U::None, O::Lo, O::Rs, false, false}},
    {I::mfhi, {U::None, O::Rd, O::Hi, false, false}},
    {I::mflo, {U::None, O::Rd, O::Lo, false, false}},
    {I::mtc1, {U::None, O::FsU32L, O::Rt, false, false}},
    {I::mfc1, {U::ToInt32, O::Rt, O::FsU32L, false, false}},
    {I::dmtc1, {U::None, O::FsU64, O::Rt, false, false}},
    {I::dmfc1, {U::None, O::Rt, O::FsU64, false, false}},
    {I::mov_s, {U::None, O::Fd, O::Fs, true, false}},
    {I::mov_d, {U::None, O::FdDouble, O::FsDouble, true, false}},
    {I::neg_s, {U::NegateS, O::Fd, O::Fs, true, true}},
    {I::abs_s, {U::AbsS, O::Fd, O::Fs, true, true}},
    {I::sqrt_s, {U::SquareRootS, O::Fd, O::Fs, true, true}},
    {I::neg_d, {U::NegateD, O::FdDouble, O::FsDouble, true, true}},
    {I::abs_d, {U::AbsD, O::FdDouble, O::FsDouble, true, true}},
    {I::sqrt_d, {U::SquareRootD, O::FdDouble, O::FsDouble, true, true}},
    {I::cvt_s_w, {U::CvtSW, O::Fd, O::FsU32L, true, false}},
    {I::cvt_w_s, {U::CvtWS, O::FdU32L, O::Fs, true, false}},
    {I::cvt_d_w, {U::CvtDW, O::FdDouble, O::FsU32L, true, false}},
    {I::cvt_w_d, {U::CvtWD, O::FdU32L, O::FsDouble, true, false}},
    {I::cvt_d_s, {U::CvtDS, O::FdDouble, O::Fs, true, true}},
    {I::cvt_s_d, {U::CvtSD, O::Fd, O::FsDouble, true, true}},
    {I::cvt_d_l, {U::CvtDL, O::FdDouble, O::FsU64, true, false}},
    {I::cvt_l_d, {U::CvtLD, O::FdU64, O::FsDouble, true, true}},
    {I::cvt_s_l, {U::CvtSL, O::Fd, O::FsU64, true, false}},
    {I::cvt_l_s, {U::CvtLS, O::FdU64, O::Fs, true, true}},
    {I::trunc_w_s, {U::TruncWS, O::FdU32L, O::Fs, true, false}},
    {I::round_w_s, {U::RoundWS, O::FdU32L, O::Fs, true, false}},
    {I::ceil_w_s, {U::CeilWS, O::FdU32L, O::Fs, true, false}},
    {I::floor_w_s, {U::FloorWS, O::FdU32L, O::Fs, true, false}},
    {I::trunc_w_d, {U::TruncWD, O::FdU32L, O::FsDouble, true, false}},
    {I::round_w_d, {U::RoundWD, O::FdU32L, O::FsDouble, true, false}},
    {I::ceil_w_d, {U::CeilWD, O::FdU32L, O::FsDouble, true, false}},
    {I::floor_w_d, {U::FloorWD, O::FdU32L, O::FsDouble, true, false}},
};

// Register form: Rd receives the result of Rs and Rt, with no conversion on either.
constexpr BinaryOp rrr(B k) { return {k, O::Rd, pair(O::Rs, O::Rt), false, false}; }
// Immediate form: Rt receives the result of Rs and the given immediate kind, ImmS16 for the adds,
// ImmU16 for the logical ops.
constexpr BinaryOp rri(B k, O imm) { return {k, O::Rt, pair(O::Rs, imm), false, false}; }
// Variable shifts take the value from Rt and the amount from Rs; conv applies to the value and
// mask to the amount, so sllv keeps five bits of Rs (Mask5) and dsllv six (Mask6).
constexpr BinaryOp shv(B k, U conv, U mask) { return {k, O::Rd, pair(O::Rt, O::Rs, conv, mask), false, false}; }
// Constant shifts take the amount from Sa, or from Sa32 for the dsll32, dsrl32 and dsra32 forms;
// only the value is converted.
constexpr BinaryOp sha(B k, U conv, O amount) { return {k, O::Rd, pair(O::Rt, amount, conv), false, false}; }
// Single-precision three-register arithmetic: Fd from Fs and Ft.
constexpr BinaryOp fs3(B k) { return {k, O::Fd, pair(O::Fs, O::Ft), true, true}; }
// Double-precision counterpart of fs3, using the double-width operand kinds.
constexpr BinaryOp fd3(B k) { return {k, O::FdDouble, pair(O::FsDouble, O::FtDouble), true, true}; }
// Float compares write their outcome to Cop1cs rather than to a register; cd is the double-width
// form.
constexpr BinaryOp cs(B k) { return {k, O::Cop1cs, pair(O::Fs, O::Ft), true, false}; }
constexpr BinaryOp cd(B k) { return {k, O::Cop1cs, pair(O::FsDouble, O::FtDouble), true, false}; }

// Several ids share one operation: add and addu, sub and subu, and the other such pairs map to the
// same kind, and the sixteen compare predicates of each width fold onto four kinds. slt and sltu
// differ only in the conversion applied to both operands, ToS64 or ToU64, under the same Less
// kind. Loads are binary ops of base register Rs and a signed 16-bit offset; lwc1 and ldc1 send
// the loaded value to a view of Ft instead of to Rt.
const std::pair<I, BinaryOp> kBinary[] = {
    {I::addu, rrr(B::Add32)}, {I::add, rrr(B::Add32)},
    {I::subu, rrr(B::Sub32)}, {I::sub, rrr(B::Sub32)}, {I::negu, rrr(B::Sub32)},
    {I::daddu, rrr(B::Add64)}, {I::dadd, rrr(B::Add64)},
    {I::dsubu, rrr(B::Sub64)}, {I::dsub, rrr(B::Sub64)},
    {I::addiu, rri(B::Add32, O::ImmS16)}, {I::addi, rri(B::Add32, O::ImmS16)},
    {I::daddiu, rri(B::Add64, O::ImmS16)}, {I::daddi, rri(B::Add64, O::ImmS16)},
    {I::and_, rrr(B::And64)}, {I::or_, rrr(B::Or64)}, {I::nor, rrr(B::Nor64)}, {I::xor_, rrr(B::Xor64)},
    {I::andi, rri(B::And64, O::ImmU16)}, {I::ori, rri(B::Or64, O::ImmU16)}, {I::xori, rri(B::Xor64, O::ImmU16)},
    {I::sllv, shv(B::Sll32, U::None, U::Mask5)}, {I::dsllv, shv(B::Sll64, U::None, U::Mask6)},
    {I::srlv, shv(B::Srl32, U::ToU32, U::Mask5)}, {I::dsrlv, shv(B::Srl64, U::ToU64, U::Mask6)},
    {I::srav, shv(B::Sra32, U::ToS64, U::Mask5)}, {I::dsrav, shv(B::Sra64, U::ToS64, U::Mask6)},
    {I::sll, sha(B::Sll32, U::None, O::Sa)}, {I::dsll, sha(B::Sll64, U::None, O::Sa)},
    {I::dsll32, sha(B::Sll64, U::None, O::Sa32)},
    {I::srl, sha(B::Srl32, U::ToU32, O::Sa)}, {I::dsrl, sha(B::Srl64, U::ToU64, O::Sa)},
    {I::dsrl32, sha(B::Srl64, U::ToU64, O::Sa32)},
    {I::sra, sha(B::Sra32, U::ToS64, O::Sa)}, {I::dsra, sha(B::Sra64, U::ToS64, O::Sa)},
    {I::dsra32, sha(B::Sra64, U::ToS64, O::Sa32)},
    {I::slt, {B::Less, O::Rd, pair(O::Rs, O::Rt, U::ToS64, U::ToS64), false, false}},
    {I::sltu, {B::Less, O::Rd, pair(O::Rs, O::Rt, U::ToU64, U::ToU64), false, false}},
    {I::slti, {B::Less, O::Rt, pair(O::Rs, O::ImmS16, U::ToS64), false, false}},
    {I::sltiu, {B::Less, O::Rt, pair(O::Rs, O::ImmS16, U::ToU64), false, false}},
    {I::add_s, fs3(B::AddS)}, {I::sub_s, fs3(B::SubS)}, {I::mul_s, fs3(B::MulS)}, {I::div_s, fs3(B::DivS)},
    {I::add_d, fd3(B::AddD)}, {I::sub_d, fd3(B::SubD)}, {I::mul_d, fd3(B::MulD)}, {I::div_d, fd3(B::DivD)},
    {I::c_f_s, cs(B::False)}, {I::c_un_s, cs(B::False)}, {I::c_sf_s, cs(B::False)}, {I::c_ngle_s, cs(B::False)},
    {I::c_eq_s, cs(B::EqualS)}, {I::c_ueq_s, cs(B::EqualS)}, {I::c_seq_s, cs(B::EqualS)}, {I::c_ngl_s, cs(B::EqualS)},
    {I::c_olt_s, cs(B::LessS)}, {I::c_ult_s, cs(B::LessS)}, {I::c_lt_s, cs(B::LessS)}, {I::c_nge_s, cs(B::LessS)},
    {I::c_ole_s, cs(B::LessEqS)}, {I::c_ule_s, cs(B::LessEqS)}, {I::c_le_s, cs(B::LessEqS)}, {I::c_ngt_s, cs(B::LessEqS)},
    {I::c_f_d, cd(B::False)}, {I::c_un_d, cd(B::False)}, {I::c_sf_d, cd(B::False)}, {I::c_ngle_d, cd(B::False)},
    {I::c_eq_d, cd(B::EqualD)}, {I::c_ueq_d, cd(B::EqualD)}, {I::c_seq_d, cd(B::EqualD)}, {I::c_ngl_d, cd(B::EqualD)},
    {I::c_olt_d, cd(B::LessD)}, {I::c_ult_d, cd(B::LessD)}, {I::c_lt_d, cd(B::LessD)}, {I::c_nge_d, cd(B::LessD)},
    {I::c_ole_d, cd(B::LessEqD)}, {I::c_ule_d, cd(B::LessEqD)}, {I::c_le_d, cd(B::LessEqD)}, {I::c_ngt_d, cd(B::LessEqD)},
    {I::ld, rri(B::Ld, O::ImmS16)}, {I::lw, rri(B::Lw, O::ImmS16)}, {I::lwu, rri(B::Lwu, O::ImmS16)},
    {I::lh, rri(B::Lh, O::ImmS16)}, {I::lhu, rri(B::Lhu, O::ImmS16)}, {I::lb, rri(B::Lb, O::ImmS16)},
    {I::lbu, rri(B::Lbu, O::ImmS16)},
    {I::ldl, rri(B::Ldl, O::ImmS16)}, {I::ldr, rri(B::Ldr, O::ImmS16)}, {I::lwl, rri(B::Lwl, O::ImmS16)},
    {I::lwr, rri(B::Lwr, O::ImmS16)},
    {I::lwc1, {B::Lw, O::FtU32L, pair(O::Rs, O::ImmS16), false, false}},
    {I::ldc1, {B::Ld, O::FtU64, pair(O::Rs, O::ImmS16), true, false}},
};

// Branches carry a compare kind, the two compared operands with a conversion on the first only,
// whether the branch links, and whether it is a likely form. Compares against zero use O::Zero as
// the second operand and ToS64 on Rs, so bltz tests Rs below zero as a signed value.
constexpr BranchOp br(B k, O a, O b, U ca, bool link, bool likely) { return {k, pair(a, b, ca), link, likely}; }

// bc1f and bc1t test Cop1cs against zero: bc1f branches when it equals zero, bc1t when it does
// not.
const std::pair<I, BranchOp> kBranch[] = {
    {I::beq, br(B::Equal, O::Rs, O::Rt, U::None, false, false)},
    {I::beql, br(B::Equal, O::Rs, O::Rt, U::None, false, true)},
    {I::bne, br(B::NotEqual, O::Rs, O::Rt, U::None, false, false)},
    {I::bnel, br(B::NotEqual, O::Rs, O::Rt, U::None, false, true)},
    {I::bgez, br(B::GreaterEq, O::Rs, O::Zero, U::ToS64, false, false)},
    {I::bgezl, br(B::GreaterEq, O::Rs, O::Zero, U::ToS64, false, true)},
    {I::bgtz, br(B::Greater, O::Rs, O::Zero, U::ToS64, false, false)},
    {I::bgtzl, br(B::Greater, O::Rs, O::Zero, U::ToS64, false, true)},
    {I::blez, br(B::LessEq, O::Rs, O::Zero, U::ToS64, false, false)},
    {I::blezl, br(B::LessEq, O::Rs, O::Zero, U::ToS64, false, true)},
    {I::bltz, br(B::Less, O::Rs, O::Zero, U::ToS64, false, false)},
    {I::bltzl, br(B::Less, O::Rs, O::Zero, U::ToS64, false, true)},
    {I::bgezal, br(B::GreaterEq, O::Rs, O::Zero, U::ToS64, true, false)},
    {I::bgezall, br(B::GreaterEq, O::Rs, O::Zero, U::ToS64, true, true)},
    {I::bltzal, br(B::Less, O::Rs, O::Zero, U::ToS64, true, false)},
    {I::bltzall, br(B::Less, O::Rs, O::Zero, U::ToS64, true, true)},
    {I::bc1f, br(B::Equal, O::Cop1cs, O::Zero, U::None, false, false)},
    {I::bc1fl, br(B::Equal, O::Cop1cs, O::Zero, U::None, false, true)},
    {I::bc1t, br(B::NotEqual, O::Cop1cs, O::Zero, U::None, false, false)},
    {I::bc1tl, br(B::NotEqual, O::Cop1cs, O::Zero, U::None, false, true)},
};

// A store record names only its kind and the register whose value is written: Rt for integer
// stores, the 64-bit or low 32-bit view of Ft for sdc1 and swc1.
const std::pair<I, StoreOp> kStore[] = {
    {I::sd, {S::Sd, O::Rt}}, {I::sdl, {S::Sdl, O::Rt}}, {I::sdr, {S::Sdr, O::Rt}},
    {I::sw, {S::Sw, O::Rt}}, {I::swl, {S::Swl, O::Rt}}, {I::swr, {S::Swr, O::Rt}},
    {I::sh, {S::Sh, O::Rt}}, {I::sb, {S::Sb, O::Rt}},
    {I::sdc1, {S::Sdc1, O::FtU64}}, {I::swc1, {S::Swc1, O::FtU32L}},
};

// Dense arrays keyed by id: a lookup is one index, and the tables are immutable after start-up.
template <typename T>
struct Table {
    // Empty optionals mark ids this table does not describe; find returns null for them.
    std::array<std::optional<T>, kIds> slots{};
    // Set to the number of entries handed to fill, not to the number of distinct ids: a repeated
    // id would overwrite its slot and still be counted.
    size_t count = 0;
    template <size_t N>
    void fill(const std::pair<I, T> (&entries)[N]) {
        // A filled table is never refilled, so calling init_operation_tables again after start-up
        // leaves every table as it is.
        if (count != 0) return;
        for (const auto& [id, rec] : entries) {
            slots[static_cast<size_t>(id)] = rec;
        }
        count = N;
    }
    // Precondition: id below InstrId::count, since the slot is indexed directly.
    const T* find(I id) const {
        const auto& slot = slots[static_cast<size_t>(id)];
        return slot ? &*slot : nullptr;
    }
};

// Each accessor builds its table on first call, so the table exists before tables_at_start fills
// it, whatever the order of static initialization.
Table<UnaryOp>& unary_table() { static Table<UnaryOp> t; return t; }
Table<BinaryOp>& binary_table() { static Table<BinaryOp> t; return t; }
Table<BranchOp>& branch_table() { static Table<BranchOp> t; return t; }
Table<StoreOp>& store_table() { static Table<StoreOp> t; return t; }

// Constructed once during this file's static initialization; the entry lists are defined earlier
// in the same file, so they are ready when this constructor reads them.
struct TablesAtStart {
    TablesAtStart() { init_operation_tables(); }
} const tables_at_start;

} // namespace

// Copies each entry list into its dense table; until this has run, every count is zero and every
// lookup returns null.
void init_operation_tables() {
    unary_table().fill(kUnary);
    binary_table().fill(kBinary);
    branch_table().fill(kBranch);
    store_table().fill(kStore);
}

// Each lookup is a single array index; the returned pointer refers into a function-local static
// and stays valid for the rest of the program.
const UnaryOp* find_unary_op(InstrId id) { return unary_table().find(id); }
const BinaryOp* find_binary_op(InstrId id) { return binary_table().find(id); }
const BranchOp* find_branch_op(InstrId id) { return branch_table().find(id); }
const StoreOp* find_store_op(InstrId id) { return store_table().find(id); }
// Number of entries loaded into each table, zero before init_operation_tables has run.
size_t unary_op_count() { return unary_table().count; }
size_t binary_op_count() { return binary_table().count; }
size_t branch_op_count() { return branch_table().count; }
size_t store_op_count() { return store_table().count; }

// Maps every FPR operand kind to the instruction field it is encoded in, whatever its width or
// view, so FsDouble and FsU32L both give FprField::Fs; integer and special kinds give
// FprField::None.
FprField fpr_field(OperandKind k) {
    switch (k) {
    case O::Fd: case O::FdDouble: case O::FdU32L: case O::FdU64: return FprField::Fd;
    case O::Fs: case O::FsDouble: case O::FsU32L: case O::FsU64: return FprField::Fs;
    case O::Ft: case O::FtDouble: case O::FtU32L: case O::FtU64: return FprField::Ft;
    default: return FprField::None;
    }
}

// Only the plain Fd, Fs and Ft kinds count as single floats, and only the Double kinds as doubles;
// the U32L and U64 views of the same fields are neither.
bool is_single_float(OperandKind k) { return k == O::Fd || k == O::Fs || k == O::Ft; }
bool is_double_float(OperandKind k) { return k == O::FdDouble || k == O::FsDouble || k == O::FtDouble; }

} // namespace Mipsgen
