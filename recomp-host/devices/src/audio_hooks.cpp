/*
 * Two guest-callable hooks. The audio status read reports the FIFO as full once the host queue
 * passes the threshold. The song-load hook looks for music channels still reading the buffer a new
 * song replaces and, unless turned off, stops them. Guest pointers are followed only inside the
 * first 8 MiB of KSEG0, so a bad value returns without touching memory.
 */
#include <recomp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_state.h"
#include "devices/audio.h"
#include "host_links.h"

namespace vurk {
namespace {

constexpr uint32_t kGuestLow = 0x80000000u;
constexpr uint32_t kGuestEnd = 0x80800000u;
constexpr uint32_t kChannelSize = 304;

bool valid_guest(uint32_t addr) { return addr >= kGuestLow && addr < kGuestEnd; }

// A whole word inside the first 8 MiB, so a hostile pointer cannot reach past RDRAM.
bool valid_word(uint32_t addr) { return valid_guest(addr) && addr <= kGuestEnd - 4 && addr % 4 == 0; }

// Callers check the address first; the guest address minus 0x80000000 is the RDRAM offset.
uint32_t& word_at(uint8_t* rdram, uint32_t addr) {
    return *reinterpret_cast<uint32_t*>(rdram + (addr - kGuestLow));
}

// Read once: on unless VURK_MUSIC_GUARD is exactly "0".
bool music_guard_on() {
    static const bool on = [] {
        const char* v = std::getenv("VURK_MUSIC_GUARD");
        return !(v && std::strcmp(v, "0") == 0);
    }();
    return on;
}

}  // namespace

void vurk_ai_get_status(uint8_t*, recomp_context* ctx) {
    // The threshold goes through int64, so a negative one becomes huge and the FIFO never reports
    // full. v0 gets 0x80000000 sign-extended, as a guest lw would load it.
    if (audio_frames_remaining() > static_cast<uint64_t>(static_cast<int64_t>(audio_fifo_threshold()))) {
        ctx->r2 = 0xFFFFFFFF80000000ull;
        ++audio_counters().fifo_full;
    } else {
        ctx->r2 = 0;
    }
}

void vurk_music_load_song(uint8_t* rdram, recomp_context* ctx) {
    const bool guard = music_guard_on();
    // a1 is used only in the log line.
    const uint32_t song = static_cast<uint32_t>(ctx->r4);
    const uint32_t number = static_cast<uint32_t>(ctx->r5);
    const uint32_t num_channels_addr = links::symbol_address("gMusNumChannels");
    const uint32_t channels_addr = links::symbol_address("gMusChannels");
    // An unknown symbol (address 0) fails here, and the hook does nothing.
    if (!valid_guest(song) || !valid_guest(num_channels_addr) || !valid_guest(channels_addr)) return;
    if (!valid_word(song + 84) || !valid_word(song + 92) || !valid_word(num_channels_addr) ||
        !valid_word(channels_addr))
        return;

    const uint32_t buffer_start = word_at(rdram, song + 84);
    const uint32_t buffer_size = word_at(rdram, song + 92);
    const uint32_t channels = word_at(rdram, channels_addr);
    const uint32_t n = word_at(rdram, num_channels_addr);
    // A channel count outside 1..64 makes the hook return without a change.
    if (!valid_guest(buffer_start) || !valid_guest(channels) || n < 1 || n > 64) return;

    int reading = 0, fading = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t ch = channels + i * kChannelSize;
        // The first channel whose words fall outside RDRAM ends the scan; the channels after it
        // are not looked at.
        if (!valid_word(ch + 4) || !valid_word(ch + 60)) break;
        const uint32_t pos = word_at(rdram, ch + 4);
        // A channel reads the old buffer when its position is non-zero and lies in [start,
        // start+size); the unsigned subtraction also rejects positions below start. Example: start
        // 0x80100000, size 0x1000, position 0x80100800 gives offset 0x800, which counts.
        if (pos == 0 || pos < buffer_start || pos - buffer_start >= buffer_size) continue;
        ++reading;
        if (static_cast<int32_t>(word_at(rdram, ch + 16)) > 0) ++fading;
        // The word at +16 needs no check of its own: it lies between the checked +4 and +60 and is
        // aligned like them.
        if (guard) {
            word_at(rdram, ch + 16) = 0;
            word_at(rdram, ch + 60) = 0xFFFFFFFFu;
        }
    }
    if (reading > 0)
        std::printf("[vurk] music: song %u loads over %d channel(s) still reading the buffer (%d fading)%s\n", number,
                    reading, fading,
                    guard ? ": stopped without further events" : " (VURK_MUSIC_GUARD=0: left as they are)");
    else
        std::printf("[vurk] music: song %u loads\n", number);
    std::fflush(stdout);
}

}  // namespace vurk
