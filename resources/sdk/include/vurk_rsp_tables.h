// The RSP's reciprocal and inverse-square-root tables, 512 entries of 16 bits each. The host's
// RSP support and the game library's audio microcode glue both build them from these rules, so
// the two copies cannot drift apart.
#pragma once

#include <cstdint>

namespace vurk_rsp_tables {

inline constexpr uint32_t table_size = 512;

// Entry 0 is all ones; its formula would give 0.
constexpr uint16_t reciprocal_entry(uint32_t k) {
    if (k == 0) return 0xFFFF;
    return static_cast<uint16_t>(((uint64_t{1} << 34) / (512 + k) + 1) >> 8);
}

// Even and odd entries interleave the two exponent parities. The step comes before the test: a
// loop that tests first stops one step early (entry 2 would be 0x6954, not 0x6955).
constexpr uint16_t inverse_sqrt_entry(uint32_t i) {
    const uint64_t a = (i | 0x200u) >> (i & 1u);
    uint64_t b = 0x1FFFF;
    uint64_t c = a * 0x20001;
    uint64_t t = 0;
    do {
        t = (b + 2) * c;
        b += 1;
        c += a;
    } while (t < (uint64_t{1} << 44));
    return static_cast<uint16_t>(b >> 1);
}

inline void fill_reciprocal_table(uint16_t* out) {
    for (uint32_t k = 0; k < table_size; ++k) out[k] = reciprocal_entry(k);
}

inline void fill_inverse_sqrt_table(uint16_t* out) {
    for (uint32_t i = 0; i < table_size; ++i) out[i] = inverse_sqrt_entry(i);
}

}  // namespace vurk_rsp_tables
