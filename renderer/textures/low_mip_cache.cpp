/*
 * Reads a low-mip cache file and uploads its entries as textures. Each entry holds a 28-byte
 * header, a size table and a row-pitch table of one 32-bit value per mip, a name, and mips at
 * 512-byte-aligned offsets. parseLowMipCache checks every header, table, name and mip against the
 * file's length and the texture's shape before anything is created. loadLowMipCache copies the
 * whole file into one upload buffer, so a mip's file offset is also its buffer offset, then
 * records one barrier and the per-mip copies on the command list.
 */
#include "prism/low_mip_cache.h"

#include <algorithm>
#include <cstring>

#include "prism/replacement_image.h"

namespace Prism {

using namespace lattice;

namespace {

constexpr uint32_t Magic = 0x434D4F4C; // "LOMC"
constexpr uint32_t LatestVersion = 3;
constexpr uint64_t EntryHeaderSize = 28;
constexpr uint32_t MaxMips = 16;
constexpr uint32_t MaxSize = 16384;

// Little-endian; callers have already checked that all four bytes lie inside the span.
uint32_t readU32(std::span<const uint8_t> bytes, uint64_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
uint64_t divideUp(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

// The row length in texels that the copy of a mip uses, and the bytes it reads for it.
uint32_t rowLengthOf(RenderFormat format, uint32_t rowPitch) {
    // For block-compressed formats formatBytesPerPixel is used as the bytes of one 4-texel-wide
    // block, hence the scale by 4: a pitch of 64 with 8-byte units is 8 blocks, or 32 texels.
    // Uncompressed, a pitch of 256 with 4-byte texels gives 64.
    const uint32_t length = uint32_t(divideUp(rowPitch, formatBytesPerPixel(format)));
    return formatIsBlockCompressed(format) ? length * 4 : length;
}

uint64_t bytesRead(RenderFormat format, uint32_t width, uint32_t height, uint32_t rowPitch) {
    const bool blocks = formatIsBlockCompressed(format);
    const uint64_t block = blocks ? 4 : 1;
    const uint64_t unit = formatBytesPerPixel(format);
    const uint64_t rowBytes = divideUp(width, block) * unit;
    const uint64_t rows = divideUp(height, block);
    const uint64_t stride = divideUp(rowLengthOf(format, rowPitch), block) * unit;
    // All rows but the last span the full stride, and the last needs only its own bytes: 4-byte
    // texels, width 60, height 10 and pitch 256 give 9 * 256 + 240 = 2544.
    return (rows - 1) * stride + rowBytes;
}

std::string entryError(uint64_t at, const std::string &what) {
    return "low mip cache entry at byte " + std::to_string(at) + " " + what;
}

} // namespace

bool parseLowMipCache(std::span<const uint8_t> bytes, std::vector<LowMipCacheEntry> &entries, std::string &error) {
    std::vector<LowMipCacheEntry> result;
    const uint64_t size = bytes.size();
    uint64_t pos = 0;
    while (pos < size) {
        const uint64_t start = pos;
        // Length checks subtract from size instead of adding to pos, so a huge stated length
        // cannot wrap.
        if (size - pos < EntryHeaderSize) {
            error = entryError(start, "is cut short");
            return false;
        }
        if (readU32(bytes, pos) != Magic) {
            error = entryError(start, "has no LOMC magic");
            return false;
        }
        const uint32_t version = readU32(bytes, pos + 4);
        // Every version up to LatestVersion is read with this same layout.
        if (version > LatestVersion) {
            error = entryError(start, "has version " + std::to_string(version) + ", newer than " +
                                          std::to_string(LatestVersion));
            return false;
        }
        LowMipCacheEntry entry;
        entry.width = readU32(bytes, pos + 8);
        entry.height = readU32(bytes, pos + 12);
        entry.dxgiFormat = readU32(bytes, pos + 16);
        const uint32_t mipCount = readU32(bytes, pos + 20);
        const uint32_t nameLength = readU32(bytes, pos + 24);
        entry.renderFormat = renderFormatFromDXGI(entry.dxgiFormat);
        if (entry.renderFormat == 0) {
            error = entryError(start, "has format " + std::to_string(entry.dxgiFormat) + ", which is not supported");
            return false;
        }
        if (entry.width == 0 || entry.height == 0 || entry.width > MaxSize || entry.height > MaxSize ||
            mipCount == 0 || mipCount > MaxMips) {
            error = entryError(start, "has a size of " + std::to_string(entry.width) + "x" +
                                          std::to_string(entry.height) + " with " + std::to_string(mipCount) +
                                          " mips, which no texture can have");
            return false;
        }
        pos += EntryHeaderSize;
        // tables covers the size table and the pitch table, 4 bytes per mip each.
        const uint64_t tables = uint64_t(mipCount) * 8;
        if (size - pos < tables || size - pos - tables < nameLength) {
            error = entryError(start, "has tables or a name that pass the end of the file");
            return false;
        }
        // With mipCount 2 and nameLength 10 at the file's start: sizes at 28, pitches at 36, name
        // from 44 to 54, mip 0 at alignUp(54, 512) = 512; a 4096-byte mip 0 moves pos to 4608,
        // already aligned, where mip 1 starts.
        const uint64_t sizes = pos, pitches = pos + uint64_t(mipCount) * 4;
        pos += tables;
        entry.name.assign(reinterpret_cast<const char *>(bytes.data() + pos), nameLength);
        // Names are stored with forward slashes only.
        std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
        pos += nameLength;
        const RenderFormat format = RenderFormat(entry.renderFormat);
        for (uint32_t j = 0; j < mipCount; j++) {
            LowMipCacheMip mip;
            mip.size = readU32(bytes, sizes + uint64_t(j) * 4);
            mip.rowPitch = readU32(bytes, pitches + uint64_t(j) * 4);
            mip.offset = alignUp(pos, 512);
            // The offset is checked first so that the subtraction cannot wrap.
            if (mip.offset > size || size - mip.offset < mip.size) {
                error = entryError(start, "has mip " + std::to_string(j) + " passing the end of the file");
                return false;
            }
            // Each side is halved j times, never below 1: a 100x40 base gives 12x5 at mip 3.
            const uint32_t width = std::max(entry.width >> j, 1u), height = std::max(entry.height >> j, 1u);
            if (rowLengthOf(format, mip.rowPitch) < width) {
                error = entryError(start, "has mip " + std::to_string(j) + " with a row pitch of " +
                                              std::to_string(mip.rowPitch) + " bytes, narrower than its rows");
                return false;
            }
            if (bytesRead(format, width, height, mip.rowPitch) > mip.size) {
                error = entryError(start, "has mip " + std::to_string(j) + " of " + std::to_string(mip.size) +
                                              " bytes, fewer than its rows need");
                return false;
            }
            pos = mip.offset + mip.size;
            entry.mips.push_back(mip);
        }
        result.push_back(std::move(entry));
    }
    // entries is replaced only here, so a failed parse leaves the caller's vector untouched.
    entries = std::move(result);
    return true;
}

bool loadLowMipCache(RenderDevice *device, RenderCommandList *commandList, const uint8_t *bytes, uint64_t size,
                     std::unique_ptr<RenderBuffer> &uploadBuffer, LowMipTextureMap &lowMipTextures,
                     uint64_t &totalBytes, std::string *error) {
    std::vector<LowMipCacheEntry> entries;
    std::string reason;
    if (!parseLowMipCache({bytes, size_t(size)}, entries, reason)) {
        if (error != nullptr) *error = reason;
        return false;
    }
    // At least one byte is asked for, so an empty file still gets a buffer.
    uploadBuffer = device->createBuffer(RenderBufferDesc::Make(std::max<uint64_t>(size, 1), RenderHeapType::UPLOAD));
    if (uploadBuffer == nullptr) {
        if (error != nullptr) *error = "the low mip cache's upload buffer could not be created";
        return false;
    }
    // The buffer goes back through uploadBuffer instead of being freed here, since the recorded
    // copies read from it when the command list runs.
    std::memcpy(uploadBuffer->map(), bytes, size);
    uploadBuffer->unmap();

    struct Made {
        std::string name;
        std::unique_ptr<Texture> texture;
        // entry points into the local entries vector, which no longer changes, so it stays valid
        // for the rest of the function.
        const LowMipCacheEntry *entry;
    };
    std::vector<Made> made;
    uint64_t madeBytes = 0;
    for (const LowMipCacheEntry &entry : entries) {
        // A later pack is loaded first, so the first entry of a name is the one that counts.
        if (lowMipTextures.contains(entry.name) ||
            std::any_of(made.begin(), made.end(), [&](const Made &m) { return m.name == entry.name; })) {
            continue;
        }
        auto texture = std::make_unique<Texture>();
        const RenderFormat format = RenderFormat(entry.renderFormat);
        texture->texture = device->createTexture(
            RenderTextureDesc::Texture2D(entry.width, entry.height, uint32_t(entry.mips.size()), format));
        // On failure the textures made so far are dropped with made and never reach
        // lowMipTextures.
        if (texture->texture == nullptr) {
            if (error != nullptr) *error = "a low mip texture of " + entry.name + " could not be created";
            return false;
        }
        texture->format = entry.renderFormat;
        texture->width = entry.width;
        texture->height = entry.height;
        texture->mipmaps = uint32_t(entry.mips.size());
        // memorySize sums the stored mip sizes, row padding included.
        for (const LowMipCacheMip &mip : entry.mips) texture->memorySize += mip.size;
        madeBytes += texture->memorySize;
        made.push_back({entry.name, std::move(texture), &entry});
    }
    if (!made.empty()) {
        std::vector<RenderTextureBarrier> barriers;
        for (const Made &m : made) barriers.push_back({m.texture->texture.get(), RenderTextureLayout::COPY_DEST});
        commandList->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        for (const Made &m : made) {
            const RenderFormat format = RenderFormat(m.entry->renderFormat);
            for (uint32_t j = 0; j < m.entry->mips.size(); j++) {
                const LowMipCacheMip &mip = m.entry->mips[j];
                // The footprint takes the row length in texels from rowLengthOf and the mip's file
                // offset as its offset in the upload buffer.
                commandList->copyTextureRegion(
                    RenderTextureCopyLocation::Subresource(m.texture->texture.get(), j),
                    RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), format,
                                                               std::max(m.entry->width >> j, 1u),
                                                               std::max(m.entry->height >> j, 1u), 1,
                                                               rowLengthOf(format, mip.rowPitch), mip.offset));
            }
        }
        // Textures enter the map only after every copy for them is recorded.
        for (Made &m : made) lowMipTextures[m.name] = LowMipTexture{std::move(m.texture), false};
    }
    // totalBytes is added to, not set, so it sums across calls.
    totalBytes += madeBytes;
    return true;
}

} // namespace Prism
