// One GPU texture and what the texture cache knows of it: made from the game's texture memory by
// the cache's upload thread, or from a pack's replacement image.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lattice/render_interface.h"
#include "prism/tile_record.h"

namespace Prism {

struct Texture {
    // The frame of the TMEM upload that made it; 0 for replacements.
    uint64_t creationFrame = 0;
    // What shaders sample: the decoded TMEM texture or the replacement image.
    std::unique_ptr<lattice::RenderTexture> texture;
    // The raw TMEM bytes as a one-dimensional texture; absent for replacements.
    std::unique_ptr<lattice::RenderTexture> tmem;
    // A lattice::RenderFormat value.
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The palette type of the TMEM load: 0 none, 0x8000 RGBA16, 0xC000 IA16.
    uint32_t tlut = 0;
    // The RDP tile of the TMEM load, kept for decoding and dumps.
    TileDescriptor loadTile;
    uint32_t mipmaps = 0;
    // Bytes of the upload buffer the image took, which the texture pool counts.
    uint64_t memorySize = 0;
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;

    // Records the upload of width x height RGBA8 pixels into a new one-mip texture; the copy reads
    // from uploadBuffer, which must live until the list has executed.
    void setRGBA32(lattice::RenderDevice *device, lattice::RenderCommandList *commandList, const uint8_t *pixels,
                   uint32_t width, uint32_t height, uint32_t rowPitch,
                   std::unique_ptr<lattice::RenderBuffer> &uploadBuffer);
    // Records the upload of a whole DDS file with its mips; false when the file is refused.
    bool setDDS(lattice::RenderDevice *device, lattice::RenderCommandList *commandList, std::span<const uint8_t> bytes,
                std::unique_ptr<lattice::RenderBuffer> &uploadBuffer);
};

} // namespace Prism
