/*
 * Register context and guest-memory rules shared by the host, the translator's generated C and
 * the game library's glue. The game library is built separately against this header, so the
 * record layout below is an ABI: never reorder or resize a field.
 *
 * Must stay valid C11 and C++20. Owned by the console-OS room (osemu), which defines the functions
 * declared here and exposes the header alone through `recomp_abi`.
 */
#ifndef RECOMP_H
#define RECOMP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define RECOMP_EXTERN_C extern "C"
#define RECOMP_NORETURN [[noreturn]]
#define RECOMP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define RECOMP_EXTERN_C
#define RECOMP_NORETURN _Noreturn
#define RECOMP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Head marker of every translated function: C linkage so the host can find them by name. */
#define RECOMP_FUNC RECOMP_EXTERN_C

/* A general register. Unsigned, because generated code compares and shifts it as unsigned
 * unless it asks for SIGNED(); guest addresses are held sign-extended. */
typedef uint64_t gpr;

/* One floating-point register. `fl` and `u32l` are the low word on this little-endian host. */
typedef union fpr {
    double d;
    struct {
        float fl;
        float fl_high;
    };
    struct {
        uint32_t u32l;
        uint32_t u32h;
    };
    uint64_t u64;
} fpr;

typedef struct recomp_context {
    gpr r0, r1, r2, r3, r4, r5, r6, r7,
        r8, r9, r10, r11, r12, r13, r14, r15,
        r16, r17, r18, r19, r20, r21, r22, r23,
        r24, r25, r26, r27, r28, r29, r30, r31;
    fpr f0, f1, f2, f3, f4, f5, f6, f7,
        f8, f9, f10, f11, f12, f13, f14, f15,
        f16, f17, f18, f19, f20, f21, f22, f23,
        f24, f25, f26, f27, f28, f29, f30, f31;
    /* Generated code keeps hi and lo in locals; these only hold the layout. */
    uint64_t unused_hi;
    uint64_t unused_lo;
    /* Odd single registers are f_odd[(n - 1) * 2]: the high word of f0 while FR is 0, f1 while
     * FR is 1 (cop0_status_write moves it). */
    uint32_t* f_odd;
    uint32_t cop0_status;
    uint8_t fr_mode;
    uint8_t fill[3];
} recomp_context;

RECOMP_STATIC_ASSERT(sizeof(fpr) == 8, "fpr must be 8 bytes");
RECOMP_STATIC_ASSERT(sizeof(void*) == 8, "the register record assumes 64-bit pointers");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, r0) == 0, "r0 offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, r2) == 16, "v0 offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, r3) == 24, "v1 offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, r4) == 32, "a0 offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, r7) == 56, "a3 offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, r29) == 232, "sp offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, r31) == 248, "ra offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, f0) == 256, "f0 offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, f1) == 264, "f1 offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, f12) == 352, "f12 offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, f31) == 504, "f31 offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, unused_hi) == 512, "reserved words offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, unused_lo) == 520, "reserved words offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, f_odd) == 528, "f_odd offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, cop0_status) == 536, "cop0_status offset");
RECOMP_STATIC_ASSERT(offsetof(recomp_context, fr_mode) == 540, "fr_mode offset");
RECOMP_STATIC_ASSERT(sizeof(recomp_context) == 544, "recomp_context must be 544 bytes");

/* Byte offsets of the two places f_odd may point at. */
#define RECOMP_F_ODD_FR0_OFFSET 260
#define RECOMP_F_ODD_FR1_OFFSET 264

/* The shape of every translated function and every host function the game calls. */
typedef void(recomp_func_t)(uint8_t* rdram, recomp_context* ctx);

/*
 * Guest memory. Guest address A (KSEG0, sign-extended in a gpr) lives at host offset
 * A - 0x80000000. The offset is taken modulo 2^32 so that any guest address lands inside the
 * 4 GiB reservation, where the part past the writable 512 MiB faults instead of reaching
 * unrelated host memory. Memory holds big-endian words in host order, so a byte is found at
 * offset XOR 3 and a halfword at offset XOR 2.
 */
#define RECOMP_RDRAM_OFFSET(offset, reg) \
    ((uint32_t)((uint32_t)(reg) + (uint32_t)(int32_t)(offset) - 0x80000000u))

#define MEM_W(offset, reg) (*(int32_t*)(rdram + RECOMP_RDRAM_OFFSET(offset, reg)))
#define MEM_WU(offset, reg) (*(uint32_t*)(rdram + RECOMP_RDRAM_OFFSET(offset, reg)))
#define MEM_H(offset, reg) (*(int16_t*)(rdram + (RECOMP_RDRAM_OFFSET(offset, reg) ^ 2u)))
#define MEM_HU(offset, reg) (*(uint16_t*)(rdram + (RECOMP_RDRAM_OFFSET(offset, reg) ^ 2u)))
#define MEM_B(offset, reg) (*(int8_t*)(rdram + (RECOMP_RDRAM_OFFSET(offset, reg) ^ 3u)))
#define MEM_BU(offset, reg) (*(uint8_t*)(rdram + (RECOMP_RDRAM_OFFSET(offset, reg) ^ 3u)))

/* Coprocessor-0 status. Only the FR bit may change; any other change ends the process. */
RECOMP_EXTERN_C void cop0_status_write(recomp_context* ctx, uint32_t value);
RECOMP_EXTERN_C uint32_t cop0_status_read(recomp_context* ctx);

/* Traps of translated code: print one line and end the process with exit code 1. */
RECOMP_EXTERN_C RECOMP_NORETURN void switch_error(const char* func, uint32_t vram, uint32_t jtbl);
RECOMP_EXTERN_C RECOMP_NORETURN void do_break(uint32_t vram);

/* The game's idle loop (the MIPS pause idiom): delivers external messages to the game's queues
 * and lets the threads they wake run. Never returns. */
RECOMP_EXTERN_C RECOMP_NORETURN void pause_self(uint8_t* rdram);

/* Native function for a guest function address. Never returns a miss: an unknown address
 * ends the process. Defined by the console OS over the function table that the runtime's code
 * sections fill (osemu/runtime_state.h: osemu::function_table). */
RECOMP_EXTERN_C recomp_func_t* get_function(int32_t vram);
#define LOOKUP_FUNC(val) get_function((int32_t)(val))

#endif /* RECOMP_H */
