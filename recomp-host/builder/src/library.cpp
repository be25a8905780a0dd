/*
 * Decides whether a release's game library can be loaded as it is or must be built, and drives the
 * build. build_library loops: try the existing library, and if it is not current, reset the shared
 * BuildProgress. It then either builds on the calling thread (live mode or no window) or runs
 * prepare_game_library on a worker thread while the main thread shows the progress page. After a
 * failed build, the error page offers Retry, which goes round the loop again, or a way out.
 * prepare_game_library never builds when the user named a library or the code class has no recipe.
 */
#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include "builder/build.h"
#include "builder/build_progress.h"
#include "builder/first_run.h"
#include "builder/first_run_log.h"
#include "builder/loader.h"
#include "existing_library.h"
#include "platform/system.h"
#include "recomp/rom.h"
#include "rom/recipe.h"
#include "rom/release.h"

namespace vurk::firstrun {
namespace {

// The progress record is reachable by the build only while prepare_game_library runs.
class InstalledProgress {
public:
    // Step -1 means no step has begun, which build_progress_fraction shows as 0.
    explicit InstalledProgress(BuildProgress* progress) {
        build::install_progress(progress);
        if (progress != nullptr) {
            progress->status.store(build_status_ok);
            progress->step.store(-1);
        }
    }
    // Uninstalls on every return path of prepare_game_library, early failures included.
    ~InstalledProgress() { build::install_progress(nullptr); }
    InstalledProgress(const InstalledProgress&) = delete;
    InstalledProgress& operator=(const InstalledProgress&) = delete;
};

// "a\nb  \n" gives {"a", "b"}. When the rest is all whitespace, find_last_not_of returns npos,
// npos + 1 wraps to 0, and the rest becomes empty.
std::pair<std::string, std::string> split_first_line(const std::string& text) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string::npos) return {text, {}};
    std::string rest = text.substr(newline + 1);
    rest.erase(rest.find_last_not_of(" \t\r\n") + 1);
    return {text.substr(0, newline), rest};
}

ui::Page building_page(const BuildProgress& progress) {
    ui::Page page("building", "Preparing Zandrel from your cartridge dump...", 0,
                  "This happens once and takes a few seconds to a minute. You can cancel; the next start begins again.");
    page.buttons = {{"cancel", "Cancel", false}};
    // The page only points at `progress`, so the record must outlive every show of the page.
    page.progress = &progress;
    return page;
}

// Chosen by the build's status alone: a failure that left no status of its own is "build_failed".
ui::Page build_error_page(int status, const std::string& error) {
    const ui::PageButton retry{"retry", "Retry", true};
    const ui::PageButton quit{"quit", "Quit", false};
    // No compiler and disk full show the whole error with Retry and Quit. Any other status shows
    // the first line as text, the rest as detail, and a log-folder button.
    if (status == build_status_no_compiler) {
        ui::Page page("no_compiler", "The app's compiler is missing", 1,
                      error + "\n\nOnce it is installed, click Retry.");
        page.buttons = {retry, quit};
        return page;
    }
    if (status == build_status_disk_full) {
        ui::Page page("disk_full", "Not enough disk space", 2, error);
        page.buttons = {retry, quit};
        return page;
    }
    auto [first, rest] = split_first_line(error);
    ui::Page page("build_failed", "The game could not be prepared", 2, std::move(first));
    page.detail = std::move(rest);
    page.footer = "The full log is first-run.log in the log folder.";
    page.buttons = {{"open_logs", "Open log folder", false}, retry, quit};
    return page;
}

// Always returns exit_library_not_prepared; build_library also calls it just to print the error
// before its error page.
int cannot_prepare(const VersionInfo& release, const std::string& text) {
    std::fprintf(stderr, "[vurk] cannot prepare the game for %s:\n%s\n", release.display_name, text.c_str());
    std::fflush(stderr);
    return exit_library_not_prepared;
}

// One build on its own thread while the main thread shows the progress page, then its Cancel form
// when the user leaves the page; returns once the build has ended, with its result in `ok`.
void build_beside_progress_page(Ui& ui, const VersionInfo& release, const std::filesystem::path& rom_path,
                                const Params& params, const LibraryOptions& build, BuildProgress& progress, bool& ok,
                                std::string& error) {
    // Both sides meet only through the atomics of `progress` and `finished`; `ok` and `error` are
    // read after the join.
    std::atomic<bool> finished{false};
    // Captures locals by reference; they stay valid because the join below comes before this
    // function returns.
    std::thread builder([&] {
        platform::set_current_thread_name("First-run Build");
        ok = prepare_game_library(release, rom_path, params, build, error);
        finished.store(true);
    });
    // Lets show_page end the page on its own once the worker has set `finished`.
    const auto build_finished = [&finished](const ui::Page&) { return finished.load(); };
    ui::Page page = building_page(progress);
    ui::PageResult outcome;
    // A file dropped on the window while it builds is no request to stop the build.
    do {
        outcome = ui.window.show_page(page, build_finished);
    } while (outcome.action == "$drop");
    // Anything but $done (Cancel, closing the window, a script time-out) raises the cancel flag
    // that the build sees through `progress`. The button-less page then waits until the build
    // really ends.
    if (outcome.action != "$done") {
        progress.cancel.store(true);
        first_run_log("the user cancelled the build");
        page.title = "Cancelling...";
        page.text = "Stopping the compiler and removing what was built so far.";
        page.buttons.clear();
        ui.window.show_page(page, build_finished);
    }
    // Only after the join may `ok` and `error` be read.
    builder.join();
}

}  // namespace

bool try_existing_library(const VersionInfo& release, const std::filesystem::path& settings_folder,
                          const LibraryOptions& options, std::string& reason) {
    // A library the user named is taken as it is: no stamp check, and never a build.
    if (!options.game_lib.empty()) return load_game_library(options.game_lib, release.code_class, options.host_table, reason);
    return try_built_library(release, settings_folder, options, reason);
}

bool prepare_game_library(const VersionInfo& release, const std::filesystem::path& rom_path, const Params& params,
                          const LibraryOptions& options, std::string& error) {
    // Makes `options.progress` visible to the build until this function returns.
    const InstalledProgress installed(options.progress);
    std::string reason;
    if (try_existing_library(release, params.settings_path, options, reason)) {
        if (options.verbose) {
            std::printf("[first-run] library is current\n");
            std::fflush(stdout);
        }
        return true;
    }
    // A named library that failed to load is an error, never a reason to build. The failed status
    // makes build_error_page choose its general page.
    if (!options.game_lib.empty()) {
        error = reason;
        build::post_build_status(build_status_failed);
        return false;
    }
    const std::string code_class = release.code_class;
    if (!class_recipe_exists(code_class)) {
        error = "this app has no recipe for code class " + code_class + " (resources/classes/" + code_class + ")";
        build::post_build_status(build_status_failed);
        return false;
    }
    // `reason` says why the existing library was not used, for the build's log.
    return build_game_library(release, rom_path, params, options, reason, error);
}

int build_library(Ui& ui, const Params& params, const VersionInfo& release) {
    const std::filesystem::path rom_path = recomp::stored_rom_path(release.game_id);
    LibraryOptions working = params.options;
    std::string error;
    // Live mode builds straight away with no window, no progress page and no retry.
    if (working.live) {
        if (prepare_game_library(release, rom_path, params, working, error)) return 0;
        return cannot_prepare(release, error);
    }

    // One record serves every retry; each pass resets it so a retry starts from 0 without the last
    // cancel or status.
    BuildProgress progress;
    while (true) {
        std::string reason;
        if (try_existing_library(release, params.settings_path, working, reason)) {
            if (working.game_lib.empty()) first_run_log("the game library is current: no build needed");
            return 0;
        }
        first_run_log("the game library has to be built: %s", reason.c_str());
        // A named library cannot be rebuilt, so a failed load ends here.
        if (!working.game_lib.empty()) return cannot_prepare(release, reason);

        progress.cancel.store(false);
        progress.step.store(-1);
        progress.done.store(0);
        progress.total.store(0);
        progress.status.store(build_status_ok);
        LibraryOptions build = working;
        build.progress = &progress;
        error.clear();

        // Without a window, the build runs on this thread and reports to no progress record.
        if (!open_launcher_window(ui)) {
            build.progress = nullptr;
            if (!prepare_game_library(release, rom_path, params, build, error)) return cannot_prepare(release, error);
            return 0;
        }

        bool ok = false;
        build_beside_progress_page(ui, release, rom_path, params, build, progress, ok, error);

        // A cancel counts even when the build got through first; its library stays for next time.
        if (progress.cancel.load()) {
            first_run_log("exiting after cancel");
            ui.window.close();
            return exit_window_closed;
        }
        if (ok) return 0;
        cannot_prepare(release, error);
        // The status is read after the join, so it is the build's last word.
        const ui::Page failed = build_error_page(progress.status.load(), error);
        while (true) {
            const ui::PageResult result = ui.window.show_page(failed);
            // A forced rebuild is asked for only once; the retry goes back through the
            // existing-library check without it.
            if (result.action == "retry") {
                working.rebuild = false;
                first_run_log("Retry");
                break;
            }
            // Keeps the same error page up after opening the settings folder, where first-run.log
            // lives.
            if (result.action == "open_logs") {
                open_folder(params.settings_path);
                continue;
            }
            // Quit, closing the window or a time-out ends the flow; only a time-out gets its own
            // code.
            ui.window.close();
            return result.action == "$timeout" ? exit_ui_timeout : exit_window_closed;
        }
    }
}

}  // namespace vurk::firstrun
