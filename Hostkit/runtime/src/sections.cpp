/*
 * Tracks where recompiled code sections sit in guest memory and which host function serves each
 * guest address. register_section_tables and register_patches hand over the tables, and
 * init_overlays then sorts sections by ROM address. It also resets the function table and every
 * load slot to its section's vram, and installs patch functions. load_overlays and
 * load_boot_sections map the sections of a ROM range and unload_overlays removes them, while the
 * other lookups serve mods with functions by offset, relocations, base exports, events and manual
 * patch symbols.
 */
#include "recomp/sections.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>

#include "osemu/errors.h"
#include "osemu/rdram.h"
#include "osemu/runtime_state.h"
#include "platform/exit.h"

namespace recomp {
namespace {

// One mapped section: its guest load address and its row in the sorted table.
struct LoadedSection {
    uint32_t load_address;
    size_t row;
};

struct SectionState {
    SectionTable table{};
    OverlayIndexTable overlay_index{};
    // Indexed by each section's index with slot_count entries; holds the current load address, or
    // the section's vram when it is not loaded.
    std::unique_ptr<int32_t[]> load_addresses;
    std::list<LoadedSection> loaded;
    // ROM address to row in the table as sorted by init_overlays.
    std::unordered_map<uint32_t, uint16_t> rows_by_rom;

    std::vector<uint8_t> patch_data;
    SectionTableEntry* patch_sections = nullptr;
    size_t patch_section_count = 0;
    std::unordered_map<uint32_t, size_t> patch_rows_by_rom;
    std::unordered_map<uint32_t, size_t> patch_function_map;  // unused by lookups; kept for mods

    std::unordered_map<std::string, BaseExport> base_exports;
    std::unordered_map<std::string, BaseExportWithModIndex> base_exports_with_mod_index;
    std::unordered_map<std::string, uint32_t> base_events;
    std::unordered_map<uint32_t, recomp_func_t*> manual_patch_symbols;
    std::unordered_map<uint64_t, void*> section_hook_data;
};

SectionState& state() {
    static SectionState s;
    return s;
}

std::span<SectionTableEntry> sections() { return {state().table.sections, state().table.count}; }

void load_section(size_t row, uint32_t load_address) {
    SectionState& s = state();
    const SectionTableEntry& section = s.table.sections[row];
    // Each function goes in at load address plus its offset, e.g. offset 0x40 in a section at
    // 0x80400000 lands at 0x80400040.
    for (uint64_t i = 0; i < section.func_count; ++i) {
        osemu::function_table().set(load_address + section.funcs[i].offset, section.funcs[i].func);
    }
    s.loaded.push_back({load_address, row});
    // The slot records where the section now lives, and unload_overlays resets it to the vram.
    s.load_addresses[section.index] = static_cast<int32_t>(load_address);
}

// Rows of the sorted table that lie wholly inside [rom, rom + size).
std::pair<size_t, size_t> rows_within(uint32_t rom, uint32_t size) {
    // The binary searches need the rom_addr order from init_overlays. first skips rows starting
    // before rom, and last stops at rows ending past rom + size, a sum done in 64 bits so it
    // cannot wrap. For rom 0x1000 and size 0x100000 the bound is 0x101000.
    const auto all = sections();
    const uint64_t end = uint64_t{rom} + size;
    const auto first = std::partition_point(all.begin(), all.end(),
                                            [&](const SectionTableEntry& e) { return e.rom_addr < rom; });
    const auto last = std::partition_point(all.begin(), all.end(), [&](const SectionTableEntry& e) {
        return uint64_t{e.rom_addr} + e.size <= end;
    });
    return {static_cast<size_t>(first - all.begin()), static_cast<size_t>(last - all.begin())};
}

bool in_manual_patch_range(uint32_t vram) { return vram >= 0x8F000000u && vram <= 0x8FFFFFFFu; }

} // namespace

void register_section_tables(SectionTable table, OverlayIndexTable overlay_index) {
    state().table = table;
    state().overlay_index = overlay_index;
}

void init_overlays() {
    SectionState& s = state();
    // Drops every registered function and loaded record before rebuilding.
    osemu::function_table().clear();
    s.loaded.clear();
    s.rows_by_rom.clear();
    s.load_addresses = std::make_unique<int32_t[]>(s.table.slot_count);
    auto all = sections();
    // Sorts the registered array in place, so rows refer to this order from here on.
    std::sort(all.begin(), all.end(),
              [](const SectionTableEntry& a, const SectionTableEntry& b) { return a.rom_addr < b.rom_addr; });
    for (size_t row = 0; row < all.size(); ++row) {
        // Every slot starts at its section's vram, the value an unloaded section reports.
        s.load_addresses[all[row].index] = static_cast<int32_t>(all[row].vram);
        s.rows_by_rom[all[row].rom_addr] = static_cast<uint16_t>(row);
    }
    // Patch functions are installed after the clear, at their patch vram plus offset.
    for (size_t i = 0; i < s.patch_section_count; ++i) {
        const SectionTableEntry& patch = s.patch_sections[i];
        for (uint64_t f = 0; f < patch.func_count; ++f) {
            osemu::function_table().set(patch.vram + patch.funcs[f].offset, patch.funcs[f].func);
        }
    }
}

void load_overlays(uint32_t rom, uint32_t ram, uint32_t size) {
    if (state().table.count == 0) return;
    const auto [first, last] = rows_within(rom, size);
    for (size_t row = first; row < last; ++row) {
        // A section keeps its distance from the range start: rom 0x2000 mapped to 0x80400000 puts
        // a section at rom 0x2400 at 0x80400400.
        load_section(row, ram + (state().table.sections[row].rom_addr - rom));
    }
}

void load_boot_sections(uint32_t rom, uint32_t ram, uint32_t size) {
    if (state().table.count == 0) return;
    const auto [first, last] = rows_within(rom, size);
    for (size_t row = first; row < last; ++row) {
        const SectionTableEntry& section = state().table.sections[row];
        const uint32_t load_address = ram + (section.rom_addr - rom);
        // Only sections that land exactly at their own vram are mapped; any that would need moving
        // are skipped.
        if (load_address == section.vram) load_section(row, load_address);
    }
}

void unload_overlays(uint32_t ram, uint32_t size) {
    SectionState& s = state();
    const uint64_t end = uint64_t{ram} + size;
    for (auto it = s.loaded.begin(); it != s.loaded.end();) {
        const SectionTableEntry& section = s.table.sections[it->row];
        const uint64_t start = it->load_address;
        const uint64_t section_end = start + section.size;
        // Sections wholly outside the range are kept, with ends compared in 64 bits.
        if (section_end <= ram || end <= start) {
            ++it;
            continue;
        }
        // Overlapping without being contained ends the process: ram 0x80400000 size 0x1000 against
        // a section at 0x80400800 of size 0x1000, ending at 0x80401800, reaches this.
        if (start < ram || section_end > end) {
            std::fprintf(stderr,
                         "Cannot partially unload section\n  rom: 0x%08X size: 0x%08X loaded_addr: 0x%08X\n"
                         "  unloaded_ram: 0x%08X unloaded_size : 0x%08X\n",
                         section.rom_addr, section.size, it->load_address, ram, size);
            vurk::platform::end_process(vurk::ExitCode::failure);
        }
        for (uint64_t i = 0; i < section.func_count; ++i) {
            osemu::function_table().erase(it->load_address + section.funcs[i].offset);
        }
        // Unloading resets the slot to the section's vram, and erase returns the next node so the
        // walk goes on from there.
        s.load_addresses[section.index] = static_cast<int32_t>(section.vram);
        it = s.loaded.erase(it);
    }
}

// The table spans the whole guest address space, so mod code above the sections needs no second map.
void add_loaded_function(uint32_t vram, recomp_func_t* func) { osemu::function_table().set(vram, func); }

recomp_func_t* find_function(uint32_t vram) {
    return osemu::function_table().find(vram);
}

int32_t* section_load_addresses() { return state().load_addresses.get(); }

void write_patch_data(uint8_t* rdram) {
    const auto& data = state().patch_data;
    // Copies the patch bytes one at a time through rdram_byte, starting at guest 0x80801000; empty
    // patch data writes nothing.
    for (size_t i = 0; i < data.size(); ++i) osemu::rdram_byte(rdram, 0x80801000u + i) = data[i];
}

const std::unordered_map<uint32_t, uint16_t>& get_loaded_section_map() { return state().rows_by_rom; }

uint32_t get_section_vram(size_t row) { return state().table.sections[row].vram; }

RelocList get_section_relocs(size_t row) {
    // Rows out of range give an empty list.
    if (row >= state().table.count) return {nullptr, 0};
    const SectionTableEntry& section = state().table.sections[row];
    return {section.relocs, static_cast<size_t>(section.reloc_count)};
}

bool get_section_function_address(size_t row, uint32_t offset, FuncEntry& out) {
    if (row >= state().table.count) return false;
    const SectionTableEntry& section = state().table.sections[row];
    // Offsets at or past the section size fail at once; otherwise a linear scan looks for a
    // function starting exactly at the offset.
    if (offset >= section.size) return false;
    for (uint64_t i = 0; i < section.func_count; ++i) {
        if (section.funcs[i].offset == offset) {
            out = section.funcs[i];
            return true;
        }
    }
    return false;
}

recomp_func_t* get_function_address_for_mod(size_t row, uint32_t offset) {
    FuncEntry entry;
    if (get_section_function_address(row, offset, entry)) return entry.func;
    // Row 0xFFFE falls back to the manual patch symbols, where offset is read as a full vram that
    // must lie in 0x8F000000..0x8FFFFFFF.
    if (row == 0xFFFE && in_manual_patch_range(offset)) {
        const auto& symbols = state().manual_patch_symbols;
        const auto it = symbols.find(offset);
        if (it != symbols.end()) return it->second;
    }
    return nullptr;
}

recomp_func_t* get_patch_function_address(uint32_t section_rom, uint32_t vram) {
    const auto& rows = state().rows_by_rom;
    const auto it = rows.find(section_rom);
    if (it == rows.end()) return nullptr;
    // The vram becomes an offset from the section's vram: 0x80400120 in a section at 0x80400000
    // asks for offset 0x120.
    return get_function_address_for_mod(it->second, vram - get_section_vram(it->second));
}

// Setting again replaces the earlier pointer.
void set_section_hook_data(uint64_t section_index, void* data) { state().section_hook_data[section_index] = data; }

void* get_section_hook_data(uint64_t section_index) {
    const auto& hooks = state().section_hook_data;
    const auto it = hooks.find(section_index);
    return it == hooks.end() ? nullptr : it->second;
}

// Works in two passes. The first maps each patch function pointer to its patch section and index,
// keeping the first on duplicates. The second keeps only pointers that are also listed in some
// base section.
std::unordered_map<recomp_func_t*, PatchPosition> build_patch_section_maps() {
    const SectionState& s = state();
    std::unordered_map<recomp_func_t*, PatchPosition> patch_positions;
    for (size_t p = 0; p < s.patch_section_count; ++p) {
        for (uint64_t f = 0; f < s.patch_sections[p].func_count; ++f) {
            patch_positions.emplace(s.patch_sections[p].funcs[f].func, PatchPosition{p, static_cast<size_t>(f)});
        }
    }
    std::unordered_map<recomp_func_t*, PatchPosition> result;
    for (const SectionTableEntry& section : sections()) {
        for (uint64_t f = 0; f < section.func_count; ++f) {
            const auto it = patch_positions.find(section.funcs[f].func);
            if (it != patch_positions.end()) result.emplace(it->first, it->second);
        }
    }
    return result;
}

void register_patches(const uint8_t* data, size_t size, SectionTableEntry* patch_sections, size_t count) {
    SectionState& s = state();
    // The patch bytes are copied, but the section array is only referenced and must outlive its
    // use.
    s.patch_data.assign(data, data + size);
    s.patch_sections = patch_sections;
    s.patch_section_count = count;
    s.patch_rows_by_rom.clear();
    s.patch_function_map.clear();
    for (size_t i = 0; i < count; ++i) {
        s.patch_rows_by_rom[patch_sections[i].rom_addr] = i;
        for (uint64_t f = 0; f < patch_sections[i].func_count; ++f) {
            // Maps each patch function's vram to its patch section; a later section with the same
            // vram overwrites.
            s.patch_function_map[patch_sections[i].vram + patch_sections[i].funcs[f].offset] = i;
        }
    }
}

int64_t get_patch_section_rom(size_t index) {
    // -1 marks an index out of range; int64 leaves room for every 32-bit ROM address.
    return index < state().patch_section_count ? int64_t{state().patch_sections[index].rom_addr} : -1;
}

int64_t get_patch_section_vram(size_t index) {
    return index < state().patch_section_count ? int64_t{state().patch_sections[index].vram} : -1;
}

recomp_func_t* get_patch_section_function(size_t section, size_t function) {
    // Indexes are used unchecked: section must be below the patch count and function below that
    // section's func_count.
    return state().patch_sections[section].funcs[function].func;
}

uint32_t get_patch_function_vram(size_t section, size_t function) {
    const SectionTableEntry& patch = state().patch_sections[section];
    return patch.vram + patch.funcs[function].offset;
}

RelocList get_patch_section_relocs(size_t section) {
    if (section >= state().patch_section_count) return {nullptr, 0};
    const SectionTableEntry& patch = state().patch_sections[section];
    return {patch.relocs, static_cast<size_t>(patch.reloc_count)};
}

bool get_patch_section_function_address(size_t section, uint32_t offset, FuncEntry& out) {
    if (section >= state().patch_section_count) return false;
    const SectionTableEntry& patch = state().patch_sections[section];
    if (offset >= patch.size) return false;
    for (uint64_t i = 0; i < patch.func_count; ++i) {
        if (patch.funcs[i].offset == offset) {
            out = patch.funcs[i];
            return true;
        }
    }
    return false;
}

const std::unordered_map<uint32_t, size_t>& get_patch_section_map() { return state().patch_rows_by_rom; }

const std::unordered_map<uint32_t, size_t>& get_patch_function_map() { return state().patch_function_map; }

std::span<const uint8_t> get_patch_data() { return state().patch_data; }

// emplace keeps the first function registered under a name.
void register_base_export(const std::string& name, BaseExport func) { state().base_exports.emplace(name, func); }

void register_base_export_with_mod_index(const std::string& name, BaseExportWithModIndex func) {
    state().base_exports_with_mod_index.emplace(name, func);
}

BaseExport get_base_export(const std::string& name) {
    const auto& exports = state().base_exports;
    const auto it = exports.find(name);
    return it == exports.end() ? nullptr : it->second;
}

BaseExportWithModIndex get_base_export_with_mod_index(const std::string& name) {
    const auto& exports = state().base_exports_with_mod_index;
    const auto it = exports.find(name);
    return it == exports.end() ? nullptr : it->second;
}

void register_base_exports(const BaseExportAddress* exports) {
    SectionState& s = state();
    // The list ends at a null name. Each export's vram is found through patch_function_map and
    // then matched exactly in that section. Exports in no patch are skipped, and names already
    // registered keep their function.
    for (; exports->name != nullptr; ++exports) {
        const auto it = s.patch_function_map.find(exports->vram);
        if (it == s.patch_function_map.end()) continue;
        const SectionTableEntry& patch = s.patch_sections[it->second];
        for (uint64_t f = 0; f < patch.func_count; ++f) {
            if (patch.vram + patch.funcs[f].offset == exports->vram) {
                s.base_exports.emplace(exports->name, patch.funcs[f].func);
                break;
            }
        }
    }
}

void register_base_events(const char* const* names) {
    auto& events = state().base_events;
    // Names end at a null entry and take their position as index. A repeated name keeps its first
    // index, so {"a", "b", "a"} gives a→0, b→1 and a count of 2.
    for (uint32_t i = 0; names[i] != nullptr; ++i) events.emplace(names[i], i);
}

uint32_t get_base_event_index(const std::string& name) {
    const auto& events = state().base_events;
    const auto it = events.find(name);
    // 0xFFFFFFFF means no such event.
    return it == events.end() ? 0xFFFFFFFFu : it->second;
}

size_t get_base_event_count() { return state().base_events.size(); }

void overlays::register_manual_patch_symbols(const ManualPatchSymbol* symbols) {
    auto& table = state().manual_patch_symbols;
    // The list ends at a null func; a second symbol at the same vram shows a message and ends the
    // process with status 1.
    for (; symbols->func != nullptr; ++symbols) {
        if (!table.emplace(symbols->vram, symbols->func).second) {
            std::printf("Duplicate manual patch symbol address: %08X\n", symbols->vram);
            osemu::message_box("Duplicate manual patch symbol address (syms.ld)!");
            quick_exit_with_status(__FILE__, __LINE__, "recomp::overlays::register_manual_patch_symbols", 1);
        }
    }
}

} // namespace recomp
