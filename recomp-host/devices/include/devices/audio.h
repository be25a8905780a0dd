#pragma once
// Audio output: the game's finished buffers go to a ring that SDL's audio thread plays, with a
// short fade whenever the ring runs dry; without a device a virtual clock drains the queue at the
// sample rate so the game's pacing still works.
#include <atomic>
#include <cstddef>
#include <cstdint>

struct recomp_context;

namespace vurk {

void init_audio();
void audio_set_frequency(uint32_t rate_hz);
// Interleaved 16-bit values taken from RDRAM words (so each pair is right, left); count in values.
void audio_queue_samples(const int16_t* samples, size_t count);
uint64_t audio_frames_remaining();
bool audio_device_open();
void close_audio();

// The clock of the virtual drain, in steady-clock nanoseconds; null restores the steady clock.
void set_audio_clock(uint64_t (*now_ns)());

struct AudioCounters {
    std::atomic<uint64_t> frames_total{0};
    std::atomic<uint64_t> samples_total{0};
    std::atomic<uint64_t> sum_squares{0};
    std::atomic<uint64_t> nonsilent_buffers{0};
    std::atomic<uint64_t> peak_perf{0};  // each reader resets its own copy
    std::atomic<uint64_t> peak_ctl{0};
    std::atomic<uint64_t> queued_frames{0};
    std::atomic<uint64_t> fifo_full{0};
    std::atomic<uint64_t> underruns{0};
    std::atomic<uint64_t> starved_frames{0};
    std::atomic<uint64_t> edge_step{0};
    std::atomic<uint64_t> edge_raw{0};
    std::atomic<uint64_t> stall_ms{0};    // test stall, taken by the next queued buffer
    std::atomic<uint64_t> gap_frames{0};  // test gap, taken by the next device callback
};
AudioCounters& audio_counters();

// Game hooks: the audio-interface status query and the guard around song loading.
void vurk_ai_get_status(uint8_t* rdram, recomp_context* ctx);
void vurk_music_load_song(uint8_t* rdram, recomp_context* ctx);

}  // namespace vurk
