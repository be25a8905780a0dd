// What the State asks of the texture cache: textures queued for decoding, the use of a texture
// in a frame, eviction, and the lock that keeps released textures alive while GPU work is
// recorded. Until the State holds the texture cache itself, each call is recorded here, with the
// cache's own signatures, and nothing is cached.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/tile_record.h"

namespace Prism {

struct QueuedTexture {
    uint64_t hash = 0;
    uint64_t creationFrame = 0;
    uint32_t tmemSize = 0; // 0: queued by hash alone, without TMEM bytes
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
};

class TextureCacheCalls {
public:
    void queueTMEMUpload(uint64_t hash, uint64_t creationFrame, const uint8_t *tmem, uint32_t tmemSize, uint32_t width,
                         uint32_t height, uint32_t tlut, const TileDescriptor &loadTile, uint32_t decodeTMEM);
    // False: no texture is cached for the hash.
    bool useTextureSimple(uint64_t hash, uint64_t frame, uint32_t &slot);
    // False: nothing was evicted; evicted is left empty.
    bool evict(uint64_t frame, std::vector<uint64_t> &evicted);
    void incrementLock() { lockCount++; }
    void decrementLock() { lockCount--; }
    void waitForUploads() { uploadWaits++; }

    // What the calls were, since the State began its current workload.
    void clearRecords();
    std::vector<QueuedTexture> queued;
    std::vector<uint64_t> used;
    std::vector<uint64_t> evictFrames;
    int32_t lockCount = 0;
    uint32_t uploadWaits = 0;
};

} // namespace Prism
