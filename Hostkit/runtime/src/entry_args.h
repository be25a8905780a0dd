// Reading arguments from and writing results to the register context, by the convention of the
// console's compiler: a0..a3, then 32-bit words on the guest stack from sp + 0x10.
#pragma once

#include <cstdint>

#include "osemu/rdram.h"
#include "recomp.h"

namespace recomp::entry {

inline uint32_t arg(const recomp_context* ctx, int n) {
    switch (n) {
    case 0: return static_cast<uint32_t>(ctx->r4);
    case 1: return static_cast<uint32_t>(ctx->r5);
    case 2: return static_cast<uint32_t>(ctx->r6);
    default: return static_cast<uint32_t>(ctx->r7);
    }
}

// The n-th stack argument (n = 0 is the fifth argument, at sp + 0x10).
inline uint32_t stack_arg(uint8_t* rdram, const recomp_context* ctx, int n) {
    return osemu::rdram_word(rdram, ctx->r29 + 0x10 + 4 * static_cast<uint32_t>(n));
}

inline uint64_t pair(uint32_t high, uint32_t low) { return uint64_t{high} << 32 | low; }

inline gpr sign_extend(uint32_t value) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value))); }

inline void return_s32(recomp_context* ctx, int32_t value) { ctx->r2 = sign_extend(static_cast<uint32_t>(value)); }
inline void return_u32(recomp_context* ctx, uint32_t value) { ctx->r2 = value; }
inline void return_64(recomp_context* ctx, uint64_t value) {
    ctx->r2 = sign_extend(static_cast<uint32_t>(value >> 32));
    ctx->r3 = sign_extend(static_cast<uint32_t>(value));
}

} // namespace recomp::entry
