/*
 * Handles the text commands that edit the shared controls state: switching to a named preset,
 * rebinding one input, and reading back the preset name, the base preset or the base bindings of
 * one input. Each edit changes the bindings, the preset name and the conflict data under the
 * state's lock. It then saves the file after the lock is released. The reply ends in "saved=1" or
 * "saved=0".
 */
#include <sstream>

#include "controls_state.h"

namespace vurk {
namespace {

// The backup sits beside the controls file with ".bak" appended, so controls.cfg is copied to
// controls.cfg.bak, and each differing preset switch overwrites it.
std::filesystem::path backup_path() {
    std::filesystem::path p = controls_state().path;
    p += ".bak";
    return p;
}

}  // namespace

std::string apply_controls_preset(const std::string& name) {
    ControlsPreset preset;
    // An unknown name changes nothing and replies with the accepted names.
    if (!parse_controls_preset(name, preset)) return "err preset '" + name + "': vurk-xbox | n64";
    BindingSet lists;
    build_controls_preset(preset, lists);
    ControlsState& st = controls_state();
    {
        std::lock_guard guard(st.lock);
        // A copy is taken only when the current layout differs from the preset's, so switching to
        // the layout already in use does not replace an earlier backup with the same bindings.
        if (!bindings_match(st.bindings, lists)) backup_controls_cfg(backup_path(), true);
        assign_all_bindings(st.bindings, lists);
        st.preset_name = controls_preset_name(preset);
        st.base_preset = preset;
        // Conflicts are recomputed under the same lock, after the bindings have changed.
        update_binding_conflicts();
    }
    // Only a write that reached the disk counts: an older file left in place is not our save.
    const bool saved = save_controls_cfg();
    return "ok preset " + controls_preset_name(preset) + " saved=" + (saved ? "1" : "0");
}

std::string current_controls_preset() {
    ControlsState& st = controls_state();
    std::lock_guard guard(st.lock);
    return st.preset_name;
}

std::string controls_base_preset() {
    ControlsState& st = controls_state();
    std::lock_guard guard(st.lock);
    return controls_preset_name(st.base_preset);
}

// Args are an input name, then comma-separated fields, as in "INPUT key:Space,button:a", which
// gives that input two bindings. A "none" field adds nothing, so "INPUT none" leaves the input
// unbound.
std::string ctl_bind(const std::string& args) {
    std::istringstream in(args);
    std::string input;
    in >> input;
    in >> std::ws;
    std::string rest;
    std::getline(in, rest);

    InputBindingList collected;
    std::istringstream fields(rest);
    std::string piece;
    while (std::getline(fields, piece, ',')) {
        InputBinding b;
        if (!parse_binding_field(piece, b)) return "err bind field " + piece;
        if (b.kind != kBindNone) collected.push_back(b);
    }
    // The input is looked up only after every field has parsed, so a bad field is reported before
    // an unknown input.
    const int32_t index = input_index(input);
    if (index < 0) return "err bind usage: bind INPUT FIELD[,FIELD..]";

    ControlsState& st = controls_state();
    {
        std::lock_guard guard(st.lock);
        st.bindings[index] = std::move(collected);
        // Any rebind marks the layout "custom", even one that restores the preset's binding; the
        // base preset stays as it was.
        st.preset_name = "custom";
        update_binding_conflicts();
    }
    const bool saved = save_controls_cfg();
    return "ok bind " + input + " saved=" + (saved ? "1" : "0");
}

// The bindings are rebuilt from the base preset on each call. With keys true it returns only
// keyboard fields; with keys false it returns every other kind. An index past kInputCount gives an
// empty list.
std::vector<std::string> base_binding_texts(unsigned index, bool keys) {
    std::vector<std::string> out;
    if (index >= kInputCount) return out;
    ControlsState& st = controls_state();
    std::lock_guard guard(st.lock);
    BindingSet base;
    build_controls_preset(st.base_preset, base);
    for (const InputBinding& b : base[index])
        if ((b.kind == kBindKey) == keys) out.push_back(format_binding_field(b.kind, b.code));
    return out;
}

}  // namespace vurk
