#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Writes a depth target back into 16-bit RDRAM depth words; MS reads sample 0.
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
#ifdef MS
layout(set = 1, binding = 0) uniform texture2DMS gInput;
#else
layout(set = 1, binding = 0) uniform texture2D gInput;
#endif

void main() {
    uvec2 xy = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(xy, cb.resolution))) return;
    uvec2 q = cb.offset + xy;
    uint dst = q.y * cb.resolution.x + q.x;
    float d = texelFetch(gInput, ivec2(q), 0).r;
    imageStore(gOutput, int(dst), uvec4(EndianSwapUINT16(FloatToDepth16(d))));
}
