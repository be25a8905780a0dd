#pragma once
// Code mods for tests: a symbol file written from a translator context built here, and its binary.

#include <cstdint>
#include <string>
#include <vector>

namespace vurk::testing {

struct CodeModSpec {
    // Dependencies named in the symbol file (imports from other mods need them in the manifest).
    std::vector<std::string> symbol_dependencies;
    // Base-game functions hooked by the mod's first function: {section rom, vram, at return}.
    struct Hook {
        uint32_t section_rom;
        uint32_t vram;
        bool at_return;
    };
    std::vector<Hook> hooks;
};

struct CodeModFiles {
    std::string symbols;  // "mod_syms.bin"
    std::string binary;   // "mod_binary.bin"
};

// One section of 16 bytes at vram 0x80000000 with two functions of two words; the second is
// exported as "exported_fn".
CodeModFiles code_mod_files(const CodeModSpec& spec);

}  // namespace vurk::testing
