#pragma once
// The host's graphics choices and "graphics.cfg". One parser (set_graphics_option) serves the
// file, the command line and the settings menu. Writers and readers on other threads meet under
// one lock: readers take a copy (graphics_settings()).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vurk {

struct GraphicsSettings {
    std::string aspect = "16:9";  // "original", "16:9", "21:9", "expand"
    int32_t window_width = 1280;
    int32_t window_height = 720;
    bool window_auto = true;
    int32_t res_scale = 0;
    int32_t downsample = 1;
    int32_t msaa = 4;
    bool fullscreen = false;
    int32_t refresh = 60;  // 0: the game's own rate
    int32_t hpfb = -1;
    std::string hud = "expand";  // "original", "16:9", "expand"
    bool split_wide = true;
    std::string border = "fill";    // "original", "fill"
    std::string fog = "original";   // "original", "soft", "off"
};

struct GraphicsPreset {
    const char* name;
    const char* aspect;
    const char* hud;
    bool split_wide;
    const char* border;
    int32_t refresh;
    const char* draw_distance;
};
extern const GraphicsPreset original_graphics_preset;
extern const GraphicsPreset enhanced_graphics_preset;

GraphicsSettings graphics_settings();

void load_graphics_cfg(const std::filesystem::path& path);
void save_graphics_cfg(const std::filesystem::path& path);
bool set_graphics_option(std::string_view key, std::string_view value);
const char* graphics_preset_name();
bool graphics_preset_matches(const GraphicsPreset& preset);
void apply_graphics_state();

float aspect_ratio_from_name(std::string_view name);
float aspect_override();
float window_aspect();
void set_window_aspect(float aspect);
float aspect_widen_factor();

std::string describe_graphics_settings();
std::string describe_live_graphics();

}  // namespace vurk
