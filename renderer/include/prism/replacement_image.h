// Replacement images of texture packs, DDS and PNG, turned into GPU textures. The copies are
// recorded on the caller's command list; nothing is submitted here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "prism/texture.h"

namespace Prism {

enum class DDSType : uint8_t { Texture1D = 0, Texture2D = 1, Volume = 2, CubeMap = 3 };

struct DDSDescriptor {
    // A DXGI format number; 0 when the pixel format is not known.
    uint32_t format = 0;
    DDSType type = DDSType::Texture2D;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t mipCount = 1;
    // Bits of one texel, or of one block for block-compressed formats.
    uint32_t bitsPerPixelOrBlock = 0;
    uint32_t blockWidth = 1;
    uint32_t blockHeight = 1;
    // Where the pixel data starts: 128, or 148 with the extended header.
    uint32_t headerSize = 128;
};

// Where each mip lies in the file and in the upload buffer.
struct DDSMip {
    uint64_t fileOffset = 0;
    uint64_t bufferOffset = 0;
    uint32_t rowBytes = 0;
    uint32_t pitch = 0;
    // Rows of blocks (or texels) the texture has, and how many of them the file holds.
    uint32_t rows = 0;
    uint32_t fileRows = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct DDSLayout {
    uint32_t renderFormat = 0;
    uint32_t alignedWidth = 0;
    uint32_t alignedHeight = 0;
    std::vector<DDSMip> mips;
    uint64_t uploadSize = 0;
};

// Reads the header; false (with a reason) for a file that is not a DDS or a cube map without all
// six faces.
bool decodeDDSHeader(std::span<const uint8_t> bytes, DDSDescriptor &descriptor, std::string &error);
// Plans the upload of a decoded file. Refuses what cannot become a two-dimensional texture here:
// volumes, cube maps, formats without a graphics-layer format, sizes beyond the pack limits, and a
// file shorter than its header and mips.
bool layoutDDS(const DDSDescriptor &descriptor, uint64_t fileSize, DDSLayout &layout, std::string &error);
// The graphics layer's format for a DXGI number; 0 when it has none.
uint32_t renderFormatFromDXGI(uint32_t dxgiFormat);

// DDS or PNG by the first four bytes; null for anything else or a file either decoder refuses, with
// the reason in error when one is given.
std::unique_ptr<Texture> decodeReplacementTexture(lattice::RenderDevice *device, lattice::RenderCommandList *commandList,
                                                  std::span<const uint8_t> bytes,
                                                  std::unique_ptr<lattice::RenderBuffer> &uploadBuffer,
                                                  std::string *error = nullptr);

} // namespace Prism
