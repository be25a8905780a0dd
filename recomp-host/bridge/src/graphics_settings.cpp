/*
 * Holds the host's render enhancements in one lazily built, process-wide store guarded by a mutex,
 * with free functions that forward to it. These enhancements are HUD placement, border fill, fog,
 * draw distance and its buffers. Setters map or check their text and write under the lock. Getters
 * copy the whole RenderSettings, so each read sees one consistent set. Draw-distance changes and
 * restore_defaults raise a flag that a consumer clears with take_draw_distance_changed. Log lines
 * are decided under the lock but printed after it is released.
 */
#include "bridge/graphics_settings.h"

#include <cstdio>

namespace vurk {
namespace {

// Only "full" has this far-plane factor, so the factor alone tells whether "full" is on.
constexpr float full_far_factor = 64.0f;

// "far" and "max" are aliases for "2x" and "4x". Any other text passes through unchanged, so
// is_draw_distance_mode can still reject unknown names.
std::string_view normalise_draw_distance(std::string_view text) {
    if (text == "far") return "2x";
    if (text == "max") return "4x";
    return text;
}

// Every name other than "2x", "4x" and "full" gets 1.0, which is the factor "original" relies on.
float far_factor_of(std::string_view name) {
    return name == "2x" ? 2.0f : name == "4x" ? 4.0f : name == "full" ? full_far_factor : 1.0f;
}

// Values outside the three enumerators also fall through to "original".
const char* fog_name(FogMode mode) {
    switch (mode) {
        case FogMode::soft:
            return "soft";
        case FogMode::off:
            return "off";
        case FogMode::original:
            break;
    }
    return "original";
}

}  // namespace

RenderSettings RenderSettingsStore::snapshot() const {
    std::lock_guard lock(lock_);
    return settings_;
}

void RenderSettingsStore::set_verbose(bool verbose) {
    std::lock_guard lock(lock_);
    verbose_ = verbose;
}

void RenderSettingsStore::set_hud_flags(bool anchor, bool wide) {
    std::lock_guard lock(lock_);
    settings_.hud_anchor = anchor;
    settings_.hud_wide = wide;
}

// A line is logged only when the mode actually changes and verbose is on. Setting the same mode
// twice prints nothing.
void RenderSettingsStore::set_border_mode(bool fill) {
    bool log = false;
    {
        std::lock_guard lock(lock_);
        log = settings_.border_fill != fill && verbose_;
        settings_.border_fill = fill;
    }
    if (log) {
        std::printf("[vurk] border: %s\n", fill ? "fill" : "original");
        std::fflush(stdout);
    }
}

// Unknown text selects original fog. start is kept only strictly inside 0..1: 0.3 is stored, while
// 0, 1 or a negative value leave the previous fog_start.
void RenderSettingsStore::set_fog_mode(std::string_view text, float start) {
    std::lock_guard lock(lock_);
    settings_.fog = text == "soft" ? FogMode::soft : text == "off" ? FogMode::off : FogMode::original;
    if (start > 0.0f && start < 1.0f) settings_.fog_start = start;
}

// Invalid text is ignored without raising the flag, but a valid repeat of the current mode still
// raises it. Nothing is logged while only "original" has been set. The first factor above 1 logs,
// and after that every change logs. For example, "far" prints "2x (far plane x2.0)", and a later
// "original" prints too.
void RenderSettingsStore::set_draw_distance_mode(std::string_view text) {
    if (!is_draw_distance_mode(text)) return;
    const std::string_view name = normalise_draw_distance(text);
    const float factor = far_factor_of(name);
    bool log = false;
    {
        std::lock_guard lock(lock_);
        settings_.draw_distance.assign(name);
        settings_.far_factor = factor;
        dd_changed_ = true;
        log = factor > 1.0f || dd_logged_;
        dd_logged_ = dd_logged_ || log;
    }
    if (log) {
        std::printf("[vurk] draw distance: %.*s (far plane x%.1f)\n", static_cast<int>(name.size()), name.data(),
                    factor);
        std::fflush(stdout);
    }
}

// Take-and-clear: after one change, two calls in a row return true and then false.
bool RenderSettingsStore::take_draw_distance_changed() {
    std::lock_guard lock(lock_);
    const bool changed = dd_changed_;
    dd_changed_ = false;
    return changed;
}

// Only "original" and "bigger" are accepted; anything else leaves the flag unchanged.
void RenderSettingsStore::set_dd_buffers(std::string_view text) {
    if (!is_dd_buffers_value(text)) return;
    std::lock_guard lock(lock_);
    settings_.dd_buffers_bigger = text == "bigger";
}

// Only the settings are reset; verbose_ and dd_logged_ keep their values. The raised flag makes
// the consumer pick up the default draw distance.
void RenderSettingsStore::restore_defaults() {
    std::lock_guard lock(lock_);
    settings_ = RenderSettings{};
    dd_changed_ = true;
}

RenderSettingsStore& render_settings_store() {
    static RenderSettingsStore store;
    return store;
}

// Each of these getters locks once and copies the full settings to read a single field.
RenderSettings render_settings() { return render_settings_store().snapshot(); }
void set_render_settings_verbose(bool verbose) { render_settings_store().set_verbose(verbose); }
void restore_render_defaults() { render_settings_store().restore_defaults(); }

void set_hud_flags(bool anchor, bool wide) { render_settings_store().set_hud_flags(anchor, wide); }
bool hud_anchoring_enabled() { return render_settings().hud_anchor; }
bool hud_wide_enabled() { return render_settings().hud_wide; }
bool hud_placement_supported() { return true; }

void set_border_mode(bool fill) { render_settings_store().set_border_mode(fill); }
bool border_fill_enabled() { return render_settings().border_fill; }

bool is_fog_mode(std::string_view text) { return text == "original" || text == "soft" || text == "off"; }
void set_fog_mode(std::string_view text, float start) { render_settings_store().set_fog_mode(text, start); }
const char* fog_mode_name() { return fog_name(render_settings().fog); }
float fog_start() { return render_settings().fog_start; }

bool is_draw_distance_mode(std::string_view text) {
    const std::string_view name = normalise_draw_distance(text);
    return name == "2x" || name == "4x" || name == "full" || name == "original";
}
void set_draw_distance_mode(std::string_view text) { render_settings_store().set_draw_distance_mode(text); }
std::string draw_distance_mode() { return render_settings().draw_distance; }
bool draw_distance_supported() { return true; }
float draw_distance_far_factor() { return render_settings().far_factor; }
// Exact float equality works here because the setter only ever stores far_factor_of's literal
// constants.
bool draw_distance_full() { return render_settings().far_factor == full_far_factor; }
bool take_draw_distance_changed() { return render_settings_store().take_draw_distance_changed(); }

bool is_dd_buffers_value(std::string_view text) { return text == "original" || text == "bigger"; }
void set_dd_buffers(std::string_view text) { render_settings_store().set_dd_buffers(text); }
const char* dd_buffers_name() { return render_settings().dd_buffers_bigger ? "bigger" : "original"; }
bool dd_buffers_bigger() { return render_settings().dd_buffers_bigger; }

}  // namespace vurk
