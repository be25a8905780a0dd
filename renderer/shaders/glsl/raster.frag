#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The raster pixel program: texels of the draw's tiles, the colour combiner for one or two
// cycles, the alpha compare and the blender cycles in front of the pipeline's blend state. Every
// choice is written as a test on the RenderParams words, so a specialised program keeps only the
// way its words take. The CPU model in the renderer's tests follows this file line by line.
#include "raster_common.glsl"

layout(location = 0) in vec2 vertexUV;
layout(location = 1) in vec4 vertexSmoothColor;
#ifdef FLAT_COLOR
layout(location = 2) flat in vec4 vertexFlatColor;
#endif
layout(location = 0, index = 0) out vec4 pixelColor;
layout(location = 0, index = 1) out vec4 pixelAlpha;

#define FIELD(word, shift, mask) (((word) >> (shift)) & (mask))
#define TWO_CYCLE (CYCLE_TYPE == CYCLE_TWO)

const float WrapAdd = 512.0 / 255.0;
const float WrapLimitCombined = 256.0 / 255.0;
const float WrapLow = -128.5 / 255.0;
const float WrapHigh = 383.5 / 255.0;

// TEA rounds on (frame, pixel and draw), then the linear congruential steps.
uint noiseState;
float nextNoise() {
    noiseState = noiseState * 1664525u + 1013904223u;
    return float(noiseState & 0xFFFFFFu) * (1.0 / 16777216.0);
}
uint teaHash(uint a, uint b) {
    uint sum = 0u;
    for (uint i = 0u; i < 16u; i++) {
        sum += 0x9E3779B9u;
        a += ((b << 4) + 0xA341316Cu) ^ (b + sum) ^ ((b >> 5) + 0xC8013EA4u);
        b += ((a << 4) + 0xAD90777Du) ^ (a + sum) ^ ((a >> 5) + 0x7E95761Eu);
    }
    return a;
}

// One texel coordinate through the tile's clamp, mirror and mask.
int addressTexel(int c, int cm, int mask, float extent) {
    if ((cm & 2) != 0 || mask == 0) c = clamp(c, 0, max(int(extent), 0));
    if (mask != 0) {
        if ((cm & 1) != 0 && (c & mask) != 0) c = ~c;
        c &= mask - 1;
    }
    return c;
}

vec4 fetchTexel(uint tileIndex, ivec2 c) {
    RDPTile tile = rdpTiles[tileIndex];
    GPUTile gpu = gpuTiles[tileIndex];
    c.x = addressTexel(c.x, tile.cms, tile.masks, tile.lrs - tile.uls);
    c.y = addressTexel(c.y, tile.cmt, tile.maskt, tile.lrt - tile.ult);
    ivec2 size = ivec2(gpu.textureDimensions[0], gpu.textureDimensions[1]);
    c = clamp(c, ivec2(0), max(size - 1, ivec2(0)));
    return texelFetch(gTextures[gpu.textureIndex], c, 0);
}

// Point, bilinear or three-point sampling of level 0 of one tile.
vec4 sampleTile(uint t) {
    uint count = max(DRAW_INDICES.rdpTileCount, 1u);
    uint tileIndex = DRAW_INDICES.rdpTileIndex + min(t, count - 1u);
    RDPTile tile = rdpTiles[tileIndex];
    vec2 st = vertexUV * vec2(tile.shifts, tile.shiftt) - vec2(tile.uls, tile.ult);
    ivec2 i0 = ivec2(floor(st));
    if (TEXT_FILTER != 2u || CYCLE_TYPE == CYCLE_COPY) {
        return fetchTexel(tileIndex, i0);
    }
    vec2 f = st - vec2(i0);
    vec4 t00 = fetchTexel(tileIndex, i0);
    vec4 t10 = fetchTexel(tileIndex, i0 + ivec2(1, 0));
    vec4 t01 = fetchTexel(tileIndex, i0 + ivec2(0, 1));
    vec4 t11 = fetchTexel(tileIndex, i0 + ivec2(1, 1));
    if ((RP_FLAGS & 0x10u) != 0u) {
        return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);
    }
    if (f.x + f.y < 1.0) return t00 + f.x * (t10 - t00) + f.y * (t01 - t00);
    return t11 + (1.0 - f.x) * (t01 - t11) + (1.0 - f.y) * (t10 - t11);
}

// The combiner's inputs for one pass.
vec4 combined, tex0, tex1, prim, shade, env;
float noise, lodFraction, primLodFraction, k4, k5;
vec3 keyCenter, keyScale;

vec3 colorInput(uint field, uint slot) {
    // slot 0 A, 1 B, 2 C, 3 D
    if (field == 0u) return combined.rgb;
    if (field == 1u) return tex0.rgb;
    if (field == 2u) return tex1.rgb;
    if (field == 3u) return prim.rgb;
    if (field == 4u) return shade.rgb;
    if (field == 5u) return env.rgb;
    if (field == 6u) return slot == 1u ? keyCenter : (slot == 2u ? keyScale : vec3(1.0));
    if (field == 7u) return slot == 0u ? vec3(noise) : (slot == 1u ? vec3(k4) : (slot == 2u ? vec3(combined.a) : vec3(0.0)));
    if (slot != 2u) return vec3(0.0);
    if (field == 8u) return vec3(tex0.a);
    if (field == 9u) return vec3(tex1.a);
    if (field == 10u) return vec3(prim.a);
    if (field == 11u) return vec3(shade.a);
    if (field == 12u) return vec3(env.a);
    if (field == 13u) return vec3(lodFraction);
    if (field == 14u) return vec3(primLodFraction);
    if (field == 15u) return vec3(k5);
    return vec3(0.0);
}

float alphaInput(uint field, bool isC) {
    if (field == 0u) return isC ? lodFraction : combined.a;
    if (field == 1u) return tex0.a;
    if (field == 2u) return tex1.a;
    if (field == 3u) return prim.a;
    if (field == 4u) return shade.a;
    if (field == 5u) return env.a;
    if (field == 6u) return isC ? primLodFraction : 1.0;
    return 0.0;
}

vec4 combinePass(uint a, uint b, uint c, uint d, uint aa, uint ab, uint ac, uint ad) {
    vec3 color = fma(colorInput(a, 0u) - colorInput(b, 1u), colorInput(c, 2u), colorInput(d, 3u));
    float alpha = fma(alphaInput(aa, false) - alphaInput(ab, false), alphaInput(ac, true), alphaInput(ad, false));
    return vec4(color, alpha);
}

// Into the combiner's signed range: both limits test the value as it came.
vec4 wrapColor(vec4 color, float limitLow, float limitHigh) {
    vec4 low = mix(vec4(0.0), vec4(WrapAdd), lessThanEqual(color, vec4(limitLow)));
    vec4 high = mix(vec4(0.0), vec4(WrapAdd), greaterThanEqual(color, vec4(limitHigh)));
    return color + low - high;
}

// Blender inputs: P and M 0 pixel, 1 memory, 2 blend colour, 3 fog colour; A 0 combined alpha,
// 1 fog alpha, 2 shade alpha, 3 zero; B 0 one minus A, 1 memory alpha, 2 one, 3 zero.
vec3 blendColorInput(uint field, vec3 pixel) {
    if (field == 0u) return pixel;
    if (field == 2u) return DRAW_RDP.blendColor.rgb;
    if (field == 3u) return DRAW_RDP.fogColor.rgb;
    return vec3(0.0);
}
float blendAInput(uint field, float combinedAlpha) {
    if (field == 0u) return combinedAlpha;
    if (field == 1u) return DRAW_RDP.fogColor.a;
    if (field == 2u) return shade.a;
    return 0.0;
}
float blendBInput(uint field, float a) {
    if (field == 0u) return 1.0 - a;
    if (field == 1u || field == 2u) return 1.0;
    return 0.0;
}

#define FORCE_BLEND ((RP_OML & 0x4000u) != 0u)
#define BL_P(cycle) FIELD(RP_OML, (cycle) == 0u ? 30u : 28u, 3u)
#define BL_A(cycle) FIELD(RP_OML, (cycle) == 0u ? 26u : 24u, 3u)
#define BL_M(cycle) FIELD(RP_OML, (cycle) == 0u ? 22u : 20u, 3u)
#define BL_B(cycle) FIELD(RP_OML, (cycle) == 0u ? 18u : 16u, 3u)
// The pipeline's memory blend, decided from the same words (the renderer's pipeline options). Kept
// in 0/1 integer arithmetic: glslang writes && and || on specialisation constants as phis that
// its own constant expressions then name.
#define BIT(condition) uint(condition)
#define MEMORY_BLEND_IN(cycle) \
    ((BIT(BL_P(cycle) == 1u) & BIT(BL_A(cycle) != 3u)) | (BIT(BL_M(cycle) == 1u) & BIT(BL_B(cycle) != 3u)))
#define MEMORY_BLEND_TWO \
    (BIT(TWO_CYCLE) & ((BIT(!FORCE_BLEND) & BIT(BL_P(1u) == 1u)) | (BIT(FORCE_BLEND) & MEMORY_BLEND_IN(1u))))
#define MEMORY_BLEND_ONE \
    ((BIT(!FORCE_BLEND) & BIT(!TWO_CYCLE) & BIT(BL_P(0u) == 1u)) | \
     ((BIT(FORCE_BLEND) | BIT(TWO_CYCLE)) & MEMORY_BLEND_IN(0u)))
#define MEMORY_BLEND \
    ((BIT(CYCLE_TYPE != CYCLE_COPY) & BIT(CYCLE_TYPE != CYCLE_FILL) & (MEMORY_BLEND_TWO | MEMORY_BLEND_ONE)) != 0u)

// One blender cycle without memory: P × A + M × B with force blend, else P.
vec3 blendCycle(uint cycle, vec3 pixel, float combinedAlpha) {
    vec3 p = blendColorInput(BL_P(cycle), pixel);
    if (!FORCE_BLEND) return p;
    float a = blendAInput(BL_A(cycle), combinedAlpha);
    vec3 m = blendColorInput(BL_M(cycle), pixel);
    return p * a + m * blendBInput(BL_B(cycle), a);
}

void main() {
    prim = DRAW_RDP.primColor;
    env = DRAW_RDP.envColor;
#ifdef FLAT_COLOR
    // The uber program has the flat input whatever the draw; flags bit 3 says it is smooth.
    shade = (RP_FLAGS & 0x8u) != 0u ? vertexSmoothColor : vec4(vertexFlatColor.rgb, vertexSmoothColor.a);
#else
    shade = vertexSmoothColor;
#endif
    keyCenter = vec3(DRAW_RDP.keyCenter[0], DRAW_RDP.keyCenter[1], DRAW_RDP.keyCenter[2]);
    keyScale = vec3(DRAW_RDP.keyScale[0], DRAW_RDP.keyScale[1], DRAW_RDP.keyScale[2]);
    k4 = float(DRAW_RDP.convertK[4]) / 255.0;
    k5 = float(DRAW_RDP.convertK[5]) / 255.0;
    primLodFraction = DRAW_RDP.primLOD.x;
    lodFraction = primLodFraction;
    uvec2 pixel = uvec2(gl_FragCoord.xy);
    noiseState = teaHash(frParams.frameCount, (pixel.y * 65536u + pixel.x) ^ (DRAW_INSTANCE * 0x01000193u));
    noise = nextNoise();
    tex0 = sampleTile(0u);
    tex1 = sampleTile(1u);

    vec4 result;
    if (CYCLE_TYPE == CYCLE_COPY) {
        result = tex0;
    } else if (CYCLE_TYPE == CYCLE_FILL) {
        result = prim;
    } else {
        combined = vec4(0.0);
        if (TWO_CYCLE) {
            result = combinePass(FIELD(RP_CCL, 20u, 15u), FIELD(RP_CCH, 28u, 15u), FIELD(RP_CCL, 15u, 31u),
                                 FIELD(RP_CCH, 15u, 7u), FIELD(RP_CCL, 12u, 7u), FIELD(RP_CCH, 12u, 7u),
                                 FIELD(RP_CCL, 9u, 7u), FIELD(RP_CCH, 9u, 7u));
            // The second pass reads the tiles the other way round and the first pass wrapped.
            float limit = FIELD(RP_CCL, 0u, 31u) == 0u ? -WrapLimitCombined : WrapLow;
            float high = FIELD(RP_CCL, 0u, 31u) == 0u ? WrapLimitCombined : WrapHigh;
            combined = vec4(wrapColor(result, limit, high).rgb, result.a);
            vec4 swap = tex0;
            tex0 = tex1;
            tex1 = swap;
        }
        result = combinePass(FIELD(RP_CCL, 5u, 15u), FIELD(RP_CCH, 24u, 15u), FIELD(RP_CCL, 0u, 31u),
                             FIELD(RP_CCH, 6u, 7u), FIELD(RP_CCH, 21u, 7u), FIELD(RP_CCH, 3u, 7u),
                             FIELD(RP_CCH, 18u, 7u), FIELD(RP_CCH, 0u, 7u));
        result = clamp(wrapColor(result, WrapLow, WrapHigh), 0.0, 1.0);
    }

    if (ALPHA_COMPARE == 1u && result.a < DRAW_RDP.blendColor.a) discard;
    if (ALPHA_COMPARE == 3u && result.a < nextNoise()) discard;

    // The blender: a first cycle without memory in two-cycle mode, then the last cycle, which
    // hands its memory-side weight to the pipeline's dual-source blend.
    vec3 color = result.rgb;
    uint last = TWO_CYCLE ? 1u : 0u;
    if (TWO_CYCLE) color = blendCycle(0u, color, result.a);
    float weight = 1.0;
    if (MEMORY_BLEND) {
        float a = blendAInput(BL_A(last), result.a);
        if (BL_P(last) == 1u) {
            // Memory × A + M × B: the pixel side is M with weight B.
            color = blendColorInput(BL_M(last), color);
            weight = FORCE_BLEND ? 1.0 - a : 0.0;
        } else {
            color = blendColorInput(BL_P(last), color);
            weight = a;
        }
    } else if (CYCLE_TYPE == CYCLE_ONE || TWO_CYCLE) {
        color = blendCycle(last, color, result.a);
    }
    pixelColor = vec4(color, result.a);
    pixelAlpha = vec4(weight);
}
