// Texture dumps: while dumping is on, every TMEM texture drawn is written once to the dump folder
// as the whole TMEM, the RDRAM bytes it and its palette were loaded from, and JSON descriptions of
// its tile and loads, under names made of its hash. The same record keeps the hashes already
// queued with the texture cache, so the draw path queues each TMEM texture once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

#include "prism/load_operation.h"
#include "prism/tile_record.h"

namespace Prism {

class TextureCache;

// The palette kind written to a dump's description.
enum class TLUTType : uint32_t { None = 0, RGBA16 = 1, IA16 = 2 };

// 0x8000 is an RGBA16 palette, 0xC000 an IA16 one; any other mode none.
TLUTType tlutTypeOf(uint32_t tlut);

// What a dump reads of the renderer state; the state fills it for each call.
struct TextureDumpSource {
    // Empty while dumping is off.
    std::filesystem::path textureDumpPath;
    const uint8_t *rdram = nullptr;
    uint32_t rdramSize = 0;
    // The RDP's 4096 bytes of TMEM and its 512 records of the last load at each TMEM word.
    const uint8_t *tmem = nullptr;
    const LoadOperation *loadRecords = nullptr;
};

// A range of RDRAM bytes a dump would write: where it starts and how many bytes the loads say.
struct RDRAMRegion {
    uint32_t start = 0;
    uint32_t length = 0;
};

// The RDRAM a texture was loaded from, by the load record L at the drawn tile's TMEM word.
RDRAMRegion textureRegion(const LoadOperation &load, const TileDescriptor &drawnTile, uint16_t width, uint16_t height);
// The RDRAM its palette was loaded from, by the palette's load record.
RDRAMRegion paletteRegion(const LoadOperation &load);

class TextureDumper {
public:
    // Hashes the drawn tile over TMEM at the current version, queues its decoding with the cache
    // when the hash is new, dumps it when dumping is on, and returns the hash.
    uint64_t dumpLoadedTexture(const TextureDumpSource &source, const TileDescriptor &tile, TextureCache *textureCache,
                               uint64_t creationFrame, uint16_t width, uint16_t height, uint32_t tlut);
    // Writes the texture's files unless the hash was dumped since dumping last started. A file
    // that cannot be opened is left out; RDRAM reads are kept inside RDRAM, and a range wholly
    // outside it writes no RDRAM file.
    void dumpTexture(uint64_t hash, const TextureDumpSource &source, const TileDescriptor &tile, uint16_t width,
                     uint16_t height, uint32_t tlut);
    // The hash of TMEM bytes [offset, offset + size) followed by the offset and the size as two
    // little-endian 16-bit values, queued with the cache when new: a tile that reads past TMEM
    // names the whole TMEM, a palette its range. A range past the end of TMEM is cut there.
    uint64_t hashTMEMRange(const uint8_t *tmem, TextureCache *textureCache, uint64_t creationFrame, uint32_t offset,
                           uint32_t size, uint16_t width, uint16_t height);
    // A texture whose hash is known already (a replacement hash), queued without TMEM when new.
    void queueTexture(TextureCache *textureCache, uint64_t creationFrame, uint16_t width, uint16_t height,
                      uint64_t hash);
    // Forgets hashes the cache evicted, so they are queued again when next drawn.
    void forgetHashes(const std::vector<uint64_t> &hashes);

    std::set<uint64_t> queuedHashes;
    std::set<uint64_t> dumpedHashes;
};

} // namespace Prism
