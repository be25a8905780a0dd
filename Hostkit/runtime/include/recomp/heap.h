// The guest heap: a constant-time allocator whose whole state lives inside the arena it serves,
// so memory handed out (and the heap's own bookkeeping) sits at guest addresses in RDRAM.
#pragma once

#include <cstdint>

namespace recomp {

// Opaque: the heap is the arena itself, its control block at the arena's start.
struct GuestHeap;

struct GuestHeapStats {
    uint32_t capacity;
    uint32_t allocated;
    uint32_t peak_allocated;
    uint32_t largest_request;
    uint64_t failed_requests;
};

// Returns null for a null arena, one not 16-byte aligned, or one below 192 bytes.
GuestHeap* GuestHeapInit(void* arena, uint32_t arena_size);
// Null for 0 bytes or when no block fits; the pointer is 16-byte aligned.
void* GuestHeapAlloc(GuestHeap* heap, uint32_t amount);
// Only pointers from GuestHeapAlloc of the same heap, each once; null does nothing.
void GuestHeapFree(GuestHeap* heap, void* pointer);
bool GuestHeapCheckInvariants(const GuestHeap* heap);
GuestHeapStats GuestHeapDiagnostics(const GuestHeap* heap);

// Builds a fresh heap from the first free guest address up to the end of writable RDRAM.
void init_recomp_heap(uint8_t* rdram, uint32_t first_free_guest_address);
// RDRAM offset of the heap built by the last init_recomp_heap; the mod exports reach it there.
uint32_t recomp_heap_offset();

} // namespace recomp
