// SEAM: the library stamp and the build are not built yet. No library in the settings folder
// counts as current, and a build ends with a text that says so; the issues that build the stamp
// check and the build pipeline replace this file.
#include "existing_library.h"

namespace vurk::firstrun {

bool try_built_library(const VersionInfo&, const std::filesystem::path&, const LibraryOptions&, std::string& reason) {
    reason = "no game library yet";
    return false;
}

bool build_game_library(const VersionInfo&, const std::filesystem::path&, const Params&, const LibraryOptions&,
                        const std::string&, std::string& error) {
    error = "this app cannot build the game library yet; start it with --game-lib FILE to use a library built "
            "elsewhere";
    return false;
}

}  // namespace vurk::firstrun
