// Opening an ordered list of texture packs and reading each pack's database and low-mip cache:
// the steps of loading packs that need no texture cache. The texture cache runs them while it
// holds its locks and installs what they return as its layers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "prism/file_system.h"
#include "prism/low_mip_cache.h"
#include "prism/replacement_database.h"

namespace Prism {

// One pack of the list: a folder, or an archive with the folder inside it that holds the pack.
struct ReplacementDirectory {
    std::filesystem::path path;
    // Empty for the whole archive; not used for folders.
    std::string zipBasePath;
};

// Opens every pack in list order, an archive for a regular file and a folder pack for a folder.
// On the first that cannot be opened, prints why to standard error and returns false with
// fileSystems empty. singleDirectory tells whether the list is exactly one folder, the only pack
// that can be edited and saved. A status query failing otherwise than for a missing path raises
// std::filesystem::filesystem_error.
bool openReplacementFileSystems(const std::vector<ReplacementDirectory> &directories,
                                std::vector<std::unique_ptr<FileSystem>> &fileSystems, bool &singleDirectory);

// Reads the pack's "prism.json" into database. False when the pack has none, or an empty or
// unreadable one, and when the document is refused, which prints "JSON parsing error: <reason>".
bool readReplacementDatabase(FileSystem &fileSystem, ReplacementDatabase &database);

// Loads the pack's "prism-low-mip-cache.bin" when it has a non-empty one, as loadLowMipCache does;
// a refused file prints "Failed to load low mip cache." and leaves lowMipTextures as it was.
// False when nothing was loaded.
bool readLowMipCache(FileSystem &fileSystem, lattice::RenderDevice *device, lattice::RenderCommandList *commandList,
                     std::unique_ptr<lattice::RenderBuffer> &uploadBuffer, LowMipTextureMap &lowMipTextures,
                     uint64_t &totalBytes);

} // namespace Prism
