#pragma once
// The graphics-setting state that the display-list passes and the game hooks read. The host's
// settings code sets it; game threads and the Gfx Thread read it, so every value is atomic or
// guarded.
#include <string>
#include <string_view>

namespace vurk {

// HUD placement.
void set_hud_flags(bool anchor, bool wide);
bool hud_anchoring_enabled();
bool hud_wide_enabled();
bool hud_placement_supported();

// Border: true "fill", false "original". With --verbose a change is logged.
void set_border_mode(bool fill);
bool border_fill_enabled();

// Fog: "original", "soft" or "off"; a start strictly between 0 and 1 also moves the fog start.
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
