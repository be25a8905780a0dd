#pragma once
// Code mods for tests: a symbol file written from a translator context built here, and its binary.

#include <cstdint>
#include <string>
#include <vector>

namespace vurk::testing {

struct CodeModSpec {
    // Dependencies named in the symbol file (imports from other mods need them in the manifest).
    std::vector<std::string> symbol_dependencies;
    // Base-game functions hooked by one of the mod's functions: {section rom, vram, at return}.
    struct Hook {
        uint32_t section_rom;
        uint32_t vram;
        bool at_return;
        uint32_t function_index = 0;
    };
    std::vector<Hook> hooks;
    // The mod's functions, each as big-endian code, in one section at vram 0x80000000, named
    // "fn_<index>" and all exported. Empty: two functions of two words that cannot be
    // translated, the second exported as "exported_fn".
    std::vector<std::string> functions;
    // False: the functions have no names and nothing is exported, as an offline mod's library
    // then names them "mod_func_<index>".
    bool named_functions = true;
    struct Replacement {
        uint32_t function_index;
        uint32_t section_rom;
        uint32_t vram;
        uint32_t flags = 0;
    };
    std::vector<Replacement> replacements;
    struct Import {
        std::string dependency;  // "*" the base game, "." the mod itself, else a mod id
        std::string name;
    };
    std::vector<Import> imports;
    struct Callback {
        uint32_t function_index;
        std::string dependency;
        std::string event;
    };
    std::vector<Callback> callbacks;
    // The mod's own events.
    std::vector<std::string> events;
    // Relocations of words of the section: a target of SECTION_IMPORT or SECTION_EVENT names the
    // import or event `symbol_index`, any other target a section of the mod.
    struct Reloc {
        uint32_t offset;  // of the relocated word, from the section's start
        uint8_t type;
        uint16_t target_section;
        uint32_t symbol_index = 0;
    };
    std::vector<Reloc> relocs;
};

struct CodeModFiles {
    std::string symbols;  // "mod_syms.bin"
    std::string binary;   // "mod_binary.bin"
};

CodeModFiles code_mod_files(const CodeModSpec& spec);

}  // namespace vurk::testing
