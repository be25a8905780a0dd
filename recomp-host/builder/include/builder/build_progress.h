#pragma once
// The record a game library build shares with whoever watches it (the first-run window draws it
// and cancels through it), and the seven steps the build reports.
#include <atomic>
#include <string>

namespace vurk {

// Every field is read by the watching thread while the build writes it.
struct BuildProgress {
    std::atomic<bool> cancel{false};
    std::atomic<int> step{-1};  // -1 before the first step, 0..6 while one runs, 7 when placed
    std::atomic<int> done{0};   // items of the current step finished
    std::atomic<int> total{0};  // items of the current step: compile jobs in steps 4 and 5
    std::atomic<int> status{0};
};

// Values of BuildProgress::status.
enum BuildStatus : int {
    build_status_ok = 0,
    build_status_cancelled = 1,
    build_status_no_compiler = 2,
    build_status_disk_full = 3,
    build_status_failed = 4,
};

inline constexpr int build_step_count = 7;

// The page's title of step 0..6; empty for any other index.
std::string step_title(int step);
// The log's name of step 0..6; empty for any other index.
std::string step_log_name(int step);
// 0..1 over the whole build: steps weighted, 1 only once the library is placed.
double build_progress_fraction(const BuildProgress& progress);

}  // namespace vurk
