// The split-screen switches that the host's per-task hook writes (through the door's task access)
// and the counters the framebuffer renderer adds to, which the host reports in its split status
// line. One record per renderer, in the state the queues share; the graphics thread writes the
// flags, the workload thread and render to RAM read them, so each is an atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace Prism {

struct HostSplitState {
    // 1 while the host's split-screen option is "wide" and split frames are widened.
    std::atomic<uint8_t> split_wide_active{0};
    // 1 once the host's per-task hook has run.
    std::atomic<uint8_t> hud_task_seen{0};
    std::atomic<uint64_t> split_views{0}; // half views drawn wide
    std::atomic<uint64_t> split_fills{0}; // fills drawn wide
    std::atomic<uint64_t> split_bands{0}; // fills given bands
};

} // namespace Prism
