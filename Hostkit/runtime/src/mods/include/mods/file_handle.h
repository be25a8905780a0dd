#pragma once
// Access to the files inside one mod, a zip archive or a folder, by plain name. Nothing else in
// the mods subsystem knows which of the two a mod is.

#include "mods/open_error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vurk::platform {
class MappedFile;
}
namespace vurk::zip {
class Archive;
}

namespace recomp::mods {

// Largest file read out of a mod; anything bigger is treated as absent rather than allocated.
inline constexpr uint64_t max_mod_file_size = 256ull * 1024 * 1024;
// Largest "mod.json": a manifest is a few KiB of text, and every mod's is read while the mods
// folder is scanned, so a compressed one that would inflate far beyond that is refused unread.
inline constexpr uint64_t max_manifest_size = 4ull * 1024 * 1024;

enum class ModFileRead {
    Read,
    Absent,
    TooLarge,    // larger than the reader's bound, by its stated size; nothing was inflated
    Unreadable,  // present, but its bytes could not be read whole (damaged or lying entry)
};

class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    // The whole file when it holds at most `cap` bytes and reads whole; otherwise an empty list,
    // and `result` says why.
    virtual std::vector<uint8_t> read_file_bounded(const std::string& name, uint64_t cap, ModFileRead& result) = 0;
    // The whole file (up to max_mod_file_size), or an empty list with found = false.
    std::vector<uint8_t> read_file(const std::string& name, bool& found);
    virtual bool file_exists(const std::string& name) = 0;
};

class ZipModFileHandle final : public ModFileHandle {
public:
    ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error);
    // The bytes must outlive the handle; they are not copied.
    ZipModFileHandle(std::span<const uint8_t> bytes, ModOpenError& error);
    ~ZipModFileHandle() override;

    std::vector<uint8_t> read_file_bounded(const std::string& name, uint64_t cap, ModFileRead& result) override;
    bool file_exists(const std::string& name) override;

private:
    std::unique_ptr<vurk::platform::MappedFile> zip_file;
    std::unique_ptr<vurk::zip::Archive> zip_reader;
};

class LooseModFileHandle final : public ModFileHandle {
public:
    LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error);

    std::vector<uint8_t> read_file_bounded(const std::string& name, uint64_t cap, ModFileRead& result) override;
    bool file_exists(const std::string& name) override;

private:
    // Names are joined under the root; one that would leave it is not there.
    std::filesystem::path resolve(const std::string& name) const;
    std::filesystem::path root_path;
};

}  // namespace recomp::mods
