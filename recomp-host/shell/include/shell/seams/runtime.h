#pragma once
// Seam to the console runtime: where it keeps stored ROMs, saves and mods, and the registration
// of the game entries. Until the runtime exists no entry can be registered.
#include <filesystem>

namespace vurk {
struct VersionInfo;
}

namespace vurk::seam {

void set_config_path(const std::filesystem::path& settings_folder);
bool register_game(const VersionInfo& release);

}  // namespace vurk::seam
