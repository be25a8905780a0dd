// Between the first run and the pipeline: a build only when it can succeed (a writable folder,
// room on the disk), and every failure turned into the player's text and a status code.
#include <chrono>
#include <cstdio>
#include <thread>

#include "builder/build.h"
#include "builder/build_progress.h"
#include "builder/first_run_log.h"
#include "builder/game_abi.h"
#include "builder/loader.h"
#include "existing_library.h"
#include "platform/paths.h"
#include "recipes/stamp.h"
#include "rom/release.h"

namespace vurk::build {
namespace fs = std::filesystem;

// Retries up to 40 times, 50 ms apart (about 2 s in all), and judges success by whether the folder
// still exists rather than by the error code. A folder that outlives every try is only logged,
// with the last removal error; the caller is not told.
void remove_work_folder(const fs::path& work) {
    std::error_code ec;
    for (int attempt = 0; attempt < 40; ++attempt) {
        fs::remove_all(work, ec);
        std::error_code state;
        if (!fs::exists(work, state)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    first_run_log("could not remove %s: %s", platform::path_to_utf8(work).c_str(), ec.message().c_str());
}

// `disk_full` is set when the error text carries one of three out-of-space messages or when fewer
// than 25165824 bytes (24 MiB) are free. Otherwise the error comes back unchanged. For example,
// with 10485760 bytes free the text says "only 10 MB", and the original error follows on its own
// line.
std::string explain_build_failure(const std::string& error, std::uint64_t free_bytes, const fs::path& build_folder,
                                  bool& disk_full) {
    disk_full = error.find("No space left on device") != std::string::npos ||
                error.find("not enough space on the disk") != std::string::npos ||
                error.find("ENOSPC") != std::string::npos || free_bytes < 25165824u;
    if (!disk_full) return error;
    return "The disk is full: only " + std::to_string(free_bytes / 1048576u) + " MB are free where the game is built (" +
           platform::path_to_utf8(build_folder) + "). Free some space and try again.\n" + error;
}

// `work` must name the same folder run_build builds in (`build_folder / "work-<class>"`), so that
// a cancelled build can remove it.
bool run_build_guarded(const VersionInfo& release, const fs::path& rom, const fs::path& build_folder,
                       const fs::path& library, const std::string& inputs_key, bool keep_work, std::string& error) {
    const fs::path work = build_folder / (std::string("work-") + release.code_class);
    if (run_build(release, rom, build_folder, library, inputs_key, keep_work, error)) return true;
    // Cancellation is checked before any disk check, so a cancelled build reports "cancelled" even
    // on a full disk. The work folder goes whatever `keep_work` says.
    if (build_cancelled()) {
        remove_work_folder(work);
        error = "cancelled";
        post_build_status(build_status_cancelled);
        first_run_log("cancelled by the user; work folder removed");
        return false;
    }
    bool disk_full = false;
    // Free space is measured after the failure, on the build folder itself.
    error = explain_build_failure(error, free_disk_space(build_folder), build_folder, disk_full);
    if (disk_full) post_build_status(build_status_disk_full);
    // A status the build set itself (a missing compiler) says more than "failed".
    if (BuildProgress* p = installed_progress(); p != nullptr && p->status.load() == build_status_ok)
        p->status.store(build_status_failed);
    first_run_log("FAILED: %s", error.c_str());
    return false;
}

}  // namespace vurk::build

namespace vurk::firstrun {
namespace fs = std::filesystem;

// Order matters: the folder is created, then at least 100 MiB must be free, then the build runs,
// and only a built library is loaded. Each failure posts a status and returns false with `error`
// set.
bool build_game_library(const VersionInfo& release, const std::filesystem::path& rom_path, const Params& params,
                        const LibraryOptions& options, const std::string& reason, std::string& error) {
    const fs::path folder = params.settings_path / "game";
    const std::string folder_text = platform::path_to_utf8(folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + folder_text + ": " + ec.message() +
                ". The folder where the app keeps its files must be writable.";
        build::post_build_status(build_status_failed);
        return false;
    }
    const std::uint64_t free = free_disk_space(folder);
    // 104857600 is 100 MiB. For example, 52428800 free bytes gives "only 50 MB are free".
    if (free < 104857600u) {
        error = "Not enough free disk space: the game needs about 100 MB while it is being built, but only " +
                std::to_string(free / 1048576u) + " MB are free where the app keeps its files (" + folder_text +
                "). Free some space and try again.";
        build::post_build_status(build_status_disk_full);
        first_run_log("%s", error.c_str());
        return false;
    }
    const fs::path library = folder / game_library_path(release.code_class);
    // The key includes VURK_GAME_ABI_VERSION, so a library stamped under another ABI version
    // carries a different key in its stamp.
    const std::string key = library_inputs_key(release, VURK_GAME_ABI_VERSION);
    first_run_log("building the game library for %s (%s): %s", release.display_name, release.id, reason.c_str());
    first_run_print("[first-run] building the game library for %s (one time, a few seconds to a minute; it needs "
                    "your ROM and the system compiler): %s",
                    release.display_name, reason.c_str());
    if (!build::run_build_guarded(release, rom_path, folder, library, key, options.keep_work, error)) return false;
    // A library that built but fails to load still posts build_status_failed; run_build_guarded
    // posts nothing on a successful build.
    if (!load_game_library(library, release.code_class, options.host_table, error)) {
        build::post_build_status(build_status_failed);
        return false;
    }
    return true;
}

}  // namespace vurk::firstrun
