// An RDP tile descriptor as the RDP keeps it, and the workload's record of one tile a draw call
// samples: the descriptor with what the draw-call assembly derived from it.
#pragma once

#include <cstdint>

#include "prism/fixed_rect.h"

namespace Prism {

struct TileDescriptor {
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t line = 0;    // 64-bit TMEM words per row
    uint16_t address = 0; // TMEM word address
    uint8_t palette = 0;
    uint8_t cms = 0; // bit 0 mirror, bit 1 clamp
    uint8_t cmt = 0;
    uint8_t masks = 0;
    uint8_t maskt = 0;
    uint8_t shifts = 0;
    uint8_t shiftt = 0;
    uint16_t uls = 0; // 10.2 fixed point
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;

    bool isRgba32() const { return fmt == 0 && siz == 3; }
};

struct TileRecord {
    TileDescriptor tile;
    uint64_t texture = 0; // a tile-copy id when fromTileCopy, else the tile's replacement hash
    uint16_t sampleWidth = 0;
    uint16_t sampleHeight = 0;
    uint16_t lineTexels = 0;
    uint32_t tlutMode = 0;
    FixedRect sampledArea;
    uint8_t framebufferData = 0;
    uint8_t fromTileCopy = 0;
    uint16_t copyWidth = 0;
    uint16_t copyHeight = 0;
    uint8_t reinterpret = 0;
    uint8_t copySize = 0;
    uint8_t copyFormat = 0;
    uint8_t exceedsTmem = 0;
    uint8_t used = 0;
};

} // namespace Prism
