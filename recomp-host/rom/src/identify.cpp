/*
 * Reads a file whole, puts it in console byte order and derives the hashes and header fields that
 * check_rom and the release table compare. The order of steps matters: the byte order is read from
 * the first two bytes before conversion, and the hashes and header fields are taken after it. This
 * way a v64 or n64 dump of a release hashes the same as its z64 dump. Release rows are matched
 * once by XXH3 and once, separately, by header name, game code and revision.
 */
#include "rom/identify.h"

#include <nettle/sha1.h>
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "rom/release.h"

namespace vurk {

int rom_byte_order(const std::uint8_t* b) {
    if (b[0] == 0x80 && b[1] == 0x37) return 0;
    if (b[0] == 0x37 && b[1] == 0x80) return 1;
    if (b[0] == 0x40 && b[1] == 0x12) return 3;
    return -1;
}

// k ^ order picks each byte's target. With order 1 each byte pair swaps, so 37 80 40 12 becomes 80
// 37 12 40. With order 3 the group reverses, so 40 12 37 80 becomes 80 37 12 40.
void rom_to_console_order(std::span<std::uint8_t> image, int order) {
    if (order != 1 && order != 3) return;
    for (std::size_t i = 0; i + 4 <= image.size(); i += 4) {
        std::uint8_t group[4];
        std::memcpy(group, &image[i], 4);
        for (int k = 0; k < 4; ++k) image[i + (k ^ order)] = group[k];
    }
}

std::string sha1_hex(const std::uint8_t* data, std::size_t length) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, length, data);
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof digest, digest);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (std::uint8_t byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string header_name(const std::uint8_t* field) {
    std::size_t n = 20;
    // NUL and blank are the two bytes whose value AND 0xDF is 0.
    while (n > 0 && (field[n - 1] & 0xDF) == 0) --n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

RomFileInfo identify_rom_file(const std::filesystem::path& path) {
    RomFileInfo info;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || std::filesystem::is_directory(status)) return info;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return info;
    std::ifstream in(path, std::ios::binary);
    if (!in) return info;
    if (size > rom_size_limit) {
        info.read = true;
        return info;
    }

    // Zero padding up to a whole 4-byte group, so the conversion and the hashes see whole words.
    std::vector<std::uint8_t> image((size + 3) & ~std::uint64_t{3}, 0);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size));
    // A short read leaves read false, so check_rom reports the file as unreadable.
    if (static_cast<std::uint64_t>(in.gcount()) != size) return info;
    info.read = true;

    if (size < 64) return info;
    const int order = rom_byte_order(image.data());
    if (order < 0) return info;
    info.recognised = true;

    rom_to_console_order(image, order);

    // Both hashes cover the zero padding, so a 65-byte file is hashed as 68 bytes.
    info.rom_xxh3 = XXH3_64bits(image.data(), image.size());
    info.sha1 = sha1_hex(image.data(), image.size());

    info.header_name = header_name(&image[0x20]);
    std::memcpy(info.game_code, &image[0x3B], 4);
    info.game_code[4] = '\0';
    info.revision = image[0x3F];
    info.game_name = info.header_name.starts_with("VURK2");

    const auto rows = release_table();
    const VersionInfo& us = rows[0];
    const VersionInfo& eu = rows[1];
    // A row whose dump value has not been filled in yet identifies nothing.
    if (us.rom_xxh3 != 0 && info.rom_xxh3 == us.rom_xxh3) info.exact_release = &us;
    else if (eu.rom_xxh3 != 0 && info.rom_xxh3 == eu.rom_xxh3) info.exact_release = &eu;

    // header_release needs the exact name "VURK2" and revision 0, while game_name only needs that
    // prefix.
    if (info.header_name == "VURK2" && info.revision == 0) {
        if (std::strcmp(info.game_code, "NXKE") == 0) info.header_release = &us;
        else if (std::strcmp(info.game_code, "NXKP") == 0) info.header_release = &eu;
    }
    return info;
}

}  // namespace vurk
