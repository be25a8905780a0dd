/*
 * Gives mods a heap inside guest memory, and converts between host pointers into rdram and guest
 * addresses. A guest address is an rdram offset plus kKseg0, held sign-extended in 64-bit
 * registers, and each byte is read or written at offset ^ 3, which reverses the byte order within
 * every 4-byte word. recomp_alloc and recomp_free are the guest-callable forms, taking their
 * argument in r4 and returning in r2, and register_heap_exports publishes them by name.
 */
#include "mods/guest_memory.h"

#include "recomp/heap.h"
#include "recomp/sections.h"

namespace recomp::mods {

namespace {
constexpr uint32_t kKseg0 = 0x80000000u;
}

void* guest_heap_alloc(uint8_t* rdram, uint32_t size) {
    const uint32_t offset = recomp::recomp_heap_offset();
    // A heap offset of 0 means no guest heap exists, so the allocation returns null.
    if (offset == 0) return nullptr;
    return recomp::GuestHeapAlloc(reinterpret_cast<recomp::GuestHeap*>(rdram + offset), size);
}

void guest_heap_free(uint8_t* rdram, void* pointer) {
    if (pointer == nullptr) return;
    recomp::GuestHeapFree(reinterpret_cast<recomp::GuestHeap*>(rdram + recomp::recomp_heap_offset()), pointer);
}

uint64_t guest_address_of(const uint8_t* rdram, const void* host) {
    const auto offset = static_cast<uint32_t>(static_cast<const uint8_t*>(host) - rdram);
    // Example: offset 0x100 gives 0x80000100, which is negative as an int32 and sign-extends to
    // 0xFFFFFFFF80000100.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(offset + kKseg0)));
}

uint8_t* host_address_of(uint8_t* rdram, uint64_t guest_address) {
    // Only the low 32 bits are used, so 0xFFFFFFFF80000100 and 0x80000100 both give rdram + 0x100.
    return rdram + static_cast<uint32_t>(static_cast<uint32_t>(guest_address) - kKseg0);
}

void write_return_s32(recomp_context* ctx, int32_t value) {
    // The value is sign-extended, as a 32-bit result is held in a 64-bit register.
    ctx->r2 = static_cast<uint64_t>(static_cast<int64_t>(value));
}

std::string read_guest_string_arg0(uint8_t* rdram, recomp_context* ctx) {
    std::string text;
    uint32_t offset = static_cast<uint32_t>(ctx->r4) - kKseg0;
    // Reads until the first zero byte; the string has no other length limit.
    for (;; ++offset) {
        const char c = static_cast<char>(rdram[offset ^ 3u]);
        if (c == '\0') return text;
        text.push_back(c);
    }
}

void copy_string_to_guest_heap(uint8_t* rdram, recomp_context* ctx, std::string_view text) {
    // Rounding down and adding 16 always leaves room for the zero byte.
    const size_t block_size = (text.size() & ~size_t(15)) + 16;
    // Example: a 5-character string takes a 16-byte block, and a 16-character one takes 32 bytes.
    void* block = block_size > UINT32_MAX ? nullptr : guest_heap_alloc(rdram, static_cast<uint32_t>(block_size));
    if (block == nullptr) {
        // r2 becomes the null guest address when there is no heap or the heap has no room.
        ctx->r2 = 0;
        return;
    }
    const uint32_t base = static_cast<uint32_t>(static_cast<uint8_t*>(block) - rdram);
    for (size_t i = 0; i < text.size(); ++i) rdram[(base + i) ^ 3u] = static_cast<uint8_t>(text[i]);
    rdram[(base + text.size()) ^ 3u] = 0;
    ctx->r2 = guest_address_of(rdram, block);
}

void recomp_alloc(uint8_t* rdram, recomp_context* ctx) {
    // Only the low 32 bits of r4 are used as the size.
    void* block = guest_heap_alloc(rdram, static_cast<uint32_t>(ctx->r4));
    // No block is the null guest address, which recomp_free ignores, rather than an address made
    // from a null pointer.
    ctx->r2 = block == nullptr ? 0 : guest_address_of(rdram, block);
}

void recomp_free(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t address = static_cast<uint32_t>(ctx->r4);
    // The null guest address, which recomp_alloc returns on failure, is ignored.
    if (address == 0) return;
    guest_heap_free(rdram, host_address_of(rdram, address));
}

void register_heap_exports() {
    // Guest code finds these functions by the names given here.
    recomp::register_base_export("recomp_alloc", recomp_alloc);
    recomp::register_base_export("recomp_free", recomp_free);
}

}  // namespace recomp::mods
