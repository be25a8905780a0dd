#pragma once
// A front-end overlay made ROM-ready from its ELF linked at the overlay link base: the code with
// its full-word relocations turned into offsets, the recipe's relocation stream and its functions.
#include <cstdint>
#include <string>
#include <vector>

#include "elf.h"
#include "recipes/overlay_recipe.h"

namespace demo {

struct RomOverlay {
    std::string name;  // k4_menu ...
    std::vector<std::uint8_t> linked;  // the ELF's bytes at the link base
    std::vector<std::uint8_t> code;    // as the ROM holds it
    std::vector<std::uint8_t> stream;  // relocation stream, end marker included
    std::vector<vurk::RecipeFunction> functions;
    std::uint32_t relocations = 0;     // entries in the stream
};

// Throws std::runtime_error when a relocation cannot be expressed in the recipe's stream.
RomOverlay make_overlay(const std::string& name, const ElfFile& elf);

}  // namespace demo
