/*
 * Relocates the front-end overlays that a recipe lists and appends them to the code blob. It also
 * writes the translator's section text and an include table for them. The ROM span is first
 * checked against the recipe's fingerprint. Each overlay, in recipe order, then gets its own fake
 * base (vbase + stride × index), is copied out of the ROM with its relocation stream applied, and
 * is appended at a 16-byte-aligned blob offset. That offset is recorded as the section's "rom", so
 * the translator reads the relocated copy from the blob.
 */
#include <algorithm>

#include "recipes/overlay_recipe.h"
#include "text_format.h"

namespace vurk {
namespace {

// Rounds the size up to a multiple of 16 with zeros; 0x1234 becomes 0x1240.
void pad16(std::vector<std::uint8_t>& blob) { blob.resize((blob.size() + 15) / 16 * 16, 0); }

// Overlay names carry the game's module prefix; the sections go without it.
std::string_view short_name(std::string_view name) {
    if (name.starts_with("k4_") || name.starts_with("q8_")) return name.substr(3);
    return name;
}

// Only called for types 1 to 3, because full-word relocations (type 0) are skipped in the listing,
// so any other type is named R_MIPS_26.
const char* reloc_type_name(std::uint32_t type) {
    switch (type) {
    case 1: return "R_MIPS_HI16";
    case 2: return "R_MIPS_LO16";
    default: return "R_MIPS_26";
    }
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Relocates one overlay into the blob and describes it; false with the text on failure.
bool extract_one(const RecipeOverlay& overlay, std::uint64_t base64, std::span<const std::uint8_t> rom,
                 OverlayExtraction& out, std::string& error) {
    // The base must lie in 0x80000000–0x8FFFFFFF, and the overlay must end at or below 0xFFFFFFFF
    // so that offset + base fits in 32 bits.
    if (base64 >> 28 != 8 || base64 + overlay.size > 0xFFFFFFFFu) {
        error = format_line("overlay %s: fake base is not a 0x8xxxxxxx address", overlay.name.c_str());
        return false;
    }
    const auto base = static_cast<std::uint32_t>(base64);
    if (std::uint64_t(overlay.code_rom) + overlay.size > rom.size() ||
        std::uint64_t(overlay.reloc_rom) + overlay.reloc_size > rom.size()) {
        error = format_line("overlay %s lies outside the ROM", overlay.name.c_str());
        return false;
    }
    std::vector<OverlayReloc> relocs;
    std::string reloc_error;
    // Passing the overlay size makes the decoder reject any relocation site whose word would fall
    // outside the code copied below.
    if (!decode_relocations(rom.data() + overlay.reloc_rom, overlay.reloc_size, overlay.size, relocs, reloc_error)) {
        error = format_line("overlay %s: %s", overlay.name.c_str(), reloc_error.c_str());
        return false;
    }

    const auto code = rom.subspan(overlay.code_rom, overlay.size);
    std::vector<std::uint8_t> work(code.begin(), code.end());
    // Relocations are applied to a copy, so `code` still holds the ROM words; the R_MIPS_26
    // targets below are read from it.
    for (const OverlayReloc& r : relocs) apply_relocation(work.data(), r, base);
    // Only the listing needs offset order. The stable sort keeps stream order among relocations
    // that share an offset.
    std::stable_sort(relocs.begin(), relocs.end(),
                     [](const OverlayReloc& a, const OverlayReloc& b) { return a.offset < b.offset; });

    const std::size_t at = out.blob.size();
    out.blob.insert(out.blob.end(), work.begin(), work.end());
    pad16(out.blob);

    const std::string name(short_name(overlay.name));
    std::string& s = out.sections;
    s += format_line("\n[[section]]\nname = \".ovl_%s\"\nrom = 0x%zX\nvram = 0x%08X\nsize = 0x%X\n", name.c_str(), at,
                     base, overlay.size);
    s += "relocs = [\n";
    std::uint64_t listed = 0;
    for (const OverlayReloc& r : relocs) {
        if (r.type == 0) continue;
        // A jump's target is its 26-bit index field in the unrelocated word, times four, plus the
        // base. For example, field 0x100 at base 0x80C00000 gives 0x80C00400. HI16 and LO16
        // targets are their recorded value plus the base.
        const unsigned long long target =
            r.type == 3 ? (static_cast<unsigned long long>(be32(code.data() + r.offset) & 0x03FFFFFFu) << 2) + base
                        : static_cast<unsigned long long>(r.value) + base;
        s += format_line("    { type = \"%s\", vram = 0x%08X, target_vram = 0x%08llX },\n", reloc_type_name(r.type),
                         r.offset + base, target);
        ++listed;
    }
    s += "]\nfunctions = [\n";
    for (const RecipeFunction& f : overlay.functions) {
        // An unnamed function at offset 0x1A0 of an overlay shortened to "title" becomes
        // ovl_title_001A0.
        const std::string fname = f.name.empty() ? format_line("ovl_%s_%05X", name.c_str(), f.offset) : f.name;
        s += format_line("    { name = \"%s\", vram = 0x%08X, size = 0x%X },\n", fname.c_str(), f.offset + base,
                         f.size);
    }
    s += "]\n";

    // Row fields: full overlay name, its ROM offset, size, offset in the blob and fake base.
    out.table += format_line("{ \"%s\", 0x%X, 0x%X, 0x%zX, 0x%08X },\n", overlay.name.c_str(), overlay.code_rom,
                             overlay.size, at, base);
    out.functions += overlay.functions.size();
    out.relocations += listed;
    return true;
}

}  // namespace

bool extract_overlays(const OverlayRecipe& recipe, std::span<const std::uint8_t> rom,
                      std::span<const std::uint8_t> base_blob, OverlayExtraction& out, std::string& error) {
    // The output is reset first, so a failure never leaves a previous extraction's results mixed
    // in.
    out = OverlayExtraction{};
    std::uint64_t fingerprint = 0;
    if (!front_end_fingerprint(recipe, rom, fingerprint, error)) return false;
    // A zero fingerprint in the recipe turns this comparison off.
    if (recipe.rom_xxh3 != 0 && recipe.rom_xxh3 != fingerprint) {
        error = format_line("the front-end screens in this ROM are not the ones this release was prepared for "
                            "(fingerprint %016llx, expected %016llx). The ROM is probably a modified dump.",
                            static_cast<unsigned long long>(fingerprint),
                            static_cast<unsigned long long>(recipe.rom_xxh3));
        return false;
    }
    out.blob.assign(base_blob.begin(), base_blob.end());
    // Padding the base blob makes the first overlay start 16-byte aligned, as pad16 does after
    // each one.
    pad16(out.blob);
    for (std::size_t i = 0; i < recipe.overlays.size(); ++i) {
        // Computed in 64 bits so that extract_one can reject a base pushed past 32 bits. With the
        // defaults, overlay 2 gets 0x80C00000 + 2 × 0x80000 = 0x80D00000.
        const std::uint64_t base = std::uint64_t(recipe.vbase) + std::uint64_t(recipe.stride) * i;
        if (!extract_one(recipe.overlays[i], base, rom, out, error)) return false;
    }
    return true;
}

std::string make_symbol_file(std::string_view symbol_file, const OverlayExtraction& extraction) {
    while (symbol_file.ends_with('\n')) symbol_file.remove_suffix(1);
    std::string text(symbol_file);
    text += '\n';
    text += extraction.sections;
    return text;
}

}  // namespace vurk
