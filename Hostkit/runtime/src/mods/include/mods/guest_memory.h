#pragma once
// The guest heap as mods and the exports see it, and the guest-register conventions the exports
// share: KSEG0 addresses sign-extended in 64-bit registers, strings read and written byte by byte
// by the RDRAM byte rule.

#include "recomp.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace recomp::mods {

// A block of the heap placed by the last init_recomp_heap, or null when it has none (or no heap
// was placed yet).
void* guest_heap_alloc(uint8_t* rdram, uint32_t size);
// Null does nothing.
void guest_heap_free(uint8_t* rdram, void* pointer);

// "recomp_alloc" and "recomp_free" as base exports.
void register_heap_exports();
void recomp_alloc(uint8_t* rdram, recomp_context* ctx);
void recomp_free(uint8_t* rdram, recomp_context* ctx);

// The sign-extended KSEG0 address of host memory inside RDRAM.
uint64_t guest_address_of(const uint8_t* rdram, const void* host);
uint8_t* host_address_of(uint8_t* rdram, uint64_t guest_address);
void write_return_s32(recomp_context* ctx, int32_t value);
// The bytes from the guest address in a0 up to its zero byte.
std::string read_guest_string_arg0(uint8_t* rdram, recomp_context* ctx);
// Copies text and a zero byte into a new heap block; v0 gets its address, or 0 when the heap has
// no room for it.
void copy_string_to_guest_heap(uint8_t* rdram, recomp_context* ctx, std::string_view text);

}  // namespace recomp::mods
