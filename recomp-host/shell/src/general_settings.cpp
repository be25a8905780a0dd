/*
 * Keeps the three general settings (skip_intro, show_fps, volume) as atomics in one function-local
 * static record and moves them between memory and general.cfg. load_general_cfg must run first: it
 * stores the file path, resets the defaults and applies each valid line, and save_general_cfg does
 * nothing until then. Each getter returns a command-line override when that override is 0 or more,
 * and the stored value otherwise. clear_general_overrides sets every override to -1, which means
 * none. The dirty flag lets one caller learn of a change and clear the flag in a single step.
 */
#include "shell/general_settings.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "shell/cfg_text.h"

namespace vurk {
namespace {

// Keeps percentages in 0..100, so 150 becomes 100 and -5 becomes 0.
int clamp_percent(int value) { return std::clamp(value, 0, 100); }

// Both the first-run file and save_general_cfg use this layout, so the loader always reads back
// keys it knows, with bools written as 0 or 1.
std::string general_text(bool skip_intro, bool show_fps, int volume) {
    std::string text;
    text += "# VURK2 recomp host settings (command line: --skip-intro, --show-fps, --volume N "
            "override for one run)\n";
    text += "# skip_intro: 1 = boot straight to the title (no Expansion Pak notice, legal screen "
            "or logos)\n";
    text += "skip_intro = " + std::to_string(skip_intro ? 1 : 0) + "\n";
    text += "# show_fps: 1 = frames per second in the window title (presented frames | game "
            "frames)\n";
    text += "show_fps = " + std::to_string(show_fps ? 1 : 0) + "\n";
    text += "# volume: master volume, 0..100\n";
    text += "volume = " + std::to_string(volume) + "\n";
    return text;
}

}  // namespace

GeneralSettings& general_settings() {
    static GeneralSettings settings;
    return settings;
}

void load_general_cfg(const std::filesystem::path& settings_folder) {
    GeneralSettings& s = general_settings();
    // save_general_cfg writes to this path and returns early while it is empty.
    s.path = settings_folder / "general.cfg";
    // What the file does not say is the default, whatever an earlier load left.
    s.skip_intro.store(false);
    s.show_fps.store(false);
    s.volume.store(100);
    auto entries = cfg::read_entries(s.path);
    if (!entries) {
        // First start (or a file we cannot read): leave the defaults and a file to edit. A
        // failure here changes nothing for this run.
        platform::write_file_atomic(s.path, general_text(false, false, 100));
        return;
    }
    const std::string path_text = platform::path_to_utf8(s.path);
    for (const cfg::Entry& entry : *entries) {
        std::string key = cfg::trim_trailing_spaces(entry.key);
        // Trailing spaces are trimmed first, so "volume " still matches one of the three keys.
        const bool known = key == "volume" || key == "show_fps" || key == "skip_intro";
        // A word read as 0 would mute the game or turn a setting off without a word; the line is
        // reported instead and the setting keeps what it had.
        if (known && !cfg::reads_as_number(entry.value)) {
            // The value printed starts as the volume and is replaced when the key is show_fps or
            // skip_intro; bools print as 0 or 1.
            int kept = s.volume.load();
            if (key == "show_fps") kept = s.show_fps.load();
            if (key == "skip_intro") kept = s.skip_intro.load();
            std::fprintf(stderr, "[vurk] %s: ignoring %s (not a number; %s stays %d)\n", path_text.c_str(),
                         entry.line.c_str(), key.c_str(), kept);
            continue;
        }
        // "250" for volume is stored as 100; any non-zero number, such as "2", turns show_fps or
        // skip_intro on.
        int value = cfg::to_int(entry.value);
        if (key == "volume") {
            s.volume.store(clamp_percent(value));
        } else if (key == "show_fps") {
            s.show_fps.store(value != 0);
        } else if (key == "skip_intro") {
            s.skip_intro.store(value != 0);
        } else {
            // Unknown keys are reported and skipped, and they leave every setting unchanged.
            std::fprintf(stderr, "[vurk] %s: ignoring %s\n", path_text.c_str(), entry.line.c_str());
        }
    }
}

void save_general_cfg() {
    const GeneralSettings& s = general_settings();
    // An empty path means load_general_cfg has not run, so there is no file to write.
    if (s.path.empty()) return;
    // Failures leave the old file and keep the values in memory; nothing to tell the player.
    platform::write_file_atomic(s.path, general_text(s.skip_intro.load(), s.show_fps.load(), s.volume.load()));
}

bool skip_intro_enabled() {
    const GeneralSettings& s = general_settings();
    int override_value = s.skip_intro_override.load();
    // An override of -1 means none; 0 or 1 replaces the stored value for this run.
    return override_value >= 0 ? override_value != 0 : s.skip_intro.load();
}

bool show_fps_enabled() {
    const GeneralSettings& s = general_settings();
    int override_value = s.show_fps_override.load();
    return override_value >= 0 ? override_value != 0 : s.show_fps.load();
}

float volume_level() {
    const GeneralSettings& s = general_settings();
    int override_value = s.volume_override.load();
    int percent = override_value >= 0 ? override_value : s.volume.load();
    // The percent is divided as a double, so 75 becomes 0.75 and 100 becomes 1.0.
    return static_cast<float>(percent / 100.0);
}

void set_skip_intro(bool on) { general_settings().skip_intro.store(on); }
void set_show_fps(bool on) { general_settings().show_fps.store(on); }
void set_volume(int percent) { general_settings().volume.store(clamp_percent(percent)); }

// Stored as exactly 0 or 1 (5 becomes 1), so a set override always passes the >= 0 test in the
// getter.
void set_skip_intro_override(int value) { general_settings().skip_intro_override.store(value != 0 ? 1 : 0); }
void set_show_fps_override(int value) { general_settings().show_fps_override.store(value != 0 ? 1 : 0); }
// The clamp keeps the stored value at 0 or above, so a volume override can never read as the -1
// that means none.
void set_volume_override(int percent) { general_settings().volume_override.store(clamp_percent(percent)); }

void clear_general_overrides() {
    GeneralSettings& s = general_settings();
    s.skip_intro_override.store(-1);
    s.show_fps_override.store(-1);
    s.volume_override.store(-1);
}

void mark_general_cfg_dirty() { general_settings().settings_changed.store(true); }
// exchange returns the old flag and clears it in one atomic step, so two callers cannot both pick
// up the same change.
bool take_general_cfg_dirty() { return general_settings().settings_changed.exchange(false); }

}  // namespace vurk
