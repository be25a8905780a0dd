#pragma once
// The block of host memory that stands for the console's RDRAM, and host-side access to it.

#include <cstdint>

#include "recomp.h"

namespace osemu {

// 4 GiB of address space, so that any 32-bit guest offset stays inside the reservation.
inline constexpr uint64_t rdram_reserve_size = 0x100000000ull;
// The readable and writable start of it: guest 0x80000000 up to 0x9FFFFFFF.
inline constexpr uint64_t rdram_writable_size = 0x20000000ull;

// Reserves the block and makes its first 512 MiB readable and writable. Null when either step
// fails (nothing stays reserved then).
uint8_t* reserve_rdram();
// Gives the block back; false when the system refuses.
bool release_rdram(uint8_t* rdram);

// Host offset of a guest address (KSEG0, or its sign-extended 64-bit form).
inline uint32_t rdram_offset(uint64_t guest) {
    return static_cast<uint32_t>(guest) - 0x80000000u;
}

// A 32-bit word, a halfword or a byte at a guest address, under the byte-order rule.
inline uint32_t& rdram_word(uint8_t* rdram, uint64_t guest) {
    return *reinterpret_cast<uint32_t*>(rdram + rdram_offset(guest));
}
inline int32_t& rdram_sword(uint8_t* rdram, uint64_t guest) {
    return *reinterpret_cast<int32_t*>(rdram + rdram_offset(guest));
}
inline uint16_t& rdram_half(uint8_t* rdram, uint64_t guest) {
    return *reinterpret_cast<uint16_t*>(rdram + (rdram_offset(guest) ^ 2u));
}
inline uint8_t& rdram_byte(uint8_t* rdram, uint64_t guest) {
    return *(rdram + (rdram_offset(guest) ^ 3u));
}
// A 64-bit host value kept at an 8-aligned guest address as it is (not in the console's order).
inline uint64_t& rdram_native64(uint8_t* rdram, uint64_t guest) {
    return *reinterpret_cast<uint64_t*>(rdram + rdram_offset(guest));
}

// A sign-extended guest address as the registers hold it.
inline gpr guest_gpr(uint32_t guest) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(guest)));
}

}  // namespace osemu
