// The one place where the host's graphics settings reach the renderer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bridge/prism_context.h"
#include "bridge_state.h"
#include "prism/renderer.h"

namespace vurk {

namespace {

using Config = Prism::UserConfiguration;

// Host callbacks installed by set_graphics_links. Any member may be null, and each bridge function
// checks its member first. When a member is missing, the fallback is default settings, no
// fullscreen write, not dirty, or no gfx line.
GraphicsSettingsLinks g_links;
std::mutex g_applied_lock;
// The settings last handed to the renderer, written by create and update_config. update_config
// diffs the current settings against this copy to choose which changes need a full apply.
HostGraphicsSettings g_applied;  // guarded by g_applied_lock

// Leading digits after an optional sign; 0 for none.
int32_t leading_int(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

}  // namespace

// Aspect: "expand" wins over any ratio. A positive aspect_ratio such as 1.6 gives Manual with
// target 1.6. Zero or a negative ratio gives Original. The HUD strings "original" and "expand"
// both map to Expand.
void map_graphics_settings(const HostGraphicsSettings& s, const char* test_refresh, Config& config) {
    if (s.aspect == "expand") {
        config.aspectRatio = Config::AspectRatio::Expand;
    } else if (s.aspect_ratio > 0.0f) {
        config.aspectRatio = Config::AspectRatio::Manual;
        config.aspectTarget = static_cast<double>(s.aspect_ratio);
    } else {
        config.aspectRatio = Config::AspectRatio::Original;
    }

    if (s.hud == "original" || s.hud == "expand") {
        config.extAspectRatio = Config::AspectRatio::Expand;
    } else if (s.hud == "16:9") {
        config.extAspectRatio = Config::AspectRatio::Manual;
        config.extAspectTarget = 16.0 / 9.0;
    } else {
        config.extAspectRatio = Config::AspectRatio::Original;
    }

    // With res_scale 2 and downsample 3, the result is Manual, multiplier 2.0 and downsample 3. A
    // downsample of 0 or 1 becomes 1. Without a positive scale, the window's integer scale is used
    // and downsample is forced to 1.
    if (s.res_scale > 0) {
        config.resolution = Config::Resolution::Manual;
        config.resolutionMultiplier = static_cast<double>(s.res_scale);
        config.downsampleMultiplier = s.downsample >= 2 ? s.downsample : 1;
    } else {
        config.resolution = Config::Resolution::WindowIntegerScale;
        config.downsampleMultiplier = 1;
    }

    // Only 2, 4 and 8 select MSAA; any other count, such as 3 or 16, turns it off.
    switch (s.msaa) {
        case 2:
            config.antialiasing = Config::Antialiasing::MSAA2X;
            break;
        case 4:
            config.antialiasing = Config::Antialiasing::MSAA4X;
            break;
        case 8:
            config.antialiasing = Config::Antialiasing::MSAA8X;
            break;
        default:
            config.antialiasing = Config::Antialiasing::None;
            break;
    }

    // A set VURK_TEST_REFRESH replaces the stored rate. "display" becomes -1. Other text takes its
    // leading integer, floored at 0, so "144hz" gives 144 and "abc" or "-5" give 0. After that,
    // negative means Display, 0 means Original, and a positive value is a Manual target.
    int32_t refresh = s.refresh;
    if (test_refresh != nullptr) {
        refresh = std::string(test_refresh) == "display" ? -1 : std::max(leading_int(test_refresh), 0);
    }
    if (refresh < 0) {
        config.refreshRate = Config::RefreshRate::Display;
    } else if (refresh == 0) {
        config.refreshRate = Config::RefreshRate::Original;
    } else {
        config.refreshRate = Config::RefreshRate::Manual;
        config.refreshRateTarget = refresh;
    }
}

// Comparisons are case-sensitive, so "Vulkan" or an empty string fall back to Automatic.
Prism::GraphicsAPI graphics_api_from_option(const std::string& text) {
    if (text == "d3d12") return Prism::GraphicsAPI::D3D12;
    if (text == "vulkan") return Prism::GraphicsAPI::Vulkan;
    if (text == "metal") return Prism::GraphicsAPI::Metal;
    return Prism::GraphicsAPI::Automatic;
}

namespace bridge {

// Set by the context once its renderer exists and cleared by its destructor. toggle_fullscreen
// checks it, and fullscreen_pending carries the toggle over to the Gfx Thread.
std::atomic<bool> renderer_running{false};
std::atomic<bool> fullscreen_pending{false};
std::atomic<bool> verbose{false};

void set_graphics_links(const GraphicsSettingsLinks& links) { g_links = links; }

HostGraphicsSettings read_graphics_settings() { return g_links.read != nullptr ? g_links.read() : HostGraphicsSettings{}; }

void write_fullscreen(bool fullscreen) {
    if (g_links.set_fullscreen != nullptr) g_links.set_fullscreen(fullscreen);
}

bool take_general_cfg_dirty() { return g_links.take_general_cfg_dirty != nullptr && g_links.take_general_cfg_dirty(); }

// The test variable is read again on every call. The describe line is printed only when it differs
// from the last one printed, so repeated applies with unchanged settings log once. The static
// mutex keeps this check and update consistent across threads.
void apply_graphics_settings(Config& config) {
    map_graphics_settings(read_graphics_settings(), std::getenv("VURK_TEST_REFRESH"), config);
    if (g_links.describe == nullptr) return;
    const std::string line = g_links.describe();
    static std::mutex last_lock;
    static std::string last_gfx_line;
    std::lock_guard lock(last_lock);
    if (line == last_gfx_line) return;
    std::printf("[vurk] gfx: %s\n", line.c_str());
    std::fflush(stdout);
    last_gfx_line = line;
}

HostGraphicsSettings applied_graphics_settings() {
    std::lock_guard lock(g_applied_lock);
    return g_applied;
}

void set_applied_graphics_settings(const HostGraphicsSettings& settings) {
    std::lock_guard lock(g_applied_lock);
    g_applied = settings;
}

}  // namespace bridge

// Does nothing unless a renderer is running. It flips the stored setting through the host link and
// then raises the pending flag. The renderer call happens later on the Gfx Thread, which reads the
// setting again.
void toggle_fullscreen() {
    if (!bridge::renderer_running.load(std::memory_order_acquire)) return;
    const bool fullscreen = !bridge::read_graphics_settings().fullscreen;
    bridge::write_fullscreen(fullscreen);
    bridge::fullscreen_pending.store(true, std::memory_order_release);
    if (bridge::verbose.load()) {
        std::printf("[vurk] fullscreen %s\n", fullscreen ? "on" : "off");
        std::fflush(stdout);
    }
}

}  // namespace vurk
