// A list of texture packs read into layers before the texture cache installs them: each pack's
// file system, its resolved replacements, the paths it preloads, its database's hash version and
// its low-mip images. Reading takes no lock and touches nothing the cache's threads use;
// installing moves the finished layers into the replacement map in one step.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "prism/file_system.h"
#include "prism/low_mip_cache.h"
#include "prism/replacement_database.h"
#include "prism/replacement_packs.h"

namespace Prism {

struct ReplacementMap;

struct ReplacementLayers {
    std::vector<ReplacementDirectory> directories;
    std::vector<std::unique_ptr<FileSystem>> fileSystems;
    std::vector<ReplacementHashMap> layerHashMaps;
    // 0 for a layer without a database.
    std::vector<uint32_t> layerHashVersions;
    std::vector<ReplacementPathSet> preloadPaths;
    // The distinct versions of the layers' databases, ascending.
    std::vector<uint32_t> hashVersions;
    LowMipTextureMap lowMipTextures;
    uint64_t lowMipBytes = 0;
    // The pack's own database when the list is one folder (what editing changes and saving
    // writes); the defaults otherwise, so a save never writes another pack's entries.
    ReplacementDatabase database;
    bool singleDirectory = false;
};

// Opens every pack of the list, one empty layer each. On the first that cannot be opened, prints
// why and returns false with no layer. A status query failing otherwise than for a missing path
// raises std::filesystem::filesystem_error.
bool openReplacementLayers(const std::vector<ReplacementDirectory> &directories, ReplacementLayers &layers);

// Reads each opened layer's database and low-mip cache, the last layer first, so a later pack's
// low-mip images take their names first. A database of a hash version above 5 is ignored. The
// low-mip uploads are recorded on commandList from buffers appended to uploadBuffers, which the
// caller keeps until the list has executed. Walk errors of a pack's file system reach the caller.
void readReplacementLayers(ReplacementLayers &layers, lattice::RenderDevice *device,
                           lattice::RenderCommandList *commandList,
                           std::vector<std::unique_ptr<lattice::RenderBuffer>> &uploadBuffers);

// Moves the layers into a cleared map: file systems, resolved maps, versions, preload sets,
// low-mip images (their bytes added to both pool sizes), the database, and one empty list of
// waiting streams per layer.
void installReplacementLayers(ReplacementLayers &layers, ReplacementMap &map);

// Drops what the map still holds of unloaded packs once ReplacementMap::clear has taken their
// images: file systems, resolved maps, versions, preload sets and the database.
void dropReplacementLayers(ReplacementMap &map);

} // namespace Prism
