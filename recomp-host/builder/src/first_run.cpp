/*
 * Runs the first-run flow: lock the settings folder so one process uses it, open the first-run
 * log, let the user choose a ROM, then get the game library for it. The window opens only when a
 * page first needs it and params ask for a UI. A failed open is remembered, so later pages fall
 * back to the console. Error pages always go to stderr and the log before any window is tried. The
 * settings lock lives in a static until the process ends, so main may take it through
 * take_settings_lock before run_first_run finds it already held.
 */
#include "builder/first_run.h"

#include <cstdio>

#include "builder/first_run_log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "rom/release.h"

namespace vurk::firstrun {
namespace {

// Held until the process ends; the system lets go of it then, however the process ends.
platform::LockFile& settings_lock() {
    // Replaced only by a successful acquire in lock_settings_folder; until then locked() is false.
    static platform::LockFile lock;
    return lock;
}

std::string utf8(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

}  // namespace

bool open_launcher_window(Ui& ui) {
    // window_failed stops any retry after the first failed create, so the console notice prints
    // only once.
    if (ui.params == nullptr || !ui.params->ui) return false;
    if (ui.window.is_open()) return true;
    if (ui.window_failed) return false;
    std::string error;
    if (!ui.window.create(ui.params->hidden, error)) {
        ui.window_failed = true;
        std::fprintf(stderr, "[vurk] cannot open the first-run window (%s); continuing in the console\n", error.c_str());
        return false;
    }
    return true;
}

// Returns `code` whatever button is pressed, except exit_ui_timeout when a UI script times out;
// the window is closed afterwards either way.
int show_error_page(Ui& ui, const std::string& name, const std::string& title, const std::string& text, int code) {
    std::fprintf(stderr, "[vurk] %s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    first_run_log("%s: %s", title.c_str(), text.c_str());
    if (!open_launcher_window(ui)) return code;
    ui::Page page(name, title, 2, text);
    page.buttons.push_back({"quit", "Quit", true});
    const ui::PageResult result = ui.window.show_page(page);
    ui.window.close();
    return result.action == "$timeout" ? exit_ui_timeout : code;
}

// For errors before the flow has its own Params: a throwaway Ui carries only the UI and hidden
// flags.
int show_fatal_error(const std::string& title, const std::string& text, bool ui, bool hidden, int code) {
    Params params;
    params.ui = ui;
    params.hidden = hidden;
    Ui transient{&params};
    const int result = show_error_page(transient, "fatal", title, text, code);
    transient.window.close();
    return result;
}

bool open_in_shell(const std::filesystem::path& path) { return platform::start_detached_process({"xdg-open", utf8(path)}); }

void open_folder(const std::filesystem::path& folder) {
    // Under a UI script no process is started; the line on stdout stands in for the folder
    // opening.
    if (ui::ui_script_active()) {
        std::printf("[ui] mock: would open the folder %s\n", utf8(folder).c_str());
        std::fflush(stdout);
        return;
    }
    if (!open_in_shell(folder)) std::fprintf(stderr, "[vurk] could not open %s\n", utf8(folder).c_str());
}

// Returns 0 when locked, 1 when another process holds it, and 2 with `error` set from the system
// error number. Moving the lock into settings_lock keeps it held after this returns.
int lock_settings_folder(const std::filesystem::path& lock_path, std::string& error) {
    platform::LockFile lock = platform::LockFile::acquire(lock_path);
    switch (lock.status()) {
    case platform::LockFile::Status::locked:
        settings_lock() = std::move(lock);
        return 0;
    case platform::LockFile::Status::held_elsewhere:
        return 1;
    case platform::LockFile::Status::failed:
        break;
    }
    error = "cannot open " + utf8(lock_path) + " " + platform::system_error_text(lock.error_number());
    return 2;
}

namespace {

// The flow's first step. The lock may be held already: `main` takes it before the settings files.
int lock_or_explain(Ui& ui, const std::filesystem::path& settings_path) {
    // Taken earlier by this process, so there is nothing to do.
    if (settings_lock().locked()) return 0;
    const std::string folder = utf8(settings_path);
    std::string lock_error;
    switch (lock_settings_folder(settings_path / "vurk2.lock", lock_error)) {
    case 0:
        return 0;
    case 1:
        return show_error_page(ui, "already_running", "Already running",
                               "Zandrel is already open (or is still preparing the game) with this settings folder:\n  " +
                                   folder +
                                   "\n\nOnly one copy can use the same folder at a time. Switch to the other window, "
                                   "or close it and start this one again.",
                               exit_folder_in_use);
    default:
        return show_error_page(ui, "folder_not_writable", "The settings folder cannot be written",
                               lock_error +
                                   "\n\nThe app keeps your settings, saves and the game it builds from your ROM in:\n  " +
                                   folder +
                                   "\nMake sure you may write there (a read-only or full disk is the usual cause), or "
                                   "start the app with --config FOLDER to use another place.",
                               exit_folder_not_writable);
    }
}

}  // namespace

// Lets main take the lock before it reads settings files; returns 0, or the exit code of the error
// page shown.
int take_settings_lock(const std::filesystem::path& settings_path, bool ui, bool hidden) {
    Params params;
    params.settings_path = settings_path;
    params.ui = ui;
    params.hidden = hidden;
    Ui transient{&params};
    const int result = lock_or_explain(transient, settings_path);
    transient.window.close();
    return result;
}

int run_first_run(const Params& params, const VersionInfo** chosen) {
    Ui ui{&params};
    // Any nonzero code ends the flow at once with that code.
    if (int code = lock_or_explain(ui, params.settings_path)) return code;
    const std::string folder = utf8(params.settings_path);

    // Opened only once the lock is held, so only the process owning the folder appends to its log.
    open_first_run_log(params.settings_path);
    first_run_log("start: config %s, ui %s%s", folder.c_str(), params.ui ? "window" : "console",
                  ui::ui_script_active() ? ", scripted" : "");

    // `chosen` is set by choose_rom before it is dereferenced below.
    if (int code = choose_rom(ui, params, chosen)) return code;
    first_run_log("ROM: %s", (*chosen)->display_name);
    const int result = build_library(ui, params, **chosen);
    ui.window.close();
    return result;
}

}  // namespace vurk::firstrun
