#version 450
#extension GL_GOOGLE_include_directive : require
// The console's vertex pipeline: transform, lighting, fog and texture-coordinate generation.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
layout(push_constant) uniform RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
} cb;
layout(set = 0, binding = 1) uniform samplerBuffer srcPos;
layout(set = 0, binding = 2) uniform samplerBuffer srcVel;
layout(set = 0, binding = 3) uniform samplerBuffer srcTc;
layout(set = 0, binding = 4) uniform samplerBuffer srcTcVel;
layout(set = 0, binding = 5) uniform usamplerBuffer srcCol;
layout(set = 0, binding = 6) uniform isamplerBuffer srcNorm;
layout(set = 0, binding = 7) uniform usamplerBuffer srcViewProjIndices;
layout(set = 0, binding = 8) uniform usamplerBuffer srcWorldIndices;
layout(set = 0, binding = 9) uniform usamplerBuffer srcFogIndices;
layout(set = 0, binding = 10) uniform usamplerBuffer srcLightIndices;
layout(set = 0, binding = 11) uniform usamplerBuffer srcLightCounts;
layout(set = 0, binding = 12) uniform usamplerBuffer srcLookAtIndices;
// The records are packed back to back (RSPViewport 24, RSPFog 8, RSPLight 48, RSPLookAt 24 bytes),
// so they are read word by word.
layout(set = 0, binding = 13) readonly buffer RSPViewportBuffer { float rspViewportVector[]; };
layout(set = 0, binding = 14) readonly buffer RSPFogBuffer { float rspFogVector[]; };
layout(set = 0, binding = 15) readonly buffer RSPLightBuffer { uint rspLightVector[]; };
layout(set = 0, binding = 16) readonly buffer RSPLookAtBuffer { float rspLookAtVector[]; };
layout(set = 0, binding = 17) readonly buffer ViewProjBuffer { float viewProjTransforms[]; };
layout(set = 0, binding = 18) readonly buffer WorldBuffer { float worldTransforms[]; };
layout(set = 0, binding = 19) writeonly buffer DstPosBuffer { vec4 dstPos[]; };
layout(set = 0, binding = 20) writeonly buffer DstTcBuffer { vec2 dstTc[]; };
layout(set = 0, binding = 21) writeonly buffer DstColBuffer { vec4 dstCol[]; };

#define MATRIX_SOURCE viewProjTransforms
#define loadMatrix loadViewProj
#include "rsp_common.glsl"
#undef loadMatrix
#undef MATRIX_SOURCE
#define MATRIX_SOURCE worldTransforms
#define loadMatrix loadWorld
#include "rsp_common.glsl"
#undef loadMatrix
#undef MATRIX_SOURCE

vec3 lightVec3(uint light, uint member) {
    uint base = light * 12u + member * 3u;
    return vec3(uintBitsToFloat(rspLightVector[base]), uintBitsToFloat(rspLightVector[base + 1u]),
                uintBitsToFloat(rspLightVector[base + 2u]));
}

// A direction into model space by the world matrix's transpose, normalised when it has a length.
vec3 toModel(vec3 d, mat4 world) {
    vec3 m = d * mat3(world);
    float len = length(m);
    return (len > 0.0) ? m / len : m;
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= cb.vertexCount) return;
    int v = int(cb.vertexStart + i);
    uint viewProjIndex = texelFetch(srcViewProjIndices, v).r;
    mat4 P = loadViewProj(viewProjIndex * 16u);
    mat4 W = loadWorld(texelFetch(srcWorldIndices, v).r * 16u);
    vec3 n = vec3(texelFetch(srcNorm, v * 4).r, texelFetch(srcNorm, v * 4 + 1).r, texelFetch(srcNorm, v * 4 + 2).r) * (1.0 / 127.0);
    vec3 position = vec3(texelFetch(srcPos, v * 3).r, texelFetch(srcPos, v * 3 + 1).r, texelFetch(srcPos, v * 3 + 2).r);
    vec3 velocity = vec3(texelFetch(srcVel, v * 3).r, texelFetch(srcVel, v * 3 + 1).r, texelFetch(srcVel, v * 3 + 2).r);
    vec4 colour = vec4(texelFetch(srcCol, v * 4).r, texelFetch(srcCol, v * 4 + 1).r, texelFetch(srcCol, v * 4 + 2).r,
                       texelFetch(srcCol, v * 4 + 3).r);
    vec4 c = P * (W * vec4(position - (1.0 - cb.curFrameWeight) * velocity, 1.0));

    float alpha;
    uint f = texelFetch(srcFogIndices, v).r;
    if (f == 0u) {
        alpha = colour.a / 255.0;
    } else {
        float mul = rspFogVector[(f - 1u) * 2u];
        float offset = rspFogVector[(f - 1u) * 2u + 1u];
        alpha = clamp((max(c.z, 0.0) / c.w * mul + offset) / 255.0, 0.0, 1.0);
    }

    uint L = texelFetch(srcLookAtIndices, v).r;
    vec2 t = vec2(texelFetch(srcTc, v * 2).r, texelFetch(srcTc, v * 2 + 1).r);
    if ((L & 1u) == 0u) {
        t -= (1.0 - cb.curFrameWeight) * vec2(texelFetch(srcTcVel, v * 2).r, texelFetch(srcTcVel, v * 2 + 1).r);
    } else {
        uint la = (L >> 2) * 6u;
        vec3 lx = vec3(rspLookAtVector[la], rspLookAtVector[la + 1u], rspLookAtVector[la + 2u]);
        vec3 ly = vec3(rspLookAtVector[la + 3u], rspLookAtVector[la + 4u], rspLookAtVector[la + 5u]);
        vec2 d = clamp(vec2(dot(n, toModel(lx, W)), dot(n, toModel(ly, W))), -1.0, 1.0);
        vec2 g = ((L & 2u) != 0u) ? acos(-d) * 325.94931 : (d + 1.0) * 512.0;
        t = t * (1.0 / 65536.0) * g;
    }

    vec3 rgb;
    uint first = texelFetch(srcLightIndices, v).r;
    uint count = texelFetch(srcLightCounts, v).r;
    if (count == 0u) {
        rgb = colour.rgb / 255.0;
    } else {
        rgb = lightVec3(first + count - 1u, 1u);
        vec3 pw = (W * vec4(position, 1.0)).xyz;
        for (uint k = first; k < first + count - 1u; k++) {
            vec3 posDir = lightVec3(k, 0u);
            vec3 col = lightVec3(k, 1u);
            uint kc = rspLightVector[k * 12u + 9u];
            if (kc == 0u) {
                rgb += col * max(dot(n, toModel(posDir, W)), 0.0);
            } else {
                uint kl = rspLightVector[k * 12u + 10u];
                uint kq = rspLightVector[k * 12u + 11u];
                vec3 delta = posDir - pw;
                float r = sqrt(delta.x * delta.x + delta.y * delta.y + 2.0 * delta.z * delta.z);
                if (r > 0.0) delta /= r;
                vec3 deltaModel = delta * mat3(W);
                float s = clamp(4.0 * dot(n, deltaModel), 0.0, 1.0);
                float a = 1.0 / (0.0625 * float(kc) + 0.5 + float(kl) * r / 32768.0 + float(kq) * r * r / 524288.0);
                a = mod(a, uintBitsToFloat(0x3F800008u));
                rgb += col * s * a;
            }
        }
        rgb = min(rgb, vec3(1.0));
    }

    if (c.w == 0.0) c.w = 1e-6;
    uint vp = viewProjIndex * 6u;
    vec3 scale = vec3(rspViewportVector[vp], rspViewportVector[vp + 1u], rspViewportVector[vp + 2u]);
    vec3 translate = vec3(rspViewportVector[vp + 3u], rspViewportVector[vp + 4u], rspViewportVector[vp + 5u]);
    vec3 screen = vec3(c.x / c.w, c.y / -c.w, c.z / c.w) * scale + translate;
    dstPos[v] = vec4(screen, c.w);
    dstTc[v] = t;
    dstCol[v] = vec4(rgb, alpha);
}
