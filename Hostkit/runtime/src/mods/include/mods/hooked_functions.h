#pragma once
// Hooked base-game functions: which ones a load must translate again with their hook calls,
// gathered with their code ranges and relocations, and the translator context built from them.

#include "recomp.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Mipsgen {
struct Context;
}

namespace recomp::mods {

// A base-game function that mods hook, at its entry or at its return.
struct HookDefinition {
    uint32_t section_rom = 0;
    uint32_t function_vram = 0;
    bool at_return = false;
    friend auto operator<=>(const HookDefinition&, const HookDefinition&) = default;
};

// A hooked place that no mod's replacement runs the hooks of.
struct UnclaimedHook {
    uint32_t section_rom = 0;
    uint32_t function_vram = 0;
    bool at_return = false;
    uint64_t slot = 0;
};

struct HookedFunctionSet {
    struct Section {
        uint32_t rom = 0;
        uint32_t vram = 0;
        uint16_t section_index = 0;
        // Sizes of `functions` and `relocs` when the section was added: it owns the entries from
        // there up to the next section's.
        uint64_t first_function = 0;
        uint64_t first_reloc = 0;
        bool relocatable = false;
    };
    struct Function {
        uint32_t offset = 0;  // from the section's vram
        uint32_t size = 0;
    };
    struct Reloc {
        uint32_t offset = 0;
        uint32_t target_section = 0;
        uint32_t target_offset = 0;
        uint32_t type = 0;
    };
    // A hook on a base function that the base game's own patch code replaces.
    struct PatchHook {
        uint64_t patch_section = 0;
        uint64_t patch_function = 0;
        UnclaimedHook hook;
    };
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<Reloc> relocs;
    std::vector<recomp_func_t*> native_functions;
    std::unordered_map<uint64_t, uint64_t> entry_hooks;
    std::unordered_map<uint64_t, uint64_t> return_hooks;
    std::vector<PatchHook> patch_hooks;
};

// The translator context of a re-translation: every function of the set at its own vram, read
// from `image`, with relocations into the base game's sections.
Mipsgen::Context build_patch_context(const HookedFunctionSet& set, std::span<const uint8_t> image);

}  // namespace recomp::mods

namespace recomp {

// A relocation record of a game section, as the game's section table holds it.
struct RelocEntry {
    uint32_t offset;         // of the relocated word within its section
    uint32_t target_offset;  // within the target section
    uint16_t target_section;
    uint32_t type;  // MIPS relocation type
};
static_assert(sizeof(RelocEntry) == 16);

}  // namespace recomp
