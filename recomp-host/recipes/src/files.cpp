/*
 * Reads and writes whole files of raw bytes through the platform's UTF-8 file opening, reporting
 * success as a single bool.
 */
#include "recipes/files.h"

#include "platform/paths.h"

namespace vurk {

bool read_rom_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    platform::FilePtr file = platform::open_file_utf8(platform::path_to_utf8(path), "rb");
    if (!file) return false;
    std::error_code ec;
    const auto expected = std::filesystem::file_size(path, ec);
    // Reserving the size is only a hint; the loop below reads until the file ends, whatever
    // file_size said.
    if (!ec) bytes.reserve(static_cast<std::size_t>(expected));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.insert(bytes.end(), buffer, buffer + n);
        // A short read means end of file or an error. An empty file stops at once with zero bytes,
        // and ferror below tells the two cases apart.
        if (n < sizeof buffer) break;
    }
    return std::ferror(file.get()) == 0;
}

bool write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t length) {
    platform::FilePtr file = platform::open_file_utf8(platform::path_to_utf8(path), "wb");
    if (!file) return false;
    // Zero bytes need no fwrite, so a null `data` is never handed to it and the file is simply
    // truncated.
    const bool written = length == 0 || std::fwrite(data, 1, length, file.get()) == length;
    // A full disk often shows only when the buffered rest is flushed at the close.
    return std::fclose(file.release()) == 0 && written;
}

}  // namespace vurk
