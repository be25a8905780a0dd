#pragma once
// Queries of the process-wide mod context for code that runs without the runtime's mod mutex
// (the exports that mod code calls): each takes the mutex for the one call. The index must be
// that of an opened mod.

#include "mods/config.h"
#include "mods/mod_context.h"
#include "mods/version.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

namespace recomp::mods {

std::string get_mod_display_name_locked(size_t mod_index);
std::pair<std::string, std::string> get_mod_import_info_locked(size_t mod_index, size_t import_index);
std::filesystem::path get_mod_file_path_locked(size_t mod_index);
DependencyStatus is_dependency_met_locked(size_t mod_index, const std::string& dependency_id);
ConfigValue get_mod_config_value_locked(size_t mod_index, const std::string& option_id);
Version get_mod_version_locked(size_t mod_index);
// The mod's manifest id, which names its save folder.
std::string get_mod_save_name_locked(size_t mod_index);

}  // namespace recomp::mods
