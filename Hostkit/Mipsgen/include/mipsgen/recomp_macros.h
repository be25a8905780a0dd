/*
 * The helpers that translated C uses beyond the register context and the memory accessors of
 * recomp.h. Compiled with every generated file and with the game library's glue, so it stays
 * valid C11 and C++20. The Mipsgen tool writes a copy of this header beside its output.
 *
 * The game library provides the functions declared at the end (pause_self,
 * recomp_syscall_handler, the event entry points); recomp.h declares the rest.
 */
#ifndef MIPSGEN_RECOMP_MACROS_H
#define MIPSGEN_RECOMP_MACROS_H

#include <stdint.h>

#include "recomp.h"

/*
 * The generated C includes no C library header; the few library functions the text uses are
 * reached through the compiler's builtins. The tool renames any game function whose name is one
 * of the identifiers used here, or one that the string, stdlib, math, stdio or fenv headers
 * claim, so glue may include those headers beside the generated ones: C++ glue gets them from
 * here, C glue includes them before this header, whose builtin macros would otherwise rewrite
 * the library's declarations.
 */
#ifdef __cplusplus
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#else
#define fabsf(x) __builtin_fabsf(x)
#define fabs(x) __builtin_fabs(x)
#define sqrtf(x) __builtin_sqrtf(x)
#define sqrt(x) __builtin_sqrt(x)
#define lroundf(x) __builtin_lroundf(x)
#define lround(x) __builtin_lround(x)
#define llroundf(x) __builtin_llroundf(x)
#define llround(x) __builtin_llround(x)
#define ceilf(x) __builtin_ceilf(x)
#define ceil(x) __builtin_ceil(x)
#define floorf(x) __builtin_floorf(x)
#define floor(x) __builtin_floor(x)
#define lrintf(x) __builtin_lrintf(x)
#define lrint(x) __builtin_lrint(x)
#define llrintf(x) __builtin_llrintf(x)
#define llrint(x) __builtin_llrint(x)
#ifndef isnan /* a macro of <math.h> already */
#define isnan(x) __builtin_isnan(x)
#endif
#define roundevenf(x) mipsgen_roundevenf(x)
#define roundeven(x) mipsgen_roundeven(x)
int fesetround(int mode);
int printf(const char* format, ...);
void exit(int status);
#endif

/* Round to nearest, halves to even, whatever the current rounding mode: what round.w and
 * round.l do on the console. */
static inline float mipsgen_roundevenf(float x) {
    const float diff = x - __builtin_truncf(x);
    return (diff == 0.5f || diff == -0.5f) ? 2.0f * __builtin_roundf(x * 0.5f) : __builtin_roundf(x);
}

static inline double mipsgen_roundeven(double x) {
    const double diff = x - __builtin_trunc(x);
    return (diff == 0.5 || diff == -0.5) ? 2.0 * __builtin_round(x * 0.5) : __builtin_round(x);
}

/* x86-64 encodings of the four rounding modes, as the C library defines them. */
#define MIPSGEN_FE_TONEAREST 0x000
#define MIPSGEN_FE_DOWNWARD 0x400
#define MIPSGEN_FE_UPWARD 0x800
#define MIPSGEN_FE_TOWARDZERO 0xC00

/* Integer views of a register value. */
#define S32(val) ((int32_t)(val))
#define U32(val) ((uint32_t)(val))
#define S64(val) ((int64_t)(val))
#define U64(val) ((uint64_t)(val))
#define SIGNED(val) ((int64_t)(val))

/* 32-bit arithmetic keeps its result sign-extended in the 64-bit register. */
#define ADD32(a, b) ((gpr)(int32_t)((uint32_t)(a) + (uint32_t)(b)))
#define SUB32(a, b) ((gpr)(int32_t)((uint32_t)(a) - (uint32_t)(b)))

#define MUL_S(a, b) ((a) * (b))
#define MUL_D(a, b) ((a) * (b))
#define DIV_S(a, b) ((a) / (b))
#define DIV_D(a, b) ((a) / (b))

/* Conversions that round use the current rounding mode, which set_cop1_cs keeps in step with
 * the guest's FCSR; the truncating ones always round toward zero. */
#define CVT_S_W(val) ((float)(int32_t)(val))
#define CVT_W_S(val) ((int32_t)lrintf(val))
#define CVT_D_W(val) ((double)(int32_t)(val))
#define CVT_W_D(val) ((int32_t)lrint(val))
#define CVT_D_S(val) ((double)(val))
#define CVT_S_D(val) ((float)(val))
#define CVT_D_L(val) ((double)(int64_t)(val))
#define CVT_L_D(val) ((int64_t)llrint(val))
#define CVT_S_L(val) ((float)(int64_t)(val))
#define CVT_L_S(val) ((int64_t)llrintf(val))
#define TRUNC_W_S(val) ((int32_t)(val))
#define TRUNC_W_D(val) ((int32_t)(val))
#define TRUNC_L_S(val) ((int64_t)(val))
#define TRUNC_L_D(val) ((int64_t)(val))

/* Doublewords are two big-endian words: the high word at the lower address. */
#define LD(base, offset) \
    (((uint64_t)MEM_WU(offset, base) << 32) | (uint64_t)MEM_WU((int32_t)(offset) + 4, base))
#define SD(val, offset, base)                                          \
    do {                                                               \
        uint64_t sd_value_ = (uint64_t)(val);                          \
        MEM_W(offset, base) = (int32_t)(sd_value_ >> 32);              \
        MEM_W((int32_t)(offset) + 4, base) = (int32_t)sd_value_;       \
    } while (0)

static inline uint32_t mipsgen_address(gpr a, gpr b) { return (uint32_t)a + (uint32_t)b; }

/* Unaligned word and doubleword access, big-endian: the left part holds the bytes from the
 * address up to the next boundary, the right part those from the boundary up to the address. */
static inline gpr do_lwl(uint8_t* rdram, gpr initial, gpr a, gpr b) {
    const uint32_t addr = mipsgen_address(a, b);
    const uint32_t word = MEM_WU(0, addr & ~3u);
    const uint32_t shift = (addr & 3u) * 8u;
    const uint32_t mask = 0xFFFFFFFFu << shift;
    return (gpr)(int32_t)(((uint32_t)initial & ~mask) | (word << shift));
}

static inline gpr do_lwr(uint8_t* rdram, gpr initial, gpr a, gpr b) {
    const uint32_t addr = mipsgen_address(a, b);
    const uint32_t word = MEM_WU(0, addr & ~3u);
    const uint32_t shift = (3u - (addr & 3u)) * 8u;
    const uint32_t mask = 0xFFFFFFFFu >> shift;
    return (gpr)(int32_t)(((uint32_t)initial & ~mask) | (word >> shift));
}

static inline void do_swl(uint8_t* rdram, gpr a, gpr b, gpr value) {
    const uint32_t addr = mipsgen_address(a, b);
    const uint32_t shift = (addr & 3u) * 8u;
    const uint32_t mask = 0xFFFFFFFFu >> shift;
    const uint32_t old = MEM_WU(0, addr & ~3u);
    MEM_WU(0, addr & ~3u) = (old & ~mask) | ((uint32_t)value >> shift);
}

static inline void do_swr(uint8_t* rdram, gpr a, gpr b, gpr value) {
    const uint32_t addr = mipsgen_address(a, b);
    const uint32_t shift = (3u - (addr & 3u)) * 8u;
    const uint32_t mask = 0xFFFFFFFFu << shift;
    const uint32_t old = MEM_WU(0, addr & ~3u);
    MEM_WU(0, addr & ~3u) = (old & ~mask) | ((uint32_t)value << shift);
}

static inline uint64_t mipsgen_load_dword(uint8_t* rdram, uint32_t aligned) {
    return ((uint64_t)MEM_WU(0, aligned) << 32) | (uint64_t)MEM_WU(4, aligned);
}

static inline void mipsgen_store_dword(uint8_t* rdram, uint32_t aligned, uint64_t value) {
    MEM_WU(0, aligned) = (uint32_t)(value >> 32);
    MEM_WU(4, aligned) = (uint32_t)value;
}

static inline gpr do_ldl(uint8_t* rdram, gpr initial, gpr a, gpr b) {
    const uint32_t addr = mipsgen_address(a, b);
    const uint32_t shift = (addr & 7u) * 8u;
    const uint64_t mask = shift ? ~0ull << shift : ~0ull;
    return (initial & ~mask) | (mipsgen_load_dword(rdram, addr & ~7u) << shift);
}

static inline gpr do_ldr(uint8_t* rdram, gpr initial, gpr a, gpr b) {
    const uint32_t addr = mipsgen_address(a, b);
    const uint32_t shift = (7u - (addr & 7u)) * 8u;
    const uint64_t mask = ~0ull >> shift;
    return (initial & ~mask) | (mipsgen_load_dword(rdram, addr & ~7u) >> shift);
}

static inline void do_sdl(uint8_t* rdram, gpr a, gpr b, gpr value) {
    const uint32_t addr = mipsgen_address(a, b);
    const uint32_t shift = (addr & 7u) * 8u;
    const uint64_t mask = ~0ull >> shift;
    const uint64_t old = mipsgen_load_dword(rdram, addr & ~7u);
    mipsgen_store_dword(rdram, addr & ~7u, (old & ~mask) | ((uint64_t)value >> shift));
}

static inline void do_sdr(uint8_t* rdram, gpr a, gpr b, gpr value) {
    const uint32_t addr = mipsgen_address(a, b);
    const uint32_t shift = (7u - (addr & 7u)) * 8u;
    const uint64_t mask = shift ? ~0ull << shift : ~0ull;
    const uint64_t old = mipsgen_load_dword(rdram, addr & ~7u);
    mipsgen_store_dword(rdram, addr & ~7u, (old & ~mask) | ((uint64_t)value << shift));
}

/* 64-bit multiply and divide. Like the 32-bit forms, division never faults on the host: a zero
 * divisor and the one overflowing quotient give the console's results. */
static inline void DMULT(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    const __int128 product = (__int128)a * (__int128)b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)((unsigned __int128)product >> 64);
}

static inline void DMULTU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    const unsigned __int128 product = (unsigned __int128)a * (unsigned __int128)b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)(product >> 64);
}

static inline void DDIV(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    if (b == 0) {
        *lo = a < 0 ? 1u : ~0ull;
        *hi = (uint64_t)a;
    } else if (a == INT64_MIN && b == -1) {
        *lo = (uint64_t)a;
        *hi = 0;
    } else {
        *lo = (uint64_t)(a / b);
        *hi = (uint64_t)(a % b);
    }
}

static inline void DDIVU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    if (b == 0) {
        *lo = ~0ull;
        *hi = a;
    } else {
        *lo = a / b;
        *hi = a % b;
    }
}

/* Relocated halves of an address in a section that may be loaded anywhere. The load address of
 * each section comes from the runtime's table, published into this pointer before boot. */
#ifdef __cplusplus
extern "C" int32_t* mipsgen_section_addresses;
#else
extern int32_t* mipsgen_section_addresses;
#endif
#define MIPSGEN_RELOC_ADDRESS(section, offset) ((uint32_t)mipsgen_section_addresses[section] + (uint32_t)(offset))
#define RELOC_HI16(section, offset) (((MIPSGEN_RELOC_ADDRESS(section, offset) + 0x8000u) >> 16) & 0xFFFFu)
#define RELOC_LO16(section, offset) (MIPSGEN_RELOC_ADDRESS(section, offset) & 0xFFFFu)
#define REF_RELOC_HI16(section, offset) RELOC_HI16(section, offset)
#define REF_RELOC_LO16(section, offset) RELOC_LO16(section, offset)

/* The FCSR's rounding-mode field drives the host's rounding mode; the other bits are kept so
 * that the guest reads back what it wrote. Every game thread has its own FCSR, as the console
 * keeps one in each thread's context, and runs on an OS thread of its own whose rounding mode
 * is its own too: so the word is thread-local, and a new thread starts at 0, round to nearest,
 * the mode the console OS gives each game thread when it starts. */
#ifdef __cplusplus
extern "C" thread_local uint32_t mipsgen_cop1_cs;
#else
extern _Thread_local uint32_t mipsgen_cop1_cs;
#endif

static inline uint32_t get_cop1_cs(void) { return mipsgen_cop1_cs; }

static inline void set_cop1_cs(uint32_t value) {
    static const int modes[4] = {MIPSGEN_FE_TONEAREST, MIPSGEN_FE_TOWARDZERO, MIPSGEN_FE_UPWARD, MIPSGEN_FE_DOWNWARD};
    mipsgen_cop1_cs = value;
    fesetround(modes[value & 3u]);
}

/* Odd single registers are only addressable as whole registers while FR is set. Code that uses
 * them otherwise was not built for this mode; stop with a message rather than compute garbage. */
static inline void mipsgen_check_fr(const recomp_context* ctx, int reg) {
    if ((reg & 1) && !ctx->fr_mode) {
        printf("Odd float register f%d used while FR is 0\n", reg);
        exit(1);
    }
}
#define CHECK_FR(ctx, idx) mipsgen_check_fr(ctx, idx)

/* The console's invalid-operation exception is left disabled by games, so a NaN simply flows
 * on; building with MIPSGEN_REPORT_NAN reports where one enters an operation. */
#ifdef MIPSGEN_REPORT_NAN
#define NAN_CHECK(val) do { if (isnan(val)) printf("NaN operand in %s\n", __func__); } while (0)
#else
#define NAN_CHECK(val) ((void)0)
#endif

#define TRACE_ENTRY() printf("[trace] enter %s\n", __func__);
#define TRACE_RETURN() printf("[trace] return %s\n", __func__);

/* Provided by the game library's glue (or a mod's host). */
#ifdef __cplusplus
extern "C" {
#endif
void pause_self(uint8_t* rdram);
void recomp_syscall_handler(uint8_t* rdram, recomp_context* ctx, int32_t instruction_vram);
void recomp_trigger_event(uint8_t* rdram, recomp_context* ctx, uint32_t event_index);
extern uint32_t base_event_index;
#ifdef __cplusplus
}
#endif

/* The tables that describe the translated code to the runtime; layouts shared with it. */
typedef struct mipsgen_func_entry {
    recomp_func_t* func;
    uint32_t offset;
    uint32_t size;
} mipsgen_func_entry;

typedef struct mipsgen_reloc_entry {
    uint32_t offset;
    uint32_t target_offset;
    uint16_t target_section;
    uint32_t type;
} mipsgen_reloc_entry;

typedef struct mipsgen_section_entry {
    uint32_t rom_addr;
    uint32_t vram;
    uint32_t size;
    uint32_t fill;
    mipsgen_func_entry* funcs;
    uint64_t func_count;
    mipsgen_reloc_entry* relocs;
    uint64_t reloc_count;
    uint64_t index;
} mipsgen_section_entry;

RECOMP_STATIC_ASSERT(sizeof(mipsgen_func_entry) == 16, "function entry is 16 bytes");
RECOMP_STATIC_ASSERT(sizeof(mipsgen_reloc_entry) == 16, "relocation entry is 16 bytes");
RECOMP_STATIC_ASSERT(sizeof(mipsgen_section_entry) == 56, "section entry is 56 bytes");
RECOMP_STATIC_ASSERT(offsetof(mipsgen_section_entry, funcs) == 16, "section funcs offset");
RECOMP_STATIC_ASSERT(offsetof(mipsgen_section_entry, index) == 48, "section index offset");

#endif /* MIPSGEN_RECOMP_MACROS_H */
