#pragma once
// The front-end overlays of a code class ("overlays.txt"): where each overlay and its relocation
// stream lie in the ROM, and its functions. Extraction relocates each overlay to a fake base of
// its own, appends it to the code blob and describes it to the translator as one more section.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vurk {

struct RecipeFunction {
    std::uint32_t offset = 0;  // from the overlay's start
    std::uint32_t size = 0;
    std::string name;  // empty: a name is made from the overlay and the offset
};

struct RecipeOverlay {
    std::string name;
    std::uint32_t code_rom = 0;
    std::uint32_t size = 0;
    std::uint32_t reloc_rom = 0;
    std::uint32_t reloc_size = 0;  // end marker included
    std::vector<RecipeFunction> functions;
};

struct OverlayRecipe {
    std::uint32_t vbase = 0x80C00000;
    std::uint32_t stride = 0x80000;
    std::uint64_t rom_xxh3 = 0;  // 0: the ROM span is not compared
    std::vector<RecipeOverlay> overlays;
};

// Types: 0 full word, 1 R_MIPS_HI16, 2 R_MIPS_LO16, 3 R_MIPS_26.
struct OverlayReloc {
    std::uint32_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t value = 0;  // target offset for HI16/LO16, else 0
};

struct OverlayExtraction {
    std::vector<std::uint8_t> blob;
    std::string sections;  // "[[section]]" blocks for the translator's symbol file
    std::string table;     // one include row per overlay
    std::uint64_t functions = 0;
    std::uint64_t relocations = 0;  // listed ones (types 1 to 3)
};

inline constexpr std::uint32_t reloc_end_marker = 0xFFFFFFFF;

bool parse_overlay_recipe(std::string_view text, OverlayRecipe& recipe, std::string& error);

// [start, end) of the ROM bytes that hold every overlay and relocation stream.
bool overlay_rom_span(const OverlayRecipe& recipe, std::uint64_t& start, std::uint64_t& end);
bool front_end_fingerprint(const OverlayRecipe& recipe, std::span<const std::uint8_t> rom, std::uint64_t& hash,
                           std::string& error);

bool decode_relocations(const std::uint8_t* stream, std::size_t size, std::uint32_t code_size,
                        std::vector<OverlayReloc>& relocs, std::string& error);

// Applies one relocation to the big-endian word at its offset, for an overlay based at `base`.
void apply_relocation(std::uint8_t* code, const OverlayReloc& reloc, std::uint32_t base);

// `rom` in console byte order, `base_blob` the code blob built from it.
bool extract_overlays(const OverlayRecipe& recipe, std::span<const std::uint8_t> rom,
                      std::span<const std::uint8_t> base_blob, OverlayExtraction& out, std::string& error);

// The class's symbol file with the overlays' sections appended.
std::string make_symbol_file(std::string_view symbol_file, const OverlayExtraction& extraction);

}  // namespace vurk
