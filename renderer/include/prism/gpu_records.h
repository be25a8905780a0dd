// The per-draw-call records the raster programs read from structured buffers. Their field order,
// widths and offsets are shared with the programs and must not change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Prism {

// The RDP's colour registers and coefficients as one draw call sees them. Colours are 0 to 1.
struct RDPParams {
    float primColor[4];
    float primLOD[2];
    float primDepth[2];
    float envColor[4];
    float fogColor[4];
    float blendColor[4];
    float keyCenter[3];
    float keyScale[3];
    int32_t convertK[6];
};
static_assert(sizeof(RDPParams) == 128, "RDPParams is shared with the raster programs");
static_assert(offsetof(RDPParams, primLOD) == 16 && offsetof(RDPParams, primDepth) == 24 &&
                  offsetof(RDPParams, envColor) == 32 && offsetof(RDPParams, fogColor) == 48 &&
                  offsetof(RDPParams, blendColor) == 64 && offsetof(RDPParams, keyCenter) == 80 &&
                  offsetof(RDPParams, keyScale) == 92 && offsetof(RDPParams, convertK) == 104,
              "RDPParams offsets are shared with the raster programs");

// One tile a draw call samples, as the raster programs address TMEM with it.
struct RDPTile {
    int32_t fmt;
    int32_t siz;
    int32_t stride;  // bytes per line
    int32_t address; // bytes into TMEM
    int32_t palette;
    int32_t masks; // 1 << mask, 0 without a mask
    int32_t maskt;
    float shifts; // the shift as a factor
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int32_t cms; // bit 0 mirror, bit 1 clamp
    int32_t cmt;
    uint32_t nativeSampler; // 0, or 1 + 3 * mode S + mode T for a fixed sampler
};
static_assert(sizeof(RDPTile) == 64, "RDPTile is shared with the raster programs");
static_assert(offsetof(RDPTile, shifts) == 28 && offsetof(RDPTile, uls) == 36 && offsetof(RDPTile, cms) == 52 &&
                  offsetof(RDPTile, nativeSampler) == 60,
              "RDPTile offsets are shared with the raster programs");

// The raster program's description of a draw call: combiner and other modes, and the flags the
// full sync derives.
struct RenderParams {
    uint32_t ccL;
    uint32_t ccH;
    uint32_t omL;
    uint32_t omH;
    uint32_t flags;
};
static_assert(sizeof(RenderParams) == 20, "RenderParams is shared with the raster programs");

} // namespace Prism
