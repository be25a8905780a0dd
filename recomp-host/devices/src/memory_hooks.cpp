// The game's memset and memcpy, run natively on RDRAM: aligned runs move as whole host words, only
// the unaligned edges go byte by byte under the byte-order rule. Both answer through v0, as the
// routines they stand for: the destination when done, 0 when a range lies outside what they take,
// so that the game's own routine does that call instead.
#include <algorithm>
#include <cstring>

#include "devices/game_hooks.h"
#include "devices/hook_counters.h"
#include "hook_support.h"

namespace vurk {

using namespace hooks;

namespace {

// Above this size an operation is worth an event of the frame-time recorder.
constexpr uint32_t kTimedBytes = 4095;

void finish(recomp_context* ctx, uint32_t destination, uint32_t length, const char* name, int64_t start) {
    ctx->r2 = sign_extend(destination);
    hook_counters().mem_bytes.fetch_add(length, std::memory_order_relaxed);
    if (length > kTimedBytes) links::ftime_event(name, start);
}

// A guest destination is never 0, so 0 tells the caller that nothing was done.
void refuse(recomp_context* ctx) { ctx->r2 = 0; }

constexpr uint32_t kChunk = 4096;

// Guest bytes in guest order; whole words are swapped at once, only the edges go singly.
void load_guest(uint8_t* rdram, uint32_t guest, uint8_t* out, uint32_t n) {
    uint32_t i = 0;
    for (; i < n && (guest + i) % 4 != 0; ++i) out[i] = byte_at(rdram, guest + i);
    for (; i + 4 <= n; i += 4) {
        const uint32_t word = __builtin_bswap32(word_at(rdram, guest + i));
        std::memcpy(out + i, &word, 4);
    }
    for (; i < n; ++i) out[i] = byte_at(rdram, guest + i);
}

void store_guest(uint8_t* rdram, uint32_t guest, const uint8_t* in, uint32_t n) {
    uint32_t i = 0;
    for (; i < n && (guest + i) % 4 != 0; ++i) byte_at(rdram, guest + i) = in[i];
    for (; i + 4 <= n; i += 4) {
        uint32_t word;
        std::memcpy(&word, in + i, 4);
        word_at(rdram, guest + i) = __builtin_bswap32(word);
    }
    for (; i < n; ++i) byte_at(rdram, guest + i) = in[i];
}

}  // namespace

HookCounters& hook_counters() {
    static HookCounters counters;
    return counters;
}

bool rdram_range_ok(uint64_t guest, uint64_t length) {
    const uint32_t low = static_cast<uint32_t>(guest);
    if (guest != sign_extend(low) || static_cast<int32_t>(low) >= 0) return false;
    return uint64_t{low} + length <= kGuestEnd;
}

void vurk_memset(uint8_t* rdram, recomp_context* ctx) {
    const int64_t start = steady_ns();
    const uint32_t destination = low32(ctx->r4);
    const auto fill = static_cast<uint8_t>(ctx->r5);
    const uint32_t length = low32(ctx->r6);
    if (!rdram_range_ok(ctx->r4, length)) {
        refuse(ctx);
        return;
    }

    uint32_t at = destination, left = length;
    for (; left > 0 && at % 4 != 0; ++at, --left) byte_at(rdram, at) = fill;
    // Four equal bytes need no swizzle, so the middle is one plain fill.
    const uint32_t middle = left & ~3u;
    std::memset(rdram + osemu::rdram_offset(at), fill, middle);
    at += middle;
    left -= middle;
    for (; left > 0; ++at, --left) byte_at(rdram, at) = fill;

    finish(ctx, destination, length, "memset", start);
}

void vurk_memcpy(uint8_t* rdram, recomp_context* ctx) {
    const int64_t start = steady_ns();
    const uint32_t destination = low32(ctx->r4);
    const uint32_t source = low32(ctx->r5);
    const uint32_t length = low32(ctx->r6);
    if (!rdram_range_ok(ctx->r4, length) || !rdram_range_ok(ctx->r5, length)) {
        refuse(ctx);
        return;
    }

    // An ascending byte copy repeats bytes when the destination lies just above the source; that
    // result, and any copy whose words do not line up, is only reached byte by byte.
    const bool repeats = destination > source && destination < source + length;
    if (repeats) {
        for (uint32_t i = 0; i < length; ++i) byte_at(rdram, destination + i) = byte_at(rdram, source + i);
    } else if (destination % 4 != source % 4) {
        // Through a buffer in guest order, a chunk at a time; below the source, a chunk's writes
        // never reach the bytes that later chunks read.
        uint8_t chunk[kChunk];
        for (uint32_t done = 0; done < length; done += kChunk) {
            const uint32_t n = std::min(kChunk, length - done);
            load_guest(rdram, source + done, chunk, n);
            store_guest(rdram, destination + done, chunk, n);
        }
    } else {
        uint32_t d = destination, s = source, left = length;
        for (; left > 0 && d % 4 != 0; ++d, ++s, --left) byte_at(rdram, d) = byte_at(rdram, s);
        const uint32_t middle = left & ~3u;
        // The destination lies below the source here, where a forward copy and memmove agree.
        std::memmove(rdram + osemu::rdram_offset(d), rdram + osemu::rdram_offset(s), middle);
        d += middle;
        s += middle;
        left -= middle;
        for (; left > 0; ++d, ++s, --left) byte_at(rdram, d) = byte_at(rdram, s);
    }

    finish(ctx, destination, length, "memcpy", start);
}

}  // namespace vurk
