/*
 * Builds the path of the code class's library under the settings folder's game subfolder and lets
 * decide_existing_library judge it against the options and the engine ABI version. Only a verdict
 * other than build leads to loading the library it names.
 */
#include "existing_library.h"

#include "builder/game_abi.h"
#include "builder/loader.h"
#include "recipes/stamp.h"
#include "rom/release.h"

namespace vurk::firstrun {

bool try_built_library(const VersionInfo& release, const std::filesystem::path& settings_folder,
                       const LibraryOptions& options, std::string& reason) {
    const std::filesystem::path built = settings_folder / "game" / game_library_path(release.code_class);
    const ExistingLibrary existing =
        decide_existing_library(release, built, options.game_lib, options.rebuild, VURK_GAME_ABI_VERSION);
    // A build verdict is a plain false whose reason the caller logs.
    if (existing.choice == LibraryChoice::build) {
        reason = existing.reason;
        return false;
    }
    return load_game_library(existing.library, release.code_class, options.host_table, reason);
}

}  // namespace vurk::firstrun
