// One recorded TMEM load: the RDP keeps only what the command saw, and the full sync replays the
// records in order into the TMEM mirror, so the mirror always matches the draw calls it feeds.
#pragma once

#include <cstdint>

#include "prism/tile_record.h"

namespace Prism {

// A texture or colour image as the RDP's image commands set it; address is an RDRAM byte address.
struct ImageDescriptor {
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t width = 0;
    uint32_t address = 0;
};

struct LoadOperation {
    enum Type : uint32_t { Tile = 0, Block = 1, TLUT = 2 };

    uint32_t type = Tile;
    TileDescriptor tile;     // as it stood once the command stored the tile size
    ImageDescriptor texture; // the texture image as it stood
    uint8_t tileIndex = 0;
    // uls, ult, lrs, lrt of a tile or TLUT load; uls, ult, lrs, dxt of a block load.
    uint16_t coords[4] = {};
};

} // namespace Prism
