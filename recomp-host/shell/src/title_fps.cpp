#include "shell/title_fps.h"

#include <SDL.h>

#include <cstdio>
#include <string>

#include "bridge/renderer_stats.h"
#include "shell/general_settings.h"
#include "shell/host_options.h"
#include "shell/run_stats.h"

namespace vurk {
namespace {

constexpr int64_t sample_span_ns = 500000000;

struct TitleState {
    int64_t last_ns = 0;  // 0: no sample yet
    uint64_t last_presented = 0;
    uint64_t last_frames = 0;
    bool shows_rates = false;
    std::string last_rates;
};
TitleState g_title;

}  // namespace

void update_title_fps(SDL_Window* window) {
    TitleState& s = g_title;
    if (!show_fps_enabled()) {
        if (s.shows_rates) {
            s.shows_rates = false;
            if (window != nullptr) SDL_SetWindowTitle(window, window_title);
        }
        s.last_ns = 0;
        return;
    }
    const int64_t now = steady_clock_ns();
    const uint64_t presented = renderer_stats().presented.load(std::memory_order_relaxed);
    const uint64_t frames = renderer_stats().frames.load(std::memory_order_relaxed);
    if (s.last_ns == 0 || now - s.last_ns < sample_span_ns) {
        if (s.last_ns == 0) s = {now, presented, frames, s.shows_rates, s.last_rates};
        return;
    }
    const double seconds = static_cast<double>(now - s.last_ns) / 1e9;
    char rates[64];
    std::snprintf(rates, sizeof rates, "%.0f FPS  |  Game %.0f", static_cast<double>(presented - s.last_presented) / seconds,
                  static_cast<double>(frames - s.last_frames) / seconds);
    s.last_ns = now;
    s.last_presented = presented;
    s.last_frames = frames;
    s.shows_rates = true;
    if (window != nullptr) SDL_SetWindowTitle(window, (std::string(window_title) + "  -  " + rates).c_str());
    if (s.last_rates != rates) {
        s.last_rates = rates;
        if (host_options().verbose || host_options().control) {
            std::printf("[vurk] fps overlay: %s\n", rates);
            std::fflush(stdout);
        }
    }
}

}  // namespace vurk
