#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Writes a colour render target back into RDRAM pixel words.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "common.glsl"
layout(push_constant) uniform FbCommonCB {
    uvec2 offset;
    uvec2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
} cb;
layout(set = 0, binding = 1) writeonly uniform uimageBuffer gOutput;
layout(set = 1, binding = 0) uniform texture2D gInput;

void main() {
    uvec2 xy = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(xy, cb.resolution))) return;
    uvec2 q = cb.offset + xy;
    uint dst = q.y * cb.resolution.x + q.x;
    vec4 c = texelFetch(gInput, ivec2(q), 0);
    uint randomValue = initRand(cb.ditherRandomSeed, dst, 16u);
    uint dither = DitherPatternValue(cb.ditherPattern, q, randomValue);
    uint word = 0u;
    if (cb.siz == 1u) {
        if (cb.fmt == 4u || cb.fmt == 2u) word = FloatToUINT8(((q.x & 1u) != 0u) ? c.g : c.r);
    } else if (cb.siz == 2u && cb.fmt == 0u) {
        word = Float4ToRGBA16(c, dither, cb.usesHDR);
    } else if (cb.siz == 3u && cb.fmt == 0u) {
        word = Float4ToRGBA32(c);
    }
    imageStore(gOutput, int(dst), uvec4(EndianSwapUINT(word, cb.siz)));
}
