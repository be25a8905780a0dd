#pragma once
// Reads a file the user offers as a cartridge dump and says which release, if any, it is.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vurk {

struct VersionInfo;

// Files above this size are not read at all.
inline constexpr std::uint64_t rom_size_limit = 0x5000000;

struct RomFileInfo {
    bool recognised = false;      // read whole, at least 64 bytes, known byte order
    bool read = false;            // opened and read whole, or too large to read
    std::string header_name;
    char game_code[5] = {};
    std::uint8_t revision = 0;
    std::uint64_t rom_xxh3 = 0;   // of the console-order image
    std::string sha1;
    const VersionInfo* exact_release = nullptr;   // the release with this ROM XXH3
    const VersionInfo* header_release = nullptr;  // the release whose header this matches
    bool game_name = false;       // header name begins with "VURK2"
};

RomFileInfo identify_rom_file(const std::filesystem::path& path);

// 0 console order (z64), 1 byte-swapped halfwords (v64), 3 little-endian words (n64), -1 unknown.
int rom_byte_order(const std::uint8_t* first_two);

// Puts the whole 4-byte groups of a dump in console order, given the order rom_byte_order found;
// a part group at the end stays as it is.
void rom_to_console_order(std::span<std::uint8_t> image, int order);

std::string sha1_hex(const std::uint8_t* data, std::size_t length);

// The 20-byte name field without its trailing NULs and blanks.
std::string header_name(const std::uint8_t* field);

}  // namespace vurk
