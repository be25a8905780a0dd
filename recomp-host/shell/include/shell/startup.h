#pragma once
// The steps of the host's start-up that main runs in order, each callable on its own.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/command_line.h"

namespace vurk {

// The settings folder before it is created: "--config", else the platform's choice for the
// program path under the name "VurkPort". Empty when no folder can be given.
std::filesystem::path choose_settings_folder(const StartOptions& start, const std::filesystem::path& program_path);

// Makes the folder absolute (in place) and creates it with its parents. 0 on success, else the
// system's error number.
int create_settings_folder(std::filesystem::path& folder);

// The text of the fatal page when the settings folder cannot be created.
std::string settings_folder_error_text(const std::filesystem::path& folder, int error_number);

// Whether a fatal error may be shown in a window: "VURK_UI" decides when it is set at all.
bool fatal_error_ui_wish(const char* vurk_ui_env, const StartOptions& start, bool control);
// Whether the first-run flow, its lock pages included, may open its window: not with "--control",
// "--no-ui" or "--build-game", unless a non-empty "VURK_UI" decides.
bool first_run_ui_wish(const char* vurk_ui_env, const StartOptions& start, bool control);

// Reads "controls.cfg", "general.cfg" and "graphics.cfg", applies the command-line graphics
// pairs in order and writes "graphics.cfg" back when they changed it or it was missing.
// 0, or 2 after "bad --<key> <value>".
int load_settings_files(const std::filesystem::path& settings_folder,
                        const std::vector<std::pair<std::string, std::string>>& graphics_overrides);

// Applies "--controls-preset" and reports the reply; 2 when the preset was refused, else 0.
int apply_controls_preset_option(const std::string& name);

// The line that shows how this run is set up.
std::string start_line(double seconds_limit, const std::filesystem::path& settings_folder);

// The settings steps of start-up in order: the files, the menu folders, the controls preset and
// the start line. 0 to go on, else the exit code.
int run_settings_steps(const StartOptions& start, const std::filesystem::path& settings_folder,
                       const std::filesystem::path& resources_folder);

}  // namespace vurk
