#include <cstdio>

#include "builder/build.h"
#include "builder/build_progress.h"
#include "builder/first_run.h"
#include "builder/first_run_log.h"
#include "builder/loader.h"
#include "existing_library.h"
#include "recomp/rom.h"
#include "rom/recipe.h"
#include "rom/release.h"

namespace vurk::firstrun {
namespace {

// The progress record is reachable by the build only while prepare_game_library runs.
class InstalledProgress {
public:
    explicit InstalledProgress(BuildProgress* progress) {
        build::install_progress(progress);
        if (progress != nullptr) {
            progress->status.store(build_status_ok);
            progress->step.store(-1);
        }
    }
    ~InstalledProgress() { build::install_progress(nullptr); }
    InstalledProgress(const InstalledProgress&) = delete;
    InstalledProgress& operator=(const InstalledProgress&) = delete;
};

int cannot_prepare(const VersionInfo& release, const std::string& text) {
    std::fprintf(stderr, "[vurk] cannot prepare the game for %s:\n%s\n", release.display_name, text.c_str());
    std::fflush(stderr);
    return exit_library_not_prepared;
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
    const InstalledProgress installed(options.progress);
    std::string reason;
    if (try_existing_library(release, params.settings_path, options, reason)) {
        if (options.verbose) {
            std::printf("[first-run] library is current\n");
            std::fflush(stdout);
        }
        return true;
    }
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
    return build_game_library(release, rom_path, params, options, reason, error);
}

int build_library(Ui& ui, const Params& params, const VersionInfo& release) {
    const std::filesystem::path rom_path = recomp::stored_rom_path(release.game_id);
    const LibraryOptions& options = params.options;
    std::string error;
    if (options.live) {
        if (prepare_game_library(release, rom_path, params, options, error)) return 0;
        return cannot_prepare(release, error);
    }

    std::string reason;
    if (try_existing_library(release, params.settings_path, options, reason)) {
        if (options.game_lib.empty()) first_run_log("the game library is current: no build needed");
        return 0;
    }
    first_run_log("the game library has to be built: %s", reason.c_str());
    if (!options.game_lib.empty()) return cannot_prepare(release, reason);

    // The progress page, Cancel and Retry come with the first-run window; until then every build
    // runs here, as in the console.
    (void)open_launcher_window(ui);
    LibraryOptions build = options;
    build.progress = nullptr;
    if (!prepare_game_library(release, rom_path, params, build, error)) return cannot_prepare(release, error);
    return 0;
}

}  // namespace vurk::firstrun
