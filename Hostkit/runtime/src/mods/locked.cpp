#include "mods/locked.h"

#include "mods/services.h"
#include "recomp/mod_services.h"

namespace recomp::mods {

std::string get_mod_display_name_locked(size_t mod_index) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_display_name(mod_index);
}

std::pair<std::string, std::string> get_mod_import_info_locked(size_t mod_index, size_t import_index) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_import_info(mod_index, import_index);
}

std::filesystem::path get_mod_file_path_locked(size_t mod_index) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_path(mod_index);
}

DependencyStatus is_dependency_met_locked(size_t mod_index, const std::string& dependency_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().is_dependency_met(mod_index, dependency_id);
}

ConfigValue get_mod_config_value_locked(size_t mod_index, const std::string& option_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_config_value(mod_index, option_id);
}

Version get_mod_version_locked(size_t mod_index) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_version(mod_index);
}

std::string get_mod_save_name_locked(size_t mod_index) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_id(mod_index);
}

}  // namespace recomp::mods
