// SEAM: the build pipeline is not built yet, so a build ends with a text that says so; the issue
// that builds the pipeline replaces this file.
#include "existing_library.h"

namespace vurk::firstrun {

bool build_game_library(const VersionInfo&, const std::filesystem::path&, const Params&, const LibraryOptions&,
                        const std::string&, std::string& error) {
    error = "this app cannot build the game library yet; start it with --game-lib FILE to use a library built "
            "elsewhere";
    return false;
}

}  // namespace vurk::firstrun
