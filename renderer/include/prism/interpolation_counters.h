// Running statistics of the workload thread, readable from any thread without a lock: twelve
// counters that only grow (readers work with differences), and an on-demand capture of how one
// workload's world transforms were paired with the previous game frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Prism {

struct InterpolationCounters {
    // Per workload processed with transform matching.
    std::atomic<uint64_t> matched{0};
    std::atomic<uint64_t> interpolating{0};
    std::atomic<uint64_t> transforms{0};
    std::atomic<uint64_t> paired{0};
    std::atomic<uint64_t> skipped{0};
    std::atomic<uint64_t> viewprojs{0};
    std::atomic<uint64_t> camera_paired{0};
    // Per output frame.
    std::atomic<uint64_t> rendered{0};
    std::atomic<uint64_t> dropped{0};
    // Per workload processed.
    std::atomic<uint64_t> workloads{0};
    std::atomic<uint64_t> render_us{0};
    // A reader may exchange it with 0 to have the maximum cover the time since its last reading.
    std::atomic<uint64_t> render_us_max{0};
};

// What one matched workload adds.
struct MatchCounts {
    bool interpolating = false;
    uint64_t transforms = 0;
    uint64_t paired = 0;
    uint64_t skipped = 0;
    uint64_t viewprojs = 0;
    uint64_t cameraPaired = 0;
};

extern InterpolationCounters interpolationCounters;

void countMatchedWorkload(const MatchCounts &counts);
void countRenderedFrame();
void countDroppedFrame();
void countWorkload(uint64_t renderMicroseconds);

// A reader stores true into request and polls it; the workload thread fills entries and clears
// request while it holds mutex, so a reader that then takes mutex reads a whole capture.
struct InterpolationDebugCapture {
    std::atomic<bool> request{false};
    std::mutex mutex;
    // Per world transform: matched + 2 x skipped + 4 x the RDRAM address of its matrix.
    std::vector<uint64_t> entries;

    // The workload thread's side, when request is set: matched marks per world-transform pair,
    // the workload's skipped-transform indices and its transform matrix addresses.
    void capture(const std::vector<bool> &matched, const std::vector<uint32_t> &skipped,
                 const std::vector<uint32_t> &addresses);
};

extern InterpolationDebugCapture interpolationDebugCapture;

} // namespace Prism
