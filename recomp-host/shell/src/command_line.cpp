/*
 * Parses the host's argument list into the caller's StartOptions and a local HostOptions, then
 * publishes the host options and the run's seconds limit. A first pass settles "--ride-step" on
 * its own. The main loop then clears the general overrides and command-line cheats and walks the
 * arguments once. Each value option consumes the next argument through take. Anything no branch
 * claims goes, in order, to the graphics table, the HFR seam and the cheat parser. The result is 2
 * on any error, 0 after "--features", and options_continue otherwise.
 */
#include "shell/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "devices/input.h"
#include "platform/paths.h"
#include "shell/cfg_text.h"
#include "shell/cheats.h"
#include "shell/general_settings.h"
#include "shell/host_options.h"
#include "shell/host_state.h"
#include "shell/seams/automation.h"
#include "shell/seams/hfr.h"
#include "shell/unavailable.h"

namespace vurk {
namespace {

// strtod with no end pointer yields 0.0 for text with no leading number and ignores trailing text,
// so "1.5s" gives 1.5 and "abc" gives 0.0.
double to_double(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

struct Button {
    std::string_view name;
    int mask;
};
// Names are matched exactly and case-sensitively; parse_button_names ORs the masks of every name
// found.
constexpr Button buttons[] = {
    {"A", 0x8000},    {"B", 0x4000},    {"Z", 0x2000},    {"START", 0x1000}, {"UP", 0x0800},
    {"DOWN", 0x0400}, {"LEFT", 0x0200}, {"RIGHT", 0x0100}, {"L", 0x0020},     {"R", 0x0010},
    {"CU", 0x8},      {"CD", 0x4},      {"CL", 0x2},      {"CR", 0x1},
};

struct GraphicsOption {
    std::string_view option;
    std::string_view key;
};
// Each matched option appends its key with the unchecked next argument to
// start.graphics_overrides; a repeated option appends again rather than replacing.
constexpr GraphicsOption graphics_options[] = {
    {"--aspect", "aspect"},   {"--window", "window"}, {"--res-scale", "res_scale"},
    {"--msaa", "msaa"},       {"--refresh", "refresh"}, {"--hud", "hud"},
    {"--split", "split"},     {"--preset", "preset"}, {"--border", "border"},
    {"--fog", "fog"},         {"--draw-distance", "draw_distance"}, {"--dd-buffers", "dd_buffers"},
};

// The "--ride-step" pass runs before everything else, so its error wins wherever it stands.
bool ride_step_pass(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--ride-step") continue;
        if (option_unavailable(args[i])) {
            say_unavailable(args[i]);
            return false;
        }
        // A missing value and a value ride_set_step rejects both end with the same message and
        // exit code 2.
        if (i + 1 >= args.size() || !seam::ride_set_step(args[i + 1])) {
            std::fprintf(stderr, "[vurk] ride: --ride-step supports only 1/30\n");
            return false;
        }
        // Skips the value so it is not read again as an option.
        ++i;
    }
    return true;
}

}  // namespace

// Splits on '+' and handles each piece on its own: table names add mask bits, the four stick names
// set an axis to ±1, and unknown names are only reported. For example, "A+CU+SUP" returns
// 0x8000|0x8 and sets stick_y to 1. Empty text, or "A++B", yields an empty piece that is reported
// as unknown. Axes not named keep the caller's values.
int parse_button_names(const std::string& text, float& stick_x, float& stick_y) {
    int mask = 0;
    size_t begin = 0;
    while (true) {
        size_t end = text.find('+', begin);
        std::string_view name = std::string_view(text).substr(begin, end == std::string::npos ? std::string::npos
                                                                                               : end - begin);
        auto it = std::find_if(std::begin(buttons), std::end(buttons), [&](const Button& b) { return b.name == name; });
        if (it != std::end(buttons)) {
            mask |= it->mask;
        } else if (name == "SUP") {
            stick_y = 1.0f;
        } else if (name == "SDOWN") {
            stick_y = -1.0f;
        } else if (name == "SLEFT") {
            stick_x = -1.0f;
        } else if (name == "SRIGHT") {
            stick_x = 1.0f;
        } else {
            std::fprintf(stderr, "[vurk] unknown button %.*s\n", static_cast<int>(name.size()), name.data());
        }
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return mask;
}

// Expects "start:buttons:duration", split at the first and last colon, so "2.5:A+B:0.5" gives
// start 2.5 and duration 0.5. Fewer than two colons fails. Non-numeric times become 0, not an
// error.
std::optional<ScriptedPress> parse_press(const std::string& value) {
    size_t first = value.find(':');
    size_t last = value.rfind(':');
    if (first == std::string::npos || first == last) return std::nullopt;
    ScriptedPress press;
    press.start_s = to_double(value.substr(0, first));
    press.duration_s = to_double(value.substr(last + 1));
    int mask = parse_button_names(value.substr(first + 1, last - first - 1), press.stick_x, press.stick_y);
    // Every mask in the button table fits in 16 bits, so the narrowing keeps them all.
    press.buttons = static_cast<uint16_t>(mask);
    return press;
}

int parse_command_line(const std::vector<std::string>& args, StartOptions& start) {
    if (!ride_step_pass(args)) return 2;

    // The run's options come from this command line alone, whatever an earlier pass left.
    HostOptions o;
    // Stays 0.0 unless "--seconds" is given, and is stored in host_state only after a successful
    // parse.
    double seconds_limit = 0.0;
    clear_general_overrides();
    clear_command_line_cheats();
    // Builds a null-terminated C argument vector for parse_hfr_option. Its pointers refer into
    // args, so they stay valid only while args does.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    for (int i = 1; i < argc; ++i) {
        const std::string& a = args[i];
        // Checked per argument, so every take below reads an index known to exist.
        const bool has_value = i + 1 < argc;
        // A value option is only itself when a value follows; standing last it is unknown.
        auto value_option = [&](std::string_view name) { return has_value && a == name; };
        // Advances the loop index past the value, so the for loop's ++i moves on to the next
        // option.
        auto take = [&]() -> const std::string& { return args[++i]; };
        auto take_path = [&]() { return platform::path_from_utf8(take()); };
        auto take_int = [&]() { return cfg::to_int(take()); };

        // What this build does not do is refused before it could pass for done.
        if (option_unavailable(a)) {
            say_unavailable(a);
            return 2;
        }
        // A trailing "--ride-step" has no value and falls through to "unknown argument", but the
        // first pass has already rejected that case.
        if (a == "--ride-step" && has_value) {
            ++i;  // settled by the first pass
        } else if (value_option("--config")) {
            start.config = take_path();
        } else if (value_option("--rom")) {
            start.rom_path = take_path();
        } else if (value_option("--version")) {
            start.version = take();
        } else if (value_option("--check-rom")) {
            start.check_rom = take_path();
        } else if (value_option("--blob-hash")) {
            start.blob_hash = take_path();
        } else if (value_option("--dump-blob")) {
            start.dump_blob = take_path();
        } else if (value_option("--game-lib")) {
            start.game_lib = take_path();
        } else if (a == "--rebuild-game") {
            start.rebuild = true;
        } else if (a == "--keep-game-work") {
            start.keep_work = true;
        } else if (a == "--live-game") {
            start.live = true;
        } else if (a == "--build-game") {
            start.build_game = true;
        } else if (a == "--no-ui") {
            start.no_ui = true;
        } else if (a == "--launcher" || a == "--no-launcher") {
        } else if (a == "--hidden") {
            o.hidden = true;
        } else if (a == "--features") {
            // Prints and returns 0 at once: later arguments are not parsed and set_host_options is
            // never called. Overrides from earlier arguments stay in effect.
            const bool menu = find_unavailable("Escape", UnavailableKind::key) == nullptr;
            const bool ride_step = !option_unavailable("--ride-step");
            std::printf("frontend=0\nmenu=%d\nride_step=%s\n", menu ? 1 : 0,
                        ride_step ? "vurk2-us-static-split-experimental" : "0");
            std::fflush(stdout);
            return 0;
        } else if (value_option("--seconds")) {
            seconds_limit = to_double(take());
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--control") {
            o.control = true;
        } else if (value_option("--tv")) {
            const std::string& v = take();
            // Any value other than the three listed is an error, not a default.
            if (v == "pal") o.tv_override = 0;
            else if (v == "ntsc") o.tv_override = 1;
            else if (v == "mpal") o.tv_override = 2;
            else {
                std::fprintf(stderr, "bad --tv %s (pal|ntsc|mpal)\n", v.c_str());
                return 2;
            }
        } else if (value_option("--api")) {
            const std::string& v = take();
            if (v != "auto" && v != "d3d12" && v != "vulkan" && v != "metal") {
                std::fprintf(stderr, "bad --api %s (auto|d3d12|vulkan|metal)\n", v.c_str());
                return 2;
            }
            // An interface chosen by name gets no fallback, so one this build cannot set up
            // would only fail after the window opened.
            if (const std::string choice = "--api " + v; find_unavailable(choice, UnavailableKind::option_value)) {
                say_unavailable(choice);
                return 2;
            }
            o.api = v;
        } else if (a == "--null-audio") {
            o.null_audio = true;
        } else if (a == "--si-requeue") {
            o.si_requeue = true;
        } else if (a == "--skip-intro" || a == "--no-skip-intro") {
            // Paired flags set the same override, so the last one given wins.
            set_skip_intro_override(a == "--skip-intro");
        } else if (a == "--show-fps" || a == "--no-show-fps") {
            set_show_fps_override(a == "--show-fps");
        } else if (value_option("--volume")) {
            set_volume_override(take_int());
        } else if (a == "--fullscreen" || a == "--windowed") {
            start.graphics_overrides.emplace_back("fullscreen", a == "--fullscreen" ? "1" : "0");
        } else if (value_option("--press")) {
            const std::string& v = take();
            auto press = parse_press(v);
            if (!press) {
                std::fprintf(stderr, "bad --press %s\n", v.c_str());
                return 2;
            }
            // Each "--press" adds another scripted press; presses accumulate rather than replace.
            add_scripted_press(press->start_s, press->duration_s, press->buttons, press->stick_x, press->stick_y);
        } else if (value_option("--controls-preset")) {
            start.controls_preset = take();
        } else if (a == "--no-keyboard" || a == "--keyboard") {
            // The last of "--keyboard" and "--no-keyboard" decides.
            o.no_keyboard = a == "--no-keyboard";
        } else if (a == "--no-pads") {
            o.no_pads = true;
        } else if (a == "--no-pak") {
            o.no_pak = true;
        } else if (a == "--rumble-pak") {
            o.rumble_pak = true;
        } else if (value_option("--save-dir")) {
            o.save_dir = take_path();
            // Records that the folder was given explicitly, separately from the path itself.
            start.save_dir_given = true;
        } else if (a == "--mute") {
            o.mute = true;
        } else if (value_option("--wav")) {
            o.wav_path = take_path();
        } else if (value_option("--audio-fifo")) {
            o.audio_fifo = take_int();
        } else if (a == "--no-edge-fix") {
            o.edge_fix = false;
        } else if (a == "--always-present") {
            o.always_present = true;
        } else if (a == "--present-pair") {
            o.present_pair = true;
        } else if (value_option("--cull-extra")) {
            o.cull_extra = static_cast<float>(to_double(take()));
        } else if (value_option("--present-dump-every")) {
            o.present_dump_every = take_int();
        } else if (value_option("--dump-every")) {
            o.dump_every = take_int();
        } else if (value_option("--prism-dump-every")) {
            o.prism_dump_every = take_int();
        } else if (value_option("--dl-log")) {
            o.dl_log = take_int();
        } else if (value_option("--dl-every")) {
            o.dl_every = take_int();
        } else if (value_option("--dl-trace")) {
            o.dl_trace = take_int();
        } else if (value_option("--present-size")) {
            const std::string& v = take();
            size_t x = v.find('x');
            // Expects "WxH", so "1280x720" gives 1280 and 720. Without an 'x' both dimensions are
            // 0.
            o.present_width = x == std::string::npos ? 0 : cfg::to_int(std::string_view(v).substr(0, x));
            o.present_height = x == std::string::npos ? 0 : cfg::to_int(std::string_view(v).substr(x + 1));
        } else if (value_option("--dump-dir")) {
            o.dump_dir = take_path();
            start.dump_dir_given = true;
        } else if (value_option("--dump-frames")) {
            o.dump_frames = take();
        } else if (value_option("--prism-dump-frames")) {
            o.prism_dump_frames = take();
        } else if (value_option("--ride-record")) {
            // The failure's reason comes from ride_verdict, and recording failure is fatal to the
            // parse.
            if (!seam::ride_start_recording(take())) {
                std::fprintf(stderr, "[vurk] ride: %s\n", seam::ride_verdict().c_str());
                return 2;
            }
        } else if (value_option("--ride-play")) {
            const std::string& v = take();
            if (!seam::load_ride(v)) {
                std::fprintf(stderr, "[vurk] ride: can't read %s (%s)\n", v.c_str(), seam::ride_verdict().c_str());
                return 2;
            }
        } else {
            // A graphics option counts only when a value follows, so one standing last falls
            // through to the seam and cheat parsers.
            auto graphics = std::find_if(std::begin(graphics_options), std::end(graphics_options),
                                         [&](const GraphicsOption& g) { return value_option(g.option); });
            if (graphics != std::end(graphics_options)) {
                start.graphics_overrides.emplace_back(std::string(graphics->key), take());
            } else if (!seam::parse_hfr_option(argc, argv.data(), i) && !parse_cheat_option(a)) {
                std::fprintf(stderr, "unknown argument %s\n", a.c_str());
                return 2;
            }
        }
    }

    // A negative log or interval, whether default or given, becomes 8 and 60 with "--verbose",
    // else 0.
    if (o.dl_log < 0) o.dl_log = o.verbose ? 8 : 0;
    if (o.dl_every < 0) o.dl_every = o.verbose ? 60 : 0;
    // Reached only after every argument parsed, so an error return publishes none of o. Cheats,
    // general overrides and scripted presses may already have changed by then.
    set_host_options(o);
    host_state().seconds_limit = seconds_limit;
    return options_continue;
}

}  // namespace vurk
