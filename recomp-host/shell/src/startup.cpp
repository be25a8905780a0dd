/*
 * Runs the settings part of startup: it chooses and creates the settings folder, decides whether
 * the error and first-run screens are wanted, and loads the controls, general and graphics files
 * with command-line graphics overrides. It then applies an optional controls preset and prints a
 * single start line. run_settings_steps chains loading, the UI folder handoff, the preset and the
 * start line, and stops at the first nonzero code. Errors come back as system error numbers or
 * exit codes rather than exceptions.
 */
#include "shell/startup.h"

#include <cstdio>
#include <system_error>

#include "devices/input.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "shell/general_settings.h"
#include "shell/graphics_cfg.h"
#include "shell/host_state.h"
#include "shell/seams/menus.h"

namespace vurk {

std::filesystem::path choose_settings_folder(const StartOptions& start, const std::filesystem::path& program_path) {
    // --config wins over the platform's default settings location for this program.
    if (start.config) return *start.config;
    return platform::settings_folder(program_path, "VurkPort");
}

int create_settings_folder(std::filesystem::path& folder) {
    // An empty path is refused up front with no_such_file_or_directory.
    if (folder.empty()) return static_cast<int>(std::errc::no_such_file_or_directory);
    std::error_code ec;
    // The error_code overloads turn failures into numbers for the caller; the result is the system
    // error number, or 0 on success.
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) return ec.value();
    // The caller's path is replaced by its absolute form, so the error text shows the full path
    // even when creation fails afterwards.
    folder = absolute;
    // A folder that already exists is no error: create_directories leaves ec clear.
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.value();
    // A file standing at that name must not pass for the folder.
    if (!std::filesystem::is_directory(folder, ec)) return static_cast<int>(std::errc::not_a_directory);
    return 0;
}

std::string settings_folder_error_text(const std::filesystem::path& folder, int error_number) {
    return "The folder where the app keeps its settings, saves and game cannot be created:\n  " +
           platform::path_to_utf8(folder) + "\n" + platform::system_error_text(error_number) +
           "\n\nMake sure you may write there, or start the app with --config FOLDER to use another place.";
}

bool fatal_error_ui_wish(const char* vurk_ui_env, const StartOptions& start, bool control) {
    // A set variable decides alone here, even when empty, because its first character is then not
    // '1'; without the variable the screen shows unless --no-ui or control mode is on.
    if (vurk_ui_env) return vurk_ui_env[0] == '1';
    return !start.no_ui && !control;
}

bool first_run_ui_wish(const char* vurk_ui_env, const StartOptions& start, bool control) {
    // Unlike the fatal error case, an empty variable falls through to the defaults, which also
    // hold the screen back when building the game.
    if (vurk_ui_env && *vurk_ui_env) return vurk_ui_env[0] == '1';
    return !control && !start.no_ui && !start.build_game;
}

int load_settings_files(const std::filesystem::path& settings_folder,
                        const std::vector<std::pair<std::string, std::string>>& graphics_overrides) {
    // Controls, then general, then graphics; the overrides are applied after the graphics file
    // loads, so they win over it.
    load_controls_cfg(settings_folder);
    load_general_cfg(settings_folder);
    const std::filesystem::path graphics_path = settings_folder / "graphics.cfg";
    load_graphics_cfg(graphics_path);
    for (const auto& [key, value] : graphics_overrides) {
        // The first override that set_graphics_option rejects stops with code 2; earlier overrides
        // stay applied and nothing is saved.
        if (!set_graphics_option(key, value)) {
            std::fprintf(stderr, "bad --%s %s\n", key.c_str(), value.c_str());
            return 2;
        }
    }
    std::error_code ec;
    // The file is written when overrides changed it or when it is missing, so a first run leaves a
    // graphics.cfg behind; an error from exists counts as missing.
    if (!graphics_overrides.empty() || !std::filesystem::exists(graphics_path, ec)) {
        save_graphics_cfg(graphics_path);
    }
    return 0;
}

int apply_controls_preset_option(const std::string& name) {
    std::string reply = apply_controls_preset(name);
    std::printf("[vurk] input: --controls-preset %s: %s\n", name.c_str(), reply.c_str());
    // A reply that begins with "err" maps to code 2; rfind at position 0 is a prefix test.
    return reply.rfind("err", 0) == 0 ? 2 : 0;
}

std::string start_line(double seconds_limit, const std::filesystem::path& settings_folder) {
    static constexpr const char* format =
        "[vurk] start: seconds=%.1f config=%s gfx: %s skip_intro=%d show_fps=%d volume=%.0f%% %s\n";
    const std::string folder = platform::path_to_utf8(settings_folder);
    const std::string gfx = describe_graphics_settings();
    const std::string live = describe_live_graphics();
    const int skip_intro = skip_intro_enabled() ? 1 : 0;
    const int show_fps = show_fps_enabled() ? 1 : 0;
    const double volume = volume_level() * 100.0;
    // The folder may be long: size the line before formatting it.
    int size = std::snprintf(nullptr, 0, format, seconds_limit, folder.c_str(), gfx.c_str(), skip_intro, show_fps,
                             volume, live.c_str());
    // snprintf returned the length without the terminator, so one more byte holds the '\0' it
    // writes and the resize drops it again: a 120-character line gets 121 bytes and is cut back to
    // 120.
    std::string line(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(line.data(), line.size(), format, seconds_limit, folder.c_str(), gfx.c_str(), skip_intro, show_fps,
                  volume, live.c_str());
    line.resize(static_cast<size_t>(size));
    return line;
}

int run_settings_steps(const StartOptions& start, const std::filesystem::path& settings_folder,
                       const std::filesystem::path& resources_folder) {
    // A nonzero code from any step is returned at once, and the later steps are skipped.
    if (int code = load_settings_files(settings_folder, start.graphics_overrides)) return code;
    seam::set_ui_folders(resources_folder / "ui", settings_folder);
    if (start.controls_preset) {
        if (int code = apply_controls_preset_option(*start.controls_preset)) return code;
    }
    std::fputs(start_line(host_state().seconds_limit, settings_folder).c_str(), stdout);
    return 0;
}

}  // namespace vurk
