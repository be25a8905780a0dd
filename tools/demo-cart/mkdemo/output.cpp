/*
 * Writes a whole file to path plus ".tmp" and renames it over the target, creating missing parent
 * directories first. The text overload forwards its bytes to the byte overload.
 */
#include "output.h"

#include <fstream>
#include <stdexcept>

namespace demo {

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    // The rename replaces the target in one step; a failed write throws before it and leaves only
    // the .tmp file behind.
    std::filesystem::rename(temporary, path);
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace demo
