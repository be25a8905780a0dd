#include "bridge/graphics_settings.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "shell/host_options.h"

namespace vurk {
namespace {

std::atomic<bool> g_hud_anchor{false};
std::atomic<bool> g_hud_wide{false};
std::atomic<bool> g_border_fill{false};
std::atomic<int> g_fog_mode{0};
std::atomic<float> g_fog_start{0.7f};

std::mutex g_dd_lock;
std::string g_dd_mode = "full";  // guarded by g_dd_lock
// Only "full" has this far-plane factor, so the factor alone tells whether "full" is on.
constexpr float full_far_factor = 64.0f;
std::atomic<float> g_dd_factor{full_far_factor};
std::atomic<bool> g_dd_changed{false};
// Once the draw distance has been logged, every later change is logged too, so a run's log
// shows the way back to the original distance as well.
std::atomic<bool> g_dd_logged{false};

std::atomic<bool> g_dd_bigger{true};

std::string_view normalise_draw_distance(std::string_view text) {
    if (text == "far") return "2x";
    if (text == "max") return "4x";
    return text;
}

}  // namespace

void set_hud_flags(bool anchor, bool wide) {
    g_hud_anchor.store(anchor);
    g_hud_wide.store(wide);
}
bool hud_anchoring_enabled() { return g_hud_anchor.load(); }
bool hud_wide_enabled() { return g_hud_wide.load(); }
bool hud_placement_supported() { return true; }

void set_border_mode(bool fill) {
    bool previous = g_border_fill.exchange(fill);
    if (previous != fill && host_options().verbose) {
        std::printf("[vurk] border: %s\n", fill ? "fill" : "original");
        std::fflush(stdout);
    }
}
bool border_fill_enabled() { return g_border_fill.load(); }

bool is_fog_mode(std::string_view text) {
    return text == "original" || text == "soft" || text == "off";
}

void set_fog_mode(std::string_view text, float start) {
    int mode = text == "soft" ? 1 : text == "off" ? 2 : 0;
    g_fog_mode.store(mode);
    if (start > 0.0f && start < 1.0f) g_fog_start.store(start);
}

const char* fog_mode_name() {
    int mode = g_fog_mode.load();
    if (mode <= 0) return "original";
    if (mode == 1) return "soft";
    return "off";
}
float fog_start() { return g_fog_start.load(); }

bool is_draw_distance_mode(std::string_view text) {
    std::string_view name = normalise_draw_distance(text);
    return name == "2x" || name == "4x" || name == "full" || name == "original";
}

void set_draw_distance_mode(std::string_view text) {
    if (!is_draw_distance_mode(text)) return;
    std::string_view name = normalise_draw_distance(text);
    float factor = name == "2x" ? 2.0f : name == "4x" ? 4.0f : name == "full" ? full_far_factor : 1.0f;
    {
        std::lock_guard lock(g_dd_lock);
        g_dd_mode.assign(name);
    }
    g_dd_factor.store(factor);
    g_dd_changed.store(true);
    if (factor > 1.0f || g_dd_logged.load()) {
        g_dd_logged.store(true);
        std::printf("[vurk] draw distance: %.*s (far plane x%.1f)\n", static_cast<int>(name.size()), name.data(),
                    factor);
        std::fflush(stdout);
    }
}

std::string draw_distance_mode() {
    std::lock_guard lock(g_dd_lock);
    return g_dd_mode;
}
bool draw_distance_supported() { return true; }
float draw_distance_far_factor() { return g_dd_factor.load(); }
bool draw_distance_full() { return g_dd_factor.load() == full_far_factor; }
bool take_draw_distance_changed() { return g_dd_changed.exchange(false); }

bool is_dd_buffers_value(std::string_view text) { return text == "original" || text == "bigger"; }

void set_dd_buffers(std::string_view text) {
    if (!is_dd_buffers_value(text)) return;
    g_dd_bigger.store(text == "bigger");
}
const char* dd_buffers_name() { return g_dd_bigger.load() ? "bigger" : "original"; }
bool dd_buffers_bigger() { return g_dd_bigger.load(); }

}  // namespace vurk
