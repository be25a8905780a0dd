// "overlays.txt": the recipe text, then what is derived from a recipe that parses (the ROM span
// and the fingerprint over a small ROM, the extraction against it).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "recipes/overlay_recipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vurk::OverlayRecipe recipe;
    std::string error;
    if (!vurk::parse_overlay_recipe(vurk::fuzz::as_text(data, size), recipe, error)) return 0;
    std::uint64_t start = 0, end = 0;
    (void)vurk::overlay_rom_span(recipe, start, end);

    // A ROM whose words are their own offsets: relocation streams read from it end quickly.
    static const std::vector<std::uint8_t> rom = [] {
        std::vector<std::uint8_t> bytes(0x4000);
        for (std::size_t i = 0; i < bytes.size(); i += 4) bytes[i + 3] = 0xFF, bytes[i + 2] = std::uint8_t(i >> 8);
        return bytes;
    }();
    static const std::vector<std::uint8_t> base_blob(0x100, 0);
    std::uint64_t hash = 0;
    (void)vurk::front_end_fingerprint(recipe, rom, hash, error);
    vurk::OverlayExtraction extraction;
    if (vurk::extract_overlays(recipe, rom, base_blob, extraction, error))
        (void)vurk::make_symbol_file("[[section]]\n", extraction);
    return 0;
}
