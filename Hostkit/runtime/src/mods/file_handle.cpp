#include "mods/file_handle.h"

#include "platform/mapped_file.h"
#include "zip/zip_reader.h"

#include <fstream>
#include <system_error>

namespace recomp::mods {

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error)
    : zip_file(std::make_unique<vurk::platform::MappedFile>(vurk::platform::MappedFile::open(path))) {
    if (!zip_file->is_open()) {
        error = ModOpenError::FileError;
        return;
    }
    std::string text;
    auto archive = vurk::zip::Archive::open(zip_file->bytes(), text);
    if (!archive) {
        error = ModOpenError::InvalidZip;
        return;
    }
    zip_reader = std::make_unique<vurk::zip::Archive>(std::move(*archive));
    error = ModOpenError::Good;
}

ZipModFileHandle::ZipModFileHandle(std::span<const uint8_t> bytes, ModOpenError& error) {
    std::string text;
    auto archive = vurk::zip::Archive::open(bytes, text);
    if (!archive) {
        error = ModOpenError::InvalidZip;
        return;
    }
    zip_reader = std::make_unique<vurk::zip::Archive>(std::move(*archive));
    error = ModOpenError::Good;
}

ZipModFileHandle::~ZipModFileHandle() = default;

std::vector<uint8_t> ZipModFileHandle::read_file(const std::string& name, bool& found) {
    std::vector<uint8_t> out;
    std::string text;
    const vurk::zip::Entry* entry = zip_reader ? zip_reader->find(name) : nullptr;
    found = entry && zip_reader->read(*entry, out, text, max_mod_file_size);
    return out;
}

bool ZipModFileHandle::file_exists(const std::string& name) { return zip_reader && zip_reader->find(name); }

LooseModFileHandle::LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error) : root_path(path) {
    std::error_code ec;
    const auto status = std::filesystem::status(root_path, ec);
    if (ec) {
        error = ModOpenError::FileError;
    } else if (!std::filesystem::is_directory(status)) {
        error = ModOpenError::NotAFileOrFolder;
    } else {
        error = ModOpenError::Good;
    }
}

std::filesystem::path LooseModFileHandle::resolve(const std::string& name) const {
    const std::filesystem::path relative(name);
    if (relative.is_absolute()) return {};
    for (const auto& part : relative) {
        if (part == "..") return {};
    }
    return root_path / relative;
}

std::vector<uint8_t> LooseModFileHandle::read_file(const std::string& name, bool& found) {
    found = false;
    const auto path = resolve(name);
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return {};
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > max_mod_file_size) return {};
    std::ifstream stream(path, std::ios::binary);
    if (!stream.good()) return {};
    std::vector<uint8_t> out(size);
    stream.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
    if (size_t(stream.gcount()) != size) return {};
    found = true;
    return out;
}

bool LooseModFileHandle::file_exists(const std::string& name) {
    const auto path = resolve(name);
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace recomp::mods
