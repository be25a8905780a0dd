// A texture pack that is a folder on disk.
#pragma once

#include <filesystem>

#include "prism/file_system.h"

namespace Prism {

class FileSystemDirectoryIterator : public FileSystemIteratorImplementation {
public:
    // The end iterator: an ended walk.
    FileSystemDirectoryIterator() = default;
    // Starts at the first regular file below root; a folder that cannot be walked raises
    // std::filesystem::filesystem_error.
    explicit FileSystemDirectoryIterator(const std::filesystem::path &root);

    const std::string &value() override;
    void increment() override;
    bool equals(const FileSystemIteratorImplementation &other) const override;

private:
    // Moves on until the walk stands on a regular file (links to one included) or has ended.
    void skipToFile();

    std::filesystem::recursive_directory_iterator walk;
    std::filesystem::path rootPath;
    std::string cachedPath;
    bool cachedPathValid = false;
};

class FileSystemDirectory : public FileSystem {
public:
    // Touches nothing on disk.
    explicit FileSystemDirectory(std::filesystem::path root);

    FileSystemIterator begin() override;
    FileSystemIterator end() override;
    bool load(const std::string &path, uint8_t *destination, uint64_t size) override;
    uint64_t getSize(const std::string &path) override;
    bool exists(const std::string &path) override;
    // A file outside the root (through ".." or a link) has no name in the pack: empty.
    std::string makeCanonical(const std::string &path) override;

private:
    std::filesystem::path rootPath;
    FileSystemIterator endIterator;
};

} // namespace Prism
