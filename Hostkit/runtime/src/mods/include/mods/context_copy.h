#pragma once
// Copying a whole register context, which hooks and event callbacks do around every call: 34
// unrolled 16-byte moves, where the compiler would pick a string move with a slow start.

#include "recomp.h"

#include <emmintrin.h>

namespace recomp::mods {

inline void copy_context(recomp_context& to, const recomp_context& from) {
    static_assert(sizeof(recomp_context) % 16 == 0);
    auto* out = reinterpret_cast<__m128i*>(&to);
    const auto* in = reinterpret_cast<const __m128i*>(&from);
#pragma GCC unroll 34
    for (size_t i = 0; i < sizeof(recomp_context) / 16; ++i) _mm_storeu_si128(out + i, _mm_loadu_si128(in + i));
}

}  // namespace recomp::mods
