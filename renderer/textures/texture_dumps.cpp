/*
 * Hashes TMEM for drawn textures, queues each new hash's TMEM bytes to the texture cache, and can
 * write dump files for each hash. TextureDumper keeps two hash sets. queuedHashes lets a hash be
 * queued once until forgetHashes drops it. dumpedHashes lets a hash be dumped once for the
 * dumper's whole life. A dump holds the raw TMEM, the RDRAM bytes that the matching load record
 * came from (found by textureRegion or paletteRegion and cut at the end of RDRAM), and JSON
 * descriptions of the load and of the drawn tile.
 */
#include "prism/texture_dumps.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "prism/texture_cache.h"
#include "prism/texture_json.h"
#include "prism/tmem_hash.h"

namespace Prism {
namespace {

// Load records are looked up by a TMEM word address; a tile's address is wrapped into this many
// entries before the lookup.
constexpr uint32_t LoadRecordCount = 512;
// The palettes' half of TMEM starts at this word; each 4-bit palette takes 16 words.
constexpr uint32_t PaletteWord = 256;

// Any type other than Block or TLUT is reported as "Tile", which includes LoadOperation::Tile
// itself.
const char *loadTypeName(uint32_t type) {
    switch (type) {
    case LoadOperation::Block: return "Block";
    case LoadOperation::TLUT: return "TLUT";
    default: return "Tile";
    }
}

const char *tlutTypeName(TLUTType type) {
    switch (type) {
    case TLUTType::RGBA16: return "RGBA16";
    case TLUTType::IA16: return "IA16";
    default: return "None";
    }
}

// Truncates, so a second write replaces the old file; if the file cannot be opened, nothing is
// written and no error is reported.
void writeBytes(const std::filesystem::path &path, const uint8_t *bytes, size_t size) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (stream) {
        stream.write(reinterpret_cast<const char *>(bytes), std::streamsize(size));
    }
}

// Writes with four-space indentation and a trailing newline; an unopenable file is skipped
// silently, as in writeBytes.
void writeJson(const std::filesystem::path &path, const nlohmann::json &document) {
    std::ofstream stream(path, std::ios::trunc);
    if (stream) {
        stream << document.dump(4) << '\n';
    }
}

// Writes the region's bytes, cut where RDRAM ends.
void writeRDRAM(const std::filesystem::path &path, const TextureDumpSource &source, const RDRAMRegion &region) {
    // With no RDRAM, or a start at or past its end, no file is created at all.
    if (source.rdram == nullptr || region.start >= source.rdramSize) {
        return;
    }
    // start is below rdramSize here, so the subtraction cannot wrap. Example: size 0x800000, start
    // 0x7FFF00, length 0x400 gives 0x100 bytes.
    const uint32_t length = std::min(region.length, source.rdramSize - region.start);
    writeBytes(path, source.rdram + region.start, length);
}

nlohmann::json loadDescription(const LoadOperation &load) {
    return nlohmann::json{{"tile", load.tile}, {"type", loadTypeName(load.type)}, {"texture", load.texture}};
}

} // namespace

// Only 0x8000 and 0xC000 are recognised; every other value, including 0, is None.
TLUTType tlutTypeOf(uint32_t tlut) {
    switch (tlut) {
    case 0x8000: return TLUTType::RGBA16;
    case 0xC000: return TLUTType::IA16;
    default: return TLUTType::None;
    }
}

// Estimates the RDRAM bytes a load read. rowBytes is the source row size, (width << siz) >> 1; for
// example, width 320 at siz 2 gives 640. Tile coordinates carry two fraction bits, so >> 2 gives
// texel indices. The result covers whichever is larger: the bytes the load itself covered, or
// height drawn rows.
RDRAMRegion textureRegion(const LoadOperation &load, const TileDescriptor &drawnTile, uint16_t width, uint16_t height) {
    const uint32_t address = load.texture.address;
    const uint32_t siz = load.texture.siz;
    const TileDescriptor &tile = load.tile;
    uint32_t rowBytes = (uint32_t(load.texture.width) << siz) >> 1;
    // Byte offset of column uls inside a source row.
    const uint32_t column = ((uint32_t(tile.uls) >> 2) << siz) >> 1;
    RDRAMRegion region;
    uint32_t loaded = 0;
    switch (load.type) {
    case LoadOperation::Tile:
        region.start = address + (uint32_t(tile.ult) >> 2) * rowBytes + column;
        // Rows ult through lrt inclusive. For example, ult 0 and lrt 124 (row 31) give 32 rows of
        // rowBytes.
        loaded = ((uint32_t(tile.lrt) >> 2) - (uint32_t(tile.ult) >> 2) + 1) * rowBytes;
        break;
    case LoadOperation::Block: {
        // For a block load, ult is used as a whole row index, without the >> 2 used for tile
        // loads.
        region.start = address + uint32_t(tile.ult) * rowBytes + column;
        const int32_t texels = int32_t(tile.lrs) - int32_t(tile.uls);
        // Converts the texel span to 64-bit words, then adds 8 bytes for the inclusive last word.
        // Example at siz 2: a span of 1023 gives 1023 >> 2 = 255 words, and 255 * 8 + 8 = 2048
        // bytes.
        loaded = uint32_t(texels >> (4 - (tile.siz & 3))) * 8 + 8;
        // The drawn tile's line, in 64-bit words, can be longer than the source row, so the larger
        // stride is used for the height-based length.
        rowBytes = std::max(rowBytes, uint32_t(drawnTile.line) * 8);
        break;
    }
    default:
        // Other load types give only the base address; the length then comes from the drawn size
        // alone.
        region.start = address;
        break;
    }
    const uint32_t drawnRowBytes = (uint32_t(width) << drawnTile.siz) >> 1;
    region.length = std::max(loaded, std::max(drawnRowBytes, rowBytes) * height);
    return region;
}

// Bytes a palette load read: whole rows from ult to lrt, plus 8 bytes per entry from uls to lrs,
// plus 8 for the inclusive last entry. Example: ult = lrt, uls 0, lrs 60 (entry 15) gives 15 * 8 +
// 8 = 128 bytes.
RDRAMRegion paletteRegion(const LoadOperation &load) {
    const uint32_t siz = load.texture.siz;
    const TileDescriptor &tile = load.tile;
    const uint32_t rowBytes = (uint32_t(load.texture.width) << siz) >> 1;
    RDRAMRegion region;
    region.start = load.texture.address + (uint32_t(tile.ult) >> 2) * rowBytes + (((uint32_t(tile.uls) >> 2) << siz) >> 1);
    region.length = ((uint32_t(tile.lrt) >> 2) - (uint32_t(tile.ult) >> 2)) * rowBytes +
                    ((uint32_t(tile.lrs) >> 2) - (uint32_t(tile.uls) >> 2)) * 8 + 8;
    return region;
}

uint64_t TextureDumper::dumpLoadedTexture(const TextureDumpSource &source, const TileDescriptor &tile,
                                          TextureCache *textureCache, uint64_t creationFrame, uint16_t width,
                                          uint16_t height, uint32_t tlut) {
    const uint64_t hash = hashTMEM(source.tmem, tile, width, height, tlut, TMEMHashCurrentVersion);
    // insert(...).second is true only for a hash not seen before. With a null cache the set is
    // left alone, so a later call that has a cache still queues the hash.
    if (textureCache != nullptr && queuedHashes.insert(hash).second) {
        textureCache->queueTMEMUpload(hash, creationFrame, source.tmem, TMEMSize, width, height, tlut, tile, 1);
    }
    // Dumping happens only when a dump directory is set; the hash is returned either way.
    if (!source.textureDumpPath.empty()) {
        dumpTexture(hash, source, tile, width, height, tlut);
    }
    return hash;
}

void TextureDumper::dumpTexture(uint64_t hash, const TextureDumpSource &source, const TileDescriptor &tile,
                                uint16_t width, uint16_t height, uint32_t tlut) {
    // dumpedHashes is never cleared here, so forgetHashes does not allow a second dump of the same
    // hash.
    if (!dumpedHashes.insert(hash).second) {
        return;
    }
    char base[32];
    // The name is the 16-digit hex hash followed by ".v" and the current hash version, so dumps
    // made under different hash versions get different names.
    std::snprintf(base, sizeof(base), "%016" PRIx64 ".v%u", hash, TMEMHashCurrentVersion);
    auto path = [&](const char *suffix) { return source.textureDumpPath / (std::string(base) + suffix); };

    if (source.tmem != nullptr) {
        writeBytes(path(".tmem"), source.tmem, TMEMSize);
    }

    if (source.loadRecords != nullptr) {
        const LoadOperation &load = source.loadRecords[tile.address % LoadRecordCount];
        const RDRAMRegion region = textureRegion(load, tile, width, height);
        // A zero-length region writes neither the RDRAM file nor its JSON.
        if (region.length != 0) {
            writeRDRAM(path(".rice.rdram"), source, region);
            writeJson(path(".rice.json"), loadDescription(load));
        }

        if (tlut != 0) {
            // A 4-bit tile reads the load record for its own 16-word palette bank; for example,
            // palette 3 gives word 304. Other sizes use the record at the start of the palette
            // half.
            const uint32_t word = tile.siz == 0 ? PaletteWord + 16 * (tile.palette & 15u) : PaletteWord;
            const LoadOperation &palette = source.loadRecords[word];
            const RDRAMRegion paletteBytes = paletteRegion(palette);
            if (paletteBytes.length != 0) {
                writeRDRAM(path(".rice.palette.rdram"), source, paletteBytes);
            }
            // Unlike the texture's JSON, the palette JSON is written even when the palette region
            // is empty.
            writeJson(path(".rice.palette.json"), loadDescription(palette));
        }
    }

    // Always written, whether or not TMEM or load records were available.
    writeJson(path(".tile.json"), nlohmann::json{{"tile", tile},
                                                 {"width", uint32_t(width)},
                                                 {"height", uint32_t(height)},
                                                 {"tlut", tlutTypeName(tlutTypeOf(tlut))}});
}

// Hashes a raw TMEM range with XXH3 and then a trailer holding its offset and size, so equal bytes
// at different places or lengths hash differently. It queues with tlut 0, a default tile and a
// final argument of 0, where dumpLoadedTexture passes 1.
uint64_t TextureDumper::hashTMEMRange(const uint8_t *tmem, TextureCache *textureCache, uint64_t creationFrame,
                                      uint32_t offset, uint32_t size, uint16_t width, uint16_t height) {
    // A palette range of a high palette number reaches past TMEM; only TMEM is hashed.
    offset = std::min(offset, TMEMSize);
    // Runs after offset is clamped, so this cannot wrap; an offset equal to TMEMSize gives size 0.
    size = std::min(size, TMEMSize - offset);
    // Only the low 16 bits of offset and size go into the trailer.
    const uint8_t trailer[4] = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(size), uint8_t(size >> 8)};
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, tmem + offset, size);
    XXH3_64bits_update(&state, trailer, sizeof(trailer));
    const uint64_t hash = XXH3_64bits_digest(&state);
    if (textureCache != nullptr && queuedHashes.insert(hash).second) {
        textureCache->queueTMEMUpload(hash, creationFrame, tmem, TMEMSize, width, height, 0, TileDescriptor(), 0);
    }
    return hash;
}

// Queues a hash with no TMEM bytes and size 0; it shares queuedHashes, so it does nothing for a
// hash already queued.
void TextureDumper::queueTexture(TextureCache *textureCache, uint64_t creationFrame, uint16_t width, uint16_t height,
                                 uint64_t hash) {
    if (textureCache != nullptr && queuedHashes.insert(hash).second) {
        textureCache->queueTMEMUpload(hash, creationFrame, nullptr, 0, width, height, 0, TileDescriptor(), 0);
    }
}

// Lets these hashes be queued again by any of the entry points; dumpedHashes is not touched.
void TextureDumper::forgetHashes(const std::vector<uint64_t> &hashes) {
    for (uint64_t hash : hashes) {
        queuedHashes.erase(hash);
    }
}

} // namespace Prism
