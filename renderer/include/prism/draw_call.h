// The draw state the State keeps for the draw call being assembled, and the draw call a flush
// copies from it into the current projection.
#pragma once

#include <cstdint>

#include "prism/fixed_rect.h"
#include "prism/gpu_records.h"
#include "prism/preset_material.h"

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
    RDPParams rdpParams = {};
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
    uint32_t cullBothMask = 0;
    uint32_t shadingSmoothMask = 0;
    uint8_t vertexTestMode = 0;
    uint32_t vertexTestIndex = 0;
    uint32_t extendedFlags = 0;
    // Filled by the full sync from the defaults and the matched material presets; the State's own
    // copy is never read.
    MaterialDescription material;
    uint32_t changes = 0; // the change mask when the call was closed
};

struct DrawCall : DrawState {
    RenderParams renderParams = {};
    uint32_t rawVertexStart = 0;
    uint32_t faceIndicesStart = 0;
    uint32_t highlightColor = 0;
    bool interpolationEnabled = true;
};

} // namespace Prism
