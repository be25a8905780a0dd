// The game's code sections: which translated function runs each guest function address, where
// each section is loaded right now, and the name tables through which mods link against the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "recomp.h"

namespace recomp {

// One translated MIPS function of a section. Shared with the game library: 16 bytes.
struct FuncEntry {
    recomp_func_t* func;
    uint32_t offset;
    uint32_t size;
};
static_assert(sizeof(FuncEntry) == 16);

// A relocation record of a section; its layout belongs to the mod loader, which alone reads it.
struct RelocEntry;

// One section of the game library's table. Shared with the game library: 56 bytes.
struct SectionTableEntry {
    uint32_t rom_addr;
    uint32_t vram;
    uint32_t size;
    uint32_t fill;
    FuncEntry* funcs;
    uint64_t func_count;
    RelocEntry* relocs;
    uint64_t reloc_count;
    uint64_t index;
};
static_assert(sizeof(SectionTableEntry) == 56);
static_assert(offsetof(SectionTableEntry, funcs) == 16 && offsetof(SectionTableEntry, index) == 48);

struct SectionTable {
    SectionTableEntry* sections;
    size_t count;
    size_t slot_count;
};

struct RelocList {
    const RelocEntry* relocs;
    size_t count;
};

struct OverlayIndexTable {
    const uint32_t* entries;
    size_t count;
};

// Stores both tables; nothing is loaded until init_overlays. The section records are sorted in
// place by init_overlays.
void register_section_tables(SectionTable sections, OverlayIndexTable overlays);

void init_overlays();
// Loads every section lying wholly inside [rom, rom + size) at ram + its distance from rom.
void load_overlays(uint32_t rom, uint32_t ram, uint32_t size);
// The start's copy of the first MiB of code: like load_overlays, but only sections that the copy
// puts at the address they were linked for. Code of sections linked elsewhere (the compressed
// main image, overlays appended behind the code) is not runnable where the copy lands.
void load_boot_sections(uint32_t rom, uint32_t ram, uint32_t size);
// Unloads every loaded section inside [ram, ram + size); one that only overlaps it ends the process.
void unload_overlays(uint32_t ram, uint32_t size);

// The native function at a guest address, or null. The console OS's get_function reports misses.
recomp_func_t* find_function(uint32_t vram);

// Current load address of each section slot; handed to the game library for relocations.
int32_t* section_load_addresses();

// Patch data written to RDRAM 0x80801000 at every start.
void write_patch_data(uint8_t* rdram);

// Read-only views for the mod loader.
const std::unordered_map<uint32_t, uint16_t>& get_loaded_section_map();
uint32_t get_section_vram(size_t row);
RelocList get_section_relocs(size_t row);
bool get_section_function_address(size_t row, uint32_t offset, FuncEntry& out);
recomp_func_t* get_function_address_for_mod(size_t row, uint32_t offset);
// A mod function at its loaded guest address (0x81000000 and up, outside every section), found
// by get_function like the game's own; an entry already there is replaced.
void add_loaded_function(uint32_t vram, recomp_func_t* func);
recomp_func_t* get_patch_function_address(uint32_t section_rom, uint32_t vram);
void set_section_hook_data(uint64_t section_index, void* data);
void* get_section_hook_data(uint64_t section_index);

struct PatchPosition {
    size_t section;
    size_t function;
};
// For each game function whose native function is also a patch function: where that patch is.
std::unordered_map<recomp_func_t*, PatchPosition> build_patch_section_maps();

// Patches shipped with the host (none in this program).
void register_patches(const uint8_t* data, size_t size, SectionTableEntry* sections, size_t count);
int64_t get_patch_section_rom(size_t index);
int64_t get_patch_section_vram(size_t index);
recomp_func_t* get_patch_section_function(size_t section, size_t function);
uint32_t get_patch_function_vram(size_t section, size_t function);
RelocList get_patch_section_relocs(size_t section);
bool get_patch_section_function_address(size_t section, uint32_t offset, FuncEntry& out);
// Patch section ROM address -> patch section index.
const std::unordered_map<uint32_t, size_t>& get_patch_section_map();
const std::unordered_map<uint32_t, size_t>& get_patch_function_map();
std::span<const uint8_t> get_patch_data();

// Name tables for mods. A name present already keeps its first function.
using BaseExport = recomp_func_t*;
using BaseExportWithModIndex = void (*)(uint8_t* rdram, recomp_context* ctx, size_t mod_index);
void register_base_export(const std::string& name, BaseExport func);
void register_base_export_with_mod_index(const std::string& name, BaseExportWithModIndex func);
BaseExport get_base_export(const std::string& name);
BaseExportWithModIndex get_base_export_with_mod_index(const std::string& name);

struct BaseExportAddress {
    const char* name;
    uint32_t vram;
};
// Lists end with a null name (or pointer).
void register_base_exports(const BaseExportAddress* exports);
void register_base_events(const char* const* names);
uint32_t get_base_event_index(const std::string& name);
size_t get_base_event_count();

namespace overlays {
struct ManualPatchSymbol {
    uint32_t vram;
    recomp_func_t* func;
};
// List ends with a null function; a duplicate address is fatal.
void register_manual_patch_symbols(const ManualPatchSymbol* symbols);
} // namespace overlays

} // namespace recomp
