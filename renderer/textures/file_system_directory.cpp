#include "prism/file_system_directory.h"

#include <fstream>

namespace Prism {

namespace fs = std::filesystem;

namespace {

fs::path fromUtf8(const std::string &path) { return fs::path(std::u8string(path.begin(), path.end())); }

std::string toUtf8(const fs::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool leavesRoot(const fs::path &relative) {
    return relative.empty() || *relative.begin() == "..";
}

} // namespace

FileSystemDirectoryIterator::FileSystemDirectoryIterator(const fs::path &root) : walk(root), rootPath(root) {
    skipToFile();
}

void FileSystemDirectoryIterator::skipToFile() {
    for (; walk != fs::recursive_directory_iterator(); ++walk) {
        // Follows links: a link to a file is a file, a link to a folder or a broken link is not.
        if (walk->is_regular_file()) return;
    }
}

const std::string &FileSystemDirectoryIterator::value() {
    if (!cachedPathValid) {
        // The walk's paths are the root joined with the names below it, so the relative path needs
        // no trip to the disk, and a link keeps its own name instead of its target's.
        cachedPath = toUtf8(walk->path().lexically_relative(rootPath));
        cachedPathValid = true;
    }
    return cachedPath;
}

void FileSystemDirectoryIterator::increment() {
    cachedPathValid = false;
    ++walk;
    skipToFile();
}

bool FileSystemDirectoryIterator::equals(const FileSystemIteratorImplementation &other) const {
    return walk == static_cast<const FileSystemDirectoryIterator &>(other).walk;
}

FileSystemDirectory::FileSystemDirectory(fs::path root)
    : rootPath(std::move(root)), endIterator(std::make_shared<FileSystemDirectoryIterator>()) {}

FileSystemIterator FileSystemDirectory::begin() {
    return FileSystemIterator(std::make_shared<FileSystemDirectoryIterator>(rootPath));
}

FileSystemIterator FileSystemDirectory::end() { return endIterator; }

bool FileSystemDirectory::load(const std::string &path, uint8_t *destination, uint64_t size) {
    if (size > MaxPackFileSize) return false;
    std::ifstream stream(rootPath / fromUtf8(path), std::ios::binary);
    if (!stream.is_open()) return false;
    // A file shorter than the caller was told must not pass off the buffer's old bytes as its own.
    stream.read(reinterpret_cast<char *>(destination), std::streamsize(size));
    return uint64_t(stream.gcount()) == size;
}

uint64_t FileSystemDirectory::getSize(const std::string &path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(rootPath / fromUtf8(path), error);
    return error || size > MaxPackFileSize ? 0 : uint64_t(size);
}

bool FileSystemDirectory::exists(const std::string &path) {
    if (path.empty()) return false;
    std::error_code error;
    return fs::exists(rootPath / fromUtf8(path), error);
}

std::string FileSystemDirectory::makeCanonical(const std::string &path) {
    std::error_code error;
    const fs::path full = fs::canonical(rootPath / fromUtf8(path), error);
    if (error) return {};
    const fs::path root = fs::weakly_canonical(rootPath, error);
    if (error) return {};
    const fs::path relative = fs::weakly_canonical(full, error).lexically_relative(root);
    if (error || leavesRoot(relative)) return {};
    return toUtf8(relative);
}

} // namespace Prism
