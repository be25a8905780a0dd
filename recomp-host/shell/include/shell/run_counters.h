#pragma once
// Counters of what the running game does outside the renderer, kept by the part of the host that
// sees each event and printed by the status, exit, quit and perf lines. The renderer keeps its
// own (RendererStats).
#include <atomic>
#include <cstdint>

namespace vurk {

struct RunCounters {
    std::atomic<uint64_t> audio_tasks{0};
    std::atomic<uint64_t> unexpected_tasks{0};
    std::atomic<uint64_t> input_reads{0};
    std::atomic<uint64_t> input_nonidle{0};
    std::atomic<uint64_t> ucode_errors{0};
};

RunCounters& run_counters();

}  // namespace vurk
