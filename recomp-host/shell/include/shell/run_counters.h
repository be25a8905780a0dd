#pragma once
// Counters of what the running game does, kept by the part of the host that sees each event and
// printed by the status, exit, quit and perf lines. Header only, like the option record, so that
// every room that keeps a counter can reach it without a library.
#include <atomic>
#include <cstdint>

namespace vurk {

struct RunCounters {
    std::atomic<uint64_t> screen_updates{0};
    std::atomic<uint64_t> dummy_workloads{0};
    std::atomic<uint64_t> gfx_tasks{0};
    std::atomic<uint64_t> audio_tasks{0};
    std::atomic<uint64_t> unexpected_tasks{0};
    std::atomic<uint64_t> pio_copies{0};
    std::atomic<uint64_t> qvk_decodes{0};
    std::atomic<uint64_t> qvk_errors{0};
    std::atomic<uint64_t> raw_dmas{0};
    std::atomic<uint64_t> raw_dma_bytes{0};
    std::atomic<uint64_t> input_reads{0};
    std::atomic<uint64_t> input_nonidle{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> send_dl_us{0};
    std::atomic<uint64_t> send_dl_max_us{0};  // reset by each perf line
    std::atomic<uint64_t> update_screen_us{0};
    std::atomic<uint64_t> update_screen_max_us{0};  // reset by each perf line
    std::atomic<uint64_t> skipped_presents{0};
    std::atomic<uint64_t> presented{0};
    std::atomic<uint64_t> window_presents{0};
    std::atomic<uint64_t> present_dumps{0};
    std::atomic<uint64_t> ucode_errors{0};
};

inline RunCounters& run_counters() {
    static RunCounters counters;
    return counters;
}

// Raises a maximum counter to `value` unless it already holds more.
inline void raise_counter(std::atomic<uint64_t>& counter, uint64_t value) {
    uint64_t seen = counter.load(std::memory_order_relaxed);
    while (seen < value && !counter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// 1 while the window can be seen; the screen update presents only then (or with always_present).
inline std::atomic<uint8_t>& window_visible() {
    static std::atomic<uint8_t> visible{1};
    return visible;
}

}  // namespace vurk
