#version 450
#extension GL_GOOGLE_include_directive : require
// World-space positions, normals and velocities of the console's vertices.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
layout(push_constant) uniform RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
} cb;
layout(set = 0, binding = 1) uniform samplerBuffer srcPos;
layout(set = 0, binding = 2) uniform samplerBuffer srcVel;
layout(set = 0, binding = 3) uniform isamplerBuffer srcNorm;
layout(set = 0, binding = 4) uniform usamplerBuffer srcIndices;
layout(set = 0, binding = 5) readonly buffer WorldBuffer { float worldMats[]; };
layout(set = 0, binding = 6) readonly buffer InvTWorldBuffer { float invTWorldMats[]; };
layout(set = 0, binding = 7) readonly buffer PrevWorldBuffer { float prevWorldMats[]; };
layout(set = 0, binding = 8) writeonly buffer DstPosBuffer { vec4 dstPos[]; };
layout(set = 0, binding = 9) writeonly buffer DstNormBuffer { vec4 dstNorm[]; };
layout(set = 0, binding = 10) writeonly buffer DstVelBuffer { vec4 dstVel[]; };

#define MATRIX_SOURCE worldMats
#define loadMatrix loadWorld
#include "rsp_common.glsl"
#undef loadMatrix
#undef MATRIX_SOURCE
#define MATRIX_SOURCE invTWorldMats
#define loadMatrix loadInvTWorld
#include "rsp_common.glsl"
#undef loadMatrix
#undef MATRIX_SOURCE
#define MATRIX_SOURCE prevWorldMats
#define loadMatrix loadPrevWorld
#include "rsp_common.glsl"
#undef loadMatrix
#undef MATRIX_SOURCE

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= cb.vertexCount) return;
    int v = int(cb.vertexStart + i);
    uint m = texelFetch(srcIndices, v).r * 16u;
    vec3 position = vec3(texelFetch(srcPos, v * 3).r, texelFetch(srcPos, v * 3 + 1).r, texelFetch(srcPos, v * 3 + 2).r);
    vec3 velocity = vec3(texelFetch(srcVel, v * 3).r, texelFetch(srcVel, v * 3 + 1).r, texelFetch(srcVel, v * 3 + 2).r);
    vec4 world = loadWorld(m) * vec4(position - (1.0 - cb.curFrameWeight) * velocity, 1.0);
    vec3 n = vec3(texelFetch(srcNorm, v * 4).r, texelFetch(srcNorm, v * 4 + 1).r, texelFetch(srcNorm, v * 4 + 2).r);
    vec4 normal = vec4(0.0, 0.0, 0.0, 1.0);
    if (any(notEqual(n, vec3(0.0)))) {
        normal = vec4(normalize((loadInvTWorld(m) * vec4(n, 0.0)).xyz), 1.0);
    }
    vec4 previous = loadPrevWorld(m) * vec4(position - (1.0 - cb.prevFrameWeight) * velocity, 1.0);
    dstPos[v] = world;
    dstNorm[v] = normal;
    dstVel[v] = world - previous;
}
