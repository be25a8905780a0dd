/*
 * Holds everything one translation reads: sections with their relocations, the functions cut from
 * them, the base game's sections and symbols, and the tables of dependencies, imports, events,
 * callbacks, replacements and hooks a mod exchanges. Functions are reached three ways: by position
 * in `functions`, per section through `section_functions`, and by address through
 * `functions_at_vram`, which `find_function_for_call` consults. Many tables refer to each other by
 * position (function_index, dependency_index, dependency_event_index), so those stored numbers
 * hold only while entries keep their places.
 */
#pragma once
// The translator's whole view of one body of MIPS code: sections, relocations, functions, and
// what a mod exchanges with the base game and other mods.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Mipsgen {

// Reserved section indices at the top of the 16-bit range, marking targets that are not an
// ordinary section, so real section indices have to stay below them.
constexpr uint16_t SECTION_EVENT = 0xFFFC;
constexpr uint16_t SECTION_IMPORT = 0xFFFD;
constexpr uint16_t SECTION_ABSOLUTE = 0xFFFE;

// MIPS ELF relocation type numbers.
constexpr uint8_t R_MIPS_32 = 2;
constexpr uint8_t R_MIPS_26 = 4;
constexpr uint8_t R_MIPS_HI16 = 5;
constexpr uint8_t R_MIPS_LO16 = 6;

struct Reloc {
    uint32_t address = 0;
    uint32_t target_offset = 0;
    uint32_t symbol_index = 0;
    uint16_t target_section = 0;
    // One of the R_MIPS_* numbers above.
    uint8_t type = 0;
    bool is_reference = false;
};

struct Section {
    uint32_t rom = 0;
    uint32_t vram = 0;
    uint32_t size = 0;
    uint32_t bss_size = 0;
    std::vector<Reloc> relocs;
    std::string name;
    // A relocatable section is placed at run time, so its HI16/LO16 relocations are resolved
    // through a load-address table instead of the linked vram.
    bool relocatable = false;
    bool fixed_address = false;
    bool globally_loaded = false;
};

struct Function {
    uint32_t vram = 0;
    uint32_t rom = 0;
    // The function's instruction words, one per 4-byte slot counting up from vram.
    std::vector<uint32_t> words;
    std::string name;
    uint16_t section_index = 0;
    bool stubbed = false;
    std::unordered_map<int32_t, std::string> insertions;
    std::string before_return;  // C run at every return (a route's closing call)
};

struct BaseSection {
    uint32_t rom = 0;
    bool relocatable = false;
};

struct BaseSymbol {
    std::string name;
    uint16_t section_index = 0;
    uint32_t section_offset = 0;
    bool is_function = false;
};

struct SymbolRef {
    uint16_t section_index = 0;
    uint64_t symbol_index = 0;
};

struct ImportSymbol {
    BaseSymbol base;
    uint64_t dependency_index = 0;
};

struct DependencyEvent {
    uint64_t dependency_index = 0;
    std::string name;
};

struct EventSymbol {
    BaseSymbol base;
};

struct Callback {
    uint64_t function_index = 0;
    uint64_t dependency_event_index = 0;
};

struct FunctionReplacement {
    uint32_t function_index = 0;
    uint32_t original_section_vrom = 0;
    uint32_t original_vram = 0;
    uint32_t flags = 0;
};

struct FunctionHook {
    uint32_t function_index = 0;
    uint32_t original_section_vrom = 0;
    uint32_t original_vram = 0;
    uint32_t flags = 0;
};

enum class CallTarget : int { None = 0, Found = 1, InsideSection = 2, Ambiguous = 3 };

struct Context {
    std::vector<BaseSection> base_sections;
    std::vector<BaseSymbol> base_symbols;
    std::unordered_map<std::string, SymbolRef> symbols_by_name;
    bool all_base_sections_relocatable = false;
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<std::vector<size_t>> section_functions;
    // A list per address because more than one function, for example in overlays linked at the
    // same vram, can start at one address.
    std::unordered_map<uint32_t, std::vector<size_t>> functions_at_vram;
    std::unordered_map<uint16_t, uint16_t> section_redirects;
    std::vector<uint8_t> code_image;
    bool skip_base_addend_check = true;
    bool lookup_all_calls = false;
    std::vector<std::string> dependency_ids;
    std::unordered_map<std::string, uint64_t> dependency_index_by_id;
    std::vector<ImportSymbol> imports;
    std::vector<DependencyEvent> dependency_events;
    std::vector<std::unordered_map<std::string, uint64_t>> dependency_event_index_by_name;
    std::vector<std::unordered_map<std::string, uint64_t>> import_index_by_name;
    std::vector<FunctionReplacement> replacements;
    std::vector<uint64_t> exported_functions;
    std::vector<Callback> callbacks;
    std::vector<EventSymbol> events;
    std::vector<FunctionHook> hooks;
    bool trace_calls = false;

    Context() = default;
    // Moves only: copying is deleted because the context carries the whole code image and every
    // table, and noexcept moves let a vector of contexts relocate them instead of copying.
    Context(Context&&) noexcept = default;
    Context& operator=(Context&&) noexcept = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void add_dependency(const std::string& id);
    void add_import(std::string name, uint64_t dependency_index);
    bool add_dependency_event(const std::string& name, uint64_t dependency_index, uint64_t& out_index);
    bool add_callback(uint64_t dependency_event_index, uint64_t function_index);
    void add_event_symbol(const std::string& name);
    // Answers through CallTarget how a call's target resolved, and only a Found result gives
    // out_function_index a function to use.
    CallTarget find_function_for_call(uint16_t section_index, uint32_t target_vram, size_t& out_function_index) const;
};

} // namespace Mipsgen
