/*
 * Hashes TMEM contents and queues each new hash once through TextureCacheCalls. queuedHashes_
 * holds every hash queued so far by this dumper, so a repeated texture costs only a hash.
 * hashTMEMRange hashes a clamped byte range, dumpLoadedTexture hashes the loaded texture with
 * hashTMEM using its tile and palette, and queueTexture queues a hash that is already known, with
 * no TMEM data.
 */
#include "prism/texture_dumper.h"

#include <algorithm>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "prism/texture_cache_calls.h"
#include "prism/tmem_hash.h"

namespace Prism {

uint64_t TextureDumper::hashTMEMRange(const uint8_t *tmem, TextureCacheCalls &cache, uint64_t creationFrame,
                                      uint32_t offset, uint32_t size, uint16_t width, uint16_t height) {
    // A palette range of a high palette number reaches past TMEM; only TMEM is hashed.
    offset = std::min(offset, TMEMSize);
    // Once offset is clamped to TMEMSize this cannot underflow; an offset at the end yields a size
    // of 0.
    size = std::min(size, TMEMSize - offset);
    // The low 16 bits of offset and size are appended so that equal bytes at different ranges hash
    // differently.
    const uint8_t trailer[4] = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(size), uint8_t(size >> 8)};
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, tmem + offset, size);
    XXH3_64bits_update(&state, trailer, sizeof(trailer));
    const uint64_t hash = XXH3_64bits_digest(&state);
    // insert reports true only for a hash not seen before, so each texture is queued once.
    if (queuedHashes_.insert(hash).second) {
        cache.queueTMEMUpload(hash, creationFrame, tmem, TMEMSize, width, height, 0, TileDescriptor(), 0);
    }
    return hash;
}

uint64_t TextureDumper::dumpLoadedTexture(const uint8_t *tmem, const TileDescriptor &tile, uint32_t tlut,
                                          TextureCacheCalls &cache, uint64_t creationFrame, uint16_t width,
                                          uint16_t height) {
    const uint64_t hash = hashTMEM(tmem, tile, width, height, tlut, TMEMHashCurrentVersion);
    if (queuedHashes_.insert(hash).second) {
        cache.queueTMEMUpload(hash, creationFrame, tmem, TMEMSize, width, height, tlut, tile, 1);
    }
    return hash;
}

void TextureDumper::queueTexture(TextureCacheCalls &cache, uint64_t creationFrame, uint16_t width, uint16_t height,
                                 uint64_t hash) {
    if (queuedHashes_.insert(hash).second) {
        cache.queueTMEMUpload(hash, creationFrame, nullptr, 0, width, height, 0, TileDescriptor(), 0);
    }
}

} // namespace Prism
