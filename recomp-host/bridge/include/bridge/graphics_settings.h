#pragma once
// The graphics-setting state that the display-list passes and the game hooks read. The host's
// settings code sets it; game threads and the Gfx Thread read it. Values that belong together
// (fog mode and start, draw-distance mode and far-plane factor) change under one lock, and a
// reader takes them as one RenderSettings copy, so it never sees a change half made.
#include <mutex>
#include <string>
#include <string_view>

namespace vurk {

enum class FogMode { original, soft, off };

struct RenderSettings {
    bool hud_anchor = false;
    bool hud_wide = false;
    bool border_fill = false;
    FogMode fog = FogMode::original;
    float fog_start = 0.7f;
    std::string draw_distance = "full";
    float far_factor = 64.0f;
    bool dd_buffers_bigger = true;
};

// One store per process serves the game; a test makes its own to start from the defaults.
class RenderSettingsStore {
public:
    RenderSettings snapshot() const;

    void set_verbose(bool verbose);
    void set_hud_flags(bool anchor, bool wide);
    // With verbose a change is logged.
    void set_border_mode(bool fill);
    // A start strictly between 0 and 1 also moves the fog start.
    void set_fog_mode(std::string_view text, float start);
    // Logs from the first longer distance on, so a run's log shows the way back as well.
    void set_draw_distance_mode(std::string_view text);
    bool take_draw_distance_changed();
    void set_dd_buffers(std::string_view text);
    // Every setting back to its default, quietly: a settings file is read from here.
    void restore_defaults();

private:
    mutable std::mutex lock_;
    RenderSettings settings_;
    bool verbose_ = false;
    bool dd_changed_ = false;
    bool dd_logged_ = false;
};

RenderSettingsStore& render_settings_store();
RenderSettings render_settings();
void set_render_settings_verbose(bool verbose);
void restore_render_defaults();

// HUD placement.
void set_hud_flags(bool anchor, bool wide);
bool hud_anchoring_enabled();
bool hud_wide_enabled();
bool hud_placement_supported();

// Border: true "fill", false "original".
void set_border_mode(bool fill);
bool border_fill_enabled();

// Fog: "original", "soft" or "off".
bool is_fog_mode(std::string_view text);
void set_fog_mode(std::string_view text, float start);
const char* fog_mode_name();
float fog_start();

// Draw distance: "original", "2x", "4x", "full"; "far" and "max" are read as "2x" and "4x".
bool is_draw_distance_mode(std::string_view text);
void set_draw_distance_mode(std::string_view text);
std::string draw_distance_mode();
bool draw_distance_supported();
float draw_distance_far_factor();
bool draw_distance_full();
// True once after each accepted set_draw_distance_mode; the scan of the next task re-derives.
bool take_draw_distance_changed();

// Display-list buffer size: "bigger" (the enlarged pools) or "original".
bool is_dd_buffers_value(std::string_view text);
void set_dd_buffers(std::string_view text);
const char* dd_buffers_name();
bool dd_buffers_bigger();

}  // namespace vurk
