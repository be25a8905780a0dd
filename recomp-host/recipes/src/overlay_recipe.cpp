/*
 * Parses the "overlays.txt" recipe and holds the low-level overlay operations that extraction
 * builds on. The parser splits each line into whitespace-separated tokens and applies one
 * directive per line. "o" starts an overlay, "f" adds a function to the latest one, and vbase,
 * stride and rom_xxh3 set recipe-wide values. After parsing, every overlay's function list is
 * checked. The rest finds and hashes the ROM span the overlays cover, decodes a relocation stream
 * into entries and patches one big-endian instruction word for each entry.
 */
#include "recipes/overlay_recipe.h"

#include <xxhash.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "text_format.h"

namespace vurk {
namespace {

// Any run of whitespace separates tokens, so empty tokens never appear and blank lines give none.
std::vector<std::string_view> tokens_of(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// strtoull's own reading (decimal, 0x hex, leading-0 octal, a sign), over the whole token.
// Digits past 64 bits are no value at all, but `too_large` tells them apart from a token that is
// no number, so that a limit check can still call them out of range.
std::optional<std::uint64_t> number(std::string_view token, bool* too_large = nullptr) {
    const std::string text(token);
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // The whole token must be used up, so "12k" or "0x" followed by nothing is not a number.
    if (end != text.c_str() + text.size()) return std::nullopt;
    if (errno == ERANGE) {
        if (too_large != nullptr) *too_large = true;
        return std::nullopt;
    }
    return value;
}

// Rejects values that need more than 32 bits, including out-of-range ones, which number() already
// turns into nullopt.
std::optional<std::uint32_t> number32(std::string_view token) {
    const auto value = number(token);
    if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Names are non-empty runs of ASCII letters, digits and underscores, so they can go straight into
// the quoted names and identifiers of the generated text.
bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// One line's directive; the message is empty when the line is good.
std::string parse_directive(const std::vector<std::string_view>& t, OverlayRecipe& recipe) {
    const std::string_view directive = t[0];
    const std::size_t args = t.size() - 1;
    // vbase and stride keep their defaults unless given. A later line overwrites an earlier one.
    if (directive == "vbase" || directive == "stride") {
        bool too_large = false;
        const auto value = args == 1 ? number(t[1], &too_large) : std::nullopt;
        // too_large lets a number past 64 bits say "out of range" like one past 32 bits, instead
        // of "expected one number".
        if (too_large || (value && *value > 0xFFFFFFFFu)) return "number out of range";
        if (!value) return "expected one number";
        (directive == "vbase" ? recipe.vbase : recipe.stride) = static_cast<std::uint32_t>(*value);
        return {};
    }
    if (directive == "rom_xxh3") {
        // rom_xxh3 takes a full 64-bit value; zero means the ROM span is not compared.
        const auto value = args == 1 ? number(t[1]) : std::nullopt;
        if (!value) return "expected one number";
        recipe.rom_xxh3 = *value;
        return {};
    }
    if (directive == "o") {
        if (args != 5 || !valid_name(t[1])) return "expected: o <name> <code_rom> <size> <reloc_rom> <reloc_size>";
        const auto code_rom = number32(t[2]), size = number32(t[3]), reloc_rom = number32(t[4]),
                   reloc_size = number32(t[5]);
        if (!code_rom || !size || !reloc_rom || !reloc_size) return "bad number";
        recipe.overlays.push_back({std::string(t[1]), *code_rom, *size, *reloc_rom, *reloc_size, {}});
        return {};
    }
    if (directive == "f") {
        // A function belongs to the most recent "o" line, so it needs one before it.
        if (recipe.overlays.empty()) return "function before any overlay";
        // Two arguments give an unnamed function and three a named one; any other count fails
        // through the missing numbers.
        const auto offset = args >= 2 && args <= 3 ? number32(t[1]) : std::nullopt;
        const auto size = args >= 2 && args <= 3 ? number32(t[2]) : std::nullopt;
        if (!offset || !size) return "expected: f <offset> <size> [<name>]";
        if (args == 3 && !valid_name(t[3])) return "bad function name";
        recipe.overlays.back().functions.push_back({*offset, *size, args == 3 ? std::string(t[3]) : std::string()});
        return {};
    }
    return "unknown directive";
}

// Each function must be non-empty, start on a 4-byte boundary at or after the previous one's end,
// and end within the overlay. For example, 0x0 size 0x20 followed by 0x1C fails because 0x1C <
// 0x20.
bool functions_in_order(const RecipeOverlay& overlay) {
    std::uint64_t previous_end = 0;
    for (const RecipeFunction& f : overlay.functions) {
        const std::uint64_t end = std::uint64_t(f.offset) + f.size;
        if (f.size == 0 || f.offset % 4 != 0 || f.offset < previous_end || end > overlay.size) return false;
        previous_end = end;
    }
    return true;
}

// Reads a big-endian word, the order the relocation stream and the code are stored in.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

bool parse_overlay_recipe(std::string_view text, OverlayRecipe& recipe, std::string& error) {
    // The recipe is reset first; after a failure it holds whatever was parsed up to the bad line.
    recipe = OverlayRecipe{};
    int line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline is still parsed, and the loop ends once the text is used
        // up.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Line numbers count from 1 and include blank and comment lines, so errors point at the
        // file's real lines.
        ++line_number;
        const auto tokens = tokens_of(line);
        // A line is a comment when its first token starts with '#', so "#x" and "# x" are both
        // skipped.
        if (tokens.empty() || tokens[0].starts_with('#')) continue;
        if (std::string message = parse_directive(tokens, recipe); !message.empty()) {
            error = format_line("overlay recipe line %d: %s", line_number, message.c_str());
            return false;
        }
    }
    if (recipe.overlays.empty()) {
        error = "overlay recipe has no overlays";
        return false;
    }
    for (const RecipeOverlay& overlay : recipe.overlays) {
        if (!functions_in_order(overlay)) {
            error = format_line("overlay recipe: function list of %s is not sorted, aligned and inside the blob",
                                overlay.name.c_str());
            return false;
        }
    }
    return true;
}

// The span runs from the lowest code or relocation start to the highest end, gaps included. Code
// at 0x100000 of size 0x2000 with relocations at 0x102000 of size 0x100 gives [0x100000,
// 0x102100).
bool overlay_rom_span(const OverlayRecipe& recipe, std::uint64_t& start, std::uint64_t& end) {
    if (recipe.overlays.empty()) return false;
    start = UINT64_MAX;
    end = 0;
    for (const RecipeOverlay& o : recipe.overlays) {
        start = std::min<std::uint64_t>({start, o.code_rom, o.reloc_rom});
        end = std::max<std::uint64_t>({end, std::uint64_t(o.code_rom) + o.size, std::uint64_t(o.reloc_rom) + o.reloc_size});
    }
    // Ends are summed in 64 bits; a span reaching 2^32 or beyond is refused.
    return end < (std::uint64_t(1) << 32);
}

bool front_end_fingerprint(const OverlayRecipe& recipe, std::span<const std::uint8_t> rom, std::uint64_t& hash,
                           std::string& error) {
    std::uint64_t start = 0, end = 0;
    // Refuses an empty recipe, an out-of-range span and a ROM too short to hold it.
    if (!overlay_rom_span(recipe, start, end) || rom.size() < end) {
        error = "the ROM file is too short for the front-end screens";
        return false;
    }
    hash = XXH3_64bits(rom.data() + start, static_cast<std::size_t>(end - start));
    return true;
}

// The stream is big-endian words. Each entry's low two bits are its type and the rest is a
// 4-aligned offset into the code; HI16 and LO16 entries are followed by one target word. The
// stream must end with 0xFFFFFFFF exactly at `size`.
bool decode_relocations(const std::uint8_t* stream, std::size_t size, std::uint32_t code_size,
                        std::vector<OverlayReloc>& relocs, std::string& error) {
    relocs.clear();
    const char* past_end = "relocation stream runs past its end";
    if (size < 4) {
        error = past_end;
        return false;
    }
    std::size_t p = 0;
    for (;;) {
        const std::uint32_t word = be32(stream + p);
        p += 4;
        // The end marker is tested before the type is taken from it, so it is never read as a
        // type-3 entry.
        if (word == reloc_end_marker) {
            if (p == size) return true;
            error = format_line("relocation stream ends at 0x%zX, not at its recorded size 0x%zX", p, size);
            return false;
        }
        // For example, the word 0x00000125 is an HI16 relocation at offset 0x124, and a value word
        // follows it.
        OverlayReloc reloc{word & 3, word & 0xFFFFFFFCu, 0};
        if (reloc.type == 1 || reloc.type == 2) {
            if (p + 4 > size) {
                error = past_end;
                return false;
            }
            reloc.value = be32(stream + p);
            p += 4;
        }
        // The whole 4-byte word at the site must lie within the code, so apply_relocation can read
        // and write it.
        if (std::uint64_t(reloc.offset) + 4 > code_size) {
            error = format_line("relocation site 0x%X lies outside the blob", reloc.offset);
            return false;
        }
        relocs.push_back(reloc);
        // Only the marker may end the stream, so after each entry there must be room for at least
        // one more word.
        if (p + 4 > size) {
            error = past_end;
            return false;
        }
    }
}

void apply_relocation(std::uint8_t* code, const OverlayReloc& reloc, std::uint32_t base) {
    std::uint8_t* at = code + reloc.offset;
    std::uint32_t word = be32(at);
    switch (reloc.type) {
    case 0: word += base; break;
    // LO16 is sign-extended when it is used, so HI16 rounds by adding 0x8000. For value 0x1A8F0 at
    // base 0x80C00000 the address is 0x80C1A8F0: LO16 is 0xA8F0, which is -0x5710, and HI16 is
    // 0x80C2, and 0x80C20000 - 0x5710 gives the address back.
    case 1: word = (word & 0xFFFF0000u) | (((reloc.value + base + 0x8000u) >> 16) & 0xFFFFu); break;
    case 2: word = (word & 0xFFFF0000u) | ((reloc.value + base) & 0xFFFFu); break;
    // Adds base/4 to the 26-bit index and keeps the top six opcode bits. Index 0x100 at base
    // 0x80C00000 becomes 0x00300100, which is a jump to 0x80C00400 within the 0x8xxxxxxx region.
    default: word = (word & 0xFC000000u) | ((word + (base >> 2)) & 0x03FFFFFFu); break;
    }
    // The patched word is stored back in the same big-endian order it was read in.
    at[0] = static_cast<std::uint8_t>(word >> 24);
    at[1] = static_cast<std::uint8_t>(word >> 16);
    at[2] = static_cast<std::uint8_t>(word >> 8);
    at[3] = static_cast<std::uint8_t>(word);
}

}  // namespace vurk
