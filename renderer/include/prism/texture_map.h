// The texture cache's index: a stable slot for every GPU texture made from TMEM, found by its
// TMEM hash, with the replacement image a pack gives it, and the replacement images themselves
// with the memory they hold. Nothing here locks: callers hold the cache's texture map mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "prism/file_system.h"
#include "prism/low_mip_cache.h"
#include "prism/replacement_database.h"
#include "prism/replacement_packs.h"
#include "prism/texture.h"

namespace Prism {

struct PathTexture {
    uint32_t layerIndex = 0;
    std::string relativePath;
    std::unique_ptr<Texture> texture;
    // Slots that hold a reference on an evictable image.
    int32_t references = 0;
    std::list<Texture *>::iterator unreferencedPosition;
};

struct ReplacementMap {
    std::unordered_map<uint64_t, PathTexture> pathTextures;
    // The evictable images only.
    std::unordered_map<const Texture *, uint64_t> textureToPath;
    // Evictable images no slot uses, most recently released first.
    std::list<Texture *> unreferencedTextures;
    std::vector<uint32_t> hashVersions;
    LowMipTextureMap lowMipTextures;
    std::vector<std::unique_ptr<FileSystem>> fileSystems;
    std::vector<ReplacementHashMap> layerHashMaps;
    std::vector<uint32_t> layerHashVersions;
    std::vector<ReplacementPathSet> preloadPaths;
    std::vector<std::unordered_multimap<std::string, ResolvedReplacement>> pendingStreams;
    std::vector<ReplacementDirectory> replacementDirectories;
    uint64_t usedTexturePoolSize = 0;
    uint64_t cachedTexturePoolSize = 0;
    uint64_t maxTexturePoolSize = 0;
    ReplacementDatabase database;
    bool singleDirectory = false;

    static uint64_t hashFromRelativePath(uint32_t layerIndex, const std::string &relativePath);
    // A preloaded image (not evictable) is counted in the pool sizes by the caller.
    void addLoadedTexture(std::unique_ptr<Texture> texture, uint32_t layerIndex, const std::string &relativePath,
                          bool evictable);
    Texture *getFromRelativePath(uint32_t layerIndex, const std::string &relativePath) const;
    void addReference(const Texture *texture);
    void removeReference(const Texture *texture);
    // Unloads unreferenced evictable images, least recently released first, while over the limit.
    void evict(std::vector<std::unique_ptr<Texture>> &textures);
    void clear(std::vector<std::unique_ptr<Texture>> &textures);
    bool saveDatabase(std::ostream &stream) const;
    void removeUnusedEntriesFromDatabase();
};

struct AccessEntry {
    uint32_t slot = 0;
    // The frame of the slot's last use, or its creation frame until its first use.
    uint64_t frame = 0;
};

struct TextureUse {
    uint32_t slot = 0;
    std::array<float, 2> scale = {1.0f, 1.0f};
    std::array<float, 3> dimensions = {0.0f, 0.0f, 0.0f};
    bool hasReplacement = false;
    bool hasMipmaps = false;
    bool halfShift = false;
};

class TextureMap {
public:
    std::unordered_map<uint64_t, uint32_t> hashMap;
    std::vector<std::unique_ptr<Texture>> textures;
    std::vector<std::array<float, 3>> cachedTextureDimensions;
    std::vector<Texture *> replacements;
    std::vector<std::array<float, 3>> cachedReplacementDimensions;
    std::vector<bool> replacementHalfShifts;
    std::vector<bool> replacementReferenced;
    std::vector<std::array<float, 2>> cachedTextureScales;
    std::vector<uint64_t> hashes;
    std::vector<uint32_t> freeSpaces;
    std::vector<uint32_t> versions;
    std::vector<uint64_t> creationFrames;
    uint32_t globalVersion = 0;
    std::list<AccessEntry> accessList;
    std::vector<std::list<AccessEntry>::iterator> accessIterators;
    std::vector<std::unique_ptr<Texture>> evictedTextures;
    ReplacementMap replacementMap;
    // F4 on the window's event thread switches it while the graphics and workload threads read it.
    std::atomic<bool> replacementsEnabled{true};

    // A hash must not be added again while it has a slot.
    void add(uint64_t hash, uint64_t creationFrame, std::unique_ptr<Texture> texture);
    void setReplacement(uint64_t hash, Texture *replacement, bool halfShift, bool referenced);
    // False, with slot 0, when the hash has no slot.
    bool use(uint64_t hash, uint64_t frame, TextureUse &result);
    // Frees the slots not drawn for longer than their patience; their hashes go to evictedHashes.
    bool evict(uint64_t frame, std::vector<uint64_t> &evictedHashes);
    Texture *get(uint32_t slot) const;
    uint32_t getMaxIndex() const;
    void clearReplacements();

    // Destroys the slots' textures and the evicted ones before the replacement images.
    ~TextureMap();
};

} // namespace Prism
