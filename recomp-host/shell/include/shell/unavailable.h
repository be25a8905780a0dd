#pragma once
// What the host is asked for by name but does not do yet: options, option values, environment
// variables, graphics.cfg keys, game hooks, keys and pad buttons, console words. The command line,
// the start-up, the host function table and the key handling each refuse from this one list, and
// the tests read it beside their table of the host's whole vocabulary, so the two cannot drift.
// The work that builds an item deletes its entry here; what the entry gated then acts.
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

namespace vurk {

enum class UnavailableKind {
    option,        // a flag: refused with exit 2 before anything is created
    value_option,  // an option with a value: refused likewise, whatever the value
    option_value,  // "option value": one value of an option that otherwise acts
    environment,   // set to anything: refused like an option
    graphics_key,  // kept in graphics.cfg, left out of the summaries; its option is refused
    hook,          // a slot of the host function table: named once, then the game's routine runs
    key,           // a key by its SDL scancode name: named once when pressed
    pad_button,    // a controller button by its SDL name: named once when pressed
    console_word,  // a control console word: refused with "--control", which starts the console
};

struct Unavailable {
    std::string_view name;
    UnavailableKind kind;
};

inline constexpr Unavailable unavailable_list[] = {
    // The control console and every word it would take.
    {"--control", UnavailableKind::option},
    {"dl", UnavailableKind::console_word},
    {"shot", UnavailableKind::console_word},
    {"press", UnavailableKind::console_word},
    {"pressat", UnavailableKind::console_word},
    {"pressif", UnavailableKind::console_word},
    {"wait", UnavailableKind::console_word},
    {"audio", UnavailableKind::console_word},
    {"ride", UnavailableKind::console_word},
    {"audiostall", UnavailableKind::console_word},
    {"audiogap", UnavailableKind::console_word},
    {"stats", UnavailableKind::console_word},
    {"border", UnavailableKind::console_word},
    {"fog", UnavailableKind::console_word},
    {"inputstate", UnavailableKind::console_word},
    {"overlays", UnavailableKind::console_word},
    {"sym", UnavailableKind::console_word},
    {"cheat", UnavailableKind::console_word},
    {"version", UnavailableKind::console_word},
    {"peek", UnavailableKind::console_word},
    {"poke", UnavailableKind::console_word},
    {"watch", UnavailableKind::console_word},
    {"ramsave", UnavailableKind::console_word},
    {"vpad", UnavailableKind::console_word},
    {"vpad2", UnavailableKind::console_word},
    {"key", UnavailableKind::console_word},
    {"bind", UnavailableKind::console_word},
    {"preset", UnavailableKind::console_word},
    {"ports", UnavailableKind::console_word},
    {"loadrom", UnavailableKind::console_word},
    {"ui", UnavailableKind::console_word},
    {"edges", UnavailableKind::console_word},
    {"dump", UnavailableKind::console_word},
    {"cull", UnavailableKind::console_word},
    {"crash", UnavailableKind::console_word},
    {"cpu", UnavailableKind::console_word},
    {"ping", UnavailableKind::console_word},
    {"quit", UnavailableKind::console_word},
    {"dd", UnavailableKind::console_word},
    {"hud", UnavailableKind::console_word},
    {"split", UnavailableKind::console_word},
    {"prismfb", UnavailableKind::console_word},
    {"projids", UnavailableKind::console_word},
    {"vpsplit", UnavailableKind::console_word},
    {"dltrace", UnavailableKind::console_word},
    {"pcapfence", UnavailableKind::console_word},
    {"pcap", UnavailableKind::console_word},
    {"hfrdbg", UnavailableKind::console_word},
    {"hfrcam", UnavailableKind::console_word},
    {"hfr", UnavailableKind::console_word},
    {"ids", UnavailableKind::console_word},
    {"idsscan", UnavailableKind::console_word},
    {"idsstat", UnavailableKind::console_word},
    {"idsdump", UnavailableKind::console_word},
    {"idscalls", UnavailableKind::console_word},
    {"ftime", UnavailableKind::console_word},
    {"latency", UnavailableKind::console_word},
    {"latency_image", UnavailableKind::console_word},

    // Rides.
    {"--ride-step", UnavailableKind::value_option},
    {"--ride-record", UnavailableKind::value_option},
    {"--ride-play", UnavailableKind::value_option},
    {"VURK_RIDE_TRACE", UnavailableKind::environment},
    {"vurk_ride_step_begin", UnavailableKind::hook},
    {"vurk_ride_step_end", UnavailableKind::hook},

    // The high-frame-rate interpolation and its HUD options.
    {"--hfr-tags", UnavailableKind::value_option},
    {"--hfr-cut-jump", UnavailableKind::value_option},
    {"--hfr-proj-ids", UnavailableKind::value_option},
    {"--hfr-vp-split", UnavailableKind::value_option},
    {"--hfr-cut-angle", UnavailableKind::value_option},
    {"--interp-ids", UnavailableKind::value_option},
    {"--ids-tier2", UnavailableKind::value_option},
    {"--ids-max-step", UnavailableKind::value_option},
    {"--hud-debug", UnavailableKind::value_option},
    {"--hud-rects", UnavailableKind::value_option},
    {"--hud-force", UnavailableKind::value_option},

    // The display-list enhancements: HUD placement, split screen, border, fog, draw distance and its
    // buffers, the edge fix, the widescreen cull planes, the canary.
    {"--hud", UnavailableKind::value_option},
    {"--split", UnavailableKind::value_option},
    {"--border", UnavailableKind::value_option},
    {"--fog", UnavailableKind::value_option},
    {"--draw-distance", UnavailableKind::value_option},
    {"--dd-buffers", UnavailableKind::value_option},
    {"hud", UnavailableKind::graphics_key},
    {"split", UnavailableKind::graphics_key},
    {"border", UnavailableKind::graphics_key},
    {"fog", UnavailableKind::graphics_key},
    {"draw_distance", UnavailableKind::graphics_key},
    {"dd_buffers", UnavailableKind::graphics_key},
    {"--no-edge-fix", UnavailableKind::option},
    {"--cull-extra", UnavailableKind::value_option},
    {"vurk_view_set_frustum", UnavailableKind::hook},
    {"vurk_widen_cull_planes", UnavailableKind::hook},
    {"vurk_world_draw_items", UnavailableKind::hook},
    {"vurk_mem_alloc", UnavailableKind::hook},
    {"vurk_gfx_setup_course", UnavailableKind::hook},
    {"vurk_world_set_visibility_in_box", UnavailableKind::hook},
    {"vurk_world_find_item", UnavailableKind::hook},
    {"vurk_mesh_queue_emit", UnavailableKind::hook},
    {"VURK_DL_CANARY", UnavailableKind::environment},
    {"VURK_FRUSTUM_LOG", UnavailableKind::environment},
    {"VURK_DD_DIGEST", UnavailableKind::environment},
    {"VURK_DD_HEAP_FREE", UnavailableKind::environment},
    {"VURK_DD_DL_BYTES", UnavailableKind::environment},
    {"VURK_DD_DL_FAIL", UnavailableKind::environment},
    {"VURK_DD_NOPOOL", UnavailableKind::environment},
    {"VURK_DD_DLPROBE", UnavailableKind::environment},
    {"VURK_DD_CANARY", UnavailableKind::environment},
    {"PRISM_DEBUG_WIDESCREEN", UnavailableKind::environment},

    // Present capture, display-list traces and dumps.
    {"--present-dump-every", UnavailableKind::value_option},
    {"--present-size", UnavailableKind::value_option},
    {"--present-pair", UnavailableKind::option},
    {"--dump-every", UnavailableKind::value_option},
    {"--dump-frames", UnavailableKind::value_option},
    {"--dl-log", UnavailableKind::value_option},
    {"--dl-every", UnavailableKind::value_option},
    {"--dl-trace", UnavailableKind::value_option},

    // Graphics interfaces this build cannot set up: the Direct3D 12 layer takes DXBC programs
    // and the renderer's are SPIR-V only; there is no Metal here.
    {"--api d3d12", UnavailableKind::option_value},
    {"--api metal", UnavailableKind::option_value},

    // The settings menu.
    {"Escape", UnavailableKind::key},
    {"back", UnavailableKind::pad_button},
    {"VURK_MENU_HINT", UnavailableKind::environment},
    {"VURK_MENU_DEBUG", UnavailableKind::environment},

    // The renderer's function keys, which only developer mode takes.
    {"F1", UnavailableKind::key},
    {"F2", UnavailableKind::key},
    {"F3", UnavailableKind::key},
    {"F4", UnavailableKind::key},
};

std::span<const Unavailable> unavailable_features();

inline constexpr size_t unavailable_none = std::size(unavailable_list);

// The index of the entry of that name and kind; unavailable_none when the build does it.
constexpr size_t unavailable_index(std::string_view name, UnavailableKind kind) {
    for (size_t i = 0; i < std::size(unavailable_list); ++i) {
        if (unavailable_list[i].kind == kind && unavailable_list[i].name == name) return i;
    }
    return unavailable_none;
}

// The entry of that name and kind; null when the build does it.
constexpr const Unavailable* find_unavailable(std::string_view name, UnavailableKind kind) {
    const size_t index = unavailable_index(name, kind);
    return index == unavailable_none ? nullptr : &unavailable_list[index];
}

// True when the option name is refused whatever follows it.
bool option_unavailable(std::string_view argument);

// "[vurk] NAME: not available in this build\n" on standard error, flushed.
void say_unavailable(std::string_view name);
// The same, only the first time for this entry in the process; safe from any thread.
void say_unavailable_once(const Unavailable& entry);

// The first variable of the list that is set, or null.
const Unavailable* first_unavailable_environment();

}  // namespace vurk
