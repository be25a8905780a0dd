/*
 * Loads and saves the controls file: a comment header, a "preset" line, a "base" line for custom
 * layouts, and one "INPUT = FIELD, ..." line per input. A load first resets the shared state to
 * the vurk-xbox defaults. It then reads the file over a working copy, settles the preset name and
 * base, and moves a file that matches an old generated layout to the default. A save takes a copy
 * of the state under its lock and writes the formatted text atomically after the lock is released.
 * Inputs the file does not name keep their vurk-xbox bindings.
 */
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

#include "controls_state.h"
#include "platform/files.h"
#include "settings_flags.h"

namespace vurk {
namespace {

namespace fs = std::filesystem;

// This header starts every saved file; the loader skips lines that begin with '#', so it is never
// parsed.
constexpr const char* kHeader[] = {
    "# VURK2 recomp controls: INPUT = FIELD, FIELD ... (keyboard fields count on port 1 only)",
    "# FIELD: key:NAME (SDL key name: Space, Return, Left, A ..), button:NAME (a b x y back start",
    "# leftstick rightstick leftshoulder rightshoulder dpup dpdown dpleft dpright), axis:NAME+ or",
    "# axis:NAME- (leftx lefty rightx righty lefttrigger righttrigger), none. a/b/x/y = south/east/west/north.",
    "# preset: vurk-xbox (tricks on the face buttons, the default), n64 (C buttons on the right stick) or custom.",
    "# base (custom only): the layout the bindings were changed from; Default and Reset all in the Controls tab go "
    "back to it.",
    "# Change it in the settings menu (Esc > Controls) or with --controls-preset NAME; a file without this line that "
    "still has the old generated N64",
    "# layout is moved to vurk-xbox once (the old file is kept as controls.cfg.pre-xbox.bak).",
};

// Layouts that older builds generated and that we move to the current default once.
struct OldLayout {
    const char* name;
    void (*build)(BindingSet&);
};
// Each entry is a layout to move from. Files are checked against these only when they have no
// preset value.
constexpr OldLayout kOldLayouts[] = {
    {"pre-Q19 N64 layout (Q17/Q18 builds)", controls_preset_n64},
};

fs::path with_suffix(const fs::path& p, const char* suffix) {
    fs::path out = p;
    out += suffix;
    return out;
}

// Inputs are written in index order. A "base" line appears only for "custom", and an unbound input
// writes as "NAME =" with nothing after it.
std::string format_controls_file(const BindingSet& bindings, const std::string& preset_name, int32_t base) {
    std::string out;
    for (const char* line : kHeader) out += std::string(line) + "\n";
    out += "preset = " + preset_name + "\n";
    if (preset_name == "custom") out += "base = " + controls_preset_name(base) + "\n";
    for (unsigned i = 0; i < kInputCount; ++i) {
        out += input_key_name(i) + " =";
        bool first = true;
        for (const InputBinding& b : bindings[i]) {
            out += first ? " " : ", ";
            out += format_binding_field(b.kind, b.code);
            first = false;
        }
        out += "\n";
    }
    return out;
}

}  // namespace

std::string controls_cfg_path() { return controls_state().path.string(); }

bool backup_controls_cfg(const fs::path& target, bool overwrite) {
    const fs::path& source = controls_state().path;
    std::error_code ec;
    if (!fs::exists(source, ec)) return false;
    if (!overwrite && fs::exists(target, ec)) return false;
    // Returns true only when the source exists and the copy succeeded. With overwrite false, an
    // existing target is kept, so the first backup survives later calls.
    return fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec) && !ec;
}

bool save_controls_cfg() {
    ControlsState& st = controls_state();
    BindingSet bindings;
    std::string preset_name;
    int32_t base;
    {
        std::lock_guard guard(st.lock);
        bindings = st.bindings;
        preset_name = st.preset_name;
        base = st.base_preset;
    }
    // With no path set (before any load), nothing is written and false is returned.
    if (st.path.empty()) return false;
    return static_cast<bool>(platform::write_file_atomic(st.path, format_controls_file(bindings, preset_name, base)));
}

void load_controls_cfg(const fs::path& settings_folder) {
    ControlsState& st = controls_state();
    // The path is set here once per load; controls_cfg_path and every save use it.
    st.path = settings_folder / "controls.cfg";
    const std::string path_text = st.path.string();
    // A load starts the run's controls: the default layout where the file says nothing, and the
    // first rebind of the run still to keep its backup.
    {
        std::lock_guard guard(st.lock);
        controls_preset_vurk_xbox(st.bindings);
        st.rebind_backup_done = false;
    }
    st.preset_name = "vurk-xbox";
    st.base_preset = kPresetVurkXbox;

    // The default layout for this run, and in the file when it can be written; `why` names what
    // the file was, for the line that says so.
    auto write_defaults = [&](const char* why) {
        {
            std::lock_guard guard(st.lock);
            update_binding_conflicts();
        }
        if (save_controls_cfg()) {
            std::printf("[vurk] input: %swrote default bindings (preset vurk-xbox) to %s\n", why, path_text.c_str());
        } else {
            std::fprintf(stderr, "[vurk] input: %scannot write default bindings to %s; preset vurk-xbox holds for this run\n",
                         why, path_text.c_str());
        }
    };

    std::ifstream in(st.path);
    // A missing or unreadable file is treated as a first run and gets the defaults written.
    if (!in) {
        write_defaults("");
        return;
    }

    BindingSet working;
    controls_preset_vurk_xbox(working);
    // seen marks the inputs the file names; it is passed along when the file is compared with an
    // old layout.
    uint8_t seen[kInputCount] = {};
    std::string preset_value, base_value;
    int binding_lines = 0;
    int ignored_lines = 0;
    bool preset_lines = false;  // a "preset" or "base" line, whatever its value

    std::string line;
    while (std::getline(in, line)) {
        // Read as a text stream reads it: a line ending in CR LF ends at the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines and lines that begin with '#' are skipped.
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        // A line with no '=' gets an empty key and is reported as ignored. Only trailing spaces
        // are trimmed from the key.
        std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
        size_t key_end = key.find_last_not_of(' ');
        key.erase(key_end == std::string::npos ? 0 : key_end + 1);
        std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);

        // When several "preset" or "base" lines appear, the last one wins.
        if (key == "preset" || key == "base") {
            trim_controls_text(value);
            (key == "preset" ? preset_value : base_value) = std::move(value);
            preset_lines = true;
            continue;
        }
        int32_t input = key.empty() ? -1 : input_index(key);
        if (input < 0) {
            std::fprintf(stderr, "[vurk] controls.cfg: ignoring '%s'\n", line.c_str());
            ++ignored_lines;
            continue;
        }
        InputBindingList& list = working[input];
        // A later line for the same input replaces the earlier one instead of adding to it.
        list.clear();
        seen[input] = 1;
        size_t pos = 0;
        while (true) {
            size_t comma = value.find(',', pos);
            // The value is split at each comma: "key:Space, button:a" gives "key:Space" and "
            // button:a". A bad piece is skipped with a warning, and the rest of the line still
            // counts.
            std::string piece = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            InputBinding b;
            if (!parse_binding_field(piece, b))
                std::fprintf(stderr, "[vurk] controls.cfg: bad binding '%s' for %s\n", piece.c_str(), key.c_str());
            else if (b.kind != kBindNone)
                list.push_back(b);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        ++binding_lines;
    }
    in.close();

    // A file that says nothing is no old layout: an empty one gets the defaults written, one of
    // nothing but lines we do not understand is left for the player to see.
    if (binding_lines == 0 && !preset_lines) {
        if (ignored_lines == 0) {
            write_defaults("controls.cfg is empty; ");
        } else {
            {
                std::lock_guard guard(st.lock);
                update_binding_conflicts();
            }
            std::fprintf(stderr,
                         "[vurk] input: controls.cfg holds no bindings, only %d line(s) not understood; using preset "
                         "vurk-xbox and leaving %s as it is\n",
                         ignored_lines, path_text.c_str());
        }
        return;
    }

    const OldLayout* migrated = nullptr;
    // Only a file with bindings and no preset value can be an old generated layout.
    if (preset_value.empty() && binding_lines > 0) {
        for (const OldLayout& old : kOldLayouts) {
            BindingSet layout;
            old.build(layout);
            if (bindings_match(layout, working, seen)) {
                migrated = &old;
                break;
            }
        }
    }

    ControlsPreset parsed;
    ControlsPreset base = kPresetVurkXbox;
    // A valid preset becomes the base. The name stays only if the file's bindings equal that
    // preset exactly, so "preset = n64" with one changed line loads as custom with base n64.
    if (!preset_value.empty() && parse_controls_preset(preset_value, parsed)) {
        BindingSet preset;
        build_controls_preset(parsed, preset);
        st.base_preset = parsed;
        st.preset_name = bindings_match(working, preset) ? controls_preset_name(parsed) : "custom";
    } else {
        // An empty or unknown preset takes its base from the base line, defaulting to vurk-xbox.
        // An unknown preset text loads as custom; no preset at all loads as vurk-xbox only when
        // the bindings equal its defaults.
        if (!parse_controls_preset(base_value, base)) base = kPresetVurkXbox;
        st.base_preset = base;
        if (!preset_value.empty()) {
            st.preset_name = "custom";
        } else {
            BindingSet preset;
            controls_preset_vurk_xbox(preset);
            st.preset_name = bindings_match(working, preset) ? "vurk-xbox" : "custom";
        }
    }

    if (!migrated) {
        std::lock_guard guard(st.lock);
        assign_all_bindings(st.bindings, working);
        update_binding_conflicts();
    } else {
        // The backup is taken without overwrite, so a second migration keeps the first old file.
        // The bindings are then replaced by vurk-xbox and the file is rewritten.
        const fs::path backup = with_suffix(st.path, ".pre-xbox.bak");
        bool backed_up = backup_controls_cfg(backup, false);
        controls_preset_vurk_xbox(working);
        st.preset_name = "vurk-xbox";
        st.base_preset = kPresetVurkXbox;
        {
            std::lock_guard guard(st.lock);
            assign_all_bindings(st.bindings, working);
            update_binding_conflicts();
        }
        // The save result is not checked; the message below is printed either way.
        save_controls_cfg();
        std::printf(
            "[vurk] input: controls.cfg had the generated %s; moved to preset vurk-xbox (A = ollie + accept, B = "
            "grab + back, X = flip, Y = grind); old file %s %s\n",
            migrated->name, backed_up ? "saved as" : "already backed up as", backup.string().c_str());
    }

    if (flags::verbose.load())
        std::printf("[vurk] input: %d binding line(s) from %s\n", binding_lines, path_text.c_str());
}

}  // namespace vurk
