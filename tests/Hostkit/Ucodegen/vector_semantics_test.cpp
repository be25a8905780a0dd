// The SDK's vector unit, compiled with the game library's glue flags and linked in, against a
// table of known results. Rows are tagged by where their values come from: hw (values measured
// on the console), doc (public documentation only) or derived (worked out from the rules here).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "vurk_rsp.h"
#include "vurk_rsp_tables.h"

namespace {

using Lanes = std::array<uint16_t, 8>;
using Accumulator = std::array<uint64_t, 8>;  // 48-bit patterns hi:md:lo
using VectorOp = void (*)(Rsp&, unsigned, unsigned, unsigned, unsigned);

// Broadcasts one 16-bit value to all 8 lanes, for rows whose lanes are all alike.
constexpr Lanes all(uint16_t x) { return {x, x, x, x, x, x, x, x}; }
// Broadcasts one 48-bit accumulator pattern to all 8 lanes.
constexpr Accumulator all_acc(uint64_t x) { return {x, x, x, x, x, x, x, x}; }

// The three control registers, zero by default: VCO and VCC have 16 bits, VCE 8.
struct Flags {
    uint16_t vco = 0;
    uint16_t vcc = 0;
    uint8_t vce = 0;
};

// One table row: s and t go into v1 and v2, acc_in and in preload the accumulator and flags, and
// vd is the expected v3; when acc_out or out is empty, that part of the result is not checked.
struct Row {
    const char* tag;
    const char* what;
    VectorOp op;
    unsigned e;
    Lanes s, t;
    Accumulator acc_in;
    Flags in;
    Lanes vd;
    std::optional<Accumulator> acc_out;
    std::optional<Flags> out;
};

// A fresh unit with DMEM of its own; v1 = s, v2 = t, results in v3.
struct Unit {
    // A 4 KiB DMEM of the unit's own, so loads and stores never touch another test's memory.
    std::vector<uint8_t> dm = std::vector<uint8_t>(0x1000);
    std::unique_ptr<Rsp> rsp = std::make_unique<Rsp>(nullptr, 0, dm.data(), nullptr);
    // Declared after rsp, so it binds to the already constructed unit; members initialize in
    // declaration order.
    Rsp& s = *rsp;

    // 16 bytes are 8 lanes of 16 bits each, copied in host order.
    void set(unsigned reg, const Lanes& lanes) { std::memcpy(s.v[reg].lane, lanes.data(), 16); }
    Lanes get(unsigned reg) const {
        Lanes out;
        std::memcpy(out.data(), s.v[reg].lane, 16);
        return out;
    }
    void set_acc(const Accumulator& acc) {
        // Shifting left 16 and arithmetically right 16 sign-extends bit 47: the pattern
        // 0x800000000000 is stored as 0xFFFF800000000000.
        for (unsigned i = 0; i < 8; ++i) s.acc[i] = static_cast<int64_t>(acc[i] << 16) >> 16;
    }
    Accumulator get_acc() const {
        Accumulator out;
        // Masking to 48 bits undoes set_acc's sign extension, so rows compare plain 48-bit
        // patterns.
        for (unsigned i = 0; i < 8; ++i) out[i] = static_cast<uint64_t>(s.acc[i]) & 0xFFFFFFFFFFFFull;
        return out;
    }
    // Same layout as Machine::dmem_byte: the address wraps at 4 KiB and the byte is XOR-swapped,
    // so 0x1003 reaches index 0.
    uint8_t& mem(uint32_t a) { return dm[(a & 0xFFF) ^ 3]; }
};

// Formats each lane as four hex digits and a space; buf holds those five characters plus the
// terminator.
std::string hex(const Lanes& l) {
    std::string out;
    char buf[8];
    for (uint16_t x : l) {
        std::snprintf(buf, sizeof buf, "%04X ", x);
        out += buf;
    }
    return out;
}

// Worked row: vmulf on 0x8000 x 0x8000 is 2 x (-32768)^2 = 0x80000000, plus the 0x8000 rounding
// bit gives the accumulator 0x000080008000, and since its signed high and middle value exceeds
// 0x7FFF, the lane clamps to 0x7FFF.
const Row kRows[] = {
    // Multiplies.
    {"hw", "vmulf 0x8000^2 is positive", vu_vmulf, 0, all(0x8000), all(0x8000), {}, {}, all(0x7FFF), all_acc(0x000080008000), {}},
    {"hw", "vmulf 0x7FFF^2", vu_vmulf, 0, all(0x7FFF), all(0x7FFF), {}, {}, all(0x7FFE), all_acc(0x00007FFE8002), {}},
    {"hw", "vmulf 0x8000 x 0x7FFF", vu_vmulf, 0, all(0x8000), all(0x7FFF), {}, {}, all(0x8001), all_acc(0xFFFF80018000), {}},
    {"hw", "vmulf 0xE000 x 0xFFFF", vu_vmulf, 0, all(0xE000), all(0xFFFF), {}, {}, all(0x0000), all_acc(0x00000000C000), {}},
    {"derived", "vmulf rounds half an LSB up", vu_vmulf, 0, {0x4000, 0x4000, 0xC000, 0xC000, 0x2000, 1, 0, 0x7FFF},
     {1, 0xFFFF, 1, 0xFFFF, 3, 1, 0x7FFF, 1}, {}, {}, {1, 0, 0, 1, 1, 0, 0, 1}, {}, {}},
    {"hw", "vmulu clamps to 0 and 0xFFFF", vu_vmulu, 0, {0x8000, 0x7FFF, 0x8000, 0x4000, 0, 0, 0, 0},
     {0x7FFF, 0x7FFF, 0x8000, 0x4000, 0, 0, 0, 0}, {}, {}, {0, 0x7FFE, 0xFFFF, 0x2000, 0, 0, 0, 0}, {}, {}},
    {"hw", "vmacu wraps the accumulator at 48 bits", vu_vmacu, 0, all(0x7FFF), all(0x7FFF), all_acc(0x7FFFFFFF0000), {},
     all(0x0000), all_acc(0x80007FFD0002), {}},
    {"hw", "vmacu above 0x7FFF reads 0xFFFF", vu_vmacu, 0, all(0x4000), all(0x4000), all_acc(0x000070000000), {},
     all(0xFFFF), all_acc(0x000090000000), {}},
    {"doc", "vmadn lowclamp inside and outside 32 bits", vu_vmadn, 0, all(0), all(0),
     {0x7FFF1234, 0x80001234, 0xFFFF80001234, 0xFFFF7FFF1234, 0x7FFFFFFF, 0x800000000000, 0x7FFFFFFFFFFF, 0},
     {}, {0x1234, 0xFFFF, 0x1234, 0x0000, 0xFFFF, 0x0000, 0xFFFF, 0}, {}, {}},
    {"doc", "vmadl lowclamp inside and outside 32 bits", vu_vmadl, 0, all(0), all(0),
     {0x7FFF1234, 0x80001234, 0xFFFF80001234, 0xFFFF7FFF1234, 0x7FFFFFFF, 0x800000000000, 0x7FFFFFFFFFFF, 0},
     {}, {0x1234, 0xFFFF, 0x1234, 0x0000, 0xFFFF, 0x0000, 0xFFFF, 0}, {}, {}},
    {"doc", "vmudh shifts the product into the middle", vu_vmudh, 0, {2, 0x7FFF, 0x8000, 0xFFFF, 0, 0, 0, 0},
     {3, 2, 2, 5, 0, 0, 0, 0}, {}, {}, {6, 0x7FFF, 0x8000, 0xFFFB, 0, 0, 0, 0},
     Accumulator{0x000000060000, 0x0000FFFE0000, 0xFFFF00000000, 0xFFFFFFFB0000, 0, 0, 0, 0}, {}},
    {"doc", "vmudl keeps the high half of the unsigned product", vu_vmudl, 0, {0xFFFF, 0x8000, 2, 0, 0, 0, 0, 0},
     {0xFFFF, 0x8000, 0x8000, 0, 0, 0, 0, 0}, {}, {}, {0xFFFE, 0x4000, 1, 0, 0, 0, 0, 0},
     Accumulator{0xFFFE, 0x4000, 1, 0, 0, 0, 0, 0}, {}},

    // Add, subtract, absolute value.
    {"hw", "vadd adds the carry before saturating once", vu_vadd, 0, {0x8000, 0x7FFF, 0x7FFF, 1, 0, 0, 0, 0},
     {0xFFFF, 1, 0, 2, 0, 0, 0, 0}, {}, Flags{0x00FF, 0, 0}, {0x8000, 0x7FFF, 0x7FFF, 4, 1, 1, 1, 1},
     Accumulator{0x8000, 0x8001, 0x8000, 4, 1, 1, 1, 1}, Flags{0, 0, 0}},
    {"hw", "vsub subtracts the borrow and clears VCO", vu_vsub, 0, {0x8000, 0x7FFF, 5, 0, 0, 0, 0, 0},
     {1, 0xFFFF, 5, 0, 0, 0, 0, 0}, {}, Flags{0x0001, 0, 0}, {0x8000, 0x7FFF, 0, 0, 0, 0, 0, 0},
     Accumulator{0x7FFE, 0x8000, 0, 0, 0, 0, 0, 0}, Flags{0, 0, 0}},
    {"hw", "vaddc sets the carry, never not-equal", vu_vaddc, 0, {0xFFFF, 1, 0x8000, 0, 0, 0, 0, 0},
     {1, 1, 0x8000, 0, 0, 0, 0, 0}, {}, Flags{0xFF00, 0, 0}, {0, 2, 0, 0, 0, 0, 0, 0}, {}, Flags{0x0005, 0, 0}},
    {"hw", "vsubc sets borrow and not-equal", vu_vsubc, 0, {5, 3, 5, 0, 0, 0, 0, 0}, {5, 5, 3, 0, 0, 0, 0, 0}, {},
     {}, {0, 0xFFFE, 2, 0, 0, 0, 0, 0}, {}, Flags{0x0602, 0, 0}},
    {"hw", "vabs of -32768", vu_vabs, 0, {0xFFFF, 0xFFFF, 0, 5, 0x8000, 0, 0, 0}, {0x8000, 3, 7, 0x8000, 9, 0, 0, 0},
     {}, {}, {0x7FFF, 0xFFFD, 0, 0x8000, 0xFFF7, 0, 0, 0}, Accumulator{0x8000, 0xFFFD, 0, 0x8000, 0xFFF7, 0, 0, 0}, {}},

    // Logical.
    {"hw", "vxor, vnand and vnxor", vu_vxor, 0, {0xFF00, 0x1234, 0, 0, 0, 0, 0, 0}, {0x0FF0, 0x1234, 0, 0, 0, 0, 0, 0},
     {}, {}, {0xF0F0, 0, 0, 0, 0, 0, 0, 0}, Accumulator{0xF0F0, 0, 0, 0, 0, 0, 0, 0}, {}},
    {"hw", "vnand", vu_vnand, 0, all(0xFF00), all(0x0FF0), {}, {}, all(0xF0FF), {}, {}},
    {"hw", "vnxor", vu_vnxor, 0, all(0xFF00), all(0x0FF0), {}, {}, all(0x0F0F), {}, {}},

    // Accumulator read-back.
    {"hw", "vsar e=8 reads the high slice", vu_vsar, 8, {}, {}, all_acc(0x123456789ABC), {}, all(0x1234), all_acc(0x123456789ABC), {}},
    {"hw", "vsar e=9 reads the middle slice", vu_vsar, 9, {}, {}, all_acc(0x123456789ABC), {}, all(0x5678), {}, {}},
    {"hw", "vsar e=10 reads the low slice", vu_vsar, 10, {}, {}, all_acc(0x123456789ABC), {}, all(0x9ABC), {}, {}},
    {"hw", "vsar e=0 reads zero", vu_vsar, 0, {}, {}, all_acc(0x123456789ABC), {}, all(0), {}, {}},

    // Compares on ties, lanes 0..3 with (ne, c) = 00, 01, 10, 11; lanes 4..7 not tied.
    {"hw", "vlt ties", vu_vlt, 0, {5, 5, 5, 5, 1, 9, 0xFFFF, 0}, {5, 5, 5, 5, 9, 1, 0, 0xFFFF}, {},
     Flags{0x0C0A, 0xFF00, 0}, {5, 5, 5, 5, 1, 1, 0xFFFF, 0xFFFF}, {}, Flags{0, 0x0058, 0}},
    {"hw", "vge ties", vu_vge, 0, {5, 5, 5, 5, 1, 9, 0xFFFF, 0}, {5, 5, 5, 5, 9, 1, 0, 0xFFFF}, {},
     Flags{0x0C0A, 0xFF00, 0}, {5, 5, 5, 5, 9, 9, 0, 0}, {}, Flags{0, 0x00A7, 0}},
    {"hw", "veq", vu_veq, 0, {5, 5, 5, 5, 1, 9, 0, 0}, {5, 5, 5, 5, 9, 1, 0, 0}, {}, Flags{0x0C0A, 0, 0},
     {5, 5, 5, 5, 9, 1, 0, 0}, {}, Flags{0, 0x00C3, 0}},
    {"hw", "vne", vu_vne, 0, {5, 5, 5, 5, 1, 9, 0, 0}, {5, 5, 5, 5, 9, 1, 0, 0}, {}, Flags{0x0C0A, 0, 0},
     {5, 5, 5, 5, 1, 9, 0, 0}, {}, Flags{0, 0x003C, 0}},
    {"hw", "vmrg selects by VCC and clears VCO", vu_vmrg, 0, all(1), all(2), {}, Flags{0xFFFF, 0x00A5, 0x12},
     {1, 2, 1, 2, 2, 1, 2, 1}, {}, Flags{0, 0x00A5, 0x12}},

    // Clip compares: different signs, same signs, and equal magnitudes.
    {"hw", "vch", vu_vch, 0, {5, 0xFFFB, 0xFFFF, 3, 0x8000, 5, 0xFFFA, 0xFFFD}, {0xFFFB, 5, 1, 0xFFFD, 0x8000, 3, 0xFFF6, 2},
     {}, Flags{0xFFFF, 0xFFFF, 0xFF}, {5, 0xFFFB, 0xFFFF, 3, 0x8000, 3, 0xFFF6, 0xFFFE}, {}, Flags{0x608F, 0x79DF, 0x80}},
    // VCL reads the flags VCH left: all clear, all set, and mixed.
    {"hw", "vcl with flags clear compares unsigned", vu_vcl, 0, {5, 3, 0xFFFF, 0, 0x8000, 0x7FFF, 1, 0},
     {3, 5, 1, 0, 0x7FFF, 0x8000, 1, 0xFFFF}, {}, Flags{0, 0, 0}, {3, 3, 1, 0, 0x7FFF, 0x7FFF, 1, 0}, {},
     Flags{0, 0x5D00, 0}},
    {"hw", "vcl with flags set keeps VCC and negates t", vu_vcl, 0, {5, 3, 0xFFFF, 0, 0x8000, 0x7FFF, 1, 0},
     {3, 5, 1, 0, 0x7FFF, 0x8000, 1, 0xFFFF}, {}, Flags{0xFFFF, 0xFFFF, 0xFF},
     {0xFFFD, 0xFFFB, 0xFFFF, 0, 0x8001, 0x8000, 0xFFFF, 1}, {}, Flags{0, 0xFFFF, 0}},
    {"hw", "vcl with mixed flags", vu_vcl, 0, {5, 3, 0xFFFF, 0, 0x8000, 0x7FFF, 1, 0},
     {3, 5, 1, 0, 0x7FFF, 0x8000, 1, 0xFFFF}, {}, Flags{0xAA0F, 0x00F0, 0x05},
     {0xFFFD, 3, 0xFFFF, 0, 0x7FFF, 0x7FFF, 1, 0}, {}, Flags{0, 0x50F5, 0}},
    {"hw", "vcr", vu_vcr, 0, {5, 0xFFFB, 0xFFFF, 3, 0xFFFA, 0, 0, 0}, {0xFFFB, 5, 1, 0xFFFD, 5, 0, 0, 0}, {},
     Flags{0xFFFF, 0, 0xFF}, {5, 0xFFFB, 0xFFFF, 3, 0xFFFA, 0, 0, 0}, {}, Flags{0, 0xE910, 0}},
};

// Lets googletest name a failing parameter by its tag and description instead of a byte dump.
void PrintTo(const Row& row, std::ostream* os) { *os << row.tag << ": " << row.what; }

class VectorTable : public testing::TestWithParam<Row> {};

// The scalar reference behind an operation that has a faster path, or null.
VectorOp reference_of(VectorOp op) {
    // Only vmulf and vadd have a scalar reference; every other row runs once.
    if (op == vu_vmulf) return vu_reference_vmulf;
    if (op == vu_vadd) return vu_reference_vadd;
    return nullptr;
}

void check_row(const Row& row, VectorOp op) {
    // A fresh Unit on each call, so a row checked against the fast path and then the reference
    // starts from identical state.
    Unit u;
    u.set(1, row.s);
    u.set(2, row.t);
    u.set_acc(row.acc_in);
    u.s.vco = row.in.vco;
    u.s.vcc = row.in.vcc;
    u.s.vce = row.in.vce;
    // vd is 3, vs 1, vt 2, and the row's element selector is applied to vt.
    op(u.s, 3, 1, 2, row.e);
    EXPECT_EQ(u.get(3), row.vd) << row.tag << ": " << row.what << "\n  got " << hex(u.get(3)) << "\n want " << hex(row.vd);
    if (row.acc_out) {
        EXPECT_EQ(u.get_acc(), *row.acc_out) << row.tag << ": " << row.what;
    }
    if (row.out) {
        EXPECT_EQ(u.s.vco, row.out->vco) << row.tag << ": " << row.what;
        EXPECT_EQ(u.s.vcc, row.out->vcc) << row.tag << ": " << row.what;
        EXPECT_EQ(u.s.vce, row.out->vce) << row.tag << ": " << row.what;
    }
}

TEST_P(VectorTable, MatchesTheRow) {
    check_row(GetParam(), GetParam().op);
    // The same row is then replayed through the reference, with a trace that marks its failures
    // apart from the fast path's.
    if (VectorOp reference = reference_of(GetParam().op)) {
        SCOPED_TRACE("the scalar reference");
        check_row(GetParam(), reference);
    }
}

// One test instance per row of kRows.
INSTANTIATE_TEST_SUITE_P(Rows, VectorTable, testing::ValuesIn(kRows));

// doc: the element selectors, on VADD with a different value in every lane of vt.
TEST(VectorUnit, EverySelectorPicksItsLanes) {
    // For each selector e, the lane of vt that lane i reads: 0 and 1 take the whole vector, 2 and
    // 3 pairs, 4 to 7 quarters, and 8 to 15 broadcast one lane.
    const unsigned expected[16][8] = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 2, 2, 4, 4, 6, 6}, {1, 1, 3, 3, 5, 5, 7, 7},
        {0, 0, 0, 0, 4, 4, 4, 4}, {1, 1, 1, 1, 5, 5, 5, 5}, {2, 2, 2, 2, 6, 6, 6, 6}, {3, 3, 3, 3, 7, 7, 7, 7},
        {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3},
        {4, 4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
    };
    for (unsigned e = 0; e < 16; ++e) {
        Unit u;
        u.set(2, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80});
        // v1 is never set, and the expected sum below is exactly vt's chosen lane, so a fresh
        // unit's v1 and carry are treated as zero.
        vu_vadd(u.s, 3, 1, 2, e);
        for (unsigned i = 0; i < 8; ++i) {
            // Lane k of vt holds 0x10 x (k + 1), so each sum identifies which lane was picked.
            EXPECT_EQ(u.get(3)[i], 0x10 * (expected[e][i] + 1)) << "e=" << e << " lane " << i;
        }
    }
}

// doc: the divide unit's single results, the double-precision sequence and its side effects.
TEST(VectorUnit, ReciprocalAndInverseSquareRoot) {
    struct Case {
        int32_t input;
        uint32_t rcp, rsq;
    };
    // Inputs 0, -1 and -32768 cover the divide unit's special cases, and 0x00010000 is a value
    // only the 32-bit VRCPH and VRCPL sequence can supply.
    const Case cases[] = {
        {1, 0x7FFFC000, 0x7FFFC000},   {2, 0x3FFFE000, 0x5A824000}, {3, 0x2AAAA000, 0x49E68000},
        {0x7FFF, 0x00010040, 0x00B53200}, {-1, 0x80003FFF, 0x80003FFF}, {0, 0x7FFFFFFF, 0x7FFFFFFF},
        {-32768, 0xFFFF0000, 0xFFFF0000}, {0x00010000, 0x00007FFF, 0x007FFFC0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vu_reciprocal(c.input), c.rcp) << c.input;
        EXPECT_EQ(vu_inverse_sqrt(c.input), c.rsq) << c.input;
    }

    Unit u;
    u.set(2, {0, 1, 0, 3, 0, 0, 0, 0});
    // Element 11 broadcasts lane 3, which holds 3; from rcp(3) = 0x2AAAA000 the low half 0xA000
    // goes to lane 5 and the high half 0x2AAA into div_out.
    vu_vrcp(u.s, 3, 5, 2, 11);  // lane 5 <- rcp(vt[3])
    EXPECT_EQ(u.get(3)[5], 0xA000);
    EXPECT_EQ(u.s.div_out, 0x2AAA);
    // Every lane's low accumulator slice takes vt after the element is applied, here the broadcast
    // 3.
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(u.s.acc[i] & 0xFFFF, 3) << "acc_lo takes vt with the element";

    // VRCPH loads the high half, VRCPL divides the 32-bit value 0x00010000.
    Unit d;
    d.set(2, {1, 0, 0, 0, 0, 0, 0, 0});
    // Element 8 selects lane 0, holding 1, as the high half of the next divide input and marks it
    // loaded.
    vu_vrcph(d.s, 3, 0, 2, 8);
    EXPECT_EQ(d.s.div_in, 1);
    EXPECT_EQ(d.s.div_loaded, 1);
    // Element 9 selects lane 1, holding 0, so the input is 0x00010000, whose reciprocal 0x00007FFF
    // comes from the table above: low half 0x7FFF to lane 1, high half 0 to div_out, and the
    // loaded mark is cleared.
    vu_vrcpl(d.s, 4, 1, 2, 9);
    EXPECT_EQ(d.get(4)[1], 0x7FFF);
    EXPECT_EQ(d.s.div_out, 0x0000);
    EXPECT_EQ(d.s.div_loaded, 0);
    vu_vrcph(d.s, 5, 2, 2, 9);
    EXPECT_EQ(d.get(5)[2], 0x0000) << "VRCPH writes the previous high half";

    // Without VRCPH first, VRCPL divides the sign-extended lane.
    Unit l;
    l.set(2, all(0xFFFF));
    // Lane 0 holds 0xFFFF, taken as -1, so the result is rcp(-1) = 0x80003FFF: 0x3FFF in lane 0,
    // 0x8000 in div_out.
    vu_vrcpl(l.s, 3, 0, 2, 8);
    EXPECT_EQ(l.get(3)[0], 0x3FFF);
    EXPECT_EQ(l.s.div_out, 0x8000);

    Unit m;
    m.set(2, {1, 2, 3, 4, 5, 6, 7, 8});
    // Element 13 broadcasts lane 5, holding 6.
    vu_vmov(m.s, 3, 6, 2, 13);  // hw: lane 6 <- vt[5]
    EXPECT_EQ(m.get(3)[6], 6);
}

// hw: the accumulator wraps at 48 bits after enough VMACU steps, and the result follows its sign.
TEST(VectorUnit, RepeatedVmacuWrapsTheAccumulator) {
    Unit u;
    u.set(1, all(0x7FFF));
    int64_t want = 0;
    for (int step = 1; step <= 70000; ++step) {
        vu_vmacu(u.s, 3, 1, 1, 0);
        // Each step adds 2 x 0x7FFF^2 = 0x7FFE0002; casting to uint64, shifting left 16 and
        // arithmetically right 16 wraps the model at 48 bits, as the unit does.
        want = static_cast<int64_t>(static_cast<uint64_t>(want + 2 * 0x7FFF * 0x7FFF) << 16) >> 16;
        // After 65536 steps the sum is 0x7FFE00020000, still positive, so the lane clamps to
        // 0xFFFF; by step 70000 it has passed 2^47 and reads negative, so the lane clamps to 0.
        if (step == 65535 || step == 65536 || step == 70000) {
            EXPECT_EQ(u.s.acc[0], want) << step;
            EXPECT_EQ(u.get(3)[0], want < 0 ? 0 : 0xFFFF) << step;
        }
    }
    EXPECT_LT(want, 0) << "the chosen step count passes the wrap";
}

// derived: the table rules, shared with the host's RSP support.
TEST(VectorUnit, DivideTablesFromTheSharedRules) {
    const uint16_t rcp_head[] = {0xFFFF, 0xFF00, 0xFE01, 0xFD04, 0xFC07};
    const uint16_t rsq_head[] = {0x6A09, 0xFFFF, 0x6955, 0xFF00, 0x68A1, 0xFE02};
    // Only the first entries of each table and the reciprocal's entry 511 are pinned, so the rules
    // are checked at the start and the far end.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(vurk_rsp_tables::reciprocal_entry(i), rcp_head[i]) << i;
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(vurk_rsp_tables::inverse_sqrt_entry(i), rsq_head[i]) << i;
    EXPECT_EQ(vurk_rsp_tables::reciprocal_entry(511), 0x0040);
}

// Vector loads and stores, on DMEM in the word layout.
TEST(VectorUnit, LoadsAndStoresAtEveryAlignment) {
    // doc: LQV + LRV assemble 16 unaligned bytes; SQV + SRV put them back.
    for (uint32_t align = 0; align < 16; ++align) {
        Unit u;
        // Every offset within a 16-byte block, from 0x100 to 0x10F.
        const uint32_t addr = 0x100 + align;
        for (uint32_t k = 0; k < 16; ++k) u.mem(addr + k) = static_cast<uint8_t>(0xA0 + k);
        vu_lqv(u.s, 4, 0, addr);
        // LQV fills from addr to the end of its 16-byte block and LRV, given the address just past
        // the data, fills the bytes before it; at alignment 0 LQV loads all 16 and LRV loads none.
        vu_lrv(u.s, 4, 0, addr + 16);
        for (unsigned i = 0; i < 8; ++i) {
            // Lanes are big-endian pairs of bytes: lane 0 is 0xA0A1 and lane 7 is 0xAEAF.
            EXPECT_EQ(u.get(4)[i], ((0xA0 + 2 * i) << 8) | (0xA1 + 2 * i)) << "alignment " << align;
        }
        for (uint32_t k = 0; k < 16; ++k) u.mem(addr + k) = 0;
        vu_sqv(u.s, 4, 0, 0x300 + align);
        vu_srv(u.s, 4, 0, 0x300 + align + 16);
        for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(u.mem(0x300 + align + k), 0xA0 + k) << "alignment " << align;
        // The stores must touch exactly 16 bytes: the byte after is checked, and from alignment 1
        // on the byte before.
        EXPECT_EQ(u.mem(0x300 + align + 16), 0) << "nothing past the 16 bytes";
        if (align > 0) {
            EXPECT_EQ(u.mem(0x300 + align - 1), 0);
        }
    }

    Unit u;
    for (uint32_t k = 0; k < 16; ++k) u.mem(0x40 + k) = static_cast<uint8_t>(k + 1);
    // Element 13 leaves room for register bytes 13 to 15 only, so DMEM bytes 1, 2 and 3 fill the
    // low half of lane 6 and all of lane 7.
    vu_llv(u.s, 5, 13, 0x40);  // doc: only 3 bytes fit before the register's end
    EXPECT_EQ(u.get(5)[6], 0x0001);
    EXPECT_EQ(u.get(5)[7], 0x0203);

    u.set(6, {0x0001, 0x0203, 0x0405, 0x0607, 0x0809, 0x0A0B, 0x0C0D, 0x0E0F});
    // Register byte 15 is the low byte of lane 7 (0x0F), bytes 0 and 1 are lane 0 (0x00, 0x01) and
    // byte 2 is the high byte of lane 1 (0x02).
    vu_slv(u.s, 6, 15, 0x80);  // doc: stores wrap in the register: bytes 15, 0, 1, 2
    EXPECT_EQ(u.mem(0x80), 0x0F);
    EXPECT_EQ(u.mem(0x81), 0x00);
    EXPECT_EQ(u.mem(0x82), 0x01);
    EXPECT_EQ(u.mem(0x83), 0x02);

    // mem() wraps 0x1000 to 0x1003 onto 0x000 to 0x003, so the 8 bytes straddle the end of DMEM.
    for (uint32_t k = 0; k < 8; ++k) u.mem(0xFFC + k) = static_cast<uint8_t>(0x50 + k);  // 0xFFC..0x003
    vu_ldv(u.s, 7, 0, 0xFFC);  // doc: DMEM wraps
    EXPECT_EQ(u.get(7)[0], 0x5051);
    EXPECT_EQ(u.get(7)[3], 0x5657);

    // hw: MTC2 at e = 15 drops its second byte; MFC2 at e = 15 wraps to byte 0.
    u.set(8, all(0));
    // 0xAB goes into register byte 15, the low half of lane 7; 0xCD would go to byte 16 and is
    // dropped, so lane 0 stays zero.
    vu_mtc2(u.s, 8, 15, 0xABCD);
    EXPECT_EQ(u.get(8)[7], 0x00AB);
    EXPECT_EQ(u.get(8)[0], 0x0000);
    u.set(8, {0x8100, 0, 0, 0, 0, 0, 0, 0x0092});
    // Byte 15 (0x92) and then byte 0 (0x81) give 0x9281, which is sign-extended.
    EXPECT_EQ(vu_mfc2(u.s, 8, 15), 0xFFFF9281u);

    // hw: CFC2 sign-extends VCO and VCC, VCE not; rd 3 reads VCE.
    vu_ctc2(u.s, 0, 0x12348001);
    vu_ctc2(u.s, 1, 0x00007FFF);
    vu_ctc2(u.s, 2, 0xFFFFFFFF);
    // VCO keeps the low 16 bits 0x8001, read back sign-extended; VCC's 0x7FFF has bit 15 clear and
    // reads back as written; VCE keeps 8 bits and reads 0xFF from both rd 2 and rd 3.
    EXPECT_EQ(vu_cfc2(u.s, 0), 0xFFFF8001u);
    EXPECT_EQ(vu_cfc2(u.s, 1), 0x00007FFFu);
    EXPECT_EQ(vu_cfc2(u.s, 2), 0xFFu);
    EXPECT_EQ(vu_cfc2(u.s, 3), 0xFFu);
}

// The fast paths against the scalar reference on random registers, accumulators, flags and
// every element; loads and stores at every alignment.
TEST(VectorUnit, FastPathsAgreeWithTheScalarReference) {
    std::mt19937 rng(17);
    auto random_lanes = [&] {
        Lanes l;
        // About a quarter of the lanes are 0x8000 or 0x7FFF, so products and sums reach saturation
        // often.
        for (auto& x : l) x = static_cast<uint16_t>(rng() % 4 == 0 ? (rng() % 2 ? 0x8000 : 0x7FFF) : rng());
        return l;
    };
    const std::pair<VectorOp, VectorOp> ops[] = {{vu_vmulf, vu_reference_vmulf}, {vu_vadd, vu_reference_vadd}};
    for (auto [fast, reference] : ops) {
        for (int n = 0; n < 40000; ++n) {
            Unit a, b;
            const Lanes s = random_lanes(), t = random_lanes();
            Accumulator acc;
            // Two draws give at least 48 random bits; the mask keeps 48.
            for (auto& x : acc) x = (uint64_t{rng()} << 16 | rng()) & 0xFFFFFFFFFFFFull;
            const uint16_t vco = static_cast<uint16_t>(rng());
            // The selector cycles through all 16 values as n runs.
            const unsigned e = n % 16;
            // Both units get identical inputs; VCC and VCE are left as a fresh unit has them.
            for (Unit* u : {&a, &b}) {
                u->set(1, s);
                u->set(2, t);
                u->set_acc(acc);
                u->s.vco = vco;
            }
            fast(a.s, 3, 1, 2, e);
            reference(b.s, 3, 1, 2, e);
            // ASSERT ends the test at the first disagreement instead of reporting thousands of
            // them.
            ASSERT_EQ(a.get(3), b.get(3)) << "e=" << e << " s=" << hex(s) << " t=" << hex(t);
            ASSERT_EQ(a.get_acc(), b.get_acc()) << "e=" << e;
            ASSERT_EQ(a.s.vco, b.s.vco);
        }
    }
    // Addresses from 0xFE0 to 0x100F cover every alignment and cross the end of DMEM, where both
    // loads and stores wrap.
    for (uint32_t addr = 0xFE0; addr < 0x1010; ++addr) {
        for (unsigned e = 0; e < 16; ++e) {
            Unit a, b;
            // The same random DMEM in both units, so any difference comes from the operations.
            for (uint32_t k = 0; k < 0x1000; ++k) a.mem(k) = b.mem(k) = static_cast<uint8_t>(rng());
            const Lanes r = random_lanes();
            a.set(4, r);
            b.set(4, r);
            vu_lqv(a.s, 4, e, addr);
            vu_reference_lqv(b.s, 4, e, addr);
            ASSERT_EQ(a.get(4), b.get(4)) << "lqv at " << addr << " e=" << e;
            a.set(5, r);
            b.set(5, r);
            vu_sqv(a.s, 5, e, addr + 16);
            vu_reference_sqv(b.s, 5, e, addr + 16);
            // The whole DMEM is compared, so a stray write anywhere shows up, not only in the 16
            // target bytes.
            ASSERT_EQ(a.dm, b.dm) << "sqv at " << addr + 16 << " e=" << e;
        }
    }
}

// ---- properties ----

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// vmudl lo*lo; vmadm hi(A)*lo(B); vmadn lo(A)*hi(B); vmadh hi*hi gives floor(A*B / 2^16).
uint32_t multiply_32(int32_t a, int32_t b) {
    Unit u;
    // v1 and v2 hold the low and high halves of a, v3 and v4 those of b, all lanes alike.
    u.set(1, all(static_cast<uint16_t>(a)));
    u.set(2, all(static_cast<uint16_t>(static_cast<uint32_t>(a) >> 16)));
    u.set(3, all(static_cast<uint16_t>(b)));
    u.set(4, all(static_cast<uint16_t>(static_cast<uint32_t>(b) >> 16)));
    vu_vmudl(u.s, 5, 1, 3, 0);
    vu_vmadm(u.s, 5, 2, 3, 0);
    vu_vmadn(u.s, 5, 1, 4, 0);
    // Each step adds into the accumulator the previous ones left; v5 ends with the lower 16 result
    // bits from VMADN and v6 with the upper 16 from VMADH.
    vu_vmadh(u.s, 6, 2, 4, 0);
    return (uint32_t{u.get(6)[0]} << 16) | u.get(5)[0];
}

TEST(VectorProperties, ThirtyTwoBitMultiplyChain) {
    std::mt19937 rng(7);
    std::vector<std::pair<int32_t, int32_t>> cases;
    const int32_t edges[] = {0, 1, -1, 0x7FFF, 0x8000, -0x8000, 0xFFFF, 0x10000, -0x10000, 0x12345, -0x54321};
    for (int32_t a : edges) {
        for (int32_t b : edges) cases.push_back({a, b});
    }
    for (int i = 0; i < 100000; ++i) {
        // Shifting right by 0 to 23 bits spreads magnitudes so that many products still fit in 32
        // bits after the division.
        const int32_t a = static_cast<int32_t>(rng()) >> (rng() % 24);
        const int32_t b = static_cast<int32_t>(rng()) >> (rng() % 24);
        cases.push_back({a, b});
    }
    int checked = 0;
    for (auto [a, b] : cases) {
        const int64_t want = floor_div(int64_t{a} * b, 65536);
        // Results outside int32 have no 32-bit answer and are skipped; the count below makes sure
        // enough cases remain.
        if (want < INT32_MIN || want > INT32_MAX) continue;
        ++checked;
        ASSERT_EQ(multiply_32(a, b), static_cast<uint32_t>(want)) << a << " * " << b;
    }
    EXPECT_GT(checked, 50000);
    // derived: out of range the pieces saturate on their own.
    EXPECT_EQ(multiply_32(0x7FFFFFFF, static_cast<int32_t>(0x80000000)), 0x80008000u);
    EXPECT_EQ(multiply_32(static_cast<int32_t>(0x80000000), static_cast<int32_t>(0x80000000)), 0x7FFF0000u);
}

// After VCH on the high halves and VCL on the low halves, VCC holds the 32-bit clip compare.
TEST(VectorProperties, ThirtyTwoBitClip) {
    std::vector<int32_t> values;
    // Values within 2 of each centre cover the 16-bit boundaries and large magnitudes near the
    // int32 limits.
    for (int32_t centre : {0, 0x8000, -0x8000, 0x10000, -0x10000, 0x7FFF0000, -0x7FFF0000}) {
        for (int32_t d = -2; d <= 2; ++d) values.push_back(centre + d);
    }
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t a : values) {
        for (int32_t b : values) pairs.push_back({a, b});
    }
    // Random values rarely land on the edges above, so they only add breadth.
    std::mt19937 rng(23);
    for (int i = 0; i < 100000; ++i) {
        pairs.push_back({static_cast<int32_t>(rng()) >> (rng() % 20), static_cast<int32_t>(rng()) >> (rng() % 20)});
    }
    int mismatches = 0;
    Unit u;
    for (auto [a, b] : pairs) {
        // High halves go to v1 and v2 for VCH and low halves to v3 and v4 for VCL, which reads the
        // flags VCH left, so the two calls keep this order.
        u.set(1, all(static_cast<uint16_t>(static_cast<uint32_t>(a) >> 16)));
        u.set(2, all(static_cast<uint16_t>(static_cast<uint32_t>(b) >> 16)));
        u.set(3, all(static_cast<uint16_t>(a)));
        u.set(4, all(static_cast<uint16_t>(b)));
        vu_vch(u.s, 5, 1, 2, 0);
        vu_vcl(u.s, 6, 3, 4, 0);
        // The signs differ exactly when a XOR b is negative.
        const bool differ = (a ^ b) < 0;
        // The expected VCC bits: bit 0 is the low compare and bit 8 the high one, computed in
        // int64 so a + b and a - b cannot overflow.
        const bool lo = differ ? int64_t{a} + b <= 0 : b < 0;
        const bool hi = differ ? b < 0 : int64_t{a} - b >= 0;
        // All lanes hold the same pair, so lane 0 alone is checked.
        if (((u.s.vcc & 1) != lo || ((u.s.vcc >> 8) & 1) != hi) && ++mismatches < 10) {
            ADD_FAILURE() << "S=" << a << " T=" << b << " vcc=" << u.s.vcc;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// VADDC + VADD (VSUBC + VSUB) on the halves add (subtract) 32-bit values.
TEST(VectorProperties, CarryChainsMakeThirtyTwoBitArithmetic) {
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        // Shifting right by 2 keeps both values within 30 bits, so a + b and a - b fit in int32
        // for the expected result.
        const int32_t a = static_cast<int32_t>(rng()) >> 2, b = static_cast<int32_t>(rng()) >> 2;
        for (bool subtract : {false, true}) {
            Unit u;
            u.set(1, all(static_cast<uint16_t>(a)));
            u.set(2, all(static_cast<uint16_t>(b)));
            u.set(3, all(static_cast<uint16_t>(static_cast<uint32_t>(a) >> 16)));
            u.set(4, all(static_cast<uint16_t>(static_cast<uint32_t>(b) >> 16)));
            (subtract ? vu_vsubc : vu_vaddc)(u.s, 5, 1, 2, 0);
            (subtract ? vu_vsub : vu_vadd)(u.s, 6, 3, 4, 0);
            const uint32_t got = (uint32_t{u.get(6)[0]} << 16) | u.get(5)[0];
            ASSERT_EQ(got, static_cast<uint32_t>(subtract ? a - b : a + b)) << a << (subtract ? " - " : " + ") << b;
        }
    }
}

TEST(VectorProperties, VmulfRoundsHalfUpAndSaturates) {
    auto expect = [](int32_t s, int32_t t) {
        // Only -32768 x -32768 can go above 32767; the smallest product, -32768 x 32767, rounds to
        // -32767, so no lower clamp is needed.
        const int64_t r = (int64_t{s} * t * 2 + 0x8000) >> 16;
        return static_cast<uint16_t>(r > 32767 ? 32767 : r);
    };
    std::vector<std::pair<int32_t, int32_t>> pairs;
    const int32_t edges[] = {0, 1, -1, 0x4000, -0x4000, 0x7FFF, -0x8000};
    for (int32_t a : edges) {
        for (int32_t b : edges) pairs.push_back({a, b});
    }
    std::mt19937 rng(3);
    // 2^20 random pairs on top of the 49 edge pairs.
    for (int i = 0; i < (1 << 20); ++i) pairs.push_back({static_cast<int16_t>(rng()), static_cast<int16_t>(rng())});
    Unit u;
    // Pairs go eight at a time; 49 + 2^20 leaves a last group of one, whose other lanes stay zero
    // and expect 0.
    for (size_t p = 0; p < pairs.size(); p += 8) {
        Lanes a{}, b{};
        for (size_t i = 0; i < 8 && p + i < pairs.size(); ++i) {
            a[i] = static_cast<uint16_t>(pairs[p + i].first);
            b[i] = static_cast<uint16_t>(pairs[p + i].second);
        }
        u.set(1, a);
        u.set(2, b);
        vu_vmulf(u.s, 3, 1, 2, 0);
        for (unsigned i = 0; i < 8; ++i) {
            ASSERT_EQ(u.get(3)[i], expect(static_cast<int16_t>(a[i]), static_cast<int16_t>(b[i])))
                << static_cast<int16_t>(a[i]) << " * " << static_cast<int16_t>(b[i]);
        }
    }
}

}  // namespace

// The library's audio entry binds DMEM for the call and hands over the microcode's result. This
// test binary has no translated microcode of its own, so this one records what it was given.
namespace {
// What n_aspMain was given during its last call, read back by the test below.
uint8_t* seen_rdram = nullptr;
uint32_t seen_ucode = 0;
uint8_t* seen_dmem = nullptr;
}  // namespace

// Defined here with C linkage so that vurk_audio_ucode calls this definition; it copies the `dmem`
// it sees during the call, which shows whether the entry bound the caller's DMEM first.
extern "C" int32_t n_aspMain(uint8_t* rdram, uint32_t ucode_addr) {
    seen_rdram = rdram;
    seen_ucode = ucode_addr;
    seen_dmem = dmem;
    // A fixed, recognizable value, so the test can see the entry return it unchanged.
    return 5;
}

TEST(AudioEntry, BindsDmemAndAnswersTheMicrocodesReason) {
    uint8_t rdram[16] = {};
    uint8_t dm[16] = {};
    EXPECT_EQ(vurk_audio_ucode(rdram, 0x80123450, dm), 5);
    EXPECT_EQ(seen_rdram, rdram);
    EXPECT_EQ(seen_ucode, 0x80123450u);
    EXPECT_EQ(seen_dmem, dm);
}
