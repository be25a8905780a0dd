#version 450
#extension GL_GOOGLE_include_directive : require
// Turns RDRAM pixels into the change images. With COPY every pixel is taken; else only those that
// differ from the current contents, counted.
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
layout(set = 0, binding = 1) uniform usamplerBuffer gNewInput;
layout(set = 0, binding = 2) uniform usamplerBuffer gCurInput;
layout(set = 0, binding = 3) buffer gOutputCountBuffer { uint gOutputCount[]; };
layout(set = 1, binding = 0) writeonly uniform image2D gOutputChangeColor;
layout(set = 1, binding = 1) writeonly uniform image2D gOutputChangeDepth;
layout(set = 1, binding = 2) writeonly uniform uimage2D gOutputChangeBoolean;

void main() {
    uvec2 xy = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(xy, cb.resolution))) return;
    int index = int(xy.y * cb.resolution.x + xy.x);
    ivec2 pixel = ivec2(cb.offset + xy);
    uint newValue = texelFetch(gNewInput, index).r;
#ifndef COPY
    if (newValue == texelFetch(gCurInput, index).r) {
        imageStore(gOutputChangeBoolean, pixel, uvec4(0u));
        return;
    }
#endif
    uint v = EndianSwapUINT(newValue, cb.siz);
    if (cb.fmt == 5u) {
        imageStore(gOutputChangeDepth, pixel, vec4(Depth16ToFloat(v)));
    } else {
        imageStore(gOutputChangeColor, pixel, UINTToFloat4(v, cb.siz, cb.fmt));
    }
    imageStore(gOutputChangeBoolean, pixel, uvec4(1u));
#ifndef COPY
    atomicAdd(gOutputCount[0], 1u);
#endif
}
