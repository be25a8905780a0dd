// The draw state the State keeps for the draw call being assembled, and the draw call a flush
// copies from it into the current projection. The draw-call assembly completes these records;
// the fields here are the ones the workload records and the RSP already read.
#pragma once

#include <cstdint>

#include "prism/fixed_rect.h"

namespace Prism {

struct DrawState {
    uint32_t drawCallIndex = 0;
    uint16_t minTransformIndex = 0xFFFF;
    uint16_t maxTransformIndex = 0;
    uint32_t triangleCount = 0;
    FixedRect rect;
    int16_t dsdx = 0;
    int16_t dtdy = 0;
    uint16_t rectOriginLeft = 0x800;
    uint16_t rectOriginRight = 0x800;
    FixedRect scissor;
    uint16_t scissorOriginLeft = 0x800;
    uint16_t scissorOriginRight = 0x800;
    uint32_t ccL = 0;
    uint32_t ccH = 0;
    uint32_t omL = 0;
    uint32_t omH = 0;
    uint32_t fillColor = 0;
    uint32_t tileIndex = 0;
    uint32_t tileCount = 0;
    uint32_t loadIndex = 0;
    uint32_t loadCount = 0;
    uint8_t rectFlag = 0;
    uint8_t scissorMode = 0;
    uint8_t textureOn = 0;
    uint8_t textureTile = 0;
    uint8_t textureLevels = 0;
    uint8_t noN = 0;
    uint32_t geometryMode = 0;
    uint32_t objectRenderMode = 0;
};

struct DrawCall : DrawState {
    uint32_t changeMask = 0;
};

} // namespace Prism
