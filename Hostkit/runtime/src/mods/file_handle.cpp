/*
 * Reads a mod's files either from a zip archive or from a folder on disk, behind one read_file
 * entry point. Each handle's read_file_bounded refuses an entry larger than the cap before
 * allocating anything, and reports the outcome as Absent, TooLarge, Unreadable or Read; read_file
 * applies max_mod_file_size and folds that outcome into a found flag. Each constructor reports its
 * status through the error argument, and a zip handle that failed to open reads every name as
 * absent.
 */
#include "mods/file_handle.h"

#include "platform/mapped_file.h"
#include "zip/zip_reader.h"

#include <fstream>
#include <system_error>

namespace recomp::mods {

std::vector<uint8_t> ModFileHandle::read_file(const std::string& name, bool& found) {
    ModFileRead result = ModFileRead::Absent;
    std::vector<uint8_t> out = read_file_bounded(name, max_mod_file_size, result);
    // found is false for TooLarge and Unreadable as well as Absent, so a caller cannot tell these
    // cases apart.
    found = result == ModFileRead::Read;
    return out;
}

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
    // zip_reader is set only on success; it stays null on both failure paths, which the read and
    // exists methods test.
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

std::vector<uint8_t> ZipModFileHandle::read_file_bounded(const std::string& name, uint64_t cap, ModFileRead& result) {
    std::vector<uint8_t> out;
    const vurk::zip::Entry* entry = zip_reader ? zip_reader->find(name) : nullptr;
    if (!entry) {
        result = ModFileRead::Absent;
        return out;
    }
    // The stated size is checked before anything is allocated or inflated; the reader then
    // inflates into a buffer of exactly that size, so an entry that states less than it holds
    // stops there too.
    if (entry->uncompressed_size > cap) {
        result = ModFileRead::TooLarge;
        return out;
    }
    std::string text;
    // The cap is passed again, so the read itself is bounded and does not depend only on the
    // stated size.
    result = zip_reader->read(*entry, out, text, cap) ? ModFileRead::Read : ModFileRead::Unreadable;
    return out;
}

bool ZipModFileHandle::file_exists(const std::string& name) { return zip_reader && zip_reader->find(name); }

// The error_code form of status does not throw; a path that exists but is not a folder gives
// NotAFileOrFolder.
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

// Absolute names and any name with a ".." component, such as "sub/../../x", give an empty path,
// which callers treat as absent.
std::filesystem::path LooseModFileHandle::resolve(const std::string& name) const {
    const std::filesystem::path relative(name);
    if (relative.is_absolute()) return {};
    for (const auto& part : relative) {
        if (part == "..") return {};
    }
    return root_path / relative;
}

std::vector<uint8_t> LooseModFileHandle::read_file_bounded(const std::string& name, uint64_t cap, ModFileRead& result) {
    result = ModFileRead::Absent;
    const auto path = resolve(name);
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return {};
    // Past this point the file exists, so any failure is reported as Unreadable rather than
    // Absent.
    result = ModFileRead::Unreadable;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};
    if (size > cap) {
        result = ModFileRead::TooLarge;
        return {};
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream.good()) return {};
    std::vector<uint8_t> out(size);
    stream.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
    // A file that shrank after file_size read fewer bytes than expected and counts as Unreadable.
    if (size_t(stream.gcount()) != size) return {};
    result = ModFileRead::Read;
    return out;
}

bool LooseModFileHandle::file_exists(const std::string& name) {
    const auto path = resolve(name);
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace recomp::mods
