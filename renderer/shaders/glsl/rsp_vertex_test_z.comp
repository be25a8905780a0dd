#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Keeps or collapses a run of face indices by testing one vertex against the background depth:
// hidden, every face of the run becomes one point and draws nothing.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(push_constant) uniform RSPVertexTestZCB {
    vec2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
} cb;
layout(set = 0, binding = 1) readonly buffer ScreenPos { vec4 screenPos[]; };
layout(set = 0, binding = 2) readonly buffer SrcFaceIndices { uint srcFaceIndices[]; };
layout(set = 0, binding = 3) buffer DstFaceIndices { uint dstFaceIndices[]; };
#ifdef MS
layout(set = 1, binding = 2) uniform texture2DMS gBackgroundDepth;
#else
layout(set = 1, binding = 2) uniform texture2D gBackgroundDepth;
#endif

void main() {
    vec4 p = screenPos[cb.vertexIndex];
    ivec2 at = ivec2(p.xy * cb.resolutionScale);
    // Level 0, or sample 0 of a multisampled depth.
    float depth = texelFetch(gBackgroundDepth, at, 0).r;
    if (depth <= p.z) {
        for (uint i = 0u; i < cb.indexCount; i++) dstFaceIndices[cb.dstIndexStart + i] = cb.vertexIndex;
    } else {
        for (uint i = 0u; i < cb.indexCount; i++) {
            dstFaceIndices[cb.dstIndexStart + i] = srcFaceIndices[cb.srcIndexStart + i];
        }
    }
}
