#pragma once
// "general.cfg": skip the intro screens, frame rate in the window title, master volume, with the
// per-run command-line overrides. The menu thread writes, game threads and audio read: atomics.
#include <atomic>
#include <cstdint>
#include <filesystem>

namespace vurk {

struct GeneralSettings {
    std::atomic<bool> skip_intro{false};
    std::atomic<bool> show_fps{false};
    std::atomic<int32_t> volume{100};
    // -1 when the command line did not set them.
    std::atomic<int32_t> skip_intro_override{-1};
    std::atomic<int32_t> show_fps_override{-1};
    std::atomic<int32_t> volume_override{-1};
    std::atomic<bool> settings_changed{false};
    std::filesystem::path path;  // set once by load_general_cfg, before any saver runs
};

GeneralSettings& general_settings();

void load_general_cfg(const std::filesystem::path& settings_folder);
void save_general_cfg();

bool skip_intro_enabled();
bool show_fps_enabled();
float volume_level();  // 0.0 .. 1.0

void set_skip_intro(bool on);
void set_show_fps(bool on);
void set_volume(int percent);  // clamped to 0..100

// Command-line overrides: 1 or 0 for the switches, a percentage (clamped) for the volume.
void set_skip_intro_override(int value);
void set_show_fps_override(int value);
void set_volume_override(int percent);
// The command line's pass starts here, so only its own options override.
void clear_general_overrides();

void mark_general_cfg_dirty();
bool take_general_cfg_dirty();

}  // namespace vurk
