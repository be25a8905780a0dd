#pragma once
// Queries of the process-wide mod context for code that runs without the runtime's mod mutex
// (the exports that mod code calls): each takes the mutex for the one call. The index must be
// that of an opened mod.

#include "mods/config.h"
#include "mods/mod_context.h"
#include "mods/version.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace recomp::mods {

std::string get_mod_display_name_locked(size_t mod_index);
std::pair<std::string, std::string> get_mod_import_info_locked(size_t mod_index, size_t import_index);
std::filesystem::path get_mod_file_path_locked(size_t mod_index);
DependencyStatus is_dependency_met_locked(size_t mod_index, const std::string& dependency_id);
ConfigValue get_mod_config_value_locked(size_t mod_index, const std::string& option_id);
Version get_mod_version_locked(size_t mod_index);
// The mod's manifest id, which names its save folder.
std::string get_mod_save_name_locked(size_t mod_index);

// The same for the host's other uses of the context. References and pointers stay valid while
// the mod they name stays opened.
void register_embedded_mod_locked(const std::string& mod_id, std::span<const uint8_t> bytes);
void register_blocked_mod_locked(const std::string& mod_id, ModBlockReason reason, const Version& version);
void close_mods_locked();
size_t register_content_type_locked(const ModContentType& type);
bool register_container_type_locked(const std::string& extension, const std::vector<size_t>& content_types, bool requires_manifest);
void set_latest_game_mode_locked(const std::string& game_mode);
void enable_mod_locked(const std::string& mod_id, bool enabled);
bool is_mod_enabled_locked(const std::string& mod_id);
bool is_mod_auto_enabled_locked(const std::string& mod_id);
bool is_mod_blocked_locked(const std::string& mod_id, const Version& version);
ModBlockReason get_mod_block_reason_locked(const std::string& mod_id);
Version get_mod_block_version_locked(const std::string& mod_id);
const ConfigSchema& get_mod_config_schema_locked(const std::string& mod_id);
recomp::config::Config* get_mod_config_locked(const std::string& mod_id);
const std::vector<uint8_t>& get_mod_thumbnail_locked(const std::string& mod_id);
bool set_mod_config_value_locked(size_t mod_index, const std::string& option_id, const ConfigValue& value);
bool set_mod_config_value_by_id_locked(const std::string& mod_id, const std::string& option_id, const ConfigValue& value);
ConfigValue get_mod_config_value_by_id_locked(const std::string& mod_id, const std::string& option_id);
std::string get_latest_game_mode_locked();
std::string get_mod_id_from_path_locked(const std::filesystem::path& path);
std::filesystem::path get_mod_path_by_id_locked(const std::string& mod_id);
size_t get_mod_order_index_by_id_locked(const std::string& mod_id);
size_t get_mod_order_index_locked(size_t mod_index);
std::optional<ModDetails> get_mod_details_locked(const std::string& mod_id);
std::vector<ModDetails> get_mod_details_for_game_locked(const std::string& mod_game_id);
size_t num_custom_gamemode_mods_locked(const std::string& mod_game_id, bool include_disabled);
void set_mod_index_locked(const std::string& mod_game_id, const std::string& mod_id, size_t index);

}  // namespace recomp::mods
