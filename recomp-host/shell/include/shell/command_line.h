#pragma once
// The host's command line. One pass reads every option into HostOptions, the host state, the
// general-setting overrides, the cheats and StartOptions; the first bad option ends it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vurk {

// What only start-up itself reads.
struct StartOptions {
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> rom_path;
    std::optional<std::filesystem::path> check_rom;
    std::optional<std::string> version;
    std::optional<std::string> controls_preset;
    std::optional<std::filesystem::path> blob_hash;
    std::optional<std::filesystem::path> dump_blob;
    std::optional<std::filesystem::path> game_lib;
    bool save_dir_given = false;
    bool dump_dir_given = false;
    bool rebuild = false;
    bool keep_work = false;
    bool live = false;
    bool no_ui = false;
    bool build_game = false;
    // (key, value) in command-line order, applied after "graphics.cfg" has been read.
    std::vector<std::pair<std::string, std::string>> graphics_overrides;
};

inline constexpr int options_continue = -1;

// Reads args (args[0] is the program path). Returns options_continue to go on with start-up,
// 0 after "--features", 2 after a bad option (its message already on standard error).
int parse_command_line(const std::vector<std::string>& args, StartOptions& start);

// Console button bits of a "+"-joined list of names; stick names set the stick values.
int parse_button_names(const std::string& text, float& stick_x, float& stick_y);

// One "--press" value, START:BUTTONS:DURATION; nothing when it has fewer than two ':'.
struct ScriptedPress {
    double start_s = 0.0;
    double duration_s = 0.0;
    uint16_t buttons = 0;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
};
std::optional<ScriptedPress> parse_press(const std::string& value);

}  // namespace vurk
