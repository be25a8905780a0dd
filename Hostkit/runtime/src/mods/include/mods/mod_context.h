#pragma once
// The mod subsystem's one state object: registries the host fills (games, content and container
// types, embedded and blocked mods), the mods opened by the last scan of the mods folder with
// their order and enabled state, and the thread that saves "mods.json" and mod configurations.

#include "mods/code_handle.h"
#include "mods/code_loading.h"
#include "mods/config.h"
#include "mods/entry_patch.h"
#include "mods/hooked_functions.h"
#include "mods/manifest.h"
#include "mods/open_error.h"
#include "mods/version.h"
#include "recomp/game.h"
#include "recomp/sections.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace Mipsgen {
struct Context;
struct BoundCallStub;
}  // namespace Mipsgen

namespace recomp::mods {

class ModContext;
class ModHandle;

enum class ModLoadError : int32_t {
    Good = 0,
    InvalidGame = 1,
    NewerVersionRequired = 2,
    DependencyMissing = 3,
    DependencyVersionWrong = 4,
    CodeLoadFailed = 5,
    RomPatchConflict = 6,
    RomPatchInvalid = 7,
};
std::string error_to_string(ModLoadError error);

enum class ModBlockReason : int32_t { NotBlocked = 0, AlreadyIntegrated = 1, VersionHasIssues = 2, ModHasIssues = 3 };

struct ModBlockEntry {
    ModBlockReason reason = ModBlockReason::NotBlocked;
    Version version;
};

enum class DependencyStatus : int32_t { Met = 0, NotDeclared = 1, NotPresent = 2, WrongVersion = 3 };

struct ModContentType {
    std::string content_filename;
    bool allow_runtime_toggle = false;
    std::function<void(ModContext&, ModHandle&)> on_enabled;
    std::function<void(ModContext&, ModHandle&)> on_disabled;
    std::function<void(ModContext&)> on_reordered;
};

struct ModContainerType {
    std::vector<size_t> supported_content_types;
    bool requires_manifest = true;
};

struct ModLoadErrorDetails {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string error_param;
};

struct ModOpenErrorDetails {
    std::filesystem::path mod_path;
    ModOpenError error = ModOpenError::Good;
    std::string error_param;
};

class ModHandle {
public:
    ModHandle(const ModContext& context, ModManifest&& manifest, recomp::config::Config&& config,
              std::vector<size_t>&& game_indices, std::vector<size_t>&& content_types,
              std::vector<uint8_t>&& thumbnail);
    ModHandle(ModHandle&&) noexcept;
    ModHandle& operator=(ModHandle&&) noexcept;
    ~ModHandle();

    size_t num_exports() const;
    size_t num_events() const;
    void populate_exports();
    void populate_events();
    ModDetails get_details() const;
    bool serves(size_t game_index) const;
    const Dependency* find_dependency(const std::string& id) const;
    // Opens one of the manifest's native libraries beside the mod and enters its exports.
    CodeModLoadError load_native_library(const NativeLibraryManifest& library, std::string& detail);
    // The mod's own export of that name first, then one of its native libraries'.
    bool get_export_function(const std::string& name, GenericFunction& out) const;
    bool get_global_event_index(const std::string& name, uint32_t& out) const;

    ModManifest manifest;
    recomp::config::Config config;
    std::unique_ptr<Mipsgen::Context> recompiler_context;
    std::vector<int32_t> section_load_addresses;
    std::vector<size_t> content_types;
    std::vector<uint8_t> thumbnail;
    std::unordered_map<std::string, size_t> exports_by_name;
    std::unordered_map<std::string, void*> native_exports_by_name;
    std::unordered_map<std::string, size_t> events_by_name;
    std::vector<size_t> game_indices;
    bool runtime_toggleable = true;
    std::unique_ptr<ModCodeHandle> code_handle;
    // Kept until the mod loads again or closes: their code may be running.
    std::vector<std::unique_ptr<DynamicLibrary>> loaded_native_libraries;
};

// A base-game function whose entry jumps to a mod's replacement, and what it held before.
struct PatchedFunctionEntry {
    FunctionEntryBytes original;
    std::string mod_id;
};

struct BoundCallStubFree {
    void operator()(Mipsgen::BoundCallStub* stub) const;
};
using OwnedBoundCallStub = std::unique_ptr<Mipsgen::BoundCallStub, BoundCallStubFree>;

using BasePatchMap = std::unordered_map<recomp_func_t*, recomp::PatchPosition>;

struct ModConfigQueueSaveMod {
    std::string mod_id;
};
struct ModConfigQueueSave {};
struct ModConfigQueueEnd {};
struct ModConfigSetLatestGamemode {};
using ModConfigRequest =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigSetLatestGamemode>;

// Many producers, the save thread as the one consumer.
class ModConfigQueue {
public:
    void enqueue(ModConfigRequest request);
    ModConfigRequest wait();
    std::optional<ModConfigRequest> wait_for(std::chrono::microseconds limit);

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ModConfigRequest> requests;
};

bool read_mods_config(const std::filesystem::path& path, std::string& latest_game_mode,
                      std::unordered_set<std::string>& enabled_mods, std::vector<std::string>& mod_order);
bool save_mods_config(const std::filesystem::path& path, const std::string& latest_game_mode,
                      const std::unordered_set<std::string>& enabled_mods, const std::vector<std::string>& mod_order);

std::string block_reason_text(ModBlockReason reason);

class ModContext {
public:
    ModContext();
    ~ModContext();
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;

    // Registries.
    void register_game(const std::string& mod_game_id);
    void register_embedded_mod(const std::string& mod_id, std::span<const uint8_t> bytes);
    void register_blocked_mod(const std::string& mod_id, ModBlockReason reason, const Version& version);
    size_t register_content_type(const ModContentType& type);
    bool register_container_type(const std::string& extension, const std::vector<size_t>& content_types,
                                 bool requires_manifest);
    bool is_content_runtime_toggleable(size_t content_type) const;
    void close_mods();

    bool is_mod_blocked(const std::string& mod_id, const Version& version) const;
    ModBlockReason get_mod_block_reason(const std::string& mod_id) const;
    Version get_mod_block_version(const std::string& mod_id) const;

    void set_mods_config_path(const std::filesystem::path& path) { mods_config_path = path; }

    // Discovery and opening.
    std::vector<ModOpenErrorDetails> scan_mods_folder(const std::filesystem::path& folder);
    ModOpenError open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                    const std::vector<size_t>& supported_content_types, bool requires_manifest);
    ModOpenError open_mod_from_memory(std::span<const uint8_t> bytes, std::string& error_param,
                                      const std::vector<size_t>& supported_content_types, bool requires_manifest);

    // The mod list file.
    void load_mods_config();
    std::string get_latest_game_mode();
    void set_latest_game_mode(const std::string& game_mode);

    // Enabling, order and configuration values.
    void enable_mod(const std::string& mod_id, bool enabled, bool trigger_save);
    void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index);
    // False when the mod or option is unknown or the value is not of the option's kind; only an
    // accepted value is saved.
    bool set_mod_config_value(size_t mod_index, const std::string& option_id, const ConfigValue& value);
    bool set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id, const ConfigValue& value);
    ConfigValue get_mod_config_value(size_t mod_index, const std::string& option_id);
    ConfigValue get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id);

    // Queries.
    size_t num_opened_mods() const { return opened_mods.size(); }
    std::string get_mod_id(size_t mod_index) const;
    std::string get_mod_display_name(size_t mod_index) const;
    std::filesystem::path get_mod_path(size_t mod_index) const;
    Version get_mod_version(size_t mod_index) const;
    std::pair<std::string, std::string> get_mod_import_info(size_t mod_index, size_t import_index) const;
    size_t get_mod_order_index(size_t mod_index) const;
    size_t get_mod_order_index_by_id(const std::string& mod_id) const;
    std::filesystem::path get_mod_path_by_id(const std::string& mod_id) const;
    std::string get_mod_id_from_path(const std::filesystem::path& file_name) const;
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    std::optional<ModDetails> get_mod_details(const std::string& mod_id) const;
    std::vector<ModDetails> get_mod_details_for_game(const std::string& mod_game_id) const;
    size_t num_custom_gamemode_mods(const std::string& mod_game_id, bool include_disabled) const;
    DependencyStatus is_dependency_met(size_t mod_index, const std::string& dependency_id) const;
    const ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    recomp::config::Config* get_mod_config(const std::string& mod_id);
    const std::vector<uint8_t>& get_mod_thumbnail(const std::string& mod_id) const;

    // The first step of loading one mod; the rest of loading fills the fields below.
    ModLoadError load_mod(ModHandle& mod, std::string& error_text);

    // Turns the enabled mods of a game into running code and data before its entry runs; any
    // step with errors undoes the load and returns them.
    std::vector<ModLoadErrorDetails> load_mods(const recomp::GameRegistration& game, const std::string& game_mode,
                                               uint8_t* rdram, uint32_t load_address, uint32_t& ram_used);
    void unload_mods();
    // Gives hooked base functions their own entries back and drops their re-translated code.
    void release_hooked_functions();

    // Code loading, the steps of a mod load between dependencies and code handles. The mod index
    // must be that of an opened mod.
    void check_mod_dependencies(size_t mod_index, std::vector<std::pair<ModLoadError, std::string>>& errors);
    CodeModLoadError load_mod_code(uint8_t* rdram, const std::unordered_map<uint32_t, uint16_t>& section_map,
                                   size_t mod_index, uint32_t load_address, bool rom_available, uint32_t& used);
    CodeModLoadError create_mod_code_handle(size_t mod_index, uint32_t base_event_index, std::string& detail);
    CodeModLoadError link_mod_code(size_t mod_index, const BasePatchMap& base_patch_map, std::string& detail);

    // Translates the hooked base-game functions that no replacement runs the hooks of again,
    // with their hooks, and redirects their entries to that code.
    std::vector<ModLoadErrorDetails> apply_base_function_hooks(const std::vector<UnclaimedHook>& hooks,
                                                               const std::unordered_map<uint32_t, uint16_t>& section_map,
                                                               const BasePatchMap& base_patch_map,
                                                               std::span<const uint8_t> rom_view);
    // Null when translation fails or a call target is unknown; then no entry is redirected.
    // Otherwise `redirected` gets each redirected entry's former bytes.
    static std::unique_ptr<LiveRecompilerCodeHandle> recompile_hooked_functions(
        const HookedFunctionSet& set, std::span<const uint8_t> image,
        std::map<recomp_func_t*, FunctionEntryBytes>& redirected);

    static constexpr size_t no_game = size_t(-1);
    size_t code_content_type = 0;
    size_t rom_patch_content_type = 0;
    size_t active_game = no_game;
    std::unordered_map<std::string, size_t> loaded_mods_by_id;
    std::vector<size_t> loaded_code_mods;
    // Base-game events first, then each loaded code mod's own.
    size_t num_events = 0;
    // Slot index of each hooked base function, numbered in the order the hooks were first met.
    std::map<HookDefinition, size_t> hook_slots;
    // Slots whose hooks a mod's replacement function runs itself.
    std::vector<bool> processed_hook_slots;
    // The ROM as it was before the first ROM patch: every load patches this image, and a failed
    // or patch-free load puts it back.
    std::optional<std::vector<uint8_t>> unpatched_rom;
    // Replaced base functions; while any is here, mods count as loaded.
    std::map<recomp_func_t*, PatchedFunctionEntry> patched_function_entries;
    std::vector<OwnedBoundCallStub> bound_call_stubs;
    // Base event index of each opened mod in the current load.
    std::vector<uint32_t> base_event_indices;
    // The latest re-translation of hooked base-game functions and of the base game's own patch
    // code, and the entries that lead into them: those are put back before the code goes.
    std::unique_ptr<LiveRecompilerCodeHandle> hooked_base_code_handle;
    std::unique_ptr<LiveRecompilerCodeHandle> hooked_patch_code_handle;
    std::map<recomp_func_t*, FunctionEntryBytes> hooked_base_entries;
    std::map<recomp_func_t*, FunctionEntryBytes> hooked_patch_entries;

private:
    friend class ModHandle;
    ModOpenError open_mod(ModManifest& manifest, std::string& error_param,
                          const std::vector<size_t>& supported_content_types, bool requires_manifest);
    void add_opened_mod(ModManifest&& manifest, recomp::config::Config&& config, std::vector<size_t>&& game_indices,
                        std::vector<size_t>&& content_types, std::vector<uint8_t>&& thumbnail);
    std::optional<size_t> find_game_index(const std::string& mod_game_id) const;
    std::unordered_set<std::string> required_closure(const std::vector<std::string>& roots) const;
    void run_content_callbacks(ModHandle& mod, bool enabled);
    void update_mod_order_positions();
    void queue(ModConfigRequest request) { mod_config_queue.enqueue(std::move(request)); }
    void mod_config_save_thread();
    static void on_code_mod_enabled(ModContext& context, ModHandle& mod);

    std::vector<ModContentType> content_types;
    std::unordered_map<std::string, ModContainerType> container_types;
    std::unordered_map<std::string, size_t> mod_game_ids;
    std::vector<std::string> mod_game_id_order;
    std::vector<std::pair<std::string, std::span<const uint8_t>>> embedded_mods;
    std::vector<ModHandle> opened_mods;
    std::unordered_map<std::string, size_t> opened_mods_by_id;
    std::unordered_map<std::string, size_t> opened_mods_by_filename;
    std::vector<size_t> mod_order;
    std::vector<size_t> mod_order_positions;
    mutable std::mutex mod_mutex;
    std::unordered_set<std::string> opened_mod_ids;
    std::unordered_set<std::string> enabled_mods;
    std::unordered_set<std::string> auto_enabled_mods;
    std::unordered_map<std::string, ModBlockEntry> blocked_mods;
    ModConfigQueue mod_config_queue;
    std::filesystem::path mods_config_path;
    std::mutex mod_config_mutex;
    ConfigSchema empty_schema;
    std::vector<uint8_t> empty_bytes;
    std::string latest_game_mode;
    std::thread mod_config_thread;  // last: it starts once everything above exists
};

}  // namespace recomp::mods
