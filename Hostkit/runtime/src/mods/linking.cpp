/*
 * Links a mod's translated code into the running game in two calls per mod. create_mod_code_handle
 * builds the code, either by loading a prebuilt shared library for files ending ".offline.mgm" or
 * by translating live otherwise, then loads the mod's native libraries and registers every
 * function at its load address. link_mod_code must come after it, because it dereferences
 * mod.code_handle; it resolves imports, event callbacks, hooks, section addresses and function
 * replacements. Both share ModContext state: hook_slots and processed_hook_slots, bound_call_stubs
 * that keep generated stubs alive, loaded_mods_by_id and patched_function_entries, which records
 * the original entry bytes of each replaced base function.
 */
#include "mipsgen/context.h"
#include "mipsgen/live_generator.h"
#include "mods/events.h"
#include "mods/hooks.h"
#include "mods/locked.h"
#include "mods/mod_context.h"
#include "osemu/errors.h"

#include <cstdio>

namespace recomp::mods {

// Deleter for OwnedBoundCallStub: it frees the stub's generated code before deleting the object,
// and it ignores null.
void BoundCallStubFree::operator()(Mipsgen::BoundCallStub* stub) const {
    if (stub == nullptr) return;
    Mipsgen::free_bound_call_stub(*stub);
    delete stub;
}

namespace {

// The stub calls host with value as its third argument, and ownership makes clearing
// bound_call_stubs free it.
OwnedBoundCallStub make_stub(void (*host)(uint8_t*, recomp_context*, uint64_t), uint64_t value) {
    return OwnedBoundCallStub(new Mipsgen::BoundCallStub(Mipsgen::create_bound_call_stub(host, value)));
}

// The target of every import from an optional dependency that is not loaded: calling one is fatal.
[[noreturn]] void unmet_dependency_handler(uint8_t*, recomp_context*, uint64_t value) {
    // value packs the mod index into the low 32 bits and the import index into the high 32 bits,
    // matching link_mod_code. For example, import 3 of mod 5 is 0x0000000300000005, which gives
    // mod_index 5 and import_index 3.
    const size_t mod_index = static_cast<uint32_t>(value);
    const size_t import_index = static_cast<size_t>(value >> 32);
    const std::string mod_name = get_mod_display_name_locked(mod_index);
    const auto [dependency_id, function_name] = get_mod_import_info_locked(mod_index, import_index);
    osemu::message_box("Fatal error in mod \"" + mod_name + "\": Called function \"" + function_name +
                       "\" in unmet optional dependency \"" + dependency_id + "\".\n");
    quick_exit_with_status(__FILE__, __LINE__, "unmet_dependency_handler", 1);
}

// Error detail for a replaced function. Section 0x1000 and vram 0x80001234 give "section: 0x1000
// func: 0x80001234".
std::string function_place(uint32_t section_rom, uint32_t vram) {
    char text[64];
    std::snprintf(text, sizeof(text), "section: 0x%x func: 0x%08x", section_rom, vram);
    return text;
}

}  // namespace

// The bound-call stub's signature takes a 64-bit value; the runtime's exports take a size.
static_assert(sizeof(size_t) == sizeof(uint64_t));

// The library is looked up beside the mod root path, as name plus the platform extension. It is
// pushed into loaded_native_libraries even when opening or checking fails, which is why
// create_mod_code_handle clears that list before loading. detail receives the file, the file plus
// version text, the duplicate name, or file:export.
CodeModLoadError ModHandle::load_native_library(const NativeLibraryManifest& library, std::string& detail) {
    const std::string file = library.name + "." + vurk::platform::shared_library_extension();
    const std::filesystem::path path = manifest.mod_root_path.parent_path() / file;
    DynamicLibrary& opened = *loaded_native_libraries.emplace_back(std::make_unique<DynamicLibrary>(path));
    if (!opened.good()) {
        detail = file;
        return CodeModLoadError::LibraryLoadFailed;
    }
    std::string text;
    const CodeModLoadError version = check_dll_api_version(opened.api_version, text);
    if (version != CodeModLoadError::Good) {
        // Version text is appended only when present, e.g. "lib.so:text"; otherwise the detail is
        // just the file.
        detail = text.empty() ? file : file + ":" + text;
        return version;
    }
    // Exports of the mod's earlier libraries stay reachable; a name two of them export is a
    // duplicate like one listed twice.
    for (const std::string& name : library.exports) {
        if (native_exports_by_name.contains(name)) {
            detail = name;
            return CodeModLoadError::DuplicateExports;
        }
        void* address = opened.get_symbol(name);
        if (address == nullptr) {
            detail = file + ":" + name;
            return CodeModLoadError::NativeExportNotFound;
        }
        native_exports_by_name.emplace(name, address);
    }
    return CodeModLoadError::Good;
}

// Recompiled exports win over native ones of the same name, but only when a code handle exists.
// Native addresses are reinterpreted as recomp function pointers.
bool ModHandle::get_export_function(const std::string& name, GenericFunction& out) const {
    if (const auto it = exports_by_name.find(name); it != exports_by_name.end() && code_handle) {
        out = code_handle->get_function_handle(it->second);
        return true;
    }
    if (const auto it = native_exports_by_name.find(name); it != native_exports_by_name.end()) {
        out = reinterpret_cast<recomp_func_t*>(it->second);
        return true;
    }
    return false;
}

// The global index is the handle's base event index plus the mod-local one, so base 40 and local 2
// give 42. There is no result without a code handle.
bool ModHandle::get_global_event_index(const std::string& name, uint32_t& out) const {
    const auto it = events_by_name.find(name);
    if (it == events_by_name.end() || !code_handle) return false;
    out = code_handle->get_base_event_index() + static_cast<uint32_t>(it->second);
    return true;
}

CodeModLoadError ModContext::create_mod_code_handle(size_t mod_index, uint32_t base_event_index, std::string& detail) {
    ModHandle& mod = opened_mods[mod_index];
    const Mipsgen::Context& context = *mod.recompiler_context;

    // Hooks on a function this mod replaces run inside the replacement.
    std::unordered_map<uint64_t, uint64_t> entry_hooks;
    std::unordered_map<uint64_t, uint64_t> return_hooks;
    for (const Mipsgen::FunctionReplacement& replacement : context.replacements) {
        for (const bool at_return : {false, true}) {
            // A hook slot on a function this mod replaces is keyed by the replacement's function
            // index and marked processed, so load_mods does not also hook the base function for
            // it. try_emplace keeps the first slot if two replacements share an index.
            const auto slot = hook_slots.find({replacement.original_section_vrom, replacement.original_vram, at_return});
            if (slot == hook_slots.end()) continue;
            (at_return ? return_hooks : entry_hooks).try_emplace(replacement.function_index, slot->second);
            processed_hook_slots[slot->second] = true;
        }
    }

    const ModCodeHandleInputs inputs = runtime_code_handle_inputs(base_event_index);
    // Any handle from an earlier call is dropped before the new one is built.
    mod.code_handle.reset();
    const std::string file_name = mod.manifest.mod_root_path.filename().string();
    const std::string offline_suffix = ".offline.mgm";
    // The suffix test is on the root file name, so "a.offline.mgm" is offline and "a.mgm" is live.
    const bool offline = file_name.size() >= offline_suffix.size() &&
                         file_name.compare(file_name.size() - offline_suffix.size(), offline_suffix.size(),
                                           offline_suffix) == 0;
    if (offline) {
        // Prebuilt code cannot take hooks inserted into replacements, so a hooked replacement
        // rejects the offline mod.
        if (!entry_hooks.empty() || !return_hooks.empty()) return CodeModLoadError::OfflineModFunctionHooked;
        std::filesystem::path library_path = mod.manifest.mod_root_path;
        // replace_extension swaps only the last extension, so with a "dll" extension
        // "a.offline.mgm" becomes "a.offline.dll".
        library_path.replace_extension(std::string(".") + vurk::platform::shared_library_extension());
        auto handle = std::make_unique<DynamicLibraryCodeHandle>(library_path, context, inputs);
        if (!handle->good()) {
            detail = library_path.string();
            return CodeModLoadError::OfflineLibraryLoadFailed;
        }
        std::string text;
        const CodeModLoadError version = check_dll_api_version(handle->get_api_version(), text);
        // The handle is stored before the version result is acted on, so even a failing version
        // leaves it in mod.code_handle.
        mod.code_handle = std::move(handle);
        if (version != CodeModLoadError::Good) {
            detail = text.empty() ? library_path.string() : library_path.string() + ":" + text;
            return version;
        }
    } else {
        auto handle = std::make_unique<LiveRecompilerCodeHandle>(context, inputs, entry_hooks, return_hooks,
                                                                 std::vector<uint64_t>{}, false);
        if (!handle->good()) {
            detail.clear();
            return CodeModLoadError::RecompileFailed;
        }
        mod.code_handle = std::move(handle);
    }

    // Clearing first means a repeated call does not see exports from an earlier attempt as
    // duplicates; within this loop, exports accumulate across libraries.
    mod.loaded_native_libraries.clear();
    mod.native_exports_by_name.clear();
    for (const NativeLibraryManifest& library : mod.manifest.native_libraries) {
        const CodeModLoadError result = mod.load_native_library(library, detail);
        if (result != CodeModLoadError::Good) return result;
    }

    for (size_t i = 0; i < context.functions.size(); ++i) {
        const Mipsgen::Function& function = context.functions[i];
        // An out-of-range section index fails without touching detail.
        if (function.section_index >= context.sections.size()) return CodeModLoadError::SymbolFileParseFailed;
        const Mipsgen::Section& section = context.sections[function.section_index];
        // The address is shifted by the section's load offset. A section with vram 0x80000000
        // loaded at 0x80400000 moves a function at 0x80000120 to 0x80400120; unsigned wrap covers
        // loads below vram.
        const uint32_t address = function.vram + uint32_t(mod.section_load_addresses[function.section_index]) -
                                 section.vram;
        recomp::add_loaded_function(address, std::get<recomp_func_t*>(mod.code_handle->get_function_handle(i)));
    }
    return CodeModLoadError::Good;
}

// The steps run in a fixed order: reference symbols, imports, callbacks, hooks, section addresses,
// replacements. The first error returns at once. Replacements already patched stay in
// patched_function_entries, so unload_mods can restore them.
CodeModLoadError ModContext::link_mod_code(size_t mod_index, const BasePatchMap& base_patch_map, std::string& detail) {
    ModHandle& mod = opened_mods[mod_index];
    const Mipsgen::Context& context = *mod.recompiler_context;
    ModCodeHandle& handle = *mod.code_handle;

    CodeModLoadError result = handle.populate_reference_symbols(context, detail);
    if (result != CodeModLoadError::Good) return result;

    // This inverts the id-to-index map. The resize covers indexes past the map's size, and unset
    // slots stay empty strings.
    std::vector<std::string> dependency_ids(context.dependency_index_by_id.size());
    for (const auto& [id, index] : context.dependency_index_by_id) {
        if (index >= dependency_ids.size()) dependency_ids.resize(index + 1);
        dependency_ids[index] = id;
    }
    // An out-of-range index yields "", which matches neither "*" nor "." and is then looked up as
    // an ordinary dependency id.
    auto dependency_id = [&](uint64_t index) { return index < dependency_ids.size() ? dependency_ids[index] : ""; };

    for (size_t i = 0; i < context.imports.size(); ++i) {
        const Mipsgen::ImportSymbol& import = context.imports[i];
        const std::string id = dependency_id(import.dependency_index);
        const std::string& name = import.base.name;
        GenericFunction target;
        bool found = false;
        // "*" means base game exports. A plain export is used directly; an export that takes a mod
        // index gets a stub that passes this mod's index.
        if (id == "*") {
            if (recomp_func_t* plain = recomp::get_base_export(name)) {
                target = plain;
                found = true;
            } else if (auto with_index = recomp::get_base_export_with_mod_index(name)) {
                auto& stub = bound_call_stubs.emplace_back(make_stub(with_index, mod_index));
                target = stub->entry;
                found = true;
            }
        } else if (id == ".") {
            // "." means the mod's own exports.
            found = mod.get_export_function(name, target);
        } else if (const auto loaded = loaded_mods_by_id.find(id); loaded != loaded_mods_by_id.end()) {
            found = opened_mods[loaded->second].get_export_function(name, target);
        } else if (!mod.manifest.dependencies_by_id.contains(id)) {
            detail = "Failed to find import dependency while loading code: " + id;
            return CodeModLoadError::InternalError;
        } else {
            auto& stub = bound_call_stubs.emplace_back(
                make_stub(unmet_dependency_handler, (uint64_t(i) << 32) | uint32_t(mod_index)));
            target = stub->entry;
            found = true;
        }
        if (!found) {
            detail = id + ":" + name;
            return CodeModLoadError::ImportNotFound;
        }
        handle.set_imported_function(i, target);
    }

    for (const Mipsgen::Callback& callback : context.callbacks) {
        recomp_func_t* function = std::get<recomp_func_t*>(handle.get_function_handle(callback.function_index));
        const Mipsgen::DependencyEvent& event = context.dependency_events[callback.dependency_event_index];
        const std::string id = dependency_id(event.dependency_index);
        uint32_t event_index = 0;
        bool found = false;
        if (id == "*") {
            event_index = recomp::get_base_event_index(event.name);
            // get_base_event_index signals an unknown event with 0xFFFFFFFF.
            found = event_index != 0xFFFFFFFFu;
        } else if (id == ".") {
            found = mod.get_global_event_index(event.name, event_index);
        } else if (const auto loaded = loaded_mods_by_id.find(id); loaded != loaded_mods_by_id.end()) {
            found = opened_mods[loaded->second].get_global_event_index(event.name, event_index);
        } else {
            const Dependency* dependency = mod.find_dependency(id);
            // Callbacks on an unloaded optional dependency are skipped with no stub, unlike
            // imports. A required one that is not loaded is an internal error.
            if (dependency != nullptr && dependency->optional) continue;
            detail = "Failed to find callback dependency while loading code: " + id;
            return CodeModLoadError::InternalError;
        }
        if (!found) {
            detail = id + ":" + event.name;
            return CodeModLoadError::CallbackEventNotFound;
        }
        add_event_callback(event_index, mod_index, function);
    }

    for (const Mipsgen::FunctionHook& hook : context.hooks) {
        // Bit 0 of flags selects the return slot. The slot must already be in hook_slots; none is
        // created here.
        const auto slot = hook_slots.find({hook.original_section_vrom, hook.original_vram, (hook.flags & 1) != 0});
        if (slot == hook_slots.end()) {
            detail = "Failed to register hook";
            return CodeModLoadError::InternalError;
        }
        add_hook(slot->second, mod_index, std::get<recomp_func_t*>(handle.get_function_handle(hook.function_index)));
    }

    for (size_t i = 0; i < context.sections.size(); ++i) {
        // Section load addresses are narrowed to 32 bits for the code handle.
        handle.set_local_section_address(i, static_cast<uint32_t>(mod.section_load_addresses[i]));
    }

    for (const Mipsgen::FunctionReplacement& replacement : context.replacements) {
        recomp_func_t* base = recomp::get_patch_function_address(replacement.original_section_vrom, replacement.original_vram);
        if (base == nullptr) {
            detail = function_place(replacement.original_section_vrom, replacement.original_vram);
            return CodeModLoadError::ReplacedFunctionMissing;
        }
        // Without bit 0 of flags, replacing a function that is a base patch is refused. A function
        // already replaced by another mod is refused in any case, with that mod's id as detail.
        if ((replacement.flags & 1) == 0 && base_patch_map.contains(base)) {
            detail = function_place(replacement.original_section_vrom, replacement.original_vram);
            return CodeModLoadError::ReplacesBasePatch;
        }
        if (const auto taken = patched_function_entries.find(base); taken != patched_function_entries.end()) {
            detail = taken->second.mod_id;
            return CodeModLoadError::ConflictsWithOtherMod;
        }
        // The entry bytes are saved before patching, so unload_mods can put them back. The record
        // also carries the mod id for later conflict details.
        const FunctionEntryBytes original = read_function_entry(base);
        if (!patch_function_entry(base, handle.get_function_handle(replacement.function_index))) {
            detail = "Failed to patch function entry";
            return CodeModLoadError::InternalError;
        }
        patched_function_entries.emplace(base, PatchedFunctionEntry{original, mod.manifest.id});
    }
    return CodeModLoadError::Good;
}

}  // namespace recomp::mods
