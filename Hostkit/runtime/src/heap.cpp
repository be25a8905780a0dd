/*
 * Runs an allocator inside a guest memory arena. The first 160 bytes hold 32 free-list heads, a
 * bitmask of non-empty lists and usage counters, and a chain of blocks linked in address order
 * follows them. Each block begins with a 16-byte header holding next, previous, size and a used
 * flag. Allocation rounds the request plus header up to a power of two, takes the first block of
 * the lowest usable bin and splits off the tail as a new free block. Freeing merges the block with
 * free address neighbours. Links are arena offsets, with 0 meaning none, since offset 0 is the
 * control block.
 */
#include "recomp/heap.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace recomp {
namespace {

// Control block layout (offsets from the arena's start).
constexpr uint32_t kBinCount = 32;
// Bin heads fill offsets 0..127, one 32-bit block offset each; mask bit b is set exactly when bin
// b is non-empty.
constexpr uint32_t kMaskOff = 128;
constexpr uint32_t kCapacityOff = 136;
constexpr uint32_t kAllocatedOff = 140;
constexpr uint32_t kPeakOff = 144;
constexpr uint32_t kLargestOff = 148;
constexpr uint32_t kFailedOff = 152;
constexpr uint32_t kFirstBlock = 160;

// Block header layout (offsets from the block's start).
constexpr uint32_t kNext = 0;
constexpr uint32_t kPrev = 4;
constexpr uint32_t kSize = 8;
constexpr uint32_t kUsed = 12;
// Free-list links sit past the 16-byte header, inside the payload, so they exist only while a
// block is free; the 32-byte minimum block leaves room for them.
constexpr uint32_t kNextFree = 16;
constexpr uint32_t kPrevFree = 20;
constexpr uint32_t kHeaderSize = 16;

// The arena is guest memory; fields go through memcpy so no host type is imposed on it.
struct Arena {
    uint8_t* base;

    uint32_t get(uint32_t off) const {
        uint32_t v;
        std::memcpy(&v, base + off, sizeof v);
        return v;
    }
    void set(uint32_t off, uint32_t v) const { std::memcpy(base + off, &v, sizeof v); }
    uint64_t get64(uint32_t off) const {
        uint64_t v;
        std::memcpy(&v, base + off, sizeof v);
        return v;
    }
    void set64(uint32_t off, uint64_t v) const { std::memcpy(base + off, &v, sizeof v); }

    uint32_t field(uint32_t block, uint32_t f) const { return get(block + f); }
    void set_field(uint32_t block, uint32_t f, uint32_t v) const { set(block + f, v); }
    bool used(uint32_t block) const { return base[block + kUsed] != 0; }
    void set_used(uint32_t block, bool u) const { base[block + kUsed] = u ? 1 : 0; }
};

// Bin b holds sizes from 32*2^b to 32*2^(b+1)-1. So 32 and 48 go to bin 0 and 64 to bin 1, while
// 832 (26 units, bit width 5) goes to bin 4.
uint32_t bin_of(uint32_t size) { return static_cast<uint32_t>(std::bit_width(size / 32)) - 1; }

// Pushes at the head, so each bin is last-in first-out. The block's size must already be final,
// since it picks the bin.
void bin_insert(const Arena& a, uint32_t block) {
    const uint32_t bin = bin_of(a.field(block, kSize));
    const uint32_t head = a.get(bin * 4);
    a.set_field(block, kNextFree, head);
    a.set_field(block, kPrevFree, 0);
    if (head != 0) a.set_field(head, kPrevFree, block);
    a.set(bin * 4, block);
    a.set(kMaskOff, a.get(kMaskOff) | (1u << bin));
}

// Must run while the block still has the size it was inserted with, or the wrong bin head is
// touched. The mask bit is cleared once the bin is empty.
void bin_unlink(const Arena& a, uint32_t block) {
    const uint32_t bin = bin_of(a.field(block, kSize));
    const uint32_t next = a.field(block, kNextFree);
    const uint32_t prev = a.field(block, kPrevFree);
    if (prev != 0) a.set_field(prev, kNextFree, next);
    else a.set(bin * 4, next);
    if (next != 0) a.set_field(next, kPrevFree, prev);
    if (a.get(bin * 4) == 0) a.set(kMaskOff, a.get(kMaskOff) & ~(1u << bin));
}

uint8_t* bytes(GuestHeap* heap) { return reinterpret_cast<uint8_t*>(heap); }
const uint8_t* bytes(const GuestHeap* heap) { return reinterpret_cast<const uint8_t*>(heap); }

uint32_t g_heap_offset = 0;

} // namespace

GuestHeap* GuestHeapInit(void* arena, uint32_t arena_size) {
    // 192 bytes is the control block plus one 32-byte minimum block.
    if (arena == nullptr || reinterpret_cast<uintptr_t>(arena) % 16 != 0 || arena_size < 192) return nullptr;
    const Arena a{static_cast<uint8_t*>(arena)};
    uint32_t usable = arena_size - kFirstBlock;
    // Capping at 2^31 keeps every offset and sum within 32 bits. The capacity is then rounded down
    // to 32: a 1000-byte arena leaves 840 usable bytes and a capacity of 832.
    if (usable > 0x80000000u) usable = 0x80000000u;
    const uint32_t capacity = usable & ~31u;
    std::memset(a.base, 0, kFirstBlock);
    a.set_field(kFirstBlock, kNext, 0);
    a.set_field(kFirstBlock, kPrev, 0);
    a.set_field(kFirstBlock, kSize, capacity);
    a.set_used(kFirstBlock, false);
    bin_insert(a, kFirstBlock);
    a.set(kCapacityOff, capacity);
    return static_cast<GuestHeap*>(arena);
}

void* GuestHeapAlloc(GuestHeap* heap, uint32_t amount) {
    const Arena a{bytes(heap)};
    const uint32_t capacity = a.get(kCapacityOff);
    auto fail = [&]() -> void* {
        if (amount > a.get(kLargestOff)) a.set(kLargestOff, amount);
        if (amount != 0) a.set64(kFailedOff, a.get64(kFailedOff) + 1);
        return nullptr;
    };
    // A zero request fails without being counted. A request that cannot fit beside a header fails,
    // but it still raises the largest-request mark.
    if (amount == 0 || amount > capacity - kHeaderSize) return fail();
    // For example, 20 bytes plus the header is 36, which rounds to a 64-byte block in bin 1; every
    // block size stays a power of two of at least 32.
    const uint32_t wanted_size = std::bit_ceil(amount + kHeaderSize);
    const uint32_t wanted_bin = bin_of(wanted_size);
    // Any block in wanted_bin or above is big enough, because wanted_size is the smallest size of
    // its bin; the lowest set bit picks the smallest such bin.
    const uint32_t candidates = a.get(kMaskOff) & ~((1u << wanted_bin) - 1u);
    if (candidates == 0) return fail();

    const uint32_t bin = static_cast<uint32_t>(std::countr_zero(candidates));
    const uint32_t block = a.get(bin * 4);
    bin_unlink(a, block);

    // Both sizes are multiples of 32, so the tail is too. The tail becomes a free block placed
    // after this one in address order.
    const uint32_t rest = a.field(block, kSize) - wanted_size;
    a.set_field(block, kSize, wanted_size);
    if (rest != 0) {
        const uint32_t split = block + wanted_size;
        const uint32_t next = a.field(block, kNext);
        a.set_field(split, kNext, next);
        a.set_field(split, kPrev, block);
        a.set_field(split, kSize, rest);
        a.set_used(split, false);
        if (next != 0) a.set_field(next, kPrev, split);
        a.set_field(block, kNext, split);
        bin_insert(a, split);
    }
    const uint32_t allocated = a.get(kAllocatedOff) + wanted_size;
    a.set(kAllocatedOff, allocated);
    if (allocated > a.get(kPeakOff)) a.set(kPeakOff, allocated);
    a.set_used(block, true);
    // The mark tracks requested bytes, not block sizes.
    if (amount > a.get(kLargestOff)) a.set(kLargestOff, amount);
    return a.base + block + kHeaderSize;
}

void GuestHeapFree(GuestHeap* heap, void* pointer) {
    if (pointer == nullptr) return;
    const Arena a{bytes(heap)};
    // The header lies 16 bytes before the payload, so pointer must come from GuestHeapAlloc on
    // this same heap.
    uint32_t block = static_cast<uint32_t>(static_cast<uint8_t*>(pointer) - a.base) - kHeaderSize;
    a.set_used(block, false);
    a.set(kAllocatedOff, a.get(kAllocatedOff) - a.field(block, kSize));

    const uint32_t prev = a.field(block, kPrev);
    const uint32_t next = a.field(block, kNext);
    const bool prev_free = prev != 0 && !a.used(prev);
    const bool next_free = next != 0 && !a.used(next);

    // Absorbs `victim` (the address-order successor of `into`) into `into`.
    auto absorb = [&](uint32_t into, uint32_t victim) {
        a.set_field(into, kSize, a.field(into, kSize) + a.field(victim, kSize));
        a.set_field(victim, kSize, 0);
        const uint32_t after = a.field(victim, kNext);
        a.set_field(into, kNext, after);
        if (after != 0) a.set_field(after, kPrev, into);
    };

    // Neighbours leave their bins before absorb changes their sizes. next is merged first, so prev
    // then absorbs the already combined block.
    if (prev_free) bin_unlink(a, prev);
    if (next_free) bin_unlink(a, next);
    if (next_free) absorb(block, next);
    if (prev_free) {
        absorb(prev, block);
        block = prev;
    }
    bin_insert(a, block);
}

bool GuestHeapCheckInvariants(const GuestHeap* heap) {
    const Arena a{const_cast<uint8_t*>(bytes(heap))};
    const uint32_t mask = a.get(kMaskOff);
    for (uint32_t bin = 0; bin < kBinCount; ++bin) {
        if (((mask >> bin) & 1u) != (a.get(bin * 4) != 0 ? 1u : 0u)) return false;
    }
    const uint32_t capacity = a.get(kCapacityOff);
    const uint32_t allocated = a.get(kAllocatedOff);
    const uint32_t peak = a.get(kPeakOff);
    const uint32_t largest = a.get(kLargestOff);
    const uint64_t failed = a.get64(kFailedOff);
    // Unsigned wrap folds both bounds into one test: capacity must lie between 32 and 2^31.
    if (capacity - 32u > 0x7FFFFFE0u) return false;
    if (capacity % 32 != 0 || allocated % 32 != 0 || peak % 32 != 0) return false;
    if (peak < allocated || capacity < peak) return false;
    // A zero largest mark means no request ever arrived, so no failure or allocation may be
    // recorded.
    if (largest == 0) return failed == 0 && allocated == 0 && peak == 0;
    if (failed == 0 && largest >= capacity) return false;
    // With no failures, the largest request must have fit in a block of at least its size plus the
    // 16-byte header, which peak covers. The block chain itself is not walked.
    return failed != 0 || static_cast<uint64_t>(peak) >= static_cast<uint64_t>(largest) + 16;
}

GuestHeapStats GuestHeapDiagnostics(const GuestHeap* heap) {
    const Arena a{const_cast<uint8_t*>(bytes(heap))};
    return {a.get(kCapacityOff), a.get(kAllocatedOff), a.get(kPeakOff), a.get(kLargestOff), a.get64(kFailedOff)};
}

void init_recomp_heap(uint8_t* rdram, uint32_t first_free_guest_address) {
    // Rounds the guest address up to 16 and subtracts 0x80000000 to get an rdram offset, and the
    // arena runs to offset 0x20000000. For example, 0x80123457 gives offset 0x123460 and size
    // 0x1FEDCBA0.
    const uint32_t offset = ((first_free_guest_address + 15u) & ~15u) - 0x80000000u;
    const uint32_t size = 0x20000000u - offset;
    g_heap_offset = offset;
    std::printf("Initializing recomp heap at offset 0x%08X with size 0x%08X\n", offset, size);
    GuestHeapInit(rdram + offset, size);
}

uint32_t recomp_heap_offset() { return g_heap_offset; }

} // namespace recomp
