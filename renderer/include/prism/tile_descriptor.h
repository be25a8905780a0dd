// One RDP tile as the texture side keeps it: copied whole into every texture record and upload,
// so that a texture can be decoded, dumped and matched long after the tile itself has changed.
#pragma once

#include <cstdint>

namespace Prism {

struct TileDescriptor {
    uint8_t fmt = 0;      // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
    uint8_t siz = 0;      // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint16_t line = 0;    // row length in 64-bit words
    uint16_t tmem = 0;    // start address in 64-bit words
    uint8_t palette = 0;  // palette number of a 4-bit texture
    uint8_t cms = 0;
    uint8_t cmt = 0;
    uint8_t masks = 0;
    uint8_t maskt = 0;
    uint8_t shifts = 0;
    uint8_t shiftt = 0;
    uint16_t uls = 0;     // 10.2 fixed point for tile loads
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;
};

} // namespace Prism
