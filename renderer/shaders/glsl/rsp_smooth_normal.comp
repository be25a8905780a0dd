#version 450
// Smooth per-vertex normals: each face adds its own normal to every vertex of the range that lies
// within distance 1 of one of its corners and has that corner's colour.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
layout(push_constant) uniform RSPSmoothNormalCB {
    uint indexStart;
    uint indexCount;
} cb;
layout(set = 0, binding = 1) readonly buffer SrcWorldPos { vec4 srcWorldPos[]; };
layout(set = 0, binding = 2) readonly buffer SrcCol { uint srcCol[]; };
layout(set = 0, binding = 3) readonly buffer SrcFaceIndices { uint srcFaceIndices[]; };
layout(set = 0, binding = 4) writeonly buffer DstWorldNorm { vec4 dstWorldNorm[]; };

vec3 faceNormal(uint first) {
    vec3 p0 = srcWorldPos[srcFaceIndices[first]].xyz;
    vec3 p1 = srcWorldPos[srcFaceIndices[first + 1u]].xyz;
    vec3 p2 = srcWorldPos[srcFaceIndices[first + 2u]].xyz;
    return normalize(cross(p1 - p0, p2 - p0));
}

void main() {
    uint face = gl_GlobalInvocationID.x;
    if (face * 3u >= cb.indexCount) return;
    uint j = cb.indexStart + face * 3u;
    uint faceCount = cb.indexCount / 3u;
    for (uint corner = 0u; corner < 3u; corner++) {
        uint u = srcFaceIndices[j + corner];
        vec3 position = srcWorldPos[u].xyz;
        uint color = srcCol[u];
        vec3 sum = vec3(0.0);
        for (uint f = 0u; f < faceCount; f++) {
            uint first = cb.indexStart + f * 3u;
            for (uint k = 0u; k < 3u; k++) {
                uint v = srcFaceIndices[first + k];
                vec3 d = srcWorldPos[v].xyz - position;
                if (dot(d, d) <= 1.0 && srcCol[v] == color) sum += faceNormal(first);
            }
        }
        dstWorldNorm[u] = vec4(normalize(sum), 1.0);
    }
}
