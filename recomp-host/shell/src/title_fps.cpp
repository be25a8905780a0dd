#include "shell/title_fps.h"

#include <SDL.h>

#include <cstdio>
#include <string>
#include <utility>

#include "bridge/renderer_stats.h"
#include "recomp/save_status.h"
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
    uint64_t save_generation = 0;
    std::string save_text;  // the latest save that did not land; empty when all did
};
TitleState g_title;

// The plain title, the rates while they are shown, then the save that did not land.
void set_title(SDL_Window* window, const TitleState& s) {
    if (window == nullptr) return;
    std::string title = window_title;
    if (s.shows_rates) title += "  -  " + s.last_rates;
    if (!s.save_text.empty()) title += "  -  " + s.save_text;
    SDL_SetWindowTitle(window, title.c_str());
}

// True when the save status has changed since the title last took it; costs one atomic load
// when it has not.
bool take_save_status(TitleState& s) {
    const uint64_t generation = recomp::save_status_generation();
    if (generation == s.save_generation) return false;
    s.save_generation = generation;
    std::string text = recomp::save_failure_text();
    if (text == s.save_text) return false;
    s.save_text = std::move(text);
    return true;
}

}  // namespace

void update_title_fps(SDL_Window* window) {
    TitleState& s = g_title;
    const bool save_changed = take_save_status(s);
    if (!show_fps_enabled()) {
        if (s.shows_rates || save_changed) {
            s.shows_rates = false;
            set_title(window, s);
        }
        s.last_ns = 0;
        return;
    }
    const int64_t now = steady_clock_ns();
    const uint64_t presented = renderer_stats().presented.load(std::memory_order_relaxed);
    const uint64_t frames = renderer_stats().frames.load(std::memory_order_relaxed);
    if (s.last_ns == 0 || now - s.last_ns < sample_span_ns) {
        if (s.last_ns == 0) {
            s.last_ns = now;
            s.last_presented = presented;
            s.last_frames = frames;
        }
        if (save_changed) set_title(window, s);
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
    const bool rates_changed = s.last_rates != rates;
    s.last_rates = rates;
    set_title(window, s);
    if (rates_changed && (host_options().verbose || host_options().control)) {
        std::printf("[vurk] fps overlay: %s\n", rates);
        std::fflush(stdout);
    }
}

}  // namespace vurk
