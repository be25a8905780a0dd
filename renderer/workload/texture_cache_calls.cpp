/*
 * TextureCacheCalls records the calls made to it instead of acting on them: queued uploads,
 * texture hashes asked for and eviction frames. useTextureSimple always reports a miss with slot
 * 0, and evict reports nothing evicted. clearRecords empties all three records and zeroes
 * uploadWaits.
 */
#include "prism/texture_cache_calls.h"

namespace Prism {

void TextureCacheCalls::queueTMEMUpload(uint64_t hash, uint64_t creationFrame, const uint8_t *tmem,
                                        uint32_t tmemSize, uint32_t width, uint32_t height, uint32_t tlut,
                                        const TileDescriptor &loadTile, uint32_t decodeTMEM) {
    (void)loadTile, (void)decodeTMEM;
    // A call without TMEM data is recorded with a size of 0.
    queued.push_back({hash, creationFrame, tmem != nullptr ? tmemSize : 0, width, height, tlut});
}

bool TextureCacheCalls::useTextureSimple(uint64_t hash, uint64_t frame, uint32_t &slot) {
    (void)frame;
    used.push_back(hash);
    slot = 0;
    return false;
}

bool TextureCacheCalls::evict(uint64_t frame, std::vector<uint64_t> &evicted) {
    evictFrames.push_back(frame);
    evicted.clear();
    return false;
}

void TextureCacheCalls::clearRecords() {
    queued.clear();
    used.clear();
    evictFrames.clear();
    uploadWaits = 0;
}

} // namespace Prism
