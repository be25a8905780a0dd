#pragma once
// Cartridge images in the game's own code layout, for tests: the ROM head, the chunk table behind
// the main section offset with the main image packed into 64 KiB QVK chunks, and front-end
// overlays with their relocation streams. Every build also returns what the host must make of it.
#include <cstdint>
#include <vector>

#include "fixtures/romgen.h"

namespace vurk::romgen {

struct GenReloc {
    std::uint32_t type = 0;    // 0 word, 1 HI16, 2 LO16, 3 26
    std::uint32_t offset = 0;  // from the overlay's start
    std::uint32_t value = 0;   // target offset, for HI16 and LO16
};

struct GenOverlay {
    std::vector<std::uint32_t> code;  // big-endian words in the ROM
    std::vector<GenReloc> relocs;     // written in this order, then the end marker
};

struct CodeRomSpec {
    RomSpec rom;  // header and body pattern; the size grows to hold the layout
    std::uint32_t main_offset = 0x13B70;
    std::uint32_t table_offset = 0x13B74;
    std::uint32_t main_size = 0;
    std::vector<std::uint8_t> main_image;  // unpacked; one chunk per started 64 KiB
    std::vector<int> methods = {2};        // QVK method of chunk i: methods[i % size]
    std::vector<GenOverlay> overlays;
};

struct PlacedOverlay {
    std::uint32_t code_rom = 0;
    std::uint32_t size = 0;
    std::uint32_t reloc_rom = 0;
    std::uint32_t reloc_size = 0;
};

struct CodeRom {
    std::vector<std::uint8_t> image;  // console byte order
    std::vector<std::uint8_t> blob;   // the code blob the host must build from it
    std::vector<std::uint32_t> chunk_rom;  // ROM offset of each chunk
    std::vector<PlacedOverlay> overlays;
};

CodeRom build_code_rom(const CodeRomSpec& spec);

// Words that compress like code does: a few instruction shapes with varying fields.
std::vector<std::uint8_t> code_like_bytes(std::size_t size, std::uint32_t seed);

// The overlay recipe lines ("o" and one "f" covering the code) for the placed overlays.
std::string overlay_recipe_lines(const CodeRom& rom, const std::vector<std::string>& names);

void put_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
std::uint32_t get_be32(const std::vector<std::uint8_t>& bytes, std::size_t at);

}  // namespace vurk::romgen
