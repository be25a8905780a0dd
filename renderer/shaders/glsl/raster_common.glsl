// What every raster program reads: the per-draw records of the common set, the texture arrays and
// the pass's framebuffer parameters, and the draw's five RenderParams words. A specialised program
// has the words as specialisation constants, so the specialiser folds every test on them; an uber
// program (UBER defined) reads them per draw from DynamicRenderParams.

struct RDPParams {
    vec4 primColor;
    vec2 primLOD;
    vec2 primDepth;
    vec4 envColor;
    vec4 fogColor;
    vec4 blendColor;
    float keyCenter[3];
    float keyScale[3];
    int convertK[6];
};

struct RDPTile {
    int fmt, siz, stride, address, palette, masks, maskt;
    float shifts, shiftt, uls, ult, lrs, lrt;
    int cms, cmt;
    uint nativeSampler;
};

struct GPUTile {
    float ulScale[2];
    float tcScale[2];
    uint texelShift[2];
    uint texelMask[2];
    uint textureIndex;
    float textureDimensions[3];
    uint flags;
};

struct RenderIndices {
    uint instanceIndex, faceIndicesStart, rdpTileIndex, rdpTileCount, highlightColor;
};

struct RenderParams {
    uint ccL, ccH, omL, omH, flags;
};

layout(push_constant, std430) uniform RasterParams {
    uint renderIndex;
    uint padding[3];
    vec2 screenScale;
    vec2 screenOffset;
} gConstants;

layout(set = 0, binding = 1, std140) uniform FrParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
} frParams;
layout(set = 0, binding = 2, std430) readonly buffer InstanceRDPParams { RDPParams instanceRDPParams[]; };
layout(set = 0, binding = 3, std430) readonly buffer RDPTiles { RDPTile rdpTiles[]; };
layout(set = 0, binding = 4, std430) readonly buffer GPUTiles { GPUTile gpuTiles[]; };
layout(set = 0, binding = 5, std430) readonly buffer InstanceRenderIndices { RenderIndices instanceRenderIndices[]; };
layout(set = 1, binding = 0) uniform texture2D gTextures[8192];
layout(set = 3, binding = 0, std140) uniform FbParams {
    vec2 resolution;
    vec2 resolutionScale;
    float horizontalMisalignment;
} fbParams;

#define DRAW_INDICES instanceRenderIndices[gConstants.renderIndex]
#define DRAW_INSTANCE DRAW_INDICES.instanceIndex
#define DRAW_RDP instanceRDPParams[DRAW_INSTANCE]

#ifdef UBER
layout(set = 0, binding = 6, std430) readonly buffer DynamicRenderParams { RenderParams dynamicRenderParams[]; };
#define RP_OML dynamicRenderParams[DRAW_INSTANCE].omL
#define RP_OMH dynamicRenderParams[DRAW_INSTANCE].omH
#define RP_CCL dynamicRenderParams[DRAW_INSTANCE].ccL
#define RP_CCH dynamicRenderParams[DRAW_INSTANCE].ccH
#define RP_FLAGS dynamicRenderParams[DRAW_INSTANCE].flags
#else
layout(constant_id = 0) const uint rpOtherModeL = 0u;
layout(constant_id = 1) const uint rpOtherModeH = 0u;
layout(constant_id = 2) const uint rpColorCombinerL = 0u;
layout(constant_id = 3) const uint rpColorCombinerH = 0u;
layout(constant_id = 4) const uint rpFlagsValue = 0u;
#define RP_OML rpOtherModeL
#define RP_OMH rpOtherModeH
#define RP_CCL rpColorCombinerL
#define RP_CCH rpColorCombinerH
#define RP_FLAGS rpFlagsValue
#endif

// Other-mode fields.
#define CYCLE_TYPE ((RP_OMH >> 20u) & 3u)
#define CYCLE_ONE 0u
#define CYCLE_TWO 1u
#define CYCLE_COPY 2u
#define CYCLE_FILL 3u
#define TEXT_FILTER ((RP_OMH >> 12u) & 3u)
#define ALPHA_COMPARE (RP_OML & 3u)
#define DEPTH_SOURCE_PRIM ((RP_OML & 4u) != 0u)
