#include "osemu/files.h"

#include <system_error>

namespace osemu {

namespace fs = std::filesystem;

namespace {

fs::path with_suffix(const fs::path& path, const char* suffix) {
    fs::path out = path;
    out += suffix;
    return out;
}

}  // namespace

std::ifstream open_input_file_with_backup(const fs::path& path, std::ios::openmode mode) {
    std::ifstream stream(path, mode);
    if (stream.good()) return stream;
    return open_input_backup_file(path, mode);
}

std::ifstream open_input_backup_file(const fs::path& path, std::ios::openmode mode) {
    return std::ifstream(with_suffix(path, ".bak"), mode);
}

std::ofstream open_output_file_with_backup(const fs::path& path, std::ios::openmode mode) {
    return std::ofstream(with_suffix(path, ".temp"), mode | std::ios::out);
}

bool finalize_output_file_with_backup(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        fs::copy_file(path, with_suffix(path, ".bak"), fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    // A rename puts the new file in place in one step, so no reader ever sees half of it.
    fs::rename(with_suffix(path, ".temp"), path, ec);
    return !ec;
}

}  // namespace osemu
