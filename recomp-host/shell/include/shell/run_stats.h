#pragma once
// The one-line reports of a run: "status" once a second with --verbose or --control, "quit" when
// the per-frame callback ends the run, "exit" when the runtime's start returns; with the status
// line the "audio" and "perf" lines of rates and timings. Their wording is read by scripts.
#include <cstdint>

namespace vurk {

struct RendererStats;

// The sink the renderer context is made with; it lives for the process.
RendererStats& renderer_stats();

// The zero of the run clock: when the game window was created (steady clock, nanoseconds).
void set_run_clock_start(int64_t steady_ns);
int64_t steady_clock_ns();
double seconds_since_start();

// 0 before the game's entry runs, 1 while its boot entry runs, 2 after it returned.
void set_entry_state(int32_t state);
int32_t entry_state();

void print_run_stats(const char* name, double t);
void print_perf_lines(double t);

}  // namespace vurk
