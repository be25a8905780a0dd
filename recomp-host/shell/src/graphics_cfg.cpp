/*
 * Holds the graphics settings under a mutex, checks and stores key/value pairs, writes the
 * graphics cfg, and pushes derived state (aspect override, HUD flags, border, fog) to the renderer
 * bridge. set_graphics_option edits a copy and commits it only when the pair is valid, then pushes
 * derived state when the key affects it. load_graphics_cfg resets the settings and the render
 * defaults, reads the file and moves older revisions to current values. It replaces a file that
 * holds exactly the old defaults, rewrites the file when needed and applies the state. The aspect
 * values are atomics, so the renderer side reads them without taking the lock. Preset names come
 * from comparing the current fields with the two preset records.
 */
#include "shell/graphics_cfg.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "bridge/graphics_settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/cfg_text.h"
#include "shell/unavailable.h"

namespace vurk {

// preset_matches compares the current settings field by field with these two records, so editing
// one changes which saved configurations read as that preset.
const GraphicsPreset original_graphics_preset{"original", "original", "original", false, "original", 0, "original"};
const GraphicsPreset enhanced_graphics_preset{"enhanced", "16:9", "expand", true, "fill", 60, "full"};

namespace {

// Written as cfg_rev; a file with a lower revision is migrated on load and rewritten, and a file
// without cfg_rev counts as revision 1.
constexpr int current_cfg_rev = 3;

std::mutex g_lock;
GraphicsSettings g_settings;  // guarded by g_lock
// Holds -1 for "expand" (follow the window), 0 for "original" and the ratio for a named aspect,
// for example 1.778 for 16:9.
std::atomic<float> g_aspect_override{16.0f / 9.0f};
// Updated through set_window_aspect; aspect_widen_factor uses it only while the override is
// negative.
std::atomic<float> g_window_aspect{4.0f / 3.0f};

bool one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// "1920x1080" sets 1920 by 1080 and turns auto off; "32x32" or text with no 'x' returns false
// before any field is written.
bool parse_window_size(std::string_view text, GraphicsSettings& s) {
    size_t x = text.find('x');
    if (text.empty() || x == std::string_view::npos) return false;
    int w = cfg::to_int(text.substr(0, x));
    int h = cfg::to_int(text.substr(x + 1));
    if (w < 64 || w > 16384 || h < 64 || h > 16384) return false;
    s.window_width = w;
    s.window_height = h;
    s.window_auto = false;
    return true;
}

bool preset_matches(const GraphicsSettings& s, const GraphicsPreset& p) {
    // The HUD and draw-distance checks are skipped when the build does not support them, so an
    // unsupported setting cannot turn a preset into custom.
    return s.aspect == p.aspect && (!hud_placement_supported() || s.hud == p.hud) &&
           s.split_wide == p.split_wide && s.border == p.border && s.refresh == p.refresh &&
           (!draw_distance_supported() || draw_distance_mode() == p.draw_distance);
}

const char* preset_name(const GraphicsSettings& s) {
    if (preset_matches(s, original_graphics_preset)) return "original";
    if (preset_matches(s, enhanced_graphics_preset)) return "enhanced";
    return "custom";
}

void apply_state(const GraphicsSettings& s) {
    // aspect_ratio_from_name returns 0 for "original", and "expand" is mapped to -1 here.
    g_aspect_override.store(s.aspect == "expand" ? -1.0f : aspect_ratio_from_name(s.aspect));
    // HUD placement is enabled only when neither the aspect nor the hud is "original"; the second
    // flag depends only on the aspect.
    set_hud_flags(s.aspect != "original" && s.hud != "original", s.aspect != "original");
    set_border_mode(s.border == "fill");
    set_fog_mode(s.fog, 0.0f);
}

// Checks and stores one pair; false leaves everything as it was. The bool in the result says
// whether the derived state must be pushed afterwards.
bool set_option(GraphicsSettings& s, std::string_view key, std::string_view value, bool& push) {
    // push starts true; window, draw_distance and dd_buffers clear it because apply_state reads
    // none of what they change.
    push = true;
    if (key == "aspect") {
        if (!one_of(value, {"original", "16:9", "21:9", "expand"})) return false;
        s.aspect = value;
    } else if (key == "window") {
        push = false;
        if (value == "auto") {
            // "auto" also resets the stored size to 1280x720, which is what a summary shows while
            // auto is on.
            s.window_width = 1280;
            s.window_height = 720;
            s.window_auto = true;
            return true;
        }
        return parse_window_size(value, s);
    } else if (key == "res_scale") {
        int scale = cfg::to_int(value);
        // Only 0..16 is accepted, and any valid value also resets downsample to 1.
        if (scale < 0 || scale > 16) return false;
        s.res_scale = scale;
        s.downsample = 1;
    } else if (key == "msaa") {
        int samples = cfg::to_int(value);
        if (samples != 0 && samples != 2 && samples != 4 && samples != 8) return false;
        s.msaa = samples;
    } else if (key == "refresh") {
        // Only "original"/"0" and "60" are accepted, so a value such as "120" is rejected here;
        // the loader moves such values in older files to 60.
        if (value == "original" || value == "0") s.refresh = 0;
        else if (value == "60") s.refresh = 60;
        else return false;
    } else if (key == "hud") {
        if (!one_of(value, {"original", "16:9", "expand"})) return false;
        s.hud = value;
    } else if (key == "split") {
        if (!one_of(value, {"wide", "original"})) return false;
        s.split_wide = value == "wide";
    } else if (key == "border") {
        if (!one_of(value, {"original", "fill"})) return false;
        s.border = value;
    } else if (key == "fog") {
        if (!is_fog_mode(value)) return false;
        s.fog = value;
    } else if (key == "draw_distance") {
        push = false;
        if (!is_draw_distance_mode(value)) return false;
        // Draw distance lives in the bridge, not in the copy, so it changes at once; no check
        // follows it that could fail, so there is nothing to undo.
        set_draw_distance_mode(value);
    } else if (key == "dd_buffers") {
        push = false;
        if (!is_dd_buffers_value(value)) return false;
        set_dd_buffers(value);
    } else if (key == "fullscreen") {
        // Never rejected: any value other than "1" turns fullscreen off.
        s.fullscreen = value == "1";
    } else if (key == "preset") {
        // A preset sets aspect, hud, split, border, refresh and draw distance, and leaves window,
        // res_scale, msaa, fullscreen and fog as they were.
        const GraphicsPreset* p = value == "original" ? &original_graphics_preset
                                  : value == "enhanced" ? &enhanced_graphics_preset
                                                        : nullptr;
        if (!p) return false;
        s.aspect = p->aspect;
        s.hud = p->hud;
        s.split_wide = p->split_wide;
        s.border = p->border;
        s.refresh = p->refresh;
        set_draw_distance_mode(p->draw_distance);
    } else {
        return false;
    }
    return true;
}

std::string graphics_text(const GraphicsSettings& s) {
    std::string text;
    text += "# VURK2 recomp host graphics settings (vurk2_recomp "
            "--aspect/--window/--res-scale/--msaa/--fullscreen/--refresh/--hud/--split)\n";
    // The preset appears only in a comment, so reading the file back restores the fields
    // themselves rather than a "preset" key.
    text += std::string("# preset: ") + preset_name(s) +
            " (Original or Enhanced set aspect, hud, split, border, refresh and draw_distance; "
            "other values read as custom)\n";
    // Writing the current revision means the next load runs no migrations and does not rewrite the
    // file.
    text += "cfg_rev=" + std::to_string(current_cfg_rev) + "\n";
    text += "aspect=" + s.aspect + "\n";
    text += "window=" + (s.window_auto ? std::string("auto")
                                       : std::to_string(s.window_width) + "x" + std::to_string(s.window_height)) +
            "\n";
    text += "res_scale=" + std::to_string(s.res_scale) + "\n";
    text += "msaa=" + std::to_string(s.msaa) + "\n";
    text += std::string("fullscreen=") + (s.fullscreen ? "1" : "0") + "\n";
    // hud is written only when HUD placement is supported, so a build without it never saves a
    // value it cannot use.
    if (hud_placement_supported()) text += "hud=" + s.hud + "\n";
    text += std::string("split=") + (s.split_wide ? "wide" : "original") + "\n";
    text += "border=" + s.border + "\n";
    text += "draw_distance=" + draw_distance_mode() + "\n";
    if (!dd_buffers_bigger()) text += "dd_buffers=original\n";
    text += "fog=" + s.fog + "\n";
    text += std::string("refresh=") + (s.refresh != 0 ? "60" : "original") + "\n";
    return text;
}

std::string trim_value(std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
    return std::string(value);
}

}  // namespace

GraphicsSettings graphics_settings() {
    std::lock_guard lock(g_lock);
    return g_settings;
}

bool set_graphics_option(std::string_view key, std::string_view value) {
    std::lock_guard lock(g_lock);
    // Working on a copy means a rejected pair leaves g_settings exactly as it was.
    GraphicsSettings candidate = g_settings;
    bool push = false;
    if (!set_option(candidate, key, value, push)) return false;
    g_settings = std::move(candidate);
    if (push) apply_state(g_settings);
    return true;
}

void apply_graphics_state() {
    std::lock_guard lock(g_lock);
    apply_state(g_settings);
}

const char* graphics_preset_name() {
    std::lock_guard lock(g_lock);
    return preset_name(g_settings);
}

bool graphics_preset_matches(const GraphicsPreset& preset) {
    std::lock_guard lock(g_lock);
    return preset_matches(g_settings, preset);
}

void save_graphics_cfg(const std::filesystem::path& path) {
    std::string text;
    {
        std::lock_guard lock(g_lock);
        // The text is built under the lock, and the file is written after the lock is released so
        // disk I/O never holds it.
        text = graphics_text(g_settings);
    }
    // The settings in memory hold for the run whether or not the file could be replaced.
    platform::write_file_atomic(path, text);
}

void load_graphics_cfg(const std::filesystem::path& path) {
    // What the file does not say is the default, whatever an earlier load left.
    {
        std::lock_guard lock(g_lock);
        // Resetting before reading means keys missing from the file take their defaults rather
        // than values from an earlier load.
        g_settings = GraphicsSettings{};
    }
    restore_render_defaults();
    std::vector<std::pair<std::string, std::string>> pairs;
    // An unreadable or missing file leaves pairs empty; cfg_rev then stays 1, which is below the
    // current revision, so a fresh file is written at the end.
    if (auto entries = cfg::read_entries(path)) {
        for (cfg::Entry& entry : *entries) pairs.emplace_back(std::move(entry.key), trim_value(entry.value));
    }
    int cfg_rev = 1;
    for (const auto& [key, value] : pairs) {
        // If cfg_rev appears more than once, the last one wins.
        if (key == "cfg_rev") cfg_rev = cfg::to_int(value);
    }
    const std::string path_text = platform::path_to_utf8(path);

    static const std::vector<std::pair<std::string, std::string>> old_defaults = {
        {"aspect", "original"}, {"window", "960x720"}, {"res_scale", "0"}, {"msaa", "0"}, {"fullscreen", "0"}};
    // The match must hold these five pairs in this order and nothing else, so a file with an extra
    // line takes the normal path instead.
    if (pairs == old_defaults) {
        // Written by a release whose defaults were 4:3 without antialiasing; nobody chose them.
        save_graphics_cfg(path);
        // The settings are still the defaults set above, so the file saved just before this holds
        // the current defaults.
        apply_graphics_state();
        std::printf("[vurk] gfx: %s had the old defaults (4:3, 960x720, no MSAA); updated to the Q18 defaults\n",
                    path_text.c_str());
        return;
    }

    // A current-revision file is still rewritten when it names draw_distance far or max.
    bool rewrite = cfg_rev < current_cfg_rev;
    for (auto& [key, value] : pairs) {
        if (key == "draw_distance" && (value == "far" || value == "max")) rewrite = true;
        if (key == "cfg_rev") continue;
        // Before revision 3, a refresh such as 120 is changed to 60 before it is applied.
        if (cfg_rev < 3 && key == "refresh" && value != "0" && value != "60" && value != "original") {
            std::printf("[vurk] gfx: %s has refresh=%s; Frame Rate is now Original (30) or 60: moved to 60 "
                        "(120 Hz paced badly on a ProMotion display)\n",
                        path_text.c_str(), value.c_str());
            value = "60";
        }
        // Before revision 2, hud=original is changed to expand.
        if (cfg_rev < 2 && key == "hud" && value == "original") {
            std::printf("[vurk] gfx: %s has hud=original from before HUD Placement defaulted to %s; moved to the "
                        "new default (choose Original again to keep it)\n",
                        path_text.c_str(), "expand");
            value = "expand";
        }
        // The lock is not held in this loop because set_graphics_option takes it for each pair; a
        // rejected pair is reported and skipped.
        if (!set_graphics_option(key, value)) {
            std::fprintf(stderr, "[vurk] %s: ignoring %s=%s\n", path_text.c_str(), key.c_str(), value.c_str());
        }
    }
    if (rewrite) save_graphics_cfg(path);
    apply_graphics_state();
}

float aspect_ratio_from_name(std::string_view name) {
    if (name == "16:9") return 16.0f / 9.0f;
    // 64/27 is about 2.370; every other name, including "original", gives 0.
    if (name == "21:9") return 64.0f / 27.0f;
    return 0.0f;
}

float aspect_override() { return g_aspect_override.load(); }
float window_aspect() { return g_window_aspect.load(); }
void set_window_aspect(float aspect) { g_window_aspect.store(aspect); }

float aspect_widen_factor() {
    float over = g_aspect_override.load();
    float aspect = over >= 0.0f ? over : g_window_aspect.load();
    // Dividing by 4:3 turns 16:9 into about 1.333. An override of 0 ("original") gives max(1, 0) =
    // 1, and "expand" uses the window aspect instead.
    return std::max(1.0f, aspect / 1.3333334f);
}

namespace {

// "key=value" for the summaries, left out while the setting it shows has no effect in this build.
void describe(std::string& line, std::string_view key, std::string_view field, const std::string& value) {
    // A key listed as unavailable for graphics leaves the line unchanged.
    if (find_unavailable(key, UnavailableKind::graphics_key) != nullptr) return;
    if (!line.empty() && line.back() != ' ') line += ' ';
    line.append(field).append("=").append(value);
}

std::string limited(std::string line, size_t size) {
    // A line at or over the limit is cut to size - 1 characters, so 400 keeps at most 399.
    if (line.size() >= size) line.resize(size - 1);
    return line;
}

}  // namespace

std::string describe_graphics_settings() {
    GraphicsSettings s;
    const char* preset;
    {
        std::lock_guard lock(g_lock);
        s = g_settings;
        // The preset name comes from the same copy under the same lock, so it matches the fields
        // printed.
        preset = preset_name(s);
    }
    std::string line;
    describe(line, "aspect", "aspect", s.aspect);
    describe(line, "window", "window",
             std::to_string(s.window_width) + "x" + std::to_string(s.window_height) + (s.window_auto ? "(auto)" : ""));
    describe(line, "res_scale", "res_scale", std::to_string(s.res_scale));
    // downsample is gated by the res_scale key because res_scale is what sets it.
    describe(line, "res_scale", "downsample", std::to_string(s.downsample));
    describe(line, "msaa", "msaa", std::to_string(s.msaa));
    describe(line, "fullscreen", "fullscreen", s.fullscreen ? "1" : "0");
    describe(line, "refresh", "refresh", std::to_string(s.refresh));
    describe(line, "hpfb", "hpfb", std::to_string(s.hpfb));
    describe(line, "hud", "hud", s.hud);
    describe(line, "split", "split", s.split_wide ? "wide" : "original");
    describe(line, "border", "border", s.border);
    describe(line, "draw_distance", "draw_distance", draw_distance_mode());
    describe(line, "dd_buffers", "dd_buffers", dd_buffers_name());
    describe(line, "fog", "fog", s.fog);
    describe(line, "preset", "preset", preset);
    return limited(std::move(line), 400);
}

std::string describe_live_graphics() {
    char aspect[32];
    // Read from the atomic without the lock; for example "-1.000" for expand and "1.778" for 16:9.
    std::snprintf(aspect, sizeof aspect, "%.3f", static_cast<double>(g_aspect_override.load()));
    std::string line = "live:";
    describe(line, "border", "crop", border_fill_enabled() ? "1" : "0");
    describe(line, "fog", "fog", fog_mode_name());
    describe(line, "hud", "hud", hud_anchoring_enabled() ? "1" : "0");
    describe(line, "aspect", "aspect", aspect);
    return limited(std::move(line), 120);
}

}  // namespace vurk
