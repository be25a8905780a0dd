/*
 * Turns a replacement texture file, either DDS or PNG as told by its first four bytes, into a GPU
 * texture and records its upload on a command list. A DDS file is read in two steps:
 * decodeDDSHeader turns the header into a descriptor of size, mip count, type and DXGI format,
 * then layoutDDS checks it and places each mip in an upload buffer with 256-byte row pitches and
 * 512-byte mip offsets. uploadDDS copies the file's rows into that layout, moves the texture into
 * the copy layout and records one copy per mip. PNG files are decoded by stb_image into RGBA8 and
 * uploaded by setRGBA32. The upload buffer is handed back to the caller because the recorded
 * copies read from it.
 */
#include "prism/replacement_image.h"

#include <algorithm>
#include <climits>
#include <cstring>

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
// Limits stb_image to the same size MaxImageSize sets for DDS images.
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "prism/file_system.h"

namespace Prism {

using namespace lattice;

namespace {

constexpr uint32_t DDSMagic = 0x20534444;
constexpr uint32_t PNGMagic = 0x474E5089;
constexpr uint32_t MaxImageSize = 16384;

// Packs four characters in little-endian order, so readU32 of those four bytes in a file equals
// fourCC of the same text.
constexpr uint32_t fourCC(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

// Reads little-endian with no bounds check, so callers must check the span's size first.
uint32_t readU32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// Rounds up to a multiple, for example alignUp(300, 256) is 512, and divideUp(10, 4) is 3.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
uint64_t divideUp(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

struct FormatInfo {
    uint32_t renderFormat;
    uint32_t bits;
    uint32_t block;
};

// The graphics layer's format and the size of a texel or 4x4 block for a DXGI number. The
// typeless BC5, BC6H and BC7 formats are sized as 1x1 texels of 32 bits, which no copy can use,
// so they get no graphics-layer format.
FormatInfo formatInfo(uint32_t dxgi) {
    // Each range maps consecutive DXGI numbers onto consecutive graphics-layer formats with one
    // size.
    struct Range {
        uint32_t first, last, renderFirst, bits, block;
    };
    static constexpr Range ranges[] = {
        {1, 4, 1, 128, 1},   {5, 8, 5, 96, 1},     {9, 14, 9, 64, 1},    {15, 18, 15, 64, 1},
        {27, 28, 19, 32, 1}, {30, 32, 21, 32, 1},  {87, 87, 24, 32, 1},  {33, 38, 25, 32, 1},
        {39, 40, 31, 32, 1}, {41, 43, 34, 32, 1},  {48, 52, 37, 16, 1},  {53, 59, 42, 16, 1},
        {60, 64, 49, 8, 1},  {70, 72, 54, 64, 4},  {73, 78, 57, 128, 4}, {79, 81, 63, 64, 4},
        {83, 84, 67, 128, 4}, {95, 96, 70, 128, 4}, {98, 99, 73, 128, 4},
    };
    for (const Range &range : ranges) {
        if (dxgi >= range.first && dxgi <= range.last) {
            // For example, 72 falls in the range starting at 70, giving format 54 + 2 = 56 with 64
            // bits per 4x4 block, and 3 gives format 3 with 128 bits per texel.
            return {range.renderFirst + (dxgi - range.first), range.bits, range.block};
        }
    }
    if (dxgi == 82 || dxgi == 94 || dxgi == 97) return {0, 32, 1};
    // Any other number gets format 0 and zero bits, and layoutDDS rejects format 0.
    return {0, 0, 1};
}

// Reads the pixel format fields of a header without an extended header, which decodeDDSHeader has
// checked to be at least 128 bytes long. The first flag set decides the group, and a group with no
// match returns 0 without trying later groups.
uint32_t legacyFormat(std::span<const uint8_t> bytes) {
    const uint32_t flags = readU32(bytes, 80);
    const uint32_t code = readU32(bytes, 84);
    const uint32_t bits = readU32(bytes, 88);
    const uint32_t r = readU32(bytes, 92), g = readU32(bytes, 96), b = readU32(bytes, 100), a = readU32(bytes, 104);
    // True only when all four channel masks match exactly.
    auto masks = [&](uint32_t mr, uint32_t mg, uint32_t mb, uint32_t ma) { return r == mr && g == mg && b == mb && a == ma; };
    if (flags & 0x4) {
        struct Code {
            uint32_t code, format;
        };
        static constexpr Code codes[] = {
            {fourCC("DXT1"), 71}, {fourCC("DXT2"), 74}, {fourCC("DXT3"), 74}, {fourCC("DXT4"), 77},
            {fourCC("DXT5"), 77}, {fourCC("ATI1"), 80}, {fourCC("BC4U"), 80}, {fourCC("BC4S"), 81},
            {fourCC("ATI2"), 83}, {fourCC("BC5U"), 83}, {fourCC("BC5S"), 84}, {fourCC("RGBG"), 68},
            {fourCC("GRGB"), 69}, {fourCC("YUY2"), 107}, {23, 85}, {25, 86}, {26, 115}, {28, 61}, {31, 24},
            {36, 11}, {110, 13}, {111, 54}, {112, 34}, {113, 10}, {114, 41}, {115, 16}, {116, 2},
        };
        for (const Code &entry : codes) {
            // The code is compared against both four-character texts and plain numbers.
            if (entry.code == code) return entry.format;
        }
        return 0;
    }
    if (flags & 0x40) {
        if (bits == 16) {
            if (masks(0x7C00, 0x3E0, 0x1F, 0x8000)) return 86;
            if (masks(0xF800, 0x7E0, 0x1F, 0)) return 85;
            if (masks(0xF00, 0xF0, 0xF, 0xF000)) return 115;
        } else if (bits == 24) {
            // This case compares only the three colour masks and ignores the alpha mask.
            if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF) return 88;
        } else if (bits == 32) {
            if (masks(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return 28;
            if (masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return 87;
            if (masks(0xFF0000, 0xFF00, 0xFF, 0)) return 88;
            if (masks(0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)) return 24;
            if (masks(0xFFFF, 0xFFFF0000, 0, 0)) return 35;
            if (masks(0xFFFFFFFF, 0, 0, 0)) return 41;
        }
        return 0;
    }
    if (flags & 0x20000) {
        if (bits == 8) {
            if (masks(0xFF, 0, 0, 0)) return 61;
            if (masks(0xFF, 0, 0, 0xFF00)) return 49;
        } else if (bits == 16) {
            if (masks(0xFFFF, 0, 0, 0)) return 56;
            if (masks(0xFF, 0, 0, 0xFF00)) return 49;
        }
        return 0;
    }
    if (flags & 0x2) return bits == 8 ? 65 : 0;
    if (flags & 0x80000) {
        if (bits == 16 && masks(0xFF, 0xFF00, 0, 0)) return 51;
        if (bits == 32 && masks(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return 31;
        if (bits == 32 && masks(0xFFFF, 0xFFFF0000, 0, 0)) return 37;
    }
    return 0;
}

bool fail(std::string *error, std::string text) {
    // The error pointer may be null, in which case the text is dropped, and the result is always
    // false so callers can return it directly.
    if (error != nullptr) *error = std::move(text);
    return false;
}

} // namespace

// Gives 0 for every DXGI number without a graphics-layer format.
uint32_t renderFormatFromDXGI(uint32_t dxgiFormat) { return formatInfo(dxgiFormat).renderFormat; }

bool decodeDDSHeader(std::span<const uint8_t> bytes, DDSDescriptor &descriptor, std::string &error) {
    if (bytes.size() < 4 || readU32(bytes, 0) != DDSMagic) return fail(&error, "not a DDS file");
    // Every fixed offset read below lies inside these 128 bytes, and the extended header's reads
    // lie inside the 148 checked for it.
    if (bytes.size() < 128) return fail(&error, "DDS header is cut short");
    DDSDescriptor result;
    // A zero height, width or mip count is read as 1.
    result.height = std::max(readU32(bytes, 12), 1u);
    result.width = std::max(readU32(bytes, 16), 1u);
    result.mipCount = std::max(readU32(bytes, 28), 1u);
    result.type = DDSType::Texture2D;
    if ((readU32(bytes, 80) & 0x4) && readU32(bytes, 84) == fourCC("DX10")) {
        if (bytes.size() < 148) return fail(&error, "DDS extended header is cut short");
        result.format = readU32(bytes, 128);
        // A resource dimension not listed keeps the Texture2D default.
        switch (bytes[132]) {
        case 2: result.type = DDSType::Texture1D; break;
        case 3: result.type = (readU32(bytes, 136) & 0x2) ? DDSType::CubeMap : DDSType::Texture2D; break;
        case 4: result.type = DDSType::Volume; break;
        default: break;
        }
        result.headerSize = 148;
    } else {
        result.format = legacyFormat(bytes);
        result.headerSize = 128;
        const uint32_t caps2 = readU32(bytes, 112);
        if ((readU32(bytes, 8) & 0x800000) || (caps2 & 0x200000)) {
            result.type = DDSType::Volume;
        } else if (caps2 & 0x200) {
            // All bits of the 0xFE00 mask must be set, or the file is rejected.
            if ((caps2 & 0xFE00) != 0xFE00) return fail(&error, "DDS cube map lacks some of its six faces");
            result.type = DDSType::CubeMap;
        }
    }
    const FormatInfo info = formatInfo(result.format);
    result.bitsPerPixelOrBlock = info.bits;
    // Uncompressed formats have 1x1 blocks, so the block sizes are 1.
    result.blockWidth = result.blockHeight = info.block;
    descriptor = result;
    return true;
}

bool layoutDDS(const DDSDescriptor &d, uint64_t fileSize, DDSLayout &layout, std::string &error) {
    // Only 2D textures pass, so the cube maps and volumes decodeDDSHeader recognizes are rejected
    // here.
    if (d.type != DDSType::Texture2D) return fail(&error, "DDS file is not a two-dimensional texture");
    const uint32_t renderFormat = renderFormatFromDXGI(d.format);
    if (renderFormat == 0) return fail(&error, "DDS format " + std::to_string(d.format) + " is not supported");
    if (d.width > MaxImageSize || d.height > MaxImageSize) {
        return fail(&error, "DDS image of " + std::to_string(d.width) + "x" + std::to_string(d.height) +
                                " texels is larger than " + std::to_string(MaxImageSize));
    }
    uint32_t fullChain = 1;
    while ((std::max(d.width, d.height) >> fullChain) != 0) fullChain++;
    if (d.mipCount > fullChain) {
        return fail(&error, "DDS file states " + std::to_string(d.mipCount) + " mips, more than its size allows");
    }
    DDSLayout result;
    result.renderFormat = renderFormat;
    // Block-compressed sizes are rounded up to whole blocks, and the texture is created at this
    // aligned size.
    result.alignedWidth = uint32_t(alignUp(d.width, d.blockWidth));
    result.alignedHeight = uint32_t(alignUp(d.height, d.blockHeight));
    uint64_t running = 0;
    uint64_t fileOffset = d.headerSize;
    // For 100x60 with 4x4 blocks of 64 bits, mip 0 has 25 blocks per row, 200 row bytes, a
    // 256-byte pitch, 15 rows at buffer offset 0 and 3000 bytes in the file; mip 1 has 13 blocks,
    // 104 row bytes, 8 rows and buffer offset alignUp(3840, 512) = 4096.
    for (uint32_t i = 0; i < d.mipCount; i++) {
        DDSMip mip;
        const uint64_t blocksWide = divideUp(std::max(d.width >> i, 1u), d.blockWidth);
        // Rounded up to whole bytes for formats of fewer than 8 bits per unit.
        mip.rowBytes = uint32_t((blocksWide * d.bitsPerPixelOrBlock + 7) / 8);
        mip.pitch = uint32_t(alignUp(mip.rowBytes, 256));
        // Buffer rows follow the aligned height and file rows follow the stated height, and only
        // the file rows are copied.
        mip.rows = uint32_t(divideUp(std::max(result.alignedHeight >> i, 1u), d.blockHeight));
        mip.fileRows = uint32_t(divideUp(std::max(d.height >> i, 1u), d.blockHeight));
        mip.width = std::max(result.alignedWidth >> i, 1u);
        mip.height = std::max(result.alignedHeight >> i, 1u);
        mip.bufferOffset = alignUp(running, 512);
        running = mip.bufferOffset + uint64_t(mip.pitch) * mip.rows;
        mip.fileOffset = fileOffset;
        // Mips lie back to back in the file, without the buffer's padding.
        fileOffset += blocksWide * mip.fileRows * d.bitsPerPixelOrBlock / 8;
        result.mips.push_back(mip);
    }
    // The copy of the last row reads rowBytes from its start, which must stay inside the file.
    const DDSMip &last = result.mips.back();
    const uint64_t needed = std::max(fileOffset, last.fileOffset + uint64_t(last.rowBytes) * last.fileRows);
    if (fileSize < needed) {
        return fail(&error, "DDS file of " + std::to_string(fileSize) + " bytes is shorter than its " +
                                std::to_string(d.mipCount) + " mips (" + std::to_string(needed) + " bytes)");
    }
    // The total buffer size, padding included, also counted as the texture's memory size.
    result.uploadSize = running;
    layout = std::move(result);
    return true;
}

void Texture::setRGBA32(RenderDevice *device, RenderCommandList *commandList, const uint8_t *pixels, uint32_t width,
                        uint32_t height, uint32_t rowPitch, std::unique_ptr<RenderBuffer> &uploadBuffer) {
    constexpr RenderFormat rgba = RenderFormat::R8G8B8A8_UNORM;
    // The texture and upload buffer are both created before either is checked, so the size fields
    // are set even when creation fails.
    texture = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, rgba));
    format = uint32_t(rgba);
    this->width = width;
    this->height = height;
    mipmaps = 1;
    // Pitches are padded to 256 bytes; a 100-texel row of 400 bytes gets a 512-byte pitch.
    const uint32_t alignedPitch = uint32_t(alignUp(rowPitch, 256));
    const uint64_t size = uint64_t(height) * alignedPitch;
    uploadBuffer = device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::UPLOAD));
    memorySize = size;
    if (texture == nullptr || uploadBuffer == nullptr) return;
    auto *mapped = static_cast<uint8_t *>(uploadBuffer->map());
    // Rows already at the padded pitch are copied in one block, and others row by row, leaving
    // each row's padding unwritten.
    if (rowPitch == alignedPitch) {
        std::memcpy(mapped, pixels, size);
    } else {
        for (uint32_t row = 0; row < height; row++) {
            std::memcpy(mapped + uint64_t(row) * alignedPitch, pixels + uint64_t(row) * rowPitch, rowPitch);
        }
    }
    uploadBuffer->unmap();
    // The texture is moved into the copy layout before the copy is recorded.
    const RenderTextureBarrier toCopy{texture.get(), RenderTextureLayout::COPY_DEST};
    commandList->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    commandList->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                                   RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), rgba, width, height, 1,
                                                                              alignedPitch / 4));
}

namespace {

bool uploadDDS(Texture &target, RenderDevice *device, RenderCommandList *commandList, std::span<const uint8_t> bytes,
               std::unique_ptr<RenderBuffer> &uploadBuffer, std::string *error) {
    DDSDescriptor descriptor;
    DDSLayout layout;
    std::string reason;
    // Header and layout errors both land in reason, and only then are passed on through the
    // optional error pointer.
    if (!decodeDDSHeader(bytes, descriptor, reason) || !layoutDDS(descriptor, bytes.size(), layout, reason)) {
        return fail(error, reason);
    }
    const RenderFormat format = RenderFormat(layout.renderFormat);
    target.texture = device->createTexture(RenderTextureDesc::Texture2D(layout.alignedWidth, layout.alignedHeight,
                                                                        descriptor.mipCount, format));
    if (target.texture == nullptr) return fail(error, "the DDS texture could not be created");
    target.format = layout.renderFormat;
    target.width = layout.alignedWidth;
    target.height = layout.alignedHeight;
    target.mipmaps = descriptor.mipCount;
    target.memorySize = layout.uploadSize;
    uploadBuffer = device->createBuffer(RenderBufferDesc::Make(layout.uploadSize, RenderHeapType::UPLOAD));
    if (uploadBuffer == nullptr) return fail(error, "the DDS upload buffer could not be created");
    auto *mapped = static_cast<uint8_t *>(uploadBuffer->map());
    // Zeroing the buffer fills the padding bytes and the buffer rows past the file's rows.
    std::memset(mapped, 0, layout.uploadSize);
    for (const DDSMip &mip : layout.mips) {
        for (uint32_t row = 0; row < mip.fileRows; row++) {
            std::memcpy(mapped + mip.bufferOffset + uint64_t(row) * mip.pitch,
                        bytes.data() + mip.fileOffset + uint64_t(row) * mip.rowBytes, mip.rowBytes);
        }
    }
    uploadBuffer->unmap();
    RenderTextureBarrier toCopy{target.texture.get(), RenderTextureLayout::COPY_DEST};
    commandList->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    const uint32_t unitBytes = formatBytesPerPixel(format);
    for (uint32_t i = 0; i < layout.mips.size(); i++) {
        const DDSMip &mip = layout.mips[i];
        // The row length in texels is the pitch divided by formatBytesPerPixel of the format,
        // times the block width.
        const uint32_t rowLength = uint32_t(divideUp(mip.pitch, unitBytes)) * descriptor.blockWidth;
        commandList->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(target.texture.get(), i),
            RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), format, mip.width, mip.height, 1, rowLength,
                                                       mip.bufferOffset));
    }
    return true;
}

} // namespace

bool Texture::setDDS(RenderDevice *device, RenderCommandList *commandList, std::span<const uint8_t> bytes,
                     std::unique_ptr<RenderBuffer> &uploadBuffer) {
    // Passes no error pointer, so the reason for a failure is dropped.
    return uploadDDS(*this, device, commandList, bytes, uploadBuffer, nullptr);
}

std::unique_ptr<Texture> decodeReplacementTexture(RenderDevice *device, RenderCommandList *commandList,
                                                  std::span<const uint8_t> bytes,
                                                  std::unique_ptr<RenderBuffer> &uploadBuffer, std::string *error) {
    // Files shorter than four bytes get magic 0 and end up in the unknown-format error.
    const uint32_t magic = bytes.size() >= 4 ? readU32(bytes, 0) : 0;
    auto texture = std::make_unique<Texture>();
    if (magic == DDSMagic) {
        if (!uploadDDS(*texture, device, commandList, bytes, uploadBuffer, error)) return nullptr;
        return texture;
    }
    if (magic != PNGMagic) {
        fail(error, "neither a DDS nor a PNG file");
        return nullptr;
    }
    // stb_image takes the length as an int.
    if (bytes.size() > size_t(INT_MAX)) {
        fail(error, "PNG file is too large");
        return nullptr;
    }
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels, so every PNG comes out as RGBA8 whatever its own
    // channel count.
    stbi_uc *pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        fail(error, std::string("PNG file cannot be decoded: ") + stbi_failure_reason());
        return nullptr;
    }
    // Frees the decoded pixels on every return after this point.
    const std::unique_ptr<stbi_uc, void (*)(void *)> owned(pixels, stbi_image_free);
    texture->setRGBA32(device, commandList, pixels, uint32_t(width), uint32_t(height), uint32_t(width) * 4,
                       uploadBuffer);
    // setRGBA32 reports no failure, so both results are checked here.
    if (texture->texture == nullptr || uploadBuffer == nullptr) {
        fail(error, "the PNG texture could not be created");
        return nullptr;
    }
    return texture;
}

} // namespace Prism
