/*
 * Owns the run counters and renderer stats (each created on first use), the run clock and the
 * entry state, and prints summary lines. print_run_stats prints running totals. print_perf_lines
 * prints rates and averages for the interval since its previous call, using a saved snapshot, and
 * clears the peak counters with exchange so each maximum covers one interval.
 */
#include "shell/run_stats.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "bridge/renderer_stats.h"
#include "devices/audio.h"
#include "devices/hook_counters.h"
#include "shell/run_counters.h"
#include "shell/seams/game_window.h"

namespace vurk {
namespace {

// Stays 0 until set_run_clock_start is called; until then seconds_since_start measures from the
// steady clock's epoch.
std::atomic<int64_t> g_clock_start{0};
std::atomic<int32_t> g_entry_state{0};

using ull = unsigned long long;

// What the previous perf line saw; only the main thread prints perf lines.
struct PerfMemory {
    double t = 0.0;
    uint64_t frames = 0, gfx = 0, audio = 0, screen = 0, send_dl_us = 0, update_us = 0, skipped = 0, presented = 0,
             window = 0, audio_frames = 0, nonsilent = 0;
};
PerfMemory g_last;

// For example, 3600 frames now, 1800 last and dt 30 give 60 per second.
double per_second(uint64_t now, uint64_t last, double dt) { return static_cast<double>(now - last) / dt; }

// Average milliseconds per event since the last line; 0 when no event came.
double average_ms(uint64_t total_us, uint64_t last_us, uint64_t events, uint64_t last_events) {
    if (events == last_events) return 0.0;
    // For example, 45000 us against 15000 us over 20 events against 10 gives 30000 / 1000 / 10 = 3
    // ms.
    return static_cast<double>(total_us - last_us) / 1000.0 / static_cast<double>(events - last_events);
}

}  // namespace

RunCounters& run_counters() {
    static RunCounters counters;
    return counters;
}

RendererStats& renderer_stats() {
    static RendererStats stats;
    return stats;
}

void set_run_clock_start(int64_t steady_ns) { g_clock_start.store(steady_ns); }

int64_t steady_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double seconds_since_start() { return static_cast<double>(steady_clock_ns() - g_clock_start.load()) / 1e9; }

void set_entry_state(int32_t state) { g_entry_state.store(state); }
int32_t entry_state() { return g_entry_state.load(); }

void print_run_stats(const char* name, double t) {
    const RunCounters& c = run_counters();
    const RendererStats& r = renderer_stats();
    const HookCounters& h = hook_counters();
    std::printf(
        "[vurk] %s t=%.1fs presented=%llu gfx_tasks=%llu audio_tasks=%llu dummy=%llu pio=%llu qvk=%llu(err %llu) "
        "raw_dma=%llu (%llu KiB) input=%llu/%llu entry=%d\n",
        name, t, ull(r.screen_updates.load()), ull(r.gfx_tasks.load()), ull(c.audio_tasks.load()),
        ull(r.dummy_workloads.load()), ull(h.pio_copies.load()), ull(h.qvk_unpacks.load()), ull(h.qvk_errors.load()),
        ull(h.raw_dmas.load()), ull(h.raw_dma_bytes.load() / 1024), ull(c.input_nonidle.load()),
        ull(c.input_reads.load()), entry_state());
    std::fflush(stdout);
}

void print_perf_lines(double t) {
    const double dt = t - g_last.t;
    // A zero or negative interval prints nothing and leaves the snapshot as it was; the first call
    // measures from t = 0.
    if (dt <= 0.0) return;
    const RunCounters& c = run_counters();
    RendererStats& r = renderer_stats();
    AudioCounters& a = audio_counters();
    PerfMemory now;
    now.t = t;
    now.frames = r.frames.load();
    now.gfx = r.gfx_tasks.load();
    now.audio = c.audio_tasks.load();
    now.screen = r.screen_updates.load();
    now.send_dl_us = r.send_dl_us.load();
    now.update_us = r.update_screen_us.load();
    now.skipped = r.skipped_presents.load();
    now.presented = r.presented.load();
    now.window = r.window_presents.load();
    now.audio_frames = a.frames_total.load();
    now.nonsilent = a.nonsilent_buffers.load();
    // exchange(0) reads each peak or maximum and resets it, so the next line covers only its own
    // interval.
    const uint64_t peak = a.peak_perf.exchange(0);
    const uint64_t fifo_full = a.fifo_full.exchange(0);
    const uint64_t send_dl_max = r.send_dl_max_us.exchange(0);
    const uint64_t update_max = r.update_screen_max_us.exchange(0);

    std::printf(
        "[vurk] audio t=%.1fs frames/s=%.0f nonsilent_buffers=%llu peak=%llu queued=%llu fifo_full=%llu "
        "ucode_errors=%llu underruns=%llu starved_frames=%llu\n",
        t, per_second(now.audio_frames, g_last.audio_frames, dt), ull(now.nonsilent - g_last.nonsilent), ull(peak),
        ull(a.queued_frames.load()), ull(fifo_full), ull(c.ucode_errors.load()), ull(a.underruns.load()),
        ull(a.starved_frames.load()));
    std::printf(
        "[vurk] perf t=%.1fs skipped_presents=%llu fps=%.1f presented/s=%.1f window/s=%.1f presented_total=%llu "
        "present_dumps=%llu gfx/s=%.1f audio/s=%.1f vi/s=%.1f send_dl avg %.2f ms max %.2f | update_screen avg "
        "%.2f ms max %.2f\n",
        t, ull(now.skipped - g_last.skipped), per_second(now.frames, g_last.frames, dt),
        per_second(now.presented, g_last.presented, dt), per_second(now.window, g_last.window, dt),
        ull(now.presented), ull(r.present_dumps.load()), per_second(now.gfx, g_last.gfx, dt),
        per_second(now.audio, g_last.audio, dt), per_second(now.screen, g_last.screen, dt),
        average_ms(now.send_dl_us, g_last.send_dl_us, now.gfx, g_last.gfx), static_cast<double>(send_dl_max) / 1000.0,
        average_ms(now.update_us, g_last.update_us, now.screen, g_last.screen), static_cast<double>(update_max) / 1000.0);
    if (const std::string hfr = seam::describe_hfr_render(); !hfr.empty()) std::printf("%s\n", hfr.c_str());
    std::fflush(stdout);
    // The snapshot is saved only after printing, so the next deltas start from this line.
    g_last = now;
}

}  // namespace vurk
