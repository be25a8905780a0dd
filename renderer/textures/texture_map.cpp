/*
 * Keeps two caches. ReplacementMap owns pack textures keyed by an XXH3 of layer index and relative
 * path. Evictable ones are tracked by pointer with a reference count: a texture whose count
 * reaches zero goes to the front of an unreferenced list, and eviction takes from the back while
 * the cached size is over the limit. TextureMap keeps decoded TMEM textures in slots spread across
 * parallel vectors, found through hashMap, with freed slots reused. An access list runs from most
 * recent use at the front, and evict walks it from the back. Per-slot and global version counters
 * rise when a slot's contents change.
 */
#include "prism/texture_map.h"

#include <algorithm>
#include <ostream>

#include <xxhash.h>

#include "prism/replacement_database_json.h"

namespace Prism {
namespace {

// A slot drawn only within its first frames waits this long before it is freed...
constexpr uint64_t MinimumPatience = 8;
// ...and no slot waits longer than this.
constexpr uint64_t MaximumPatience = 128;

// lifetime is the number of frames between creation and last use. Up to 8 gives 8; longer
// lifetimes are kept as they are, capped at 128. For example, 3 → 8, 50 → 50, 500 → 128.
uint64_t patienceOf(uint64_t lifetime) {
    return std::min(lifetime < MinimumPatience + 1 ? MinimumPatience : lifetime, MaximumPatience);
}

} // namespace

// Prefixes the path with the layer index as four little-endian bytes, so the same path in two
// layers gives two keys.
uint64_t ReplacementMap::hashFromRelativePath(uint32_t layerIndex, const std::string &relativePath) {
    std::vector<uint8_t> bytes = {uint8_t(layerIndex), uint8_t(layerIndex >> 8), uint8_t(layerIndex >> 16),
                                  uint8_t(layerIndex >> 24)};
    bytes.insert(bytes.end(), relativePath.begin(), relativePath.end());
    return XXH3_64bits(bytes.data(), bytes.size());
}

void ReplacementMap::addLoadedTexture(std::unique_ptr<Texture> texture, uint32_t layerIndex,
                                      const std::string &relativePath, bool evictable) {
    const uint64_t key = hashFromRelativePath(layerIndex, relativePath);
    PathTexture &entry = pathTextures[key];
    entry.layerIndex = layerIndex;
    entry.relativePath = relativePath;
    entry.texture = std::move(texture);
    // A non-evictable entry keeps end() as its position and gets no textureToPath entry, so
    // addReference, removeReference and evict never see it.
    entry.unreferencedPosition = unreferencedTextures.end();
    if (!evictable) {
        return;
    }
    // A new evictable texture starts unreferenced at the front of the list, the end furthest from
    // eviction. It counts toward the cached size but not the used size.
    entry.unreferencedPosition = unreferencedTextures.insert(unreferencedTextures.begin(), entry.texture.get());
    textureToPath[entry.texture.get()] = key;
    cachedTexturePoolSize += entry.texture->memorySize;
}

Texture *ReplacementMap::getFromRelativePath(uint32_t layerIndex, const std::string &relativePath) const {
    auto it = pathTextures.find(hashFromRelativePath(layerIndex, relativePath));
    return it != pathTextures.end() ? it->second.texture.get() : nullptr;
}

// Only the first reference takes the texture off the unreferenced list and adds it to the used
// size; later ones only raise the count. Untracked textures are ignored.
void ReplacementMap::addReference(const Texture *texture) {
    auto it = textureToPath.find(texture);
    if (it == textureToPath.end()) {
        return;
    }
    PathTexture &entry = pathTextures.at(it->second);
    if (entry.references == 0) {
        unreferencedTextures.erase(entry.unreferencedPosition);
        entry.unreferencedPosition = unreferencedTextures.end();
        usedTexturePoolSize += texture->memorySize;
    }
    entry.references++;
}

void ReplacementMap::removeReference(const Texture *texture) {
    auto it = textureToPath.find(texture);
    if (it == textureToPath.end()) {
        return;
    }
    PathTexture &entry = pathTextures.at(it->second);
    // An extra release at zero is ignored, so the count never drops below zero and the texture is
    // never listed twice.
    if (entry.references <= 0) {
        return;
    }
    entry.references--;
    if (entry.references == 0) {
        // The last release puts the texture back at the front, so it will be evicted after
        // textures that were released earlier.
        entry.unreferencedPosition = unreferencedTextures.insert(unreferencedTextures.begin(), entry.texture.get());
        usedTexturePoolSize -= texture->memorySize;
    }
}

// Evicts from the back, the texture unreferenced longest, until the cached size fits or no
// unreferenced texture is left. Referenced textures are never taken, so the size can stay over the
// limit. Ownership moves into the caller's vector.
void ReplacementMap::evict(std::vector<std::unique_ptr<Texture>> &textures) {
    while (cachedTexturePoolSize > maxTexturePoolSize && !unreferencedTextures.empty()) {
        Texture *texture = unreferencedTextures.back();
        unreferencedTextures.pop_back();
        auto pathIt = textureToPath.find(texture);
        auto entryIt = pathTextures.find(pathIt->second);
        PathTexture &entry = entryIt->second;
        // Unloaded, the path may be requested again.
        if (entry.layerIndex < preloadPaths.size()) {
            preloadPaths[entry.layerIndex].erase(entry.relativePath);
        }
        cachedTexturePoolSize -= texture->memorySize;
        textures.push_back(std::move(entry.texture));
        textureToPath.erase(pathIt);
        pathTextures.erase(entryIt);
    }
}

// Hands every path and low-mip texture to the caller, then resets all bookkeeping and both size
// counters; preloadPaths and database are left as they are.
void ReplacementMap::clear(std::vector<std::unique_ptr<Texture>> &textures) {
    for (auto &[key, entry] : pathTextures) {
        textures.push_back(std::move(entry.texture));
    }
    for (auto &[path, lowMip] : lowMipTextures) {
        textures.push_back(std::move(lowMip.texture));
    }
    pathTextures.clear();
    textureToPath.clear();
    unreferencedTextures.clear();
    lowMipTextures.clear();
    hashVersions.clear();
    pendingStreams.clear();
    replacementDirectories.clear();
    singleDirectory = false;
    usedTexturePoolSize = 0;
    cachedTexturePoolSize = 0;
}

bool ReplacementMap::saveDatabase(std::ostream &stream) const {
    return writeReplacementDatabase(database, stream);
}

// Keeps every entry that has a path. An entry without one is kept only if layer 0's map has a
// non-empty relative path for its prism hash, so with no layers every pathless entry is removed.
// The database's hash map is rebuilt afterwards because erasing moves entries.
void ReplacementMap::removeUnusedEntriesFromDatabase() {
    auto unused = [this](const ReplacementEntry &entry) {
        if (!entry.path.empty()) {
            return false;
        }
        if (layerHashMaps.empty()) {
            return true;
        }
        auto it = layerHashMaps[0].find(hashFromString(entry.hashes.prism));
        return it == layerHashMaps[0].end() || it->second.relativePath.empty();
    };
    std::erase_if(database.textures, unused);
    database.buildHashMap();
}

// Reuses a freed slot if one exists; otherwise it grows every parallel vector by one, so the new
// index is valid in all of them. A slot's version is never reset, so it keeps rising across the
// textures that occupy the slot.
void TextureMap::add(uint64_t hash, uint64_t creationFrame, std::unique_ptr<Texture> texture) {
    uint32_t slot;
    if (!freeSpaces.empty()) {
        slot = freeSpaces.back();
        freeSpaces.pop_back();
    } else {
        slot = uint32_t(textures.size());
        textures.emplace_back();
        // Width, height and a level count; a plain TMEM texture always has 1.
        cachedTextureDimensions.push_back({0.0f, 0.0f, 0.0f});
        replacements.push_back(nullptr);
        cachedReplacementDimensions.push_back({0.0f, 0.0f, 0.0f});
        replacementHalfShifts.push_back(false);
        replacementReferenced.push_back(false);
        cachedTextureScales.push_back({1.0f, 1.0f});
        hashes.push_back(0);
        versions.push_back(0);
        creationFrames.push_back(0);
        accessIterators.push_back(accessList.end());
    }

    hashMap[hash] = slot;
    cachedTextureDimensions[slot] = {float(texture->width), float(texture->height), 1.0f};
    textures[slot] = std::move(texture);
    replacements[slot] = nullptr;
    replacementHalfShifts[slot] = false;
    replacementReferenced[slot] = false;
    cachedTextureScales[slot] = {1.0f, 1.0f};
    hashes[slot] = hash;
    versions[slot]++;
    creationFrames[slot] = creationFrame;
    globalVersion++;
    // A new slot enters the access list at the front, stamped with its creation frame as its last
    // use.
    accessIterators[slot] = accessList.insert(accessList.begin(), AccessEntry{slot, creationFrame});
}

// An unknown hash is ignored. Setting the same replacement again only updates the half-shift flag
// and leaves the versions unchanged.
void TextureMap::setReplacement(uint64_t hash, Texture *replacement, bool halfShift, bool referenced) {
    auto it = hashMap.find(hash);
    if (it == hashMap.end()) {
        return;
    }
    const uint32_t slot = it->second;
    if (replacements[slot] == replacement) {
        replacementHalfShifts[slot] = halfShift;
        return;
    }
    if (replacements[slot] != nullptr && replacementReferenced[slot]) {
        // Releases the old replacement only if this slot took a reference to it, matching the flag
        // set below.
        replacementMap.removeReference(replacements[slot]);
    }
    replacements[slot] = replacement;
    replacementHalfShifts[slot] = halfShift;
    replacementReferenced[slot] = referenced;
    const Texture &texture = *textures[slot];
    // Scale is replacement size over TMEM texture size; for example, a 64x32 texture with a
    // 256x128 replacement gives 4, 4.
    cachedTextureScales[slot] = {float(replacement->width) / float(texture.width),
                                 float(replacement->height) / float(texture.height)};
    cachedReplacementDimensions[slot] = {float(replacement->width), float(replacement->height),
                                         float(replacement->mipmaps)};
    versions[slot]++;
    globalVersion++;
    if (referenced) {
        replacementMap.addReference(replacement);
    }
}

// Clears result first, so a miss returns default values. A replacement is reported only while
// replacementsEnabled is set, and mipmaps only when it has 2 or more levels. A hit moves the slot
// to the front, stamped with frame.
bool TextureMap::use(uint64_t hash, uint64_t frame, TextureUse &result) {
    result = TextureUse{};
    auto it = hashMap.find(hash);
    if (it == hashMap.end()) {
        return false;
    }
    const uint32_t slot = it->second;
    result.slot = slot;
    result.hasReplacement = replacementsEnabled && replacements[slot] != nullptr;
    if (result.hasReplacement) {
        result.scale = cachedTextureScales[slot];
        result.dimensions = cachedReplacementDimensions[slot];
        result.hasMipmaps = replacements[slot]->mipmaps >= 2;
        result.halfShift = replacementHalfShifts[slot];
    } else {
        result.dimensions = cachedTextureDimensions[slot];
    }
    if (accessIterators[slot] != accessList.end()) {
        accessList.erase(accessIterators[slot]);
    }
    accessIterators[slot] = accessList.insert(accessList.begin(), AccessEntry{slot, frame});
    return true;
}

// Walks from the least recently used entry. A slot is freed when its idle time, frame - lastFrame,
// reaches the patience for its lifetime. Example: created at frame 100 and last used at 103 gives
// lifetime 3 and patience 8, so it is freed at frame 111 or later. The texture moves to
// evictedTextures and its hash is reported, so the caller can forget it in the dumper.
bool TextureMap::evict(uint64_t frame, std::vector<uint64_t> &evictedHashes) {
    evictedHashes.clear();
    auto it = accessList.end();
    while (it != accessList.begin()) {
        auto entry = std::prev(it);
        const uint32_t slot = entry->slot;
        const uint64_t lastFrame = entry->frame;
        if (frame - lastFrame >= patienceOf(lastFrame - creationFrames[slot])) {
            evictedTextures.push_back(std::move(textures[slot]));
            cachedTextureScales[slot] = {1.0f, 1.0f};
            hashMap.erase(hashes[slot]);
            evictedHashes.push_back(hashes[slot]);
            hashes[slot] = 0;
            creationFrames[slot] = 0;
            freeSpaces.push_back(slot);
            accessIterators[slot] = accessList.end();
            accessList.erase(entry);
            if (replacementReferenced[slot] && replacements[slot] != nullptr) {
                replacementMap.removeReference(replacements[slot]);
            }
            replacements[slot] = nullptr;
            replacementHalfShifts[slot] = false;
            replacementReferenced[slot] = false;
            // The walk goes on from the entry that is now last.
            continue;
        }
        // The walk stops at the first kept entry stamped with the current frame.
        if (lastFrame == frame) {
            break;
        }
        it = entry;
    }
    return !evictedHashes.empty();
}

// Returns null both for an index out of range and for a freed slot, whose texture has been moved
// out.
Texture *TextureMap::get(uint32_t slot) const {
    return slot < textures.size() ? textures[slot].get() : nullptr;
}

// Counts every slot, free ones included.
uint32_t TextureMap::getMaxIndex() const {
    return uint32_t(textures.size());
}

// Also resets every scale to 1, 1; the cached replacement dimensions are left, and use ignores
// them while a slot has no replacement.
void TextureMap::clearReplacements() {
    // Users of slot data must see the change, as for any other.
    for (uint32_t slot = 0; slot < replacements.size(); slot++) {
        if (replacements[slot] != nullptr) {
            versions[slot]++;
            globalVersion++;
        }
    }
    std::fill(replacements.begin(), replacements.end(), nullptr);
    std::fill(replacementHalfShifts.begin(), replacementHalfShifts.end(), false);
    std::fill(replacementReferenced.begin(), replacementReferenced.end(), false);
    std::fill(cachedTextureScales.begin(), cachedTextureScales.end(), std::array<float, 2>{1.0f, 1.0f});
}

TextureMap::~TextureMap() {
    textures.clear();
    evictedTextures.clear();
}

} // namespace Prism
