/*
 * Loads the layers of a texture-replacement pack, one per directory, and moves them into a
 * ReplacementMap. openReplacementLayers opens the file systems and sizes the per-layer vectors;
 * readReplacementLayers then reads each layer's database and low-mip cache;
 * installReplacementLayers moves the result into the map and resets the layers.
 * dropReplacementLayers clears the layer data from a map again.
 */
#include "prism/replacement_layers.h"

#include <algorithm>

#include "prism/texture_map.h"

namespace Prism {

namespace {

// Hash versions a loaded database may carry; newer packs are ignored.
constexpr uint32_t MaxHashVersion = 5;

} // namespace

bool openReplacementLayers(const std::vector<ReplacementDirectory> &directories, ReplacementLayers &layers) {
    // Reset first so that nothing from an earlier load remains, even when opening fails.
    layers = ReplacementLayers();
    if (!openReplacementFileSystems(directories, layers.fileSystems, layers.singleDirectory)) return false;
    const size_t count = layers.fileSystems.size();
    layers.directories = directories;
    layers.layerHashMaps.resize(count);
    layers.layerHashVersions.assign(count, 0);
    layers.preloadPaths.resize(count);
    return true;
}

void readReplacementLayers(ReplacementLayers &layers, lattice::RenderDevice *device,
                           lattice::RenderCommandList *commandList,
                           std::vector<std::unique_ptr<lattice::RenderBuffer>> &uploadBuffers) {
    // Walks the layers from the last to the first; the post-decrement test stops after layer 0
    // without wrapping the unsigned index.
    for (size_t layer = layers.fileSystems.size(); layer-- > 0;) {
        FileSystem &fileSystem = *layers.fileSystems[layer];
        ReplacementDatabase database;
        // A database that cannot be read or has too new a hash version leaves its layer's hash map
        // empty and version 0, but its low-mip cache is still read below.
        if (readReplacementDatabase(fileSystem, database) && database.config.hashVersion <= MaxHashVersion) {
            database.resolvePaths(fileSystem, uint32_t(layer), layers.layerHashMaps[layer], layers.preloadPaths[layer]);
            const uint32_t version = database.config.hashVersion;
            layers.layerHashVersions[layer] = version;
            // Keeps hashVersions sorted without duplicates; layers with versions 2, 5 and 2 give
            // {2, 5}.
            auto position = std::lower_bound(layers.hashVersions.begin(), layers.hashVersions.end(), version);
            if (position == layers.hashVersions.end() || *position != version) {
                layers.hashVersions.insert(position, version);
            }
            // Each readable database overwrites the one before, so the one kept comes from the
            // lowest-index readable layer.
            if (layers.singleDirectory) layers.database = std::move(database);
        }

        std::unique_ptr<lattice::RenderBuffer> uploadBuffer;
        // Low-mip textures of all layers go into one shared list and byte count.
        readLowMipCache(fileSystem, device, commandList, uploadBuffer, layers.lowMipTextures, layers.lowMipBytes);
        if (uploadBuffer != nullptr) uploadBuffers.push_back(std::move(uploadBuffer));
    }
}

void installReplacementLayers(ReplacementLayers &layers, ReplacementMap &map) {
    map.replacementDirectories = std::move(layers.directories);
    map.fileSystems = std::move(layers.fileSystems);
    map.layerHashMaps = std::move(layers.layerHashMaps);
    map.layerHashVersions = std::move(layers.layerHashVersions);
    map.preloadPaths = std::move(layers.preloadPaths);
    map.hashVersions = std::move(layers.hashVersions);
    map.lowMipTextures = std::move(layers.lowMipTextures);
    // The low-mip bytes are added to both pool counters, since those textures are loaded and kept
    // at once.
    map.usedTexturePoolSize += layers.lowMipBytes;
    map.cachedTexturePoolSize += layers.lowMipBytes;
    map.database = std::move(layers.database);
    map.singleDirectory = layers.singleDirectory;
    // One empty pending-stream entry per file system.
    map.pendingStreams.assign(map.fileSystems.size(), {});
    layers = ReplacementLayers();
}

void dropReplacementLayers(ReplacementMap &map) {
    // With layerHashMaps empty, the editing functions see the map as not editable and change
    // nothing.
    map.fileSystems.clear();
    map.layerHashMaps.clear();
    map.layerHashVersions.clear();
    map.preloadPaths.clear();
    map.database = ReplacementDatabase();
}

} // namespace Prism
