/*
 * Loads the enabled mods for one game in stages. Each stage gathers errors from every mod and, if
 * any occurred, undoes the whole load through unload_mods. The stages run in order: manifests, one
 * ROM patch, dependency checks, code placement in rdram, code handles, linking, then hooking base
 * functions for slots that no replacement claimed. unpatched_rom keeps the game's original image
 * across loads, so patches always apply to it and a failure can put it back.
 * release_hooked_functions and unload_mods undo what a load redirected or registered.
 */
#include "mods/bps.h"
#include "mods/events.h"
#include "mods/hooks.h"
#include "mods/mod_context.h"
#include "recomp/rom.h"
#include "recomp/sections.h"

#include <algorithm>
#include <cstdio>

namespace recomp::mods {

namespace {

std::string code_error_text(CodeModLoadError error, const std::string& detail) {
    // The text is either the error alone or "error:detail".
    return detail.empty() ? error_to_string(error) : error_to_string(error) + ":" + detail;
}

}  // namespace

std::vector<ModLoadErrorDetails> ModContext::load_mods(const recomp::GameRegistration& game,
                                                       const std::string& game_mode, uint8_t* rdram,
                                                       uint32_t load_address, uint32_t& ram_used) {
    ram_used = 0;
    num_events = recomp::get_base_event_count();
    loaded_code_mods.clear();

    // The base image, as hooks read it. A decompressed copy lives here until the load returns.
    std::vector<uint8_t> decompressed;
    // rom_view stays empty for a compressed image with no decompressor, and load_mod_code is then
    // told that no ROM is readable.
    std::span<const uint8_t> rom_view;
    if (game.rom_is_compressed) {
        if (game.decompress_rom != nullptr) {
            const auto rom = unpatched_rom ? std::span<const uint8_t>(*unpatched_rom) : recomp::get_rom();
            decompressed = game.decompress_rom(std::vector<uint8_t>(rom.begin(), rom.end()));
            rom_view = decompressed;
        }
    } else {
        rom_view = unpatched_rom ? std::span<const uint8_t>(*unpatched_rom) : recomp::get_rom();
    }

    const auto game_entry = mod_game_ids.find(game.mod_game_id);
    if (game_entry == mod_game_ids.end()) return {{game.mod_game_id, ModLoadError::InvalidGame, {}}};
    // A second load while replacements are patched returns an empty list, the same as success.
    if (!patched_function_entries.empty()) {
        std::printf("Mods already loaded!\n");
        return {};
    }
    // A start after a load that replaced nothing loads afresh: the hooks, callbacks and slots of
    // that load go, and base functions redirected for them get their own code back first.
    release_hooked_functions();
    unload_mods();

    const size_t game_index = game_entry->second;
    const auto& section_map = recomp::get_loaded_section_map();
    const BasePatchMap base_patch_map = recomp::build_patch_section_maps();

    std::vector<ModLoadErrorDetails> errors;
    // fail unloads everything and hands back the errors collected so far.
    auto fail = [&]() {
        unload_mods();
        return std::move(errors);
    };

    std::vector<size_t> taken;
    for (size_t i = 0; i < opened_mods.size(); ++i) {
        ModHandle& mod = opened_mods[i];
        const std::string& id = mod.manifest.id;
        // A mod is taken only if it serves this game, is enabled or auto-enabled, and is either
        // not a custom game mode or has the id game_mode.
        if (!mod.serves(game_index)) continue;
        if (!enabled_mods.contains(id) && !auto_enabled_mods.contains(id)) continue;
        if (mod.manifest.custom_gamemode && id != game_mode) continue;
        taken.push_back(i);
        // Every taken mod is registered by id even if its load fails; fail clears the
        // registrations.
        loaded_mods_by_id.emplace(id, i);
        std::printf("Loading mod %s\n", id.c_str());
        std::string text;
        const ModLoadError result = load_mod(mod, text);
        if (result != ModLoadError::Good) errors.push_back({id, result, text});
    }
    if (!errors.empty()) return fail();

    std::optional<size_t> patching;
    for (size_t i : taken) {
        const ModHandle& mod = opened_mods[i];
        bool is_patch = false;
        for (size_t type : mod.content_types) is_patch = is_patch || type == rom_patch_content_type;
        if (!is_patch) continue;
        // The first ROM-patch mod is kept, and each later one reports a conflict with it.
        if (!patching) {
            patching = i;
        } else {
            errors.push_back({mod.manifest.id, ModLoadError::RomPatchConflict,
                              "conflicts with " + opened_mods[*patching].manifest.display_name});
        }
    }
    if (!errors.empty()) return fail();

    if (patching) {
        ModHandle& mod = opened_mods[*patching];
        bool found = false;
        const std::vector<uint8_t> patch = mod.manifest.file_handle->read_file("patch.bps", found);
        if (!found) {
            errors.push_back({mod.manifest.id, ModLoadError::RomPatchInvalid, "Internal error"});
            return fail();
        }
        // Patch the image as it was before any patch, never one patched by an earlier load, and
        // keep it: the view above stays readable and a failed load can put it back.
        if (!unpatched_rom) {
            const auto current = recomp::get_rom();
            unpatched_rom.emplace(current.begin(), current.end());
            // The view is moved onto the kept copy, since set_rom_contents below replaces the
            // image it pointed at. A compressed view points at decompressed and needs no change.
            if (!game.rom_is_compressed) rom_view = *unpatched_rom;
        }
        std::vector<uint8_t> patched;
        if (apply_bps_patch(*unpatched_rom, patch, patched) != BpsResult::Success) {
            errors.push_back({mod.manifest.id, ModLoadError::RomPatchInvalid, {}});
            return fail();
        }
        recomp::set_rom_contents(std::move(patched));
    } else if (unpatched_rom) {
        // The patch mod of an earlier load is no longer enabled.
        recomp::set_rom_contents(std::vector<uint8_t>(*unpatched_rom));
    }

    for (size_t i : taken) {
        std::vector<std::pair<ModLoadError, std::string>> found;
        check_mod_dependencies(i, found);
        for (auto& [error, text] : found) errors.push_back({opened_mods[i].manifest.id, error, std::move(text)});
    }
    if (!errors.empty()) return fail();

    base_event_indices.assign(opened_mods.size(), 0);
    uint32_t current_address = load_address;
    // loaded_code_mods, cleared at the top, is filled by load_mod. Code is packed back to back:
    // with load_address 0x80800000 and a first mod using 0x2000, the second starts at 0x80802000.
    // Each mod's event base is the event count before its own code added events.
    for (size_t i : loaded_code_mods) {
        uint32_t used = 0;
        const size_t events_before = num_events;
        const CodeModLoadError result =
            load_mod_code(rdram, section_map, i, current_address, !rom_view.empty(), used);
        if (result == CodeModLoadError::Good) {
            ram_used += used;
            current_address += used;
            base_event_indices[i] = static_cast<uint32_t>(events_before);
        } else {
            errors.push_back({opened_mods[i].manifest.id, ModLoadError::CodeLoadFailed, error_to_string(result)});
        }
    }
    if (!errors.empty()) return fail();
    // The tables are sized only after all code is placed, when event and slot counts are final.
    resize_event_callbacks(num_events);
    resize_hook_slots(hook_slots.size());
    processed_hook_slots.assign(hook_slots.size(), false);

    for (size_t i : loaded_code_mods) {
        std::string detail;
        // All handles exist before any linking, because linking resolves imports and events
        // through other mods' handles.
        const CodeModLoadError result = create_mod_code_handle(i, base_event_indices[i], detail);
        if (result != CodeModLoadError::Good) {
            errors.push_back({opened_mods[i].manifest.id, ModLoadError::CodeLoadFailed, code_error_text(result, detail)});
        }
    }
    if (!errors.empty()) return fail();

    for (size_t i : loaded_code_mods) {
        std::string detail;
        const CodeModLoadError result = link_mod_code(i, base_patch_map, detail);
        if (result != CodeModLoadError::Good) {
            errors.push_back({opened_mods[i].manifest.id, ModLoadError::CodeLoadFailed, code_error_text(result, detail)});
        }
    }
    if (!errors.empty()) return fail();

    std::vector<UnclaimedHook> unclaimed;
    for (const auto& [definition, slot] : hook_slots) {
        set_hook_slot_is_return(slot, definition.at_return);
        // A slot still unprocessed belongs to no replacement, so the base function itself must be
        // hooked.
        if (!processed_hook_slots[slot]) {
            unclaimed.push_back({definition.section_rom, definition.function_vram, definition.at_return, slot});
        }
    }
    if (!unclaimed.empty()) {
        // The entry and return slot of one function stay side by side.
        std::stable_sort(unclaimed.begin(), unclaimed.end(), [](const UnclaimedHook& a, const UnclaimedHook& b) {
            return a.section_rom != b.section_rom ? a.section_rom < b.section_rom : a.function_vram < b.function_vram;
        });
        auto hook_errors = apply_base_function_hooks(unclaimed, section_map, base_patch_map, rom_view);
        errors.insert(errors.end(), hook_errors.begin(), hook_errors.end());
    }
    if (!errors.empty()) return fail();

    // Sorting waits until every callback and hook is registered.
    sort_event_callbacks(*this);
    sort_hooks(*this);
    active_game = game_index;
    return {};
}

void ModContext::release_hooked_functions() {
    for (auto* entries : {&hooked_base_entries, &hooked_patch_entries}) {
        // Original entry bytes go back before the code handles holding the hook code are released,
        // so no entry is left pointing into freed code.
        for (const auto& [function, bytes] : *entries) restore_function_entry(function, bytes);
        entries->clear();
    }
    hooked_base_code_handle.reset();
    hooked_patch_code_handle.reset();
}

void ModContext::unload_mods() {
    // Replaced functions get their original entry bytes back. Clearing bound_call_stubs frees
    // their generated code, and the event count returns to the base game's.
    for (const auto& [function, entry] : patched_function_entries) restore_function_entry(function, entry.original);
    patched_function_entries.clear();
    loaded_mods_by_id.clear();
    hook_slots.clear();
    processed_hook_slots.clear();
    bound_call_stubs.clear();
    clear_event_callbacks();
    clear_hook_slots();
    num_events = recomp::get_base_event_count();
    active_game = no_game;
    // A failed load leaves the game's own image, not a patched one.
    if (unpatched_rom) recomp::set_rom_contents(std::vector<uint8_t>(*unpatched_rom));
}

}  // namespace recomp::mods
