#pragma once
// What the game hooks have done so far: the run statistics and the frame-time recorder read these
// from their own threads, so each is an atomic that only grows (the maximum is raised, and the
// recorder may reset it when it starts).
#include <atomic>
#include <cstdint>

namespace vurk {

struct HookCounters {
    std::atomic<uint64_t> pio_copies{0};
    std::atomic<uint64_t> qvk_unpacks{0};
    std::atomic<uint64_t> qvk_errors{0};
    std::atomic<uint64_t> raw_dmas{0};
    std::atomic<uint64_t> raw_dma_bytes{0};
    std::atomic<uint64_t> qvk_ns{0};
    std::atomic<uint64_t> qvk_ns_max{0};
    std::atomic<uint64_t> dma_ns{0};
    std::atomic<uint64_t> mem_bytes{0};  // written by memset and memcpy
};

HookCounters& hook_counters();

}  // namespace vurk
