/*
 * Opens each replacement directory as one file system layer, a regular file as a zip archive and a
 * folder as a directory, and reads a layer's replacement database and low-mip cache from it. The
 * opener fills the caller's list in the given order and clears it on any reported failure, so the
 * caller holds every layer or none. Status errors other than a missing path are thrown instead of
 * reported. Both readers go through loadFile, which treats an empty file like a missing one.
 */
#include "prism/replacement_packs.h"

#include <cerrno>
#include <cstdio>

#include "prism/file_system_directory.h"
#include "prism/file_system_zip.h"
#include "prism/replacement_database_json.h"

namespace Prism {

namespace fs = std::filesystem;

namespace {

// A name the system cannot look up is as good as a missing one: no pack is there.
bool missingPath(const std::error_code &error) {
    return error.value() == ENOENT || error.value() == ENOTDIR || error.value() == ENAMETOOLONG ||
           error.value() == EINVAL;
}

// Prints the message and empties the list, so no layer opened before the failure is kept; returns
// false so a caller can return it directly.
bool failPack(std::vector<std::unique_ptr<FileSystem>> &fileSystems, const char *message) {
    std::fputs(message, stderr);
    fileSystems.clear();
    return false;
}

// The whole file, or nothing when it is missing, empty or cannot be read whole.
bool loadFile(FileSystem &fileSystem, const std::string &path, std::vector<uint8_t> &bytes) {
    const uint64_t size = fileSystem.getSize(path);
    // An empty or missing file stops here, before the buffer is sized or load is called.
    if (size == 0) return false;
    bytes.resize(size_t(size));
    return fileSystem.load(path, bytes.data(), size);
}

} // namespace

bool openReplacementFileSystems(const std::vector<ReplacementDirectory> &directories,
                                std::vector<std::unique_ptr<FileSystem>> &fileSystems, bool &singleDirectory) {
    fileSystems.clear();
    singleDirectory = false;
    for (const ReplacementDirectory &directory : directories) {
        std::error_code error;
        // symlink_status does not follow links, so a link to an archive is not taken as one;
        // is_directory below does follow them, so a link to a folder opens as a directory.
        const fs::file_status status = fs::symlink_status(directory.path, error);
        if (error && !missingPath(error)) throw fs::filesystem_error("status", directory.path, error);
        if (fs::is_regular_file(status)) {
            std::unique_ptr<FileSystem> archive = FileSystemZip::create(directory.path, directory.zipBasePath);
            if (archive == nullptr) {
                return failPack(fileSystems, "Failed to load file system as a pack for replacements.\n");
            }
            fileSystems.push_back(std::move(archive));
            continue;
        }
        const bool folder = fs::is_directory(directory.path, error);
        if (error && !missingPath(error)) throw fs::filesystem_error("status", directory.path, error);
        if (!folder) return failPack(fileSystems, "Failed to identify what type of filesystem the path is.\n");
        if (!fs::exists(directory.path, error)) {
            return failPack(fileSystems, "Failed to load file system as a directory for replacements.\n");
        }
        fileSystems.push_back(std::make_unique<FileSystemDirectory>(directory.path));
        // True only for a list of exactly one folder: {"a"} gives true, while one archive, or two
        // folders, leave it false.
        singleDirectory = directories.size() == 1;
    }
    return true;
}

bool readReplacementDatabase(FileSystem &fileSystem, ReplacementDatabase &database) {
    std::vector<uint8_t> bytes;
    if (!loadFile(fileSystem, ReplacementDatabaseFilename, bytes)) return false;
    std::string error;
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    if (!parseReplacementDatabase(text, database, error)) {
        std::fprintf(stderr, "JSON parsing error: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool readLowMipCache(FileSystem &fileSystem, lattice::RenderDevice *device, lattice::RenderCommandList *commandList,
                     std::unique_ptr<lattice::RenderBuffer> &uploadBuffer, LowMipTextureMap &lowMipTextures,
                     uint64_t &totalBytes) {
    std::vector<uint8_t> bytes;
    if (!loadFile(fileSystem, LowMipCacheFilename, bytes)) return false;
    // A missing or empty cache returns false silently; only a failed load of its bytes is
    // reported.
    if (!loadLowMipCache(device, commandList, bytes.data(), bytes.size(), uploadBuffer, lowMipTextures, totalBytes)) {
        std::fputs("Failed to load low mip cache.\n", stderr);
        return false;
    }
    return true;
}

} // namespace Prism
