/*
 * Thread-safe entry points into the single global mod context. Each function takes the mods lock
 * from `recomp::lock_mods()` and forwards its arguments unchanged to the matching `ModContext`
 * method. The lock is held for that one call and released on return. A caller never holds it
 * between two of these calls, so a sequence of calls can see the mod list change in between.
 */
#include "mods/locked.h"

#include "mods/services.h"
#include "recomp/mod_services.h"

namespace recomp::mods {

std::string get_mod_display_name_locked(size_t mod_index) {
    // The guard must be a named local: an unnamed temporary would unlock at the end of this
    // statement, before the forwarded call runs.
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

// Returns `std::monostate` when the index is past the opened mods.
ConfigValue get_mod_config_value_locked(size_t mod_index, const std::string& option_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_config_value(mod_index, option_id);
}

Version get_mod_version_locked(size_t mod_index) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_version(mod_index);
}

// The save name is the mod's manifest id, so two mods sharing an id would share saved data under
// this name.
std::string get_mod_save_name_locked(size_t mod_index) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_id(mod_index);
}

// Only the first registration of an id is kept. The span is a view, not a copy, so the bytes must
// stay valid for as long as the context may read them.
void register_embedded_mod_locked(const std::string& mod_id, std::span<const uint8_t> bytes) {
    auto lock = recomp::lock_mods();
    global_mod_context().register_embedded_mod(mod_id, bytes);
}

// A later call for the same id replaces the earlier reason and version.
void register_blocked_mod_locked(const std::string& mod_id, ModBlockReason reason, const Version& version) {
    auto lock = recomp::lock_mods();
    global_mod_context().register_blocked_mod(mod_id, reason, version);
}

// Clears the opened, enabled and auto-enabled mods, but keeps registered games, content types,
// containers and blocked or embedded mods.
void close_mods_locked() {
    auto lock = recomp::lock_mods();
    global_mod_context().close_mods();
}

size_t register_content_type_locked(const ModContentType& type) {
    auto lock = recomp::lock_mods();
    // The returned value is the new type's position in the context's content type list; container
    // types refer to content types by this number.
    return global_mod_context().register_content_type(type);
}

bool register_container_type_locked(const std::string& extension, const std::vector<size_t>& content_types, bool requires_manifest) {
    auto lock = recomp::lock_mods();
    // Fails when the extension contains a dot, names an unregistered content type, or is already
    // registered.
    return global_mod_context().register_container_type(extension, content_types, requires_manifest);
}

void set_latest_game_mode_locked(const std::string& game_mode) {
    auto lock = recomp::lock_mods();
    global_mod_context().set_latest_game_mode(game_mode);
}

void enable_mod_locked(const std::string& mod_id, bool enabled) {
    auto lock = recomp::lock_mods();
    // Passes `true` so that the change is queued for the background config writer.
    global_mod_context().enable_mod(mod_id, enabled, true);
}

bool is_mod_enabled_locked(const std::string& mod_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().is_mod_enabled(mod_id);
}

bool is_mod_auto_enabled_locked(const std::string& mod_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().is_mod_auto_enabled(mod_id);
}

// A mod counts as blocked for every version up to and including the blocked version, or for all
// versions when that version is a placeholder.
bool is_mod_blocked_locked(const std::string& mod_id, const Version& version) {
    auto lock = recomp::lock_mods();
    return global_mod_context().is_mod_blocked(mod_id, version);
}

ModBlockReason get_mod_block_reason_locked(const std::string& mod_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_block_reason(mod_id);
}

Version get_mod_block_version_locked(const std::string& mod_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_block_version(mod_id);
}

// For an unknown id the reference is to the context's shared empty schema rather than to a mod's
// own.
const ConfigSchema& get_mod_config_schema_locked(const std::string& mod_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_config_schema(mod_id);
}

// Null when no opened mod has this id.
recomp::config::Config* get_mod_config_locked(const std::string& mod_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_config(mod_id);
}

// For an unknown id the reference is to the context's shared empty byte vector.
const std::vector<uint8_t>& get_mod_thumbnail_locked(const std::string& mod_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_thumbnail(mod_id);
}

// False when the index is out of range or the mod's config rejects the value; on success a save of
// that mod's config is queued.
bool set_mod_config_value_locked(size_t mod_index, const std::string& option_id, const ConfigValue& value) {
    auto lock = recomp::lock_mods();
    return global_mod_context().set_mod_config_value(mod_index, option_id, value);
}

bool set_mod_config_value_by_id_locked(const std::string& mod_id, const std::string& option_id, const ConfigValue& value) {
    auto lock = recomp::lock_mods();
    return global_mod_context().set_mod_config_value_by_id(mod_id, option_id, value);
}

ConfigValue get_mod_config_value_by_id_locked(const std::string& mod_id, const std::string& option_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_config_value_by_id(mod_id, option_id);
}

std::string get_latest_game_mode_locked() {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_latest_game_mode();
}

std::string get_mod_id_from_path_locked(const std::filesystem::path& path) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_id_from_path(path);
}

std::filesystem::path get_mod_path_by_id_locked(const std::string& mod_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_path_by_id(mod_id);
}

// Returns `size_t(-1)` for an unknown id or before the mod order has positions.
size_t get_mod_order_index_by_id_locked(const std::string& mod_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_order_index_by_id(mod_id);
}

size_t get_mod_order_index_locked(size_t mod_index) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_order_index(mod_index);
}

// Empty optional when no opened mod has this id.
std::optional<ModDetails> get_mod_details_locked(const std::string& mod_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_details(mod_id);
}

// An empty game id lists every mod in the current order; an unregistered game id gives an empty
// list.
std::vector<ModDetails> get_mod_details_for_game_locked(const std::string& mod_game_id) {
    auto lock = recomp::lock_mods();
    return global_mod_context().get_mod_details_for_game(mod_game_id);
}

// Unless `include_disabled` is set, only mods that are enabled or auto-enabled are counted.
size_t num_custom_gamemode_mods_locked(const std::string& mod_game_id, bool include_disabled) {
    auto lock = recomp::lock_mods();
    return global_mod_context().num_custom_gamemode_mods(mod_game_id, include_disabled);
}

// The index counts only mods that serve the given game; see `ModContext::set_mod_index` for how
// the insert point is found.
void set_mod_index_locked(const std::string& mod_game_id, const std::string& mod_id, size_t index) {
    auto lock = recomp::lock_mods();
    global_mod_context().set_mod_index(mod_game_id, mod_id, index);
}

}  // namespace recomp::mods
