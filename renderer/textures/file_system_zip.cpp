/*
 * Serves files from a zip archive mapped into memory. make maps and parses the archive, then
 * builds a map from name to entry for the non-directory entries that are stored, deflated or
 * zstd-compressed under an optional base folder, keyed with that folder stripped. Iteration walks
 * this map. read, load, getSize and exists look names up in it, and read checks an entry with
 * loadable before decompressing into the caller's buffer. The mapped file, archive, map and end
 * iterator live together in one FileSystemZipState.
 */
#include "prism/file_system_zip.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/mapped_file.h"
#include "zip/zip_reader.h"

namespace Prism {

namespace {

using EntryMap = std::unordered_map<std::string, const vurk::zip::Entry *>;

// Deflate cannot expand data by more than about 1032 to 1, so a larger stated size is a lie.
constexpr uint64_t MaxDeflateRatio = 1032;

bool leavesPack(const std::string &path) {
    // Only ".." itself and paths beginning "../" count as leaving; "..x" passes unchanged.
    return path == ".." || path.starts_with("../");
}

class FileSystemZipIterator : public FileSystemIteratorImplementation {
public:
    // value is the map key, the name with the base folder stripped, in the map's unspecified
    // order.
    explicit FileSystemZipIterator(EntryMap::const_iterator position) : position(position) {}
    const std::string &value() override { return position->first; }
    void increment() override { ++position; }
    bool equals(const FileSystemIteratorImplementation &other) const override {
        return position == static_cast<const FileSystemZipIterator &>(other).position;
    }

private:
    EntryMap::const_iterator position;
};

} // namespace

struct FileSystemZipState {
    vurk::platform::MappedFile mappedFile;
    std::optional<vurk::zip::Archive> archive;
    EntryMap entries;
    FileSystemIterator endIterator;

    // Whether the entry's stated sizes fit the cap and what its archive can hold, so no buffer is
    // ever sized from a size the data cannot have.
    bool loadable(const vurk::zip::Entry &entry) const {
        const uint64_t archiveSize = mappedFile.bytes().size();
        if (entry.uncompressed_size > MaxPackFileSize || entry.compressed_size > archiveSize) return false;
        switch (vurk::zip::Method(entry.method)) {
        // A stored entry is copied as is, so both sizes must agree.
        case vurk::zip::Method::Stored: return entry.compressed_size == entry.uncompressed_size;
        // 100 compressed bytes may state at most 101 * 1032 = 104232 uncompressed; the +1 lets an
        // entry of zero compressed bytes still state up to 1032.
        case vurk::zip::Method::Deflate: return entry.uncompressed_size <= (entry.compressed_size + 1) * MaxDeflateRatio;
        case vurk::zip::Method::Zstd: return true;
        }
        // Any method other than the three handled is refused.
        return false;
    }

    const vurk::zip::Entry *find(const std::string &path) const {
        const auto found = entries.find(path);
        return found == entries.end() ? nullptr : found->second;
    }
};

FileSystemZip::FileSystemZip(std::unique_ptr<FileSystemZipState> state) : state(std::move(state)) {}

FileSystemZip::~FileSystemZip() = default;

std::unique_ptr<FileSystemZip> FileSystemZip::make(const std::filesystem::path &archivePath,
                                                   const std::string &basePath, std::string &error, bool &mapped) {
    auto state = std::make_unique<FileSystemZipState>();
    state->mappedFile = vurk::platform::MappedFile::open(archivePath);
    // mapped tells the caller whether failure came from mapping, which is reported here with the
    // OS error number and text, or from parsing.
    mapped = state->mappedFile.is_open();
    if (!mapped) {
        const int number = state->mappedFile.error_number();
        error = "Mapping " + archivePath.string() + " failed (error " + std::to_string(number) + ": " +
                std::strerror(number) + ").";
        return nullptr;
    }
    state->archive = vurk::zip::Archive::open(state->mappedFile.bytes(), error);
    if (!state->archive) return nullptr;

    // basePath "tex" gives prefix "tex/", so "tex/a.dds" is keyed "a.dds" and "other/b.dds" is
    // skipped; an empty basePath keeps every full name.
    const std::string prefix = basePath.empty() ? std::string() : basePath + "/";
    for (const vurk::zip::Entry &entry : state->archive->entries()) {
        if (entry.is_directory()) continue;
        if (!prefix.empty() && !entry.name.starts_with(prefix)) continue;
        switch (entry.method) {
        case uint16_t(vurk::zip::Method::Stored):
        case uint16_t(vurk::zip::Method::Deflate):
        case uint16_t(vurk::zip::Method::Zstd): break;
        default: continue;
        }
        // A later entry of the same name replaces the earlier one.
        state->entries[entry.name.substr(prefix.size())] = &entry;
    }
    // The end iterator is made once, after the map is complete and will no longer change.
    state->endIterator = FileSystemIterator(std::make_shared<FileSystemZipIterator>(state->entries.cend()));
    return std::make_unique<FileSystemZip>(std::move(state));
}

std::unique_ptr<FileSystemZip> FileSystemZip::open(const std::filesystem::path &archivePath,
                                                   const std::string &basePath, std::string &error) {
    bool mapped = false;
    // open ignores mapped and leaves all reporting to error.
    return make(archivePath, basePath, error, mapped);
}

std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path &archivePath,
                                                     const std::string &basePath) {
    std::string error;
    bool mapped = false;
    auto fileSystem = make(archivePath, basePath, error, mapped);
    // An archive that is not a zip is reported by the pack loader; only a file that cannot even be
    // mapped is reported here.
    if (!mapped) std::fprintf(stderr, "%s\n", error.c_str());
    return fileSystem;
}

FileSystemIterator FileSystemZip::begin() {
    return FileSystemIterator(std::make_shared<FileSystemZipIterator>(state->entries.cbegin()));
}

FileSystemIterator FileSystemZip::end() { return state->endIterator; }

bool FileSystemZip::read(const std::string &path, std::span<uint8_t> destination, std::string &error) const {
    const vurk::zip::Entry *entry = state->find(path);
    if (entry == nullptr) {
        error = path + " is not in the pack";
        return false;
    }
    if (!state->loadable(*entry)) {
        error = path + " states a size of " + std::to_string(entry->uncompressed_size) +
                " bytes, more than the pack allows";
        return false;
    }
    // A larger buffer is allowed; only its first uncompressed_size bytes are passed on, so the
    // rest keeps its old contents.
    if (entry->uncompressed_size > destination.size()) {
        error = path + " needs " + std::to_string(entry->uncompressed_size) + " bytes, the buffer holds " +
                std::to_string(destination.size());
        return false;
    }
    return state->archive->read_into(*entry, destination.first(size_t(entry->uncompressed_size)), error,
                                     MaxPackFileSize);
}

bool FileSystemZip::load(const std::string &path, uint8_t *destination, uint64_t size) {
    std::string error;
    // The error text is discarded here.
    return read(path, std::span<uint8_t>(destination, size_t(size)), error);
}

uint64_t FileSystemZip::getSize(const std::string &path) {
    const vurk::zip::Entry *entry = state->find(path);
    // 0 is returned both for a missing name and for an entry that fails loadable.
    return entry != nullptr && state->loadable(*entry) ? entry->uncompressed_size : 0;
}

// Only presence in the map counts, so a name whose sizes fail loadable exists yet cannot be read.
bool FileSystemZip::exists(const std::string &path) { return state->find(path) != nullptr; }

std::string FileSystemZip::makeCanonical(const std::string &path) { return leavesPack(path) ? std::string() : path; }

} // namespace Prism
