// Names the textures a workload's draw calls sample by hashing the TMEM mirror as the full sync
// replays the loads, and queues each texture once per workload in the texture cache.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "prism/tile_record.h"

namespace Prism {

class TextureCacheCalls;

class TextureDumper {
public:
    // XXH3 of TMEM bytes [offset, offset + size) followed by the offset and the size as two
    // little-endian 16-bit values; a range past the end of TMEM is cut at the end. A hash not
    // yet queued in this workload queues the whole TMEM for decoding.
    uint64_t hashTMEMRange(const uint8_t *tmem, TextureCacheCalls &cache, uint64_t creationFrame, uint32_t offset,
                           uint32_t size, uint16_t width, uint16_t height);
    // The hash of what the tile reads of TMEM as loaded, queued like hashTMEMRange.
    uint64_t dumpLoadedTexture(const uint8_t *tmem, const TileDescriptor &tile, uint32_t tlut, TextureCacheCalls &cache,
                               uint64_t creationFrame, uint16_t width, uint16_t height);
    // A texture whose hash is known already (a replacement hash): queued without TMEM bytes.
    void queueTexture(TextureCacheCalls &cache, uint64_t creationFrame, uint16_t width, uint16_t height,
                      uint64_t hash);
    // A new workload queues every texture again.
    void forgetQueued() { queuedHashes_.clear(); }
    bool queued(uint64_t hash) const { return queuedHashes_.count(hash) != 0; }

private:
    std::unordered_set<uint64_t> queuedHashes_;
};

} // namespace Prism
