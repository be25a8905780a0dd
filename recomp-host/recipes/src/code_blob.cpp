/*
 * Builds the code blob from a ROM file and either hashes it or writes it out. A file is read whole
 * and put into console byte order. The blob then starts as a copy of the ROM's head, is
 * zero-filled up to the main image's size, and is filled with each QVK chunk the chunk table
 * points to, at 64 KiB steps. The release entry supplies the table offset, the head length and the
 * main image size; every offset read from the ROM is bounds-checked against the file's length
 * before it is used.
 */
#include "recipes/code_blob.h"

#include <xxhash.h>

#include <algorithm>

#include "platform/paths.h"
#include "qvk/qvk.h"
#include "recipes/files.h"
#include "recipes/stamp.h"
#include "rom/identify.h"
#include "rom/release.h"

namespace vurk {
namespace {

// Reads a big-endian 32-bit word; the chunk table stores its count and offsets this way.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool blob_of_file(const VersionInfo& release, const std::filesystem::path& rom_path, std::vector<std::uint8_t>& blob,
                  std::string& error) {
    std::vector<std::uint8_t> rom;
    if (!read_rom_file(rom_path, rom)) {
        error = "cannot read " + platform::path_to_utf8(rom_path);
        return false;
    }
    // Dumps come in three byte orders; the chunk table and the blob are laid out in the console's.
    if (rom.size() >= 2) rom_to_console_order(rom, rom_byte_order(rom.data()));
    return check_rom_chunks(release, rom, blob, error);
}

}  // namespace

bool check_rom_chunks(const VersionInfo& release, std::span<const std::uint8_t> rom, std::vector<std::uint8_t>& blob,
                      std::string& error) {
    const std::uint64_t length = rom.size();
    const std::uint64_t table = release.main_image_table_rom_offset;
    const std::uint64_t head = release.main_section_rom_offset;
    // Needs the count word and at least one entry (table + 8), and the whole head, which is copied
    // next.
    if (length < table + 8 || length < head) {
        error = "the ROM file is too short";
        return false;
    }

    blob.clear();
    blob.reserve(head + release.main_section_size);
    blob.assign(rom.begin(), rom.begin() + static_cast<std::ptrdiff_t>(head));
    // Bytes no chunk reaches stay zero, so the blob's size and hash depend only on the release
    // entry and the chunks' contents.
    blob.resize(head + release.main_section_size, 0);

    const std::uint32_t count = be32(rom.data() + table);
    if (count == 0 || count > blob_max_chunks) {
        error = "the ROM's chunk table is not what this version should have (count " + std::to_string(count) + ")";
        return false;
    }
    // The table's own entries must lie inside the ROM before any of them is read.
    if (length < table + 4 + 4 * std::uint64_t(count)) {
        error = "the ROM file is too short";
        return false;
    }

    std::vector<std::uint8_t> unpacked;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Chunk offsets count from the table's start, not from the ROM's start.
        const std::uint64_t at = table + be32(rom.data() + table + 4 + 4 * std::uint64_t(i));
        if (at >= length) {
            error = "chunk " + std::to_string(i) + " lies outside the ROM";
            return false;
        }
        QvkHeader header;
        std::string qvk_error;
        // The chunks' own CRCs are not consulted: the blob's hash, compared with the recipe's,
        // is what tells damaged code apart. A chunk never unpacks to more than its 64 KiB.
        if (!qvk_unpack(rom.data() + at, static_cast<std::size_t>(length - at), unpacked, header, qvk_error, true,
                        blob_chunk_size)) {
            error = "chunk " + std::to_string(i) + ": " + qvk_error;
            return false;
        }
        // Chunk i goes to head + i × 65536. For example, with a head of 0x1000 and a main size of
        // 0x18000 the blob is 0x19000 bytes: chunk 0 fills 0x1000–0x10FFF, chunk 1 gets only
        // 0x8000 bytes of room, and any chunk 2 is still unpacked, which checks it, but none of
        // its bytes are copied.
        const std::uint64_t to = head + std::uint64_t(i) * blob_chunk_size;
        if (to >= blob.size()) continue;
        const std::uint64_t room = blob.size() - to;
        // Takes the least of the header's size, what was actually unpacked and the room left, so
        // neither a short chunk nor the final one can write past the blob.
        const std::uint64_t n = std::min<std::uint64_t>({header.unpacked_size, unpacked.size(), room});
        std::copy_n(unpacked.begin(), static_cast<std::ptrdiff_t>(n), blob.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return true;
}

bool compute_blob_hash(const VersionInfo& release, const std::filesystem::path& rom, std::string& hash,
                       std::string& error) {
    std::vector<std::uint8_t> blob;
    if (!blob_of_file(release, rom, blob, error)) return false;
    hash = hash_text(XXH3_64bits(blob.data(), blob.size()));
    return true;
}

bool dump_code_blob(const VersionInfo& release, const std::filesystem::path& rom, const std::filesystem::path& output,
                    std::string& error) {
    std::vector<std::uint8_t> blob;
    if (!blob_of_file(release, rom, blob, error)) return false;
    if (!write_file(output, blob.data(), blob.size())) {
        error = "cannot write " + platform::path_to_utf8(output);
        return false;
    }
    return true;
}

}  // namespace vurk
