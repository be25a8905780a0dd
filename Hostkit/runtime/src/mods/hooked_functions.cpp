/*
 * Re-translates base-game functions that mods hook, so the new copies call the hook slots, then
 * points each native function's entry at its new copy. apply_base_function_hooks walks the sorted
 * hooks against the game's own sections and fills a HookedFunctionSet. Hooks on functions that a
 * base patch replaced are set aside and walked a second time against the patch code.
 * build_patch_context turns each set into a translator context. recompile_hooked_functions
 * translates it, patches the native entries and keeps the overwritten bytes in the module's entry
 * map, so a later round can put them back before it drops the old handle.
 */
#include "mods/hooked_functions.h"

#include "mipsgen/context.h"
#include "mods/mod_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace recomp::mods {

// Each section owns a consecutive run of functions and relocs: section e's run starts at its
// first_function and first_reloc, and ends where section e+1's starts, or at the end of the set
// for the last section. For example, with sections starting at functions 0 and 3 in a
// five-function set, section 0 gets functions 0..2 and section 1 gets 3..4. Function indices in
// the context equal those in the set.
Mipsgen::Context build_patch_context(const HookedFunctionSet& set, std::span<const uint8_t> image) {
    Mipsgen::Context context;
    context.code_image.assign(image.begin(), image.end());
    context.sections.resize(set.sections.size());
    context.functions.resize(set.functions.size());
    context.section_functions.resize(set.sections.size());
    for (size_t e = 0; e < set.sections.size(); ++e) {
        const HookedFunctionSet::Section& source = set.sections[e];
        const bool last = e + 1 == set.sections.size();
        const size_t function_end = last ? set.functions.size() : set.sections[e + 1].first_function;
        const size_t reloc_end = last ? set.relocs.size() : set.sections[e + 1].first_reloc;

        Mipsgen::Section& section = context.sections[e];
        section.rom = source.rom;
        section.vram = source.vram;
        section.name = "patch_section_" + std::to_string(e);
        section.relocatable = source.relocatable;
        for (size_t v = source.first_function; v < function_end; ++v) {
            Mipsgen::Function& function = context.functions[v];
            // Offsets are section-relative: a function at offset 0x20 in a section at rom 0x1000
            // and vram 0x80000400 lands at rom 0x1020 and vram 0x80000420.
            function.vram = source.vram + set.functions[v].offset;
            function.rom = source.rom + set.functions[v].offset;
            function.name = "patch_function_" + std::to_string(v);
            function.section_index = static_cast<uint16_t>(e);
            // Words as stored (big-endian), as the translator reads them. A function reaching past
            // the image keeps only the words inside it, and its translation fails.
            const uint64_t end = std::min<uint64_t>(uint64_t(function.rom) + set.functions[v].size, image.size());
            if (function.rom < end) {
                // Only whole words are kept: a clamped span of 0x3e bytes gives 15 words and drops
                // the 2 trailing bytes. When rom is at or past the image end, words stays empty.
                function.words.resize((end - function.rom) / 4);
                std::memcpy(function.words.data(), image.data() + function.rom, 4 * function.words.size());
            }
            context.section_functions[e].push_back(v);
            // The vram lookup holds a list per address, so functions sharing a vram are all kept.
            context.functions_at_vram[function.vram].push_back(v);
        }
        for (size_t r = source.first_reloc; r < reloc_end; ++r) {
            const HookedFunctionSet::Reloc& in = set.relocs[r];
            Mipsgen::Reloc reloc;
            reloc.address = source.vram + in.offset;
            reloc.target_offset = in.target_offset;
            // Only relocs into the event section carry a symbol index, and it is their
            // target_offset; every other reloc gets 0.
            reloc.symbol_index = in.target_section == Mipsgen::SECTION_EVENT ? in.target_offset : 0;
            reloc.target_section = static_cast<uint16_t>(in.target_section);
            reloc.type = static_cast<uint8_t>(in.type);
            reloc.is_reference = true;
            section.relocs.push_back(reloc);
        }
    }
    context.all_base_sections_relocatable = true;
    context.lookup_all_calls = true;
    return context;
}

namespace {

// Where the walk finds sections and functions: the game's own sections, or the base game's
// patch code.
struct FunctionSource {
    // find_section maps a section's rom address to the index that the other three callbacks take,
    // or gives nullopt when no section is known there.
    std::function<std::optional<size_t>(uint32_t section_rom)> find_section;
    std::function<uint32_t(size_t)> section_vram;
    std::function<recomp::RelocList(size_t)> section_relocs;
    std::function<bool(size_t, uint32_t, recomp::FuncEntry&)> function_address;
    // Stored on a section only when that section also has relocs.
    bool relocatable;
    // Null for the patch-code walk, so nothing there is set aside as base-patched.
    const BasePatchMap* base_patch_map;
};

// The message is the error's text, a colon, then for example "section: 0x1000 func: 0x80001234".
// The mod id is left empty.
ModLoadErrorDetails hook_error(CodeModLoadError error, const UnclaimedHook& hook) {
    char where[64];
    std::snprintf(where, sizeof(where), "section: 0x%x func: 0x%08x", hook.section_rom, hook.function_vram);
    return {"", ModLoadError::CodeLoadFailed, error_to_string(error) + ":" + where};
}

// The walk keeps only the current section and function, so hooks must be grouped as
// sort_hooks_by_place leaves them: a section or function that comes back after another is recorded
// a second time. The first missing section or function, or a zero-size function, ends the walk
// with that one error and leaves set partly filled. Hooks on base-patched functions become patch
// hooks; all others map their slot to the function's index in set.functions.
std::vector<ModLoadErrorDetails> collect_hooked_functions(const std::vector<UnclaimedHook>& hooks,
                                                          const FunctionSource& source, HookedFunctionSet& set) {
    std::optional<uint32_t> section_rom;
    size_t section_index = 0;
    uint32_t section_vram = 0;
    recomp::RelocList relocs{nullptr, 0};
    size_t cursor = 0;
    std::optional<uint32_t> function_vram;
    bool base_patched = false;
    recomp::PatchPosition patch_position{0, 0};

    for (const UnclaimedHook& hook : hooks) {
        if (section_rom != hook.section_rom) {
            const auto found = source.find_section(hook.section_rom);
            if (!found) return {hook_error(CodeModLoadError::HookedFunctionMissing, hook)};
            section_rom = hook.section_rom;
            section_index = *found;
            section_vram = source.section_vram(section_index);
            relocs = source.section_relocs(section_index);
            // first_function and first_reloc take the current set sizes, which marks where this
            // section's runs begin. A section whose every hooked function is base-patched keeps an
            // empty run.
            set.sections.push_back({hook.section_rom, section_vram, static_cast<uint16_t>(section_index),
                                    set.functions.size(), set.relocs.size(), source.relocatable && relocs.count > 0});
            function_vram.reset();
            // Relocs and the cursor belong to the new section now.
            cursor = 0;
        }
        if (function_vram != hook.function_vram) {
            // Section-relative offset: 0x80001234 in a section at vram 0x80001000 gives 0x234.
            const uint32_t offset = hook.function_vram - section_vram;
            recomp::FuncEntry entry{};
            if (!source.function_address(section_index, offset, entry)) {
                return {hook_error(CodeModLoadError::HookedFunctionMissing, hook)};
            }
            if (entry.size == 0) return {hook_error(CodeModLoadError::FunctionNotHookable, hook)};
            function_vram = hook.function_vram;
            // Cleared for each new function, so a base-patched neighbour's state does not carry
            // over.
            base_patched = false;
            if (source.base_patch_map != nullptr) {
                const auto patched = source.base_patch_map->find(entry.func);
                if (patched != source.base_patch_map->end()) {
                    base_patched = true;
                    patch_position = patched->second;
                }
            }
            if (!base_patched) {
                set.functions.push_back({entry.offset, entry.size});
                set.native_functions.push_back(entry.func);
                while (cursor < relocs.count && relocs.relocs[cursor].offset < entry.offset) ++cursor;
                // The cursor only moves forward, which relies on the section's relocs being sorted
                // by offset and on functions coming in rising vram order. Relocs in [offset,
                // offset+size) are copied: a function at 0x100 of size 0x40 takes those at
                // 0x100..0x13f. The 64-bit sum cannot wrap.
                while (cursor < relocs.count && relocs.relocs[cursor].offset < uint64_t(entry.offset) + entry.size) {
                    const recomp::RelocEntry& r = relocs.relocs[cursor++];
                    set.relocs.push_back({r.offset, r.target_section, r.target_offset, r.type});
                }
            }
        }
        if (base_patched) {
            // The patch position is kept so the hook can be walked again against the patch code.
            set.patch_hooks.push_back({patch_position.section, patch_position.function, hook});
        } else {
            // n is the index of the function just pushed, which consecutive hooks on the same
            // function share. It is also that function's index in the translated handle.
            const uint64_t n = set.functions.size() - 1;
            (hook.at_return ? set.return_hooks : set.entry_hooks)[n] = hook.slot;
        }
    }
    return {};
}

// Orders hooks by section rom, then by function vram, which is the grouping
// collect_hooked_functions needs. Hooks at the same place keep no set order, since std::sort is
// not stable.
void sort_hooks_by_place(std::vector<UnclaimedHook>& hooks) {
    std::sort(hooks.begin(), hooks.end(), [](const UnclaimedHook& a, const UnclaimedHook& b) {
        return a.section_rom != b.section_rom ? a.section_rom < b.section_rom : a.function_vram < b.function_vram;
    });
}

// Puts back every saved entry and empties the map, so the next round records only its own
// redirects.
void restore_entries(std::map<recomp_func_t*, FunctionEntryBytes>& entries) {
    for (const auto& [function, bytes] : entries) restore_function_entry(function, bytes);
    entries.clear();
}

}  // namespace

// native_functions and functions were pushed in step, so native_functions[i] is redirected to
// translated function i. A bad handle or failed reference symbols return null before any entry
// changes. A failed entry patch restores every redirect in redirected and returns null, dropping
// the handle.
std::unique_ptr<LiveRecompilerCodeHandle> ModContext::recompile_hooked_functions(
    const HookedFunctionSet& set, std::span<const uint8_t> image,
    std::map<recomp_func_t*, FunctionEntryBytes>& redirected) {
    const Mipsgen::Context context = build_patch_context(set, image);
    std::vector<uint64_t> original_sections;
    // Each section's index in the game or patch section table, passed alongside the new sections.
    for (const HookedFunctionSet::Section& section : set.sections) original_sections.push_back(section.section_index);
    auto handle = std::make_unique<LiveRecompilerCodeHandle>(context, runtime_code_handle_inputs(0), set.entry_hooks,
                                                             set.return_hooks, std::move(original_sections), true);
    if (!handle->good()) return nullptr;
    std::string detail;
    if (handle->populate_reference_symbols(context, detail) != CodeModLoadError::Good) return nullptr;
    for (size_t i = 0; i < set.native_functions.size(); ++i) {
        recomp_func_t* native = set.native_functions[i];
        // Read before patching so that restore_entries can write these bytes back.
        const FunctionEntryBytes before = read_function_entry(native);
        if (!patch_function_entry(native, handle->get_function_handle(i))) {
            restore_entries(redirected);
            return nullptr;
        }
        // emplace keeps the first bytes saved for a native function. If the same function comes
        // again, the original bytes are still the ones restored.
        redirected.emplace(native, before);
    }
    return handle;
}

// Hooks must arrive sorted as sort_hooks_by_place sorts them. Base functions are re-translated
// first; then hooks on base-patched functions are rebuilt at their patch-code places, sorted and
// walked with no base patch map. When a step has nothing to hook, its earlier re-translation and
// redirects stay. Walk errors are returned as found, while a failed translation gives only the
// internal error.
std::vector<ModLoadErrorDetails> ModContext::apply_base_function_hooks(
    const std::vector<UnclaimedHook>& hooks, const std::unordered_map<uint32_t, uint16_t>& section_map,
    const BasePatchMap& base_patch_map, std::span<const uint8_t> rom_view) {
    // Carries no section or function, unlike walk errors.
    const ModLoadErrorDetails internal_error{"", ModLoadError::CodeLoadFailed,
                                             error_to_string(CodeModLoadError::InternalError)};
    // Code of an earlier re-translation goes now: nothing may still jump into it.
    auto release_base = [&] {
        restore_entries(hooked_base_entries);
        hooked_base_code_handle.reset();
    };
    auto release_patch = [&] {
        restore_entries(hooked_patch_entries);
        hooked_patch_code_handle.reset();
    };

    HookedFunctionSet base_set;
    const FunctionSource base_source{
        [&](uint32_t rom) -> std::optional<size_t> {
            const auto it = section_map.find(rom);
            return it == section_map.end() ? std::nullopt : std::optional<size_t>(it->second);
        },
        [](size_t index) { return recomp::get_section_vram(index); },
        [](size_t index) { return recomp::get_section_relocs(index); },
        [](size_t index, uint32_t offset, recomp::FuncEntry& out) {
            return recomp::get_section_function_address(index, offset, out);
        },
        true,
        &base_patch_map,
    };
    auto errors = collect_hooked_functions(hooks, base_source, base_set);
    if (!errors.empty()) return errors;

    if (!base_set.functions.empty()) {
        // Releasing first means the entry bytes saved next are the native ones rather than the
        // previous round's redirects.
        release_base();
        hooked_base_code_handle = recompile_hooked_functions(base_set, rom_view, hooked_base_entries);
        if (!hooked_base_code_handle) return {internal_error};
    }

    if (!base_set.patch_hooks.empty()) {
        std::vector<UnclaimedHook> patch_hooks;
        for (const HookedFunctionSet::PatchHook& p : base_set.patch_hooks) {
            UnclaimedHook hook = p.hook;
            // The patch position becomes a rom and vram so that the patch walk can look it up like
            // any hook.
            hook.section_rom = static_cast<uint32_t>(recomp::get_patch_section_rom(p.patch_section));
            hook.function_vram = recomp::get_patch_function_vram(p.patch_section, p.patch_function);
            patch_hooks.push_back(hook);
        }
        // Patch hooks come in base-game order, and the walk needs them grouped by patch place.
        sort_hooks_by_place(patch_hooks);
        const auto patch_sections = recomp::get_patch_section_map();
        HookedFunctionSet patch_set;
        const FunctionSource patch_source{
            [&](uint32_t rom) -> std::optional<size_t> {
                const auto it = patch_sections.find(rom);
                return it == patch_sections.end() ? std::nullopt : std::optional<size_t>(it->second);
            },
            [](size_t index) { return static_cast<uint32_t>(recomp::get_patch_section_vram(index)); },
            [](size_t index) { return recomp::get_patch_section_relocs(index); },
            [](size_t index, uint32_t offset, recomp::FuncEntry& out) {
                return recomp::get_patch_section_function_address(index, offset, out);
            },
            false,
            nullptr,
        };
        errors = collect_hooked_functions(patch_hooks, patch_source, patch_set);
        if (!errors.empty()) return errors;
        release_patch();
        hooked_patch_code_handle = recompile_hooked_functions(patch_set, recomp::get_patch_data(), hooked_patch_entries);
        if (!hooked_patch_code_handle) {
            // The base re-translation is undone as well, so no hook of this round stays in effect.
            release_base();
            return {internal_error};
        }
    }
    return {};
}

}  // namespace recomp::mods
