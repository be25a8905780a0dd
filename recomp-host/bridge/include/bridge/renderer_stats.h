#pragma once
// What the renderer counts of its own work: tasks, screen updates, presents and the time they
// took. The renderer context keeps them in the sink it was made with; the shell reads them for
// its status, perf and title lines. Written on the Gfx Thread, read anywhere.
#include <atomic>
#include <cstdint>

namespace vurk {

struct RendererStats {
    std::atomic<uint64_t> screen_updates{0};
    std::atomic<uint64_t> dummy_workloads{0};
    std::atomic<uint64_t> gfx_tasks{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> send_dl_us{0};
    std::atomic<uint64_t> send_dl_max_us{0};  // reset by each perf line
    std::atomic<uint64_t> update_screen_us{0};
    std::atomic<uint64_t> update_screen_max_us{0};  // reset by each perf line
    std::atomic<uint64_t> skipped_presents{0};
    std::atomic<uint64_t> presented{0};
    std::atomic<uint64_t> window_presents{0};
    std::atomic<uint64_t> present_dumps{0};
};

// Raises a maximum counter to `value` unless it already holds more.
inline void raise_counter(std::atomic<uint64_t>& counter, uint64_t value) {
    uint64_t seen = counter.load(std::memory_order_relaxed);
    while (seen < value && !counter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // namespace vurk
