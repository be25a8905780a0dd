// The execution model under the translated audio microcode: vector unit, COP0 with its DMA
// engine, the divide tables and the library's audio entry. Every vector operation has a scalar
// reference: per lane, plain integers, nothing the compiler has to guess about. The few that the
// mixer benchmark showed hot (aligned LQV/SQV, VMULF, VADD) also have an SSE4.1 path, checked
// against the reference by the tests.
#include "vurk_rsp.h"

#include <cstdio>
#include <mutex>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "vurk_rsp_tables.h"

// Global DMEM pointer; vurk_audio_ucode sets it to the caller's buffer just before each run of
// n_aspMain, and nothing in this file clears it afterwards.
uint8_t* dmem = nullptr;

namespace {

// ---- tables ----

struct DivideTables {
    // Read only by divide, which indexes it with the nine bits that follow the leading one of the
    // normalized input.
    uint16_t reciprocal[vurk_rsp_tables::table_size];
    // divide picks the entry from the top eight of those nine bits, plus the parity of the
    // leading-zero count as the lowest bit.
    uint16_t inverse_sqrt[vurk_rsp_tables::table_size];
    // Fills both arrays once, through the vurk_rsp_tables generators, before any lookup can run.
    DivideTables() {
        vurk_rsp_tables::fill_reciprocal_table(reciprocal);
        vurk_rsp_tables::fill_inverse_sqrt_table(inverse_sqrt);
    }
};

// Built when the library loads, so no task ever pays for it.
const DivideTables tables;

// ---- lanes, selectors, accumulator ----

using Lanes = int32_t[8];

// Maps an element selector to the vt lane that feeds lane i. e 0 and 1 use lane i itself. e 2 and
// 3 repeat within pairs: e=3, i=4 gives 5. e 4 to 7 repeat within quarters: e=6, i=5 gives 6. e 8
// to 15 broadcast lane e-8: e=10 gives 2 for every i.
constexpr unsigned select_lane(unsigned e, unsigned i) {
    if (e < 2) return i;
    if (e < 4) return (i & ~1u) | (e & 1u);
    if (e < 8) return (i & ~3u) | (e & 3u);
    return e - 8;
}

// Only the low 16 bits count, read as signed: 0xFFFF gives -1, 0x8000 gives -32768, and any higher
// bits are dropped.
int32_t sext16(uint32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); }

// Saturates to the int16 range, so 40000 becomes 32767 and -40000 becomes -32768.
int32_t clamp_signed(int64_t x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : static_cast<int32_t>(x)); }

// Keeps the low 48 bits and copies bit 47 upward. The left shift is done unsigned so negative
// values shift without trouble. 0x8000'0000'0000 comes back as -0x8000'0000'0000.
int64_t wrap48(int64_t x) { return static_cast<int64_t>(static_cast<uint64_t>(x) << 16) >> 16; }

// a holds the vs lanes in order and b the vt lanes through the element selector, both
// sign-extended to 32 bits.
void operands(const Rsp& s, unsigned vs, unsigned vt, unsigned e, Lanes& a, Lanes& b) {
    for (unsigned i = 0; i < 8; ++i) {
        a[i] = sext16(s.v[vs].lane[i]);
        b[i] = sext16(s.v[vt].lane[select_lane(e, i)]);
    }
}

// Bit 47 stays as it was, so the value stays sign-extended.
void set_acc_lo(Rsp& s, unsigned i, uint32_t lo) { s.acc[i] = (s.acc[i] & ~int64_t{0xFFFF}) | (lo & 0xFFFF); }

// Returns 16 accumulator bits starting at shift: 0 gives the low slice, 16 the middle, 32 the
// high. Bits above 47 only repeat the sign and never reach these slices.
uint16_t acc_slice(const Rsp& s, unsigned i, unsigned shift) {
    return static_cast<uint16_t>(static_cast<uint64_t>(s.acc[i]) >> shift);
}

// The middle and high slices as one signed value, clamped to 16 bits.
uint16_t clamp_mid(const Rsp& s, unsigned i) {
    // acc >> 16 joins high and middle. For example, acc 0x0001'2345'6789 gives 0x12345, which
    // saturates to 0x7FFF.
    return static_cast<uint16_t>(clamp_signed(s.acc[i] >> 16));
}

// The low slice when the accumulator fits 32 signed bits, else the saturated end.
uint16_t clamp_low(const Rsp& s, unsigned i) {
    // Any accumulator below INT32_MIN reads as 0 and any above INT32_MAX as 0xFFFF; in between,
    // the low 16 bits come back unchanged.
    const int64_t a = s.acc[i];
    if (a < INT32_MIN) return 0x0000;
    if (a > INT32_MAX) return 0xFFFF;
    return static_cast<uint16_t>(a);
}

// Negative values read as 0. Anything above 0x7FFF reads as 0xFFFF, not 0x7FFF, so 0x8000 already
// gives 0xFFFF.
uint16_t clamp_unsigned(const Rsp& s, unsigned i) {
    const int64_t x = s.acc[i] >> 16;
    if (x < 0) return 0;
    if (x > 0x7FFF) return 0xFFFF;
    return static_cast<uint16_t>(x);
}

// Chooses how multiply turns each accumulator into the vd lane: lo_slice is the raw low 16 bits
// with no clamping.
enum class Result { mid, low, unsigned_mid, lo_slice };

// One multiply of the family: product per lane, replacing or adding to the accumulator.
template <typename Product>
void multiply(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e, bool accumulate, Result result,
              Product product) {
    // Every lane is computed from the sign-extended copies in a and b, so vd may name vs or vt.
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    uint16_t out[8];
    for (unsigned i = 0; i < 8; ++i) {
        // Each product lambda receives sign-extended operands and applies its own masking for the
        // unsigned halves.
        const int64_t p = product(a[i], b[i]);
        // wrap48 keeps the accumulator at 48 bits, so a long run of accumulating multiplies wraps
        // rather than growing.
        s.acc[i] = wrap48(accumulate ? s.acc[i] + p : p);
        // The clamp reads the accumulator only after this lane's update, so the vd lane reflects
        // the new sum.
        switch (result) {
        case Result::mid: out[i] = clamp_mid(s, i); break;
        case Result::low: out[i] = clamp_low(s, i); break;
        case Result::unsigned_mid: out[i] = clamp_unsigned(s, i); break;
        case Result::lo_slice: out[i] = acc_slice(s, i, 0); break;
        }
    }
    std::memcpy(s.v[vd].lane, out, sizeof out);
}

// 2ab, which places a Q15 by Q15 product in the middle slice. 0x4000 * 0x4000 * 2 = 0x2000'0000,
// whose middle slice is 0x2000 (0.5 * 0.5 = 0.25). -32768 squared gives 0x8000'0000, which
// clamp_mid saturates.
int64_t fractional(int32_t a, int32_t b) { return int64_t{a} * b * 2; }
// Both operands are taken as unsigned, and only the top 16 bits of the 32-bit product are kept:
// 0xFFFF * 0xFFFF = 0xFFFE'0001 gives 0xFFFE.
int64_t low_low(int32_t a, int32_t b) { return (int64_t{a & 0xFFFF} * (b & 0xFFFF)) >> 16; }
// Signed vs times unsigned vt, full product in the low and middle slices.
int64_t signed_unsigned(int32_t a, int32_t b) { return int64_t{a} * (b & 0xFFFF); }
// Unsigned vs times signed vt.
int64_t unsigned_signed(int32_t a, int32_t b) { return int64_t{a & 0xFFFF} * b; }
// The signed product moved up 16 bits, so it lands in the middle and high slices.
int64_t high_high(int32_t a, int32_t b) { return int64_t{a} * b * 65536; }

// Bitwise ops: vd = acc_lo = op(s, t).
template <typename Op>
void logical(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e, Op op) {
    // Sign extension does not matter here: the cast below keeps only 16 bits, so ~(0 & 0) still
    // gives 0xFFFF.
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    for (unsigned i = 0; i < 8; ++i) {
        const uint16_t r = static_cast<uint16_t>(op(a[i], b[i]));
        set_acc_lo(s, i, r);
        s.v[vd].lane[i] = r;
    }
}

bool bit(uint32_t flags, unsigned i) { return (flags >> i) & 1u; }

// VLT, VEQ, VNE, VGE: compare bit per lane, vd = acc_lo = compare ? s : t, clip bits and VCO cleared.
template <typename Compare>
void select_compare(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e, Compare compare) {
    // Each compare lambda gets the two operands and then, from VCO, the lane's high-byte bit as ne
    // and its low-byte bit as carry.
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    uint16_t vcc = 0;
    for (unsigned i = 0; i < 8; ++i) {
        // Both VCO bits are read before the loop changes any state; VCO itself is cleared only at
        // the end.
        const bool c = compare(a[i], b[i], bit(s.vco, 8 + i), bit(s.vco, i));
        const uint16_t r = static_cast<uint16_t>(c ? a[i] : b[i]);
        vcc |= static_cast<uint16_t>(c) << i;
        set_acc_lo(s, i, r);
        s.v[vd].lane[i] = r;
    }
    // VCC is replaced whole, so its upper eight bits end up zero and only the low byte carries the
    // compare.
    s.vcc = vcc;
    s.vco = 0;
}

// ---- divide unit ----

enum class Divide { reciprocal, inverse_sqrt };

// Zero and -32768 return fixed values before any lookup, so data below is never zero and
// __builtin_clz is always defined. Negative inputs use the magnitude, or the ones' complement for
// 32-bit values below -32768, and the result is inverted at the end.
uint32_t divide(int32_t input, Divide kind) {
    if (input == 0) return 0x7FFFFFFF;
    if (input == -32768) return 0xFFFF0000;
    const uint32_t data = input >= 0 ? static_cast<uint32_t>(input)
                                     : (input > -32768 ? static_cast<uint32_t>(-input) : ~static_cast<uint32_t>(input));
    const unsigned shift = static_cast<unsigned>(__builtin_clz(data));
    // Shifting the leading one to bit 31 and keeping bits 30 to 22 gives the table index. For
    // input 3: clz is 30, 3 << 30 is 0xC000'0000, >> 22 is 0x300, and masking gives 256.
    const uint32_t index = ((data << shift) >> 22) & 0x1FF;
    uint32_t r;
    if (kind == Divide::reciprocal) {
        // The entry with an implicit leading one, as a 17-bit mantissa, is scaled back by the
        // input's exponent. For input 3 it shifts right by 31 - 30 = 1.
        r = ((0x10000u | tables.reciprocal[index]) << 14) >> (31 - shift);
    } else {
        // The exponent is halved for the square root, and the parity of shift picks between the
        // paired entries.
        r = ((0x10000u | tables.inverse_sqrt[(index & 0x1FE) | (shift & 1)]) << 14) >> ((31 - shift) >> 1);
    }
    // Negative inputs get the ones' complement of the positive result, not the two's complement.
    return input < 0 ? ~r : r;
}

// The single-lane ops read one lane of vt (through the element) and all of them leave vt with
// the element in acc_lo.
uint32_t single_lane_input(Rsp& s, unsigned vs, unsigned vt, unsigned e, unsigned& lane) {
    // The destination lane is the low three bits of the vs field; vs names no source register
    // here.
    lane = vs & 7;
    const uint32_t x = s.v[vt].lane[select_lane(e, lane)];
    // The accumulator's low slice receives all of vt as seen through the element, whichever lane
    // is written.
    for (unsigned i = 0; i < 8; ++i) set_acc_lo(s, i, s.v[vt].lane[select_lane(e, i)]);
    return x;
}

// 16-bit divide: the low half of the result goes to the vd lane and the high half waits in div_out
// for a following VRCPH or VRSQH. Clearing div_loaded makes the next low-form op take 16 bits
// unless a high op comes first.
void divide_full(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e, Divide kind) {
    unsigned lane;
    const uint32_t x = single_lane_input(s, vs, vt, e, lane);
    const uint32_t r = divide(sext16(x), kind);
    s.v[vd].lane[lane] = static_cast<uint16_t>(r);
    s.div_out = static_cast<uint16_t>(r >> 16);
    s.div_loaded = 0;
}

void divide_low(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e, Divide kind) {
    unsigned lane;
    const uint32_t x = single_lane_input(s, vs, vt, e, lane);
    // After a high op, div_in supplies the upper half. For example, div_in 0x0001 and x 0x0000
    // form 65536. Otherwise x is sign-extended as a 16-bit input.
    const int32_t input = s.div_loaded ? static_cast<int32_t>((uint32_t{s.div_in} << 16) | x) : sext16(x);
    const uint32_t r = divide(input, kind);
    s.v[vd].lane[lane] = static_cast<uint16_t>(r);
    s.div_out = static_cast<uint16_t>(r >> 16);
    s.div_loaded = 0;
}

// Computes nothing: it reads out the high half of the last result and stores x as the upper input
// for the next low-form op. The usual order is high, then low.
void divide_high(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    unsigned lane;
    const uint32_t x = single_lane_input(s, vs, vt, e, lane);
    s.v[vd].lane[lane] = s.div_out;
    s.div_in = static_cast<uint16_t>(x);
    s.div_loaded = 1;
}

// ---- register bytes and DMEM bytes ----

uint8_t& reg_byte(Rsp& s, unsigned vt, unsigned b) { return reinterpret_cast<uint8_t*>(s.v[vt].lane)[(b & 15) ^ 1]; }
// Register bytes count from the most significant byte of lane 0. ^1 finds them in little-endian
// lane storage, and &15 wraps, so b=16 reads byte 0.
uint8_t reg_byte(const Rsp& s, unsigned vt, unsigned b) {
    return reinterpret_cast<const uint8_t*>(s.v[vt].lane)[(b & 15) ^ 1];
}
// The address wraps at 4 KiB. ^3 finds big-endian byte a inside a host-order 32-bit word: a=0x100
// is stored at index 0x103.
uint8_t& mem_byte(Rsp& s, uint32_t a) { return s.dm[(a & 0xFFF) ^ 3]; }

// LBV..LDV never wrap in the register; SBV..SDV always store the full size, wrapping.
void load_bytes(Rsp& s, unsigned vt, unsigned e, uint32_t addr, unsigned size) {
    // Loads stop at register byte 15: with e=14 and size 4, only two bytes are loaded.
    for (unsigned k = 0; k < size && e + k <= 15; ++k) reg_byte(s, vt, e + k) = mem_byte(s, addr + k);
}
void store_bytes(Rsp& s, unsigned vt, unsigned e, uint32_t addr, unsigned size) {
    // Stores always write size bytes, taking register bytes modulo 16: e=14 and size 4 store bytes
    // 14, 15, 0 and 1.
    for (unsigned k = 0; k < size; ++k) mem_byte(s, addr + k) = reg_byte(s, vt, e + k);
}

// Reads the eight bytes of addr's aligned doubleword, starting at addr's offset and wrapping
// within it. For addr 0x13, k=4 reads 0x17 and k=5 reads 0x10. Each byte lands in lane (e+k)&7,
// shifted up by shift.
void load_packed(Rsp& s, unsigned vt, unsigned e, uint32_t addr, unsigned shift) {
    const uint32_t base = addr & ~7u;
    uint16_t lanes[8];
    for (unsigned k = 0; k < 8; ++k) lanes[(e + k) & 7] = static_cast<uint16_t>(mem_byte(s, base + ((addr + k) & 7)) << shift);
    std::memcpy(s.v[vt].lane, lanes, sizeof lanes);
}
// The inverse of load_packed: each lane is shifted down and truncated to a byte before it is
// written.
void store_packed(Rsp& s, unsigned vt, unsigned e, uint32_t addr, unsigned shift) {
    const uint32_t base = addr & ~7u;
    for (unsigned k = 0; k < 8; ++k) mem_byte(s, base + ((addr + k) & 7)) = static_cast<uint8_t>(s.v[vt].lane[(e + k) & 7] >> shift);
}

// ---- DMA ----

constexpr uint32_t kImemBit = 0x1000;

// One transfer of the length register's rows. Into IMEM only a reload of the translated text is
// accepted: the host has no IMEM, the translated code is it.
int32_t dma(Rsp& s, uint32_t length, bool to_rdram, uint32_t pc) {
    // The length field holds the byte count minus one, rounded up to 8: field 0 moves 8 bytes per
    // row and 0xF moves 16.
    const uint32_t row = ((length & 0xFFF) | 7) + 1;
    // The row count also holds its value minus one. The skip from bits 23 and up is added to the
    // RDRAM address between rows and is always a multiple of 8.
    const uint32_t rows = ((length >> 12) & 0xFF) + 1;
    const uint32_t skip = (length >> 20) & 0xFF8;
    // Bit 12 of mem_addr picks IMEM over DMEM; both offsets and the RDRAM address are forced to
    // 8-byte alignment.
    const uint32_t bank = s.mem_addr & kImemBit;
    uint32_t mem = s.mem_addr & 0xFF8;
    uint32_t dram = s.dram_addr & 0xFFFFF8;
    if (bank != 0 && !to_rdram) {
        // Used only in the report if the reload check fails.
        const uint32_t source_offset = dram - (s.ucode_addr & 0xFFFFFF);
        bool reload = s.text != nullptr;
        // The check passes only if every word lands inside the translated range and equals the
        // translated word. The first mismatch ends both loops.
        for (uint32_t r = 0; r < rows && reload; ++r) {
            for (uint32_t k = 0; k < row && reload; k += 4) {
                const uint32_t at = (mem + k) & 0xFFC;
                // The subtraction can wrap below imem; the at >= imem test on the next line
                // rejects such an index before it is used.
                const uint32_t index = (at - s.text->imem) / 4;
                uint32_t w;
                std::memcpy(&w, s.rdram + dram + r * (row + skip) + k, 4);
                reload = at >= s.text->imem && index < s.text->count && s.text->words[index] == w;
            }
            mem += row;
        }
        // rsp_exit reports and returns imem_load, so the whole transfer is refused and no address
        // register moves.
        if (!reload) return rsp_exit(s, rsp_exit_imem_load, pc, source_offset);
        // The check loop advanced mem, so the copy restarts from the register value.
        mem = s.mem_addr & 0xFF8;
    }
    // Transfers run in 4-byte words; a DMEM row that passes 0xFFF wraps to the start of DMEM
    // through the 0xFFC mask.
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t k = 0; k < row; k += 4) {
            const uint32_t at = (mem + k) & 0xFFC;
            uint8_t* ram = s.rdram + dram + k;
            if (bank == 0) {
                if (to_rdram) std::memcpy(ram, s.dm + at, 4);
                else std::memcpy(s.dm + at, ram, 4);
            } else if (to_rdram) {
                // IMEM holds the translated text; what lies outside it is not known here.
                const bool in_text = s.text != nullptr && at >= s.text->imem && (at - s.text->imem) / 4 < s.text->count;
                // IMEM reads give the translated words where they exist and zero elsewhere.
                const uint32_t w = in_text ? s.text->words[(at - s.text->imem) / 4] : 0;
                std::memcpy(ram, &w, 4);
            }
            // A reload of the text into IMEM was verified above and changes nothing.
        }
        // The SP address wraps within its 4 KiB bank, while the RDRAM address advances by the row
        // plus the skip.
        mem = (mem + row) & 0xFF8;
        dram += row + skip;
    }
    // The address registers end past the transfer, as on the console.
    s.mem_addr = bank | mem;
    s.dram_addr = dram & 0xFFFFF8;
    return 0;
}

// Guards rsp_exit's shared table of reported exits across threads.
std::mutex report_mutex;

}  // namespace

// ---- exits and identity ----

int32_t rsp_exit(const Rsp& s, int32_t reason, uint32_t pc, uint32_t detail) {
    // One line per distinct reason and address, and only the first few: a broken task repeats
    // every few milliseconds.
    struct Seen {
        // Pairs of reason and address are remembered so that each is reported at most once.
        int32_t reason;
        uint32_t pc;
    };
    // Sixteen slots are shared by every Rsp and every thread for the life of the process.
    static Seen seen[16];
    static unsigned count = 0;
    // The lookup takes the lock; building the name touches only s.
    const char* name = s.text != nullptr ? s.text->function : "microcode";
    std::lock_guard<std::mutex> lock(report_mutex);
    for (unsigned i = 0; i < count; ++i) {
        // A repeat returns the reason silently, so callers can always write return rsp_exit(...).
        if (seen[i].reason == reason && seen[i].pc == pc) return reason;
    }
    // Once all sixteen slots are used, no further exit is printed, although the reason is still
    // returned.
    if (count == 16) return reason;
    seen[count++] = {reason, pc};
    switch (reason) {
    // A normal finish prints nothing but still takes up one of the sixteen slots.
    case rsp_exit_done: break;
    case rsp_exit_bad_jump:
        std::fprintf(stderr, "[vurk] %s: jump at IMEM 0x%03X to 0x%03X, which is not a translated target (exit reason 2)\n",
                     name, pc, detail & 0xFFC);
        break;
    case rsp_exit_unsupported:
        std::fprintf(stderr, "[vurk] %s: untranslated instruction reached at IMEM 0x%03X (exit reason 3)\n", name, pc);
        break;
    case rsp_exit_imem_load:
        std::fprintf(stderr,
                     "[vurk] %s: DMA at IMEM 0x%03X loads source offset 0x%X into IMEM 0x%03X, which is not the "
                     "translated text (exit reason 4)\n",
                     name, pc, detail, s.mem_addr & 0xFFF);
        break;
    case rsp_exit_text_mismatch:
        std::fprintf(stderr, "[vurk] %s: the microcode text at 0x%08X is not the translated text (exit reason 5)\n", name,
                     s.ucode_addr);
        break;
    case rsp_exit_budget:
        std::fprintf(stderr, "[vurk] %s: still looping at IMEM 0x%03X after the jump budget (exit reason 6)\n", name, pc);
        break;
    default:
        std::fprintf(stderr, "[vurk] %s: ran off the translated text after IMEM 0x%03X (exit reason %d)\n", name, pc,
                     reason);
        break;
    }
    std::fflush(stderr);
    return reason;
}

bool rsp_text_matches(const Rsp& s) {
    // With no translated text attached there is nothing to compare, so any text is accepted.
    if (s.text == nullptr) return true;
    const uint8_t* text = s.rdram + (s.ucode_addr & 0xFFFFFF);
    // Compares the translated word count times four bytes at the microcode address in RDRAM.
    return std::memcmp(text, s.text->words, s.text->count * 4u) == 0;
}

// ---- COP0 ----

uint32_t rsp_mfc0(Rsp& s, uint32_t rd) {
    // Only the low four bits choose the register.
    switch (rd & 15) {
    case 0: return s.mem_addr;
    case 1: return s.dram_addr;
    case 2: return s.rd_len;
    case 3: return s.wr_len;
    // Signal k appears at status bit 7 + k; the halt, broken and busy bits below read as zero.
    case 4: return s.signals << 7;  // never halted, broken or busy while it runs
    // Test-and-set: a read returns the current value and leaves 1, so after a release only the
    // first reader sees 0.
    case 7: {
        const uint32_t value = s.semaphore;
        s.semaphore = 1;
        return value;
    }
    default: return 0;  // DMA full/busy: transfers complete at once; DP registers are not modelled
    }
}

int32_t rsp_mtc0(Rsp& s, uint32_t rd, uint32_t value, uint32_t pc) {
    switch (rd & 15) {
    // Keeps the bank bit and 8-byte alignment.
    case 0: s.mem_addr = value & 0x1FF8; return 0;
    case 1: s.dram_addr = value & 0xFFFFF8; return 0;
    // Writing a length starts the transfer at once, RDRAM to SP memory. Any exit code from dma
    // passes straight back to the caller.
    case 2: s.rd_len = value; return dma(s, value, false, pc);
    case 3: s.wr_len = value; return dma(s, value, true, pc);
    case 4:
        // Setting halt ends the task at once; signal bits in the same write are not applied.
        if (value & 2) return rsp_exit_done;  // set halt
        for (unsigned k = 0; k < 8; ++k) {
            // Bits 9 + 2k clear and 10 + 2k set signal k; both together change nothing.
            const bool clear = (value >> (9 + 2 * k)) & 1u;
            const bool set = (value >> (10 + 2 * k)) & 1u;
            if (clear && !set) s.signals &= ~(1u << k);
            if (set && !clear) s.signals |= 1u << k;
        }
        return 0;
    // Any write releases the semaphore, whatever its value.
    case 7: s.semaphore = 0; return 0;
    default: return 0;
    }
}

// ---- COP2 moves ----

void vu_mtc2(Rsp& s, unsigned vd, unsigned e, uint32_t value) {
    // The high byte goes to element e and the low byte to e+1. At e=15 only the high byte is
    // written, with no wrap.
    reg_byte(s, vd, e) = static_cast<uint8_t>(value >> 8);
    if (e < 15) reg_byte(s, vd, e + 1) = static_cast<uint8_t>(value);
}

uint32_t vu_mfc2(const Rsp& s, unsigned vs, unsigned e) {
    // Unlike mtc2, the second byte wraps: e=15 pairs byte 15 with byte 0. The result is
    // sign-extended.
    return static_cast<uint32_t>(sext16((uint32_t{reg_byte(s, vs, e)} << 8) | reg_byte(s, vs, e + 1)));
}

void vu_ctc2(Rsp& s, unsigned rd, uint32_t value) {
    // rd 2 and 3 both reach VCE, which keeps only 8 bits.
    switch (rd & 3) {
    case 0: s.vco = static_cast<uint16_t>(value); break;
    case 1: s.vcc = static_cast<uint16_t>(value); break;
    default: s.vce = static_cast<uint8_t>(value); break;
    }
}

uint32_t vu_cfc2(const Rsp& s, unsigned rd) {
    switch (rd & 3) {
    // VCO and VCC read back sign-extended from 16 bits; VCE reads back zero-extended.
    case 0: return static_cast<uint32_t>(sext16(s.vco));
    case 1: return static_cast<uint32_t>(sext16(s.vcc));
    default: return s.vce;
    }
}

// ---- vector loads and stores ----

void vu_lbv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { load_bytes(s, vt, e, addr, 1); }
// The size is fixed by the op: 1, 2, 4 or 8 bytes.
void vu_lsv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { load_bytes(s, vt, e, addr, 2); }
void vu_llv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { load_bytes(s, vt, e, addr, 4); }
void vu_ldv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { load_bytes(s, vt, e, addr, 8); }
void vu_sbv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { store_bytes(s, vt, e, addr, 1); }
void vu_ssv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { store_bytes(s, vt, e, addr, 2); }
void vu_slv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { store_bytes(s, vt, e, addr, 4); }
void vu_sdv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { store_bytes(s, vt, e, addr, 8); }

void vu_reference_lqv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) {
    // Loads from addr to the end of its 16-byte block: addr 0x1C loads 4 bytes into register bytes
    // e to e+3.
    load_bytes(s, vt, e, addr, 16 - (addr & 15));
}

void vu_lrv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) {
    // Loads the start of the block, before addr, into the end of the register. For addr 0x1C, DMEM
    // 0x10 to 0x1B fill register bytes 4 to 15; with e above 0 the loop stops at byte 15.
    const unsigned n = addr & 15;
    const uint32_t base = addr & ~15u;
    for (unsigned k = 0; k < n; ++k) {
        const unsigned index = 16 - n + e + k;
        if (index > 15) break;
        reg_byte(s, vt, index) = mem_byte(s, base + k);
    }
}

void vu_reference_sqv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) {
    // Stores to the end of the block; unlike the loads, register bytes wrap past 15.
    const unsigned n = 16 - (addr & 15);
    for (unsigned k = 0; k < n; ++k) mem_byte(s, addr + k) = reg_byte(s, vt, e + k);
}

void vu_srv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) {
    const unsigned n = addr & 15;
    const uint32_t base = addr & ~15u;
    // Register bytes wrap here too, through reg_byte's mask, so nothing stops early.
    for (unsigned k = 0; k < n; ++k) mem_byte(s, base + k) = reg_byte(s, vt, 16 - n + e + k);
}

// LPV puts each byte in the top of its lane; LUV shifts it by 7.
void vu_lpv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { load_packed(s, vt, e, addr, 8); }
void vu_luv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { load_packed(s, vt, e, addr, 7); }
// For element 8 and up the store shifts are swapped: SPV uses 7 and SUV uses 8.
void vu_spv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { store_packed(s, vt, e, addr, e >= 8 ? 7 : 8); }
void vu_suv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { store_packed(s, vt, e, addr, e >= 8 ? 8 : 7); }

// ---- multiplies ----

void vu_reference_vmulf(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // 0x8000 rounds the middle slice. The accumulating VMACF below adds the product with no
    // rounding.
    multiply(s, vd, vs, vt, e, false, Result::mid, [](int32_t a, int32_t b) { return fractional(a, b) + 0x8000; });
}
void vu_vmulu(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // Same rounded product as VMULF, read through the unsigned clamp.
    multiply(s, vd, vs, vt, e, false, Result::unsigned_mid, [](int32_t a, int32_t b) { return fractional(a, b) + 0x8000; });
}
void vu_vmudl(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // The only multiply whose vd is the raw low slice, with no clamping.
    multiply(s, vd, vs, vt, e, false, Result::lo_slice, low_low);
}
void vu_vmudm(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    multiply(s, vd, vs, vt, e, false, Result::mid, signed_unsigned);
}
void vu_vmudn(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // Reads the low slice through clamp_low.
    multiply(s, vd, vs, vt, e, false, Result::low, unsigned_signed);
}
void vu_vmudh(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    multiply(s, vd, vs, vt, e, false, Result::mid, high_high);
}
void vu_vmacf(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // Accumulating forms add the same products as their MUL/MUD partners to the wrapped
    // accumulator.
    multiply(s, vd, vs, vt, e, true, Result::mid, fractional);
}
void vu_vmacu(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    multiply(s, vd, vs, vt, e, true, Result::unsigned_mid, fractional);
}
void vu_vmadl(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // Accumulates like VMUDL but reads through clamp_low, not the raw slice.
    multiply(s, vd, vs, vt, e, true, Result::low, low_low);
}
void vu_vmadm(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    multiply(s, vd, vs, vt, e, true, Result::mid, signed_unsigned);
}
void vu_vmadn(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    multiply(s, vd, vs, vt, e, true, Result::low, unsigned_signed);
}
void vu_vmadh(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    multiply(s, vd, vs, vt, e, true, Result::mid, high_high);
}

// ---- add, subtract, logical, VSAR ----

void vu_reference_vadd(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    Lanes a, b;
    // Only the low byte of VCO is read here, one carry per lane.
    operands(s, vs, vt, e, a, b);
    for (unsigned i = 0; i < 8; ++i) {
        // One sum with the carry: saturating twice would turn -32768 + -1 + 1 into -32767.
        const int32_t r = a[i] + b[i] + static_cast<int32_t>(bit(s.vco, i));
        // The accumulator takes the low bits of the unsaturated sum, while vd is saturated.
        set_acc_lo(s, i, static_cast<uint32_t>(r));
        s.v[vd].lane[i] = static_cast<uint16_t>(clamp_signed(r));
    }
    s.vco = 0;
}

// Subtracts the borrow in one step: -32768 - 1 - 1 gives -32770. vd saturates to -32768 and the
// accumulator keeps 0x7FFE.
void vu_vsub(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    for (unsigned i = 0; i < 8; ++i) {
        const int32_t r = a[i] - b[i] - static_cast<int32_t>(bit(s.vco, i));
        set_acc_lo(s, i, static_cast<uint32_t>(r));
        s.v[vd].lane[i] = static_cast<uint16_t>(clamp_signed(r));
    }
    s.vco = 0;
}

// Unsigned 16-bit sum: 0xFFFF + 0x0001 gives lane 0 with carry 1. The high byte of VCO ends up
// zero.
void vu_vaddc(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    uint16_t vco = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const uint32_t r = uint32_t(a[i] & 0xFFFF) + uint32_t(b[i] & 0xFFFF);
        set_acc_lo(s, i, r);
        s.v[vd].lane[i] = static_cast<uint16_t>(r);
        vco |= static_cast<uint16_t>(r > 0xFFFF) << i;
    }
    s.vco = vco;
}

// The low VCO bit marks a borrow and the high bit a nonzero difference; both feed the compare ops.
void vu_vsubc(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    uint16_t vco = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const int32_t r = (a[i] & 0xFFFF) - (b[i] & 0xFFFF);
        set_acc_lo(s, i, static_cast<uint32_t>(r));
        s.v[vd].lane[i] = static_cast<uint16_t>(r);
        vco |= static_cast<uint16_t>(r < 0) << i;
        vco |= static_cast<uint16_t>(r != 0) << (8 + i);
    }
    s.vco = vco;
}

// The sign of vs picks -vt, vt or 0 for each lane.
void vu_vabs(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    for (unsigned i = 0; i < 8; ++i) {
        int32_t acc = 0;
        int32_t r = 0;
        if (a[i] < 0) {
            acc = -b[i];  // 0x8000 for t = -32768, which the result saturates
            r = clamp_signed(acc);
        } else if (a[i] > 0) {
            acc = r = b[i];
        }
        set_acc_lo(s, i, static_cast<uint32_t>(acc));
        s.v[vd].lane[i] = static_cast<uint16_t>(r);
    }
}

// e 8, 9 and 10 read the high, middle and low slices; any other e writes zeros. The accumulator
// stays unchanged.
void vu_vsar(Rsp& s, unsigned vd, unsigned, unsigned, unsigned e) {
    for (unsigned i = 0; i < 8; ++i) {
        s.v[vd].lane[i] = e == 8 ? acc_slice(s, i, 32) : e == 9 ? acc_slice(s, i, 16) : e == 10 ? acc_slice(s, i, 0) : 0;
    }
}

void vu_vand(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    logical(s, vd, vs, vt, e, [](int32_t a, int32_t b) { return a & b; });
}
void vu_vnand(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    logical(s, vd, vs, vt, e, [](int32_t a, int32_t b) { return ~(a & b); });
}
void vu_vor(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    logical(s, vd, vs, vt, e, [](int32_t a, int32_t b) { return a | b; });
}
void vu_vnor(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    logical(s, vd, vs, vt, e, [](int32_t a, int32_t b) { return ~(a | b); });
}
void vu_vxor(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    logical(s, vd, vs, vt, e, [](int32_t a, int32_t b) { return a ^ b; });
}
void vu_vnxor(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    logical(s, vd, vs, vt, e, [](int32_t a, int32_t b) { return ~(a ^ b); });
}

// ---- select and compare ----

void vu_vlt(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // Less, or equal with both ne and carry set from an earlier VSUBC or VCH.
    select_compare(s, vd, vs, vt, e, [](int32_t a, int32_t b, bool ne, bool c) { return a < b || (a == b && ne && c); });
}
void vu_veq(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // Equal, and only if the lane's ne bit is clear.
    select_compare(s, vd, vs, vt, e, [](int32_t a, int32_t b, bool ne, bool) { return a == b && !ne; });
}
void vu_vne(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // Different, or equal with ne set.
    select_compare(s, vd, vs, vt, e, [](int32_t a, int32_t b, bool ne, bool) { return a != b || ne; });
}
void vu_vge(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // Greater, or equal unless ne and carry are both set; this is the complement of VLT.
    select_compare(s, vd, vs, vt, e, [](int32_t a, int32_t b, bool ne, bool c) { return a > b || (a == b && !(ne && c)); });
}

// Selects by the VCC low bits set by an earlier compare. VCC is left as it was and VCO is cleared.
void vu_vmrg(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    for (unsigned i = 0; i < 8; ++i) {
        const uint16_t r = static_cast<uint16_t>(bit(s.vcc, i) ? a[i] : b[i]);
        set_acc_lo(s, i, r);
        s.v[vd].lane[i] = r;
    }
    s.vco = 0;
}

// Opening step of a clip. When the signs differ, -t is compared: x=5, t=-5 gives sum 0, so lo, hi
// and result 5 with ne clear. With the same signs, x=3 and t=7 give difference -4, so hi and lo
// are false and the result is 3. VCE marks a sum of -1 for VCL.
void vu_vch(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    uint16_t vco = 0, vcc = 0;
    uint8_t vce = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const int32_t x = a[i], t = b[i];
        bool lo, hi, ne;
        int32_t r;
        if ((x ^ t) < 0) {
            const int32_t sum = x + t;
            hi = t < 0;
            lo = sum <= 0;
            ne = sum != 0 && sum != -1;
            vce |= static_cast<uint8_t>(sum == -1) << i;
            vco |= uint16_t{1} << i;
            r = lo ? -t : x;
        } else {
            const int32_t difference = x - t;
            lo = t < 0;
            hi = difference >= 0;
            ne = difference != 0;
            r = hi ? t : x;
        }
        vcc |= static_cast<uint16_t>((lo ? 1u : 0u) << i | (hi ? 1u : 0u) << (8 + i));
        vco |= static_cast<uint16_t>(ne) << (8 + i);
        set_acc_lo(s, i, static_cast<uint32_t>(r));
        s.v[vd].lane[i] = static_cast<uint16_t>(r);
    }
    s.vco = vco;
    s.vcc = vcc;
    s.vce = vce;
}

// Follows VCH and uses its VCO, VCC and VCE. Lanes whose ne bit is set keep the earlier lo or hi
// bit. All values are 16-bit unsigned, and every flag but VCC is cleared afterwards.
void vu_vcl(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    uint16_t vcc = s.vcc;
    for (unsigned i = 0; i < 8; ++i) {
        const uint32_t x = static_cast<uint32_t>(a[i]) & 0xFFFF, t = static_cast<uint32_t>(b[i]) & 0xFFFF;
        bool lo = bit(vcc, i), hi = bit(vcc, 8 + i);
        uint32_t r;
        if (bit(s.vco, i)) {
            if (!bit(s.vco, 8 + i)) {
                const uint32_t total = x + t;
                const bool zero = (total & 0xFFFF) == 0, carry = total > 0xFFFF;
                lo = (zero && !carry) || (bit(s.vce, i) && (zero || !carry));
            }
            r = lo ? (0u - t) & 0xFFFF : x;
        } else {
            if (!bit(s.vco, 8 + i)) hi = x >= t;
            r = hi ? t : x;
        }
        vcc = static_cast<uint16_t>((vcc & ~(0x101u << i)) | (lo ? 1u : 0u) << i | (hi ? 1u : 0u) << (8 + i));
        set_acc_lo(s, i, r);
        s.v[vd].lane[i] = static_cast<uint16_t>(r);
    }
    s.vcc = vcc;
    s.vco = 0;
    s.vce = 0;
}

// The ones' complement form of VCH: ~t in place of -t and no ne or VCE output. x=5 and t=-6 give
// x+t=-1, so lo is set and the result is ~(-6) = 5.
void vu_vcr(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    Lanes a, b;
    operands(s, vs, vt, e, a, b);
    uint16_t vcc = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const int32_t x = a[i], t = b[i];
        bool lo, hi;
        int32_t r;
        if ((x ^ t) < 0) {
            hi = t < 0;
            lo = x + t < 0;
            r = lo ? ~t : x;
        } else {
            lo = t < 0;
            hi = x - t >= 0;
            r = hi ? t : x;
        }
        vcc |= static_cast<uint16_t>((lo ? 1u : 0u) << i | (hi ? 1u : 0u) << (8 + i));
        set_acc_lo(s, i, static_cast<uint32_t>(r));
        s.v[vd].lane[i] = static_cast<uint16_t>(r);
    }
    s.vcc = vcc;
    s.vco = 0;
    s.vce = 0;
}

// ---- single lane ----

void vu_vmov(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    // Copies the selected vt lane into lane vs&7 of vd; the other vd lanes stay as they were.
    unsigned lane;
    const uint32_t x = single_lane_input(s, vs, vt, e, lane);
    s.v[vd].lane[lane] = static_cast<uint16_t>(x);
}
void vu_vrcp(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) { divide_full(s, vd, vs, vt, e, Divide::reciprocal); }
void vu_vrsq(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) { divide_full(s, vd, vs, vt, e, Divide::inverse_sqrt); }
void vu_vrcpl(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) { divide_low(s, vd, vs, vt, e, Divide::reciprocal); }
void vu_vrsql(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) { divide_low(s, vd, vs, vt, e, Divide::inverse_sqrt); }
// VRCPH and VRSQH only stage data, so they share divide_high and act alike.
void vu_vrcph(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) { divide_high(s, vd, vs, vt, e); }
void vu_vrsqh(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) { divide_high(s, vd, vs, vt, e); }

// The scalar divide exposed directly, with no registers involved.
uint32_t vu_reciprocal(int32_t input) { return divide(input, Divide::reciprocal); }
uint32_t vu_inverse_sqrt(int32_t input) { return divide(input, Divide::inverse_sqrt); }

// ---- the library's audio entry ----

int32_t vurk_audio_ucode(uint8_t* rdram, uint32_t ucode_addr, uint8_t* dmem_in) {
    // dmem is set before the call, since the code run by n_aspMain may read it; n_aspMain's result
    // is returned unchanged.
    dmem = dmem_in;
    return n_aspMain(rdram, ucode_addr);
}

// ---- fast paths ----

#if defined(__SSE4_1__)

namespace {

// pshufb masks for the 16 element selectors: lane i takes the two bytes of lane select_lane(e, i).
struct SelectorMasks {
    // One pshufb mask per element; every mask byte stays below 16, so none zeroes a byte.
    alignas(16) uint8_t bytes[16][16];
    SelectorMasks() {
        for (unsigned e = 0; e < 16; ++e) {
            for (unsigned i = 0; i < 8; ++i) {
                // Little-endian lane storage: lane j is made of bytes 2j and 2j+1.
                bytes[e][2 * i] = static_cast<uint8_t>(2 * select_lane(e, i));
                bytes[e][2 * i + 1] = static_cast<uint8_t>(2 * select_lane(e, i) + 1);
            }
        }
    }
};
const SelectorMasks selector_masks;

// Aligned loads and stores need each lane array on a 16-byte boundary.
__m128i vector(const Rsp& s, unsigned r) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s.v[r].lane)); }
void store(Rsp& s, unsigned r, __m128i x) { _mm_store_si128(reinterpret_cast<__m128i*>(s.v[r].lane), x); }
__m128i selected(const Rsp& s, unsigned r, unsigned e) {
    return _mm_shuffle_epi8(vector(s, r), _mm_load_si128(reinterpret_cast<const __m128i*>(selector_masks.bytes[e])));
}

// A 16-byte DMEM block holds four host words of big-endian bytes: its lanes come out with each
// pair of halfwords swapped, and go back the same way.
__m128i swap_halfword_pairs(__m128i x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1); }

}  // namespace

// Only a 16-byte-aligned address with element 0 takes this path; anything else goes to the
// reference. Here the full block is loaded, matching reference_lqv with 16 bytes.
void vu_lqv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) {
    if ((addr & 15) != 0 || e != 0) return vu_reference_lqv(s, vt, e, addr);
    store(s, vt, swap_halfword_pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.dm + (addr & 0xFF0)))));
}

// Same conditions as vu_lqv; the DMEM offset is masked to the block, so the store stays inside 4
// KiB.
void vu_sqv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) {
    if ((addr & 15) != 0 || e != 0) return vu_reference_sqv(s, vt, e, addr);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.dm + (addr & 0xFF0)), swap_halfword_pairs(vector(s, vt)));
}

void vu_vmulf(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    const __m128i a = vector(s, vs), b = selected(s, vt, e);
    // mullo and mulhi give the two halves of each signed 32-bit product; unpacking joins them for
    // lanes 0 to 3 and 4 to 7.
    const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epi16(a, b);
    const __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
    alignas(16) int32_t p[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(p), p0);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 4), p1);
    // |p| is at most 2^30, so 2p + 0x8000 needs no wrap48.
    for (unsigned i = 0; i < 8; ++i) s.acc[i] = int64_t{p[i]} * 2 + 0x8000;  // always inside 48 bits
    // (2p + 0x8000) >> 16 is (p + 0x4000) >> 15, which cannot overflow 32 bits.
    const __m128i half = _mm_set1_epi32(0x4000);
    // packs saturates just as clamp_mid does: -32768 squared gives (0x4000'0000 + 0x4000) >> 15 =
    // 0x8000, which packs to 0x7FFF.
    store(s, vd, _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(p0, half), 15), _mm_srai_epi32(_mm_add_epi32(p1, half), 15)));
}

void vu_vadd(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
    const __m128i a = vector(s, vs), b = selected(s, vt, e);
    // Masking VCO with each lane's bit, then taking min with 1, gives a 0 or 1 carry per lane. VCO
    // 0x05 gives carries in lanes 0 and 2, and the high byte is ignored.
    const __m128i lane_bits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i carry = _mm_min_epu16(_mm_and_si128(_mm_set1_epi16(static_cast<short>(s.vco)), lane_bits), _mm_set1_epi16(1));
    // One sum with the carry, saturated once.
    const __m128i r0 = _mm_add_epi32(_mm_add_epi32(_mm_cvtepi16_epi32(a), _mm_cvtepi16_epi32(b)), _mm_cvtepu16_epi32(carry));
    const __m128i r1 = _mm_add_epi32(_mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(a, 8)), _mm_cvtepi16_epi32(_mm_srli_si128(b, 8))),
                                     _mm_cvtepu16_epi32(_mm_srli_si128(carry, 8)));
    alignas(16) uint16_t low[8];
    // The 16-bit wrapped sum equals the low bits of the 32-bit sum, which is what the accumulator
    // receives.
    _mm_store_si128(reinterpret_cast<__m128i*>(low), _mm_add_epi16(_mm_add_epi16(a, b), carry));
    for (unsigned i = 0; i < 8; ++i) set_acc_lo(s, i, low[i]);
    store(s, vd, _mm_packs_epi32(r0, r1));
    s.vco = 0;
}

#else

// Without SSE4.1, every fast-path name forwards to its reference.
void vu_lqv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { vu_reference_lqv(s, vt, e, addr); }
void vu_sqv(Rsp& s, unsigned vt, unsigned e, uint32_t addr) { vu_reference_sqv(s, vt, e, addr); }
void vu_vmulf(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) { vu_reference_vmulf(s, vd, vs, vt, e); }
void vu_vadd(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e) { vu_reference_vadd(s, vd, vs, vt, e); }

#endif
