#pragma once
// The first run: the one step between start-up and the runtime that turns a ROM file into a
// chosen release with its game library loaded. It locks the settings folder, chooses the ROM and
// makes sure the release's library is loaded. Every outcome that needs a user becomes a page of
// the first-run window, or, without a window, a message on standard error and an exit code.
#include <filesystem>
#include <string>

#include "builder/first_run_window.h"
#include "builder/loader.h"
#include "platform/exit.h"

namespace vurk {
struct VersionInfo;
struct BuildProgress;
}  // namespace vurk

namespace vurk::firstrun {

struct LibraryOptions {
    bool rebuild = false;            // "--rebuild-game"
    bool keep_work = false;          // "--keep-game-work"
    std::filesystem::path game_lib;  // "--game-lib" or "VURK_GAME_LIB": nothing is built
    bool live = false;               // "--live-game" or "VURK_LIVE"
    BuildProgress* progress = nullptr;
    HostFunctionTable host_table;  // what a loaded library is handed
    bool verbose = false;          // "--verbose"
};

struct Params {
    std::filesystem::path settings_path;  // absolute
    std::filesystem::path rom_path;       // "--rom"; empty when none
    std::string version;                  // "--version"; empty when none
    LibraryOptions options;
    bool ui = false;
    bool hidden = false;
};

// One run of the flow: the first page opens the window, which stays open from page to page.
struct Ui {
    explicit Ui(const Params* run) : params(run) {}

    const Params* params = nullptr;
    ui::FirstRunWindow window;
    bool window_failed = false;  // once set, the rest of the run stays in the console
};

// Exit codes of the flow.
inline constexpr int exit_no_rom = exit_status(ExitCode::failure);
inline constexpr int exit_library_not_prepared = exit_status(ExitCode::library_not_prepared);
inline constexpr int exit_folder_in_use = exit_status(ExitCode::settings_folder_in_use);
inline constexpr int exit_folder_not_writable = exit_status(ExitCode::settings_folder_not_writable);
inline constexpr int exit_window_closed = exit_status(ExitCode::first_run_window_closed);
inline constexpr int exit_ui_timeout = exit_status(ExitCode::first_run_script_timeout);

// 0 with `chosen` set (its library loaded and registered), else the exit code.
int run_first_run(const Params& params, const VersionInfo** chosen);

// "[vurk] <title>: <text>" on standard error, the same in the log, and the page when a window
// can be shown; returns `code`.
int show_error_page(Ui& ui, const std::string& name, const std::string& title, const std::string& text, int code);
// For failures before the parameters exist (the settings folder cannot be created).
int show_fatal_error(const std::string& title, const std::string& text, bool ui, bool hidden, int code);
bool open_launcher_window(Ui& ui);

// Shows a folder to the user: the desktop's file manager, or under a UI script only a line that
// says so. A failure is only printed.
void open_folder(const std::filesystem::path& folder);
// True when the desktop's opener ("xdg-open") started for the path.
bool open_in_shell(const std::filesystem::path& path);

// 0 locked (held until the process ends), 1 held by another process, 2 any other failure.
int lock_settings_folder(const std::filesystem::path& lock_path, std::string& error);
// The settings folder's "vurk2.lock" taken for the rest of the process, as the flow's first step
// takes it: 0, also when this process holds it already, else the exit code after the
// "already_running" or "folder_not_writable" page. `main` calls it before it reads or writes any
// settings file, so that a second copy leaves the running copy's files alone.
int take_settings_lock(const std::filesystem::path& settings_path, bool ui, bool hidden);

// The ROM and with it the release: "--rom", else a stored copy. 0 with `chosen` set, else the
// exit code.
int choose_rom(Ui& ui, const Params& params, const VersionInfo** chosen);
const char* rom_outcome_name(int detail);
const char* rom_outcome_title(int detail);
// The welcome page, or the refusal page when `text` is not empty. True with `picked` set to a
// file to try; false with `code` set (10 left by the user, 11 a UI-script time-out).
bool rom_picker_page(Ui& ui, const std::string& title, const std::string& name, const std::string& text,
                     std::filesystem::path& picked, int& code);

// The release's game library loaded: 0, else the exit code.
int build_library(Ui& ui, const Params& params, const VersionInfo& release);

// A library that needs no build: the one the user named, or a current one in the settings folder.
bool try_existing_library(const VersionInfo& release, const std::filesystem::path& settings_folder,
                          const LibraryOptions& options, std::string& reason);
// try_existing_library, else a build; true when the release's library is loaded and registered.
bool prepare_game_library(const VersionInfo& release, const std::filesystem::path& rom_path, const Params& params,
                          const LibraryOptions& options, std::string& error);

}  // namespace vurk::firstrun
