/*
 * Holds the mod system's state: registered games, content and container types, blocked and
 * embedded mods, and the opened mods. Each opened mod is a `ModHandle` bundling its manifest,
 * config, thumbnail and recompiler context. The constructor registers two built-in content types
 * and the "mgm" container. It then starts a worker thread that takes config requests from a
 * `ModConfigQueue`. The destructor queues an end marker and joins that thread. Queries reach mods
 * in `opened_mods` either directly by position or through the id and file name maps. Callbacks
 * attached to content types run when a mod is loaded.
 */
#include "mods/mod_context.h"

#include "mipsgen/context.h"
#include "platform/fault.h"
#include "recomp/runtime.h"

#include <array>

namespace recomp::mods {

std::string error_to_string(ModLoadError error) {
    // Indexed by the enum's integer value, so the entries must stay in the enum's declaration
    // order.
    static constexpr std::array<const char*, 8> texts = {
        "Good",
        "Invalid game",
        "Mod requires a newer version of this project",
        "Missing dependency",
        "Wrong dependency version",
        "Failed to load mod code",
        "ROM patch mod conflict",
        "Invalid ROM patch",
    };
    const auto value = static_cast<int32_t>(error);
    // A value outside the table, such as 9, gives "Unknown mod loading error 9".
    if (value >= 0 && size_t(value) < texts.size()) return texts[size_t(value)];
    return "Unknown mod loading error " + std::to_string(value);
}

// `NotBlocked` and any other unlisted reason fall to the default text.
std::string block_reason_text(ModBlockReason reason) {
    switch (reason) {
    case ModBlockReason::AlreadyIntegrated: return "This mod has already been integrated into the game";
    case ModBlockReason::VersionHasIssues: return "This version of the mod is known to cause issues. Please update it";
    case ModBlockReason::ModHasIssues: return "This mod is known to cause issues. Please uninstall it";
    default: return "Reason is unknown";
    }
}

// ---- the save queue ---------------------------------------------------------------------------

void ModConfigQueue::enqueue(ModConfigRequest request) {
    {
        // The lock covers only the push; notifying after it is released lets the woken thread take
        // the mutex at once.
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
    }
    // One waiter is woken per request, matching one request taken per `wait` call.
    ready.notify_one();
}

// Blocks until a request exists, then takes the oldest, so requests are handled in the order
// queued. The predicate guards against spurious wakeups.
ModConfigRequest ModConfigQueue::wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !requests.empty(); });
    ModConfigRequest request = std::move(requests.front());
    requests.pop_front();
    return request;
}

// Returns an empty optional if the queue stays empty for the whole limit; a request already queued
// is returned without waiting.
std::optional<ModConfigRequest> ModConfigQueue::wait_for(std::chrono::microseconds limit) {
    std::unique_lock lock(mutex);
    if (!ready.wait_for(lock, limit, [&] { return !requests.empty(); })) return std::nullopt;
    ModConfigRequest request = std::move(requests.front());
    requests.pop_front();
    return request;
}

// ---- one opened mod ---------------------------------------------------------------------------

ModHandle::ModHandle(const ModContext& context, ModManifest&& manifest_, recomp::config::Config&& config_,
                     std::vector<size_t>&& game_indices_, std::vector<size_t>&& content_types_,
                     std::vector<uint8_t>&& thumbnail_)
    : manifest(std::move(manifest_)),
      config(std::move(config_)),
      recompiler_context(std::make_unique<Mipsgen::Context>()),
      content_types(std::move(content_types_)),
      thumbnail(std::move(thumbnail_)),
      game_indices(std::move(game_indices_)) {
    // One content type that cannot be toggled at runtime makes the whole mod non-toggleable.
    for (size_t type : content_types) {
        if (!context.is_content_runtime_toggleable(type)) runtime_toggleable = false;
    }
}

// The moves are defaulted out of line, and the handle owns its recompiler context through a
// `unique_ptr`, so moving a handle moves that ownership.
ModHandle::ModHandle(ModHandle&&) noexcept = default;
ModHandle& ModHandle::operator=(ModHandle&&) noexcept = default;
ModHandle::~ModHandle() = default;

size_t ModHandle::num_exports() const { return recompiler_context->exported_functions.size(); }
size_t ModHandle::num_events() const { return recompiler_context->events.size(); }

// `exported_functions` holds positions into `functions`; positions past its end are skipped. For a
// repeated name `emplace` keeps the first function.
void ModHandle::populate_exports() {
    const auto& ctx = *recompiler_context;
    for (uint64_t function_index : ctx.exported_functions) {
        if (function_index < ctx.functions.size()) {
            exports_by_name.emplace(ctx.functions[function_index].name, size_t(function_index));
        }
    }
}

void ModHandle::populate_events() {
    const auto& ctx = *recompiler_context;
    // Each event is keyed by its base name and stored with its position in `events`.
    for (size_t i = 0; i < ctx.events.size(); ++i) events_by_name.emplace(ctx.events[i].base.name, i);
}

// Brace initialisation fills `ModDetails` in declaration order, so this list must follow that
// struct's field order.
ModDetails ModHandle::get_details() const {
    return {manifest.id,      manifest.display_name, manifest.description,  manifest.short_description,
            manifest.version, manifest.authors,      manifest.dependencies, runtime_toggleable,
            manifest.enabled_by_default, manifest.custom_gamemode};
}

bool ModHandle::serves(size_t game_index) const {
    for (size_t g : game_indices) {
        if (g == game_index) return true;
    }
    return false;
}

// Null when the manifest declares no dependency with this id, required or optional.
const Dependency* ModHandle::find_dependency(const std::string& id) const {
    const auto it = manifest.dependencies_by_id.find(id);
    return it != manifest.dependencies_by_id.end() ? &manifest.dependencies[it->second] : nullptr;
}

// ---- the context ------------------------------------------------------------------------------

ModContext::ModContext() {
    // The code type's enable callback records the mod among the loaded code mods; the ROM patch
    // type has no callbacks.
    code_content_type = register_content_type({"mod_syms.bin", false, &ModContext::on_code_mod_enabled, {}, {}});
    rom_patch_content_type = register_content_type({"patch.bps", false, {}, {}, {}});
    // Registered with no content types but requiring a manifest; it is stored under the key
    // ".mgm".
    register_container_type("mgm", {}, true);
    mod_config_thread = std::thread([this] {
        // The fault stack is set up on the worker thread itself, before it starts consuming
        // requests.
        vurk::platform::install_thread_fault_stack();
        mod_config_save_thread();
    });
}

ModContext::~ModContext() {
    // The end marker lets the worker's loop finish; joining waits for everything queued before it.
    queue(ModConfigQueueEnd{});
    if (mod_config_thread.joinable()) mod_config_thread.join();
}

void ModContext::register_game(const std::string& mod_game_id) {
    // A new id gets the next index, so the first game is 0. A repeated id is ignored and is not
    // added to the order list again.
    if (mod_game_ids.emplace(mod_game_id, mod_game_ids.size()).second) mod_game_id_order.push_back(mod_game_id);
}

void ModContext::register_embedded_mod(const std::string& mod_id, std::span<const uint8_t> bytes) {
    for (const auto& [id, view] : embedded_mods) {
        if (id == mod_id) return;
    }
    // The span is stored as given; the bytes it views are not copied.
    embedded_mods.emplace_back(mod_id, bytes);
}

void ModContext::register_blocked_mod(const std::string& mod_id, ModBlockReason reason, const Version& version) {
    blocked_mods[mod_id] = {reason, version};
}

// Types are never removed, so returned indices stay valid for the context's lifetime.
size_t ModContext::register_content_type(const ModContentType& type) {
    content_types.push_back(type);
    return content_types.size() - 1;
}

bool ModContext::register_container_type(const std::string& extension, const std::vector<size_t>& types,
                                         bool requires_manifest) {
    if (extension.find('.') != std::string::npos) return false;
    for (size_t t : types) {
        if (t >= content_types.size()) return false;
    }
    // "mgm" is stored as ".mgm"; `emplace` fails for an extension already registered.
    return container_types.emplace("." + extension, ModContainerType{types, requires_manifest}).second;
}

bool ModContext::is_content_runtime_toggleable(size_t content_type) const {
    return content_type < content_types.size() && content_types[content_type].allow_runtime_toggle;
}

// Takes `mod_mutex`, the same lock `enable_mod` and `set_mod_index` use, so no enable or reorder
// runs while the lists are cleared.
void ModContext::close_mods() {
    std::lock_guard lock(mod_mutex);
    opened_mods_by_id.clear();
    opened_mods_by_filename.clear();
    opened_mods.clear();
    mod_order.clear();
    mod_order_positions.clear();
    opened_mod_ids.clear();
    enabled_mods.clear();
    auto_enabled_mods.clear();
}

// An entry with `NotBlocked` blocks nothing. A placeholder version blocks every version.
// Otherwise, with 1.2.0 blocked, 1.2.0 and 1.1.0 are blocked and 1.3.0 is not.
bool ModContext::is_mod_blocked(const std::string& mod_id, const Version& version) const {
    const auto it = blocked_mods.find(mod_id);
    if (it == blocked_mods.end() || it->second.reason == ModBlockReason::NotBlocked) return false;
    if (it->second.version.is_placeholder()) return true;
    return version <= it->second.version;
}

ModBlockReason ModContext::get_mod_block_reason(const std::string& mod_id) const {
    const auto it = blocked_mods.find(mod_id);
    return it != blocked_mods.end() ? it->second.reason : ModBlockReason::NotBlocked;
}

// A default-constructed `Version` when the id was never blocked.
Version ModContext::get_mod_block_version(const std::string& mod_id) const {
    const auto it = blocked_mods.find(mod_id);
    return it != blocked_mods.end() ? it->second.version : Version{};
}

std::optional<size_t> ModContext::find_game_index(const std::string& mod_game_id) const {
    const auto it = mod_game_ids.find(mod_game_id);
    if (it == mod_game_ids.end()) return std::nullopt;
    return it->second;
}

// Mods absent from `loaded_mods_by_id` are skipped; the pushed value is the index stored there.
void ModContext::on_code_mod_enabled(ModContext& context, ModHandle& mod) {
    const auto it = context.loaded_mods_by_id.find(mod.manifest.id);
    if (it != context.loaded_mods_by_id.end()) context.loaded_code_mods.push_back(it->second);
}

ModLoadError ModContext::load_mod(ModHandle& mod, std::string& error_text) {
    mod.section_load_addresses.clear();
    // Converts the project version into the mods' own `Version` type so the two can be compared.
    const recomp::Version p = recomp::get_project_version();
    const Version project{p.major, p.minor, p.patch, p.suffix};
    // On failure `error_text` holds the required version string, and no content callbacks run.
    if (project < mod.manifest.minimum_recomp_version) {
        error_text = mod.manifest.minimum_recomp_version.to_string();
        return ModLoadError::NewerVersionRequired;
    }
    for (size_t type : mod.content_types) {
        // Runs each content type's enable callback in the order the mod lists its types.
        if (content_types[type].on_enabled) content_types[type].on_enabled(*this, mod);
    }
    return ModLoadError::Good;
}

// ---- queries ----------------------------------------------------------------------------------

std::string ModContext::get_mod_id(size_t mod_index) const { return opened_mods[mod_index].manifest.id; }

// `mod_index` must be below `opened_mods.size()`; this and the neighbouring index getters do not
// check it.
std::string ModContext::get_mod_display_name(size_t mod_index) const {
    return opened_mods[mod_index].manifest.display_name;
}

std::filesystem::path ModContext::get_mod_path(size_t mod_index) const {
    return opened_mods[mod_index].manifest.mod_root_path;
}

Version ModContext::get_mod_version(size_t mod_index) const { return opened_mods[mod_index].manifest.version; }

std::pair<std::string, std::string> ModContext::get_mod_import_info(size_t mod_index, size_t import_index) const {
    const auto& ctx = *opened_mods[mod_index].recompiler_context;
    // `dependency_index` selects from the context's `dependency_ids`, so the pair is (dependency
    // id, imported name).
    const auto& import = ctx.imports[import_index];
    return {ctx.dependency_ids[import.dependency_index], import.base.name};
}

// Positions exist only once the mod order has been read; before that (or for an index the list
// does not hold) a mod has no place, like an unknown id.
size_t ModContext::get_mod_order_index(size_t mod_index) const {
    return mod_index < mod_order_positions.size() ? mod_order_positions[mod_index] : size_t(-1);
}

size_t ModContext::get_mod_order_index_by_id(const std::string& mod_id) const {
    const auto it = opened_mods_by_id.find(mod_id);
    // Gives the same `size_t(-1)` for an unknown id as for a mod with no position yet.
    if (it == opened_mods_by_id.end() || it->second >= mod_order_positions.size()) return size_t(-1);
    return mod_order_positions[it->second];
}

std::filesystem::path ModContext::get_mod_path_by_id(const std::string& mod_id) const {
    const auto it = opened_mods_by_id.find(mod_id);
    return it != opened_mods_by_id.end() ? opened_mods[it->second].manifest.mod_root_path : std::filesystem::path();
}

std::string ModContext::get_mod_id_from_path(const std::filesystem::path& file_name) const {
    // The lookup uses the path's string form exactly as passed; an unknown path gives an empty id.
    const auto it = opened_mods_by_filename.find(file_name.string());
    return it != opened_mods_by_filename.end() ? opened_mods[it->second].manifest.id : std::string();
}

bool ModContext::is_mod_enabled(const std::string& mod_id) const { return enabled_mods.contains(mod_id); }
bool ModContext::is_mod_auto_enabled(const std::string& mod_id) const { return auto_enabled_mods.contains(mod_id); }

std::optional<ModDetails> ModContext::get_mod_details(const std::string& mod_id) const {
    const auto it = opened_mods_by_id.find(mod_id);
    if (it == opened_mods_by_id.end()) return std::nullopt;
    return opened_mods[it->second].get_details();
}

// An empty game id lists every mod. An unregistered one returns an empty list before `*game` is
// read. Results follow `mod_order`, so mods not in the order are left out.
std::vector<ModDetails> ModContext::get_mod_details_for_game(const std::string& mod_game_id) const {
    std::vector<ModDetails> out;
    const auto game = find_game_index(mod_game_id);
    if (!mod_game_id.empty() && !game) return out;
    for (size_t m : mod_order) {
        if (mod_game_id.empty() || opened_mods[m].serves(*game)) out.push_back(opened_mods[m].get_details());
    }
    return out;
}

size_t ModContext::num_custom_gamemode_mods(const std::string& mod_game_id, bool include_disabled) const {
    const auto game = find_game_index(mod_game_id);
    if (!mod_game_id.empty() && !game) return 0;
    size_t count = 0;
    // Walks `opened_mods` rather than `mod_order`, so the count includes mods that have no
    // position yet.
    for (const ModHandle& mod : opened_mods) {
        const std::string& id = mod.manifest.id;
        const bool active = include_disabled || enabled_mods.contains(id) || auto_enabled_mods.contains(id);
        if ((mod_game_id.empty() || mod.serves(*game)) && active && mod.manifest.custom_gamemode) ++count;
    }
    return count;
}

// The dependency must be declared and loaded, and the loaded version must be at least the required
// one. A requirement "x:1.2.0" with x 1.1.0 loaded gives `WrongVersion`.
DependencyStatus ModContext::is_dependency_met(size_t mod_index, const std::string& dependency_id) const {
    const Dependency* dep = opened_mods[mod_index].find_dependency(dependency_id);
    if (!dep) return DependencyStatus::NotDeclared;
    const auto loaded = loaded_mods_by_id.find(dependency_id);
    if (loaded == loaded_mods_by_id.end()) return DependencyStatus::NotPresent;
    return opened_mods[loaded->second].manifest.version < dep->version ? DependencyStatus::WrongVersion
                                                                        : DependencyStatus::Met;
}

const ConfigSchema& ModContext::get_mod_config_schema(const std::string& mod_id) const {
    const auto it = opened_mods_by_id.find(mod_id);
    return it != opened_mods_by_id.end() ? opened_mods[it->second].config.get_schema() : empty_schema;
}

// The pointer refers to the config inside `opened_mods`, so it points to a different mod's config
// or to nothing once that vector changes.
recomp::config::Config* ModContext::get_mod_config(const std::string& mod_id) {
    const auto it = opened_mods_by_id.find(mod_id);
    return it != opened_mods_by_id.end() ? &opened_mods[it->second].config : nullptr;
}

const std::vector<uint8_t>& ModContext::get_mod_thumbnail(const std::string& mod_id) const {
    const auto it = opened_mods_by_id.find(mod_id);
    return it != opened_mods_by_id.end() ? opened_mods[it->second].thumbnail : empty_bytes;
}

}  // namespace recomp::mods
