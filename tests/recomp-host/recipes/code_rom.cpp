/*
 * Builds test cartridge images in the game's code layout, together with the blob the host is
 * expected to derive from each. build_code_rom splits the main image into 64 KiB pieces, packs
 * each with qvk_pack, and places them after a chunk table at table_offset. It then appends each
 * overlay's code words and its relocation stream, and writes everything over a base ROM from
 * build_rom. The expected blob is the ROM head up to main_offset followed by the unpacked main
 * image, cut or zero-filled to main_size. code_like_bytes supplies compressible input, put_be32
 * and get_be32 do every big-endian word access, and overlay_recipe_lines turns the placed overlays
 * into recipe text.
 */
#include "code_rom.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "qvk_encoder.h"

namespace vurk::romgen {
namespace {

// Each chunk holds at most this many unpacked bytes, so count = ceil(size / 65536); for example
// 0xE7E10 bytes give 14 whole chunks and a 0x8A10-byte one, 15 in all.
constexpr std::size_t chunk_size = 65536;

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
std::size_t align4(std::size_t n) { return (n + 3) / 4 * 4; }

// Each relocation becomes one word, the offset with its low two bits replaced by the type; types 1
// and 2 add a value word. The stream ends with 0xFFFFFFFF, so {1, 0, 0x14} gives 0x00000001,
// 0x00000014, 0xFFFFFFFF.
std::vector<std::uint8_t> reloc_stream(const std::vector<GenReloc>& relocs) {
    std::vector<std::uint8_t> s;
    auto word = [&s](std::uint32_t w) {
        s.resize(s.size() + 4);
        put_be32(s, s.size() - 4, w);
    };
    for (const GenReloc& r : relocs) {
        // Offsets are meant to be word-aligned: their low two bits are masked off and carry the
        // type, and only the low two bits of type are kept.
        word((r.offset & ~3u) | (r.type & 3));
        if (r.type == 1 || r.type == 2) word(r.value);
    }
    word(0xFFFFFFFF);
    return s;
}

}  // namespace

void put_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    // The last byte is written first through at(), so a word that does not fit throws
    // std::out_of_range before any byte changes; the other three writes are then in range.
    bytes.at(at + 3) = static_cast<std::uint8_t>(value);
    bytes[at] = static_cast<std::uint8_t>(value >> 24);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
    bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t get_be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t(bytes.at(at)) << 24 | std::uint32_t(bytes.at(at + 1)) << 16 |
           std::uint32_t(bytes.at(at + 2)) << 8 | bytes.at(at + 3);
}

// Deterministic xorshift32 (shifts 13, 17, 5) picks one of ten instruction shapes for each word,
// so the same seed always gives the same bytes.
std::vector<std::uint8_t> code_like_bytes(std::size_t size, std::uint32_t seed) {
    static const std::uint32_t shapes[] = {0x27BDFFE0, 0xAFBF0014, 0x8FBF0014, 0x03E00008, 0x00000000,
                                           0x3C048010, 0x24840000, 0x0C000000, 0x8C820000, 0x00801025};
    std::vector<std::uint8_t> bytes(align4(size));
    // Forcing the state odd keeps it from being zero, since xorshift never leaves a zero state.
    std::uint32_t x = seed | 1;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::uint32_t w = shapes[x % 10];
        // Only shapes 5 to 9 get their low 6 bits changed, taken from bits 8 to 13 of the state.
        if (x % 10 >= 5) w |= (x >> 8) & 0x3F;  // small varying immediates
        put_be32(bytes, i, w);
    }
    // Words are generated over the size rounded up to 4 and then cut, so 200001 bytes come from
    // 200004 generated ones.
    bytes.resize(size);
    return bytes;
}

CodeRom build_code_rom(const CodeRomSpec& spec) {
    // Throws when the table starts before main_offset but fewer than 8 bytes before it; a table at
    // or after main_offset (the default 0x13B74 against 0x13B70) passes.
    if (spec.table_offset < spec.main_offset && spec.table_offset + 8 > spec.main_offset)
        throw std::invalid_argument("the chunk table overlaps the ROM head");
    const std::size_t count = (spec.main_image.size() + chunk_size - 1) / chunk_size;
    // An empty image gives count 0, and more than 64 chunks (over 4 MiB) are refused, so the table
    // count is always between 1 and 64.
    if (count == 0 || count > 64) throw std::invalid_argument("the main image needs 1 to 64 chunks");

    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::size_t i = 0; i < count; ++i) {
        const auto from = spec.main_image.begin() + static_cast<std::ptrdiff_t>(i * chunk_size);
        const auto to = spec.main_image.begin() +
                        static_cast<std::ptrdiff_t>(std::min(spec.main_image.size(), (i + 1) * chunk_size));
        testing::QvkEncodeOptions options;
        // The methods cycle by chunk index: with {1, 2}, chunks 0 and 2 use method 1 and chunk 1
        // uses method 2.
        options.method = spec.methods[i % spec.methods.size()];
        chunks.push_back(testing::qvk_pack(std::vector<std::uint8_t>(from, to), options));
    }

    // Chunks follow their table; overlays and their relocation streams follow the chunks.
    CodeRom out;
    // The first chunk follows the count word and one 4-byte entry per chunk, aligned to 4: a table
    // at 0x13B74 with 15 chunks puts chunk 0 at 0x13BB4.
    std::size_t at = align4(spec.table_offset + 4 + 4 * count);
    for (const auto& c : chunks) {
        out.chunk_rom.push_back(static_cast<std::uint32_t>(at));
        at = align4(at + c.size());
    }
    std::vector<std::vector<std::uint8_t>> streams;
    // Overlays follow the last chunk without further alignment: code sizes are word counts times 4
    // and streams are whole words, so each later offset stays 4-aligned.
    for (const GenOverlay& o : spec.overlays) {
        PlacedOverlay p;
        p.code_rom = static_cast<std::uint32_t>(at);
        p.size = static_cast<std::uint32_t>(o.code.size() * 4);
        at += p.size;
        streams.push_back(reloc_stream(o.relocs));
        p.reloc_rom = static_cast<std::uint32_t>(at);
        p.reloc_size = static_cast<std::uint32_t>(streams.back().size());
        at += p.reloc_size;
        out.overlays.push_back(p);
    }

    RomSpec rom = spec.rom;
    // The ROM grows to the end of the layout rounded up to 0x1000 (0x20123 becomes 0x21000), but a
    // larger size in spec.rom is kept.
    rom.size = std::max<std::uint64_t>(rom.size, (at + 0xFFF) / 0x1000 * 0x1000);
    out.image = build_rom(rom);
    put_be32(out.image, spec.table_offset, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        // Table entries hold offsets from the table start, not ROM offsets: chunk 0 at 0x13BB4
        // with the table at 0x13B74 is stored as 0x40.
        put_be32(out.image, spec.table_offset + 4 + 4 * i, out.chunk_rom[i] - spec.table_offset);
        std::copy(chunks[i].begin(), chunks[i].end(), out.image.begin() + out.chunk_rom[i]);
    }
    for (std::size_t k = 0; k < spec.overlays.size(); ++k) {
        for (std::size_t w = 0; w < spec.overlays[k].code.size(); ++w)
            put_be32(out.image, out.overlays[k].code_rom + 4 * w, spec.overlays[k].code[w]);
        std::copy(streams[k].begin(), streams[k].end(), out.image.begin() + out.overlays[k].reloc_rom);
    }

    // The blob's head is taken from the finished image, so it is the ROM head as the host will
    // read it.
    out.blob.assign(out.image.begin(), out.image.begin() + spec.main_offset);
    // Zero-filling to main_size first means an image shorter than the section leaves a zero tail,
    // and copy_n below cuts an image longer than the section.
    out.blob.resize(std::size_t(spec.main_offset) + spec.main_size, 0);
    std::copy_n(spec.main_image.begin(), std::min<std::size_t>(spec.main_image.size(), spec.main_size),
                out.blob.begin() + spec.main_offset);
    return out;
}

// Each overlay gets an "o" line in decimal and one "f 0 <size>" line covering all its code;
// pairing stops at the shorter of names and overlays, so any extra entries in either are ignored.
std::string overlay_recipe_lines(const CodeRom& rom, const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < rom.overlays.size(); ++i) {
        const PlacedOverlay& p = rom.overlays[i];
        text += "o " + names[i] + " " + std::to_string(p.code_rom) + " " + std::to_string(p.size) + " " +
                std::to_string(p.reloc_rom) + " " + std::to_string(p.reloc_size) + "\n";
        text += "f 0 " + std::to_string(p.size) + "\n";
    }
    return text;
}

}  // namespace vurk::romgen
