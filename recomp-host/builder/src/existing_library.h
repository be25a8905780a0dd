#pragma once
// What the first run asks of a library built earlier in the settings folder, and of the build.
#include <filesystem>
#include <string>

#include "builder/first_run.h"

namespace vurk::firstrun {

// The library in the settings folder when its stamp says it is current; false with the reason
// why it is not (a forced rebuild, no recipe, no library, or a stamp that does not match).
bool try_built_library(const VersionInfo& release, const std::filesystem::path& settings_folder,
                       const LibraryOptions& options, std::string& reason);

// Builds the release's library from its stored ROM and loads it. `reason` says why a build is
// needed (for the log); false with the error text.
bool build_game_library(const VersionInfo& release, const std::filesystem::path& rom_path, const Params& params,
                        const LibraryOptions& options, const std::string& reason, std::string& error);

}  // namespace vurk::firstrun
