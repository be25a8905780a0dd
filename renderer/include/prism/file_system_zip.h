// A texture pack that is a zip archive, read in place from a read-only mapping: the central
// directory is indexed once, and each load decompresses one entry (stored, deflate or Zstandard)
// straight into the caller's buffer, checking its bounds, size and checksum.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "prism/file_system.h"

namespace Prism {

struct FileSystemZipState;

class FileSystemZip : public FileSystem {
public:
    // Null when the archive cannot be mapped (the reason goes to standard error) or is not a zip
    // archive. basePath chooses the folder inside the archive that holds the pack; empty for all.
    static std::unique_ptr<FileSystemZip> create(const std::filesystem::path &archivePath,
                                                 const std::string &basePath);
    // As create, with the reason of a failure in error instead of standard error.
    static std::unique_ptr<FileSystemZip> open(const std::filesystem::path &archivePath, const std::string &basePath,
                                               std::string &error);
    // Made by create and open: the state's type is the implementation's own.
    explicit FileSystemZip(std::unique_ptr<FileSystemZipState> state);
    ~FileSystemZip() override;

    FileSystemIterator begin() override;
    FileSystemIterator end() override;
    bool load(const std::string &path, uint8_t *destination, uint64_t size) override;
    uint64_t getSize(const std::string &path) override;
    bool exists(const std::string &path) override;
    // Entry names are already canonical; a name that leaves the pack has none.
    std::string makeCanonical(const std::string &path) override;

    // load with the reason of a failure, for tests and diagnostics.
    bool read(const std::string &path, std::span<uint8_t> destination, std::string &error) const;

private:
    // mapped tells a file that could not be mapped from one that is no zip archive.
    static std::unique_ptr<FileSystemZip> make(const std::filesystem::path &archivePath, const std::string &basePath,
                                               std::string &error, bool &mapped);
    std::unique_ptr<FileSystemZipState> state;
};

} // namespace Prism
