// The work a framebuffer pair runs before or after its draws, besides drawing: apply the game's
// CPU changes to a target, copy part of a framebuffer into a texture for a later TMEM read, or
// reinterpret such a copy as texels of another size or format.
#pragma once

#include <cstdint>

namespace Prism {

// The part of a framebuffer that one TMEM load reads. Hashed as its 32 raw bytes, so its layout
// is fixed and every byte, the padding included, is written.
struct TileCopyRegion {
    uint32_t address = 0;
    uint8_t pixelSize = 0;   // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint8_t pixelFormat = 0; // the colour image format, 5 for a depth buffer
    uint8_t zero[2] = {};
    uint32_t left = 0; // in texels of the framebuffer, doubled for a 4-bit one
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t width = 0; // the load's line width in texels, or right - left
    uint32_t ditherPattern = 0;

    bool isValid() const { return left < right && top < bottom; }
};
static_assert(sizeof(TileCopyRegion) == 32, "TileCopyRegion is hashed as 32 bytes");

// XXH3-64 of the region's 32 bytes.
uint64_t tileCopyKeyHash(const TileCopyRegion &region);

struct FramebufferOperation {
    enum Type : uint32_t { None = 0, WriteChanges = 1, CreateTileCopy = 2, ReinterpretTile = 3 };

    uint32_t type = None;
    // WriteChanges and CreateTileCopy.
    uint32_t address = 0;
    // WriteChanges: the change-pool entry to draw.
    uint64_t changesId = 0;
    // CreateTileCopy.
    uint64_t tileCopyId = 0;
    TileCopyRegion region;
    // ReinterpretTile.
    uint64_t sourceTileCopyId = 0;
    uint8_t srcPixelSize = 0;
    uint8_t srcPixelFormat = 0;
    uint64_t destinationTileCopyId = 0;
    uint8_t dstPixelSize = 0;
    uint8_t dstPixelFormat = 0;
    uint8_t scaleLeftX = 0;
    int32_t texelShift[2] = {};
    uint32_t texelMask[2] = {};
    uint64_t paletteHash = 0; // texture-cache hash of the palette, 0 for none
    uint32_t paletteFormat = 0;
};

// The inspector's name of an operation type.
const char *framebufferOperationLabel(uint32_t type);

// What the framebuffer manager knows of a tile's TMEM words: whether a tile copy holds them.
struct TileCopyQuery {
    uint64_t tileCopyId = 0; // 0: no copy
    uint32_t copyWidth = 0;
    uint32_t copyHeight = 0;
    uint32_t lineWidth = 0;
    uint8_t pixelSize = 0;
    uint8_t pixelFormat = 0;
    bool reinterpret = false;
    // Some of the words, or the palette the tile reads, came from a framebuffer's drawn rows.
    bool framebufferData = false;
};

} // namespace Prism
