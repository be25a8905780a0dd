// The GPU records of the raster programs beside RDPParams, RDPTile and RenderParams: the sampled
// texture of a tile, a draw's indices, the frame's and the pass's constants and the push
// constants. Field order, widths and offsets are shared with the programs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "prism/gpu_records.h"

namespace Prism {

struct GPUTile {
    float ulScale[2];
    float tcScale[2];
    uint32_t texelShift[2];
    uint32_t texelMask[2];
    uint32_t textureIndex; // into gTextures
    float textureDimensions[3];
    uint32_t flags;
};
static_assert(sizeof(GPUTile) == 52 && offsetof(GPUTile, textureIndex) == 32 &&
                  offsetof(GPUTile, textureDimensions) == 36 && offsetof(GPUTile, flags) == 48,
              "GPUTile is shared with the raster programs");

struct RenderIndices {
    uint32_t instanceIndex; // into the RDPParams and RenderParams lists
    uint32_t faceIndicesStart;
    uint32_t rdpTileIndex;
    uint32_t rdpTileCount;
    uint32_t highlightColor;
};
static_assert(sizeof(RenderIndices) == 20, "RenderIndices is shared with the raster programs");

struct FrameParams {
    uint32_t frameCount;
    uint32_t viewUbershaders;
    float ditherNoiseStrength;
};
static_assert(sizeof(FrameParams) == 12, "FrameParams is shared with the raster programs");

struct FramebufferParams {
    float resolution[2];
    float resolutionScale[2];
    float horizontalMisalignment;
};
static_assert(sizeof(FramebufferParams) == 20 && offsetof(FramebufferParams, horizontalMisalignment) == 16,
              "FramebufferParams is shared with the raster programs");

// The raster pipelines' push constants.
struct RasterParams {
    uint32_t renderIndex;
    uint32_t padding[3];
    float screenScale[2];
    float screenOffset[2];
};
static_assert(sizeof(RasterParams) == 32 && offsetof(RasterParams, screenScale) == 16,
              "RasterParams is shared with the raster programs");

} // namespace Prism
