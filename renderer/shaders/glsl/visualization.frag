#version 450
#extension GL_GOOGLE_include_directive : require
// Shows one of the renderer's shading images full screen, chosen by the mode of the ray-tracing
// parameters; a debugging aid of the framebuffer renderer.
#include "common.glsl"

layout(location = 0) in vec2 TEXCOORD0;
layout(location = 0) out vec4 PSOut;

layout(set = 0, binding = 25) uniform RtParams {
    vec4 resolution;
    uint visualizationMode;
} rt;
layout(set = 0, binding = 46, rgba32f) uniform readonly image2D gShadingPosition;
layout(set = 0, binding = 47, rgba32f) uniform readonly image2D gShadingNormal;
layout(set = 0, binding = 48, rgba32f) uniform readonly image2D gShadingSpecular;
layout(set = 0, binding = 49, rgba32f) uniform readonly image2D gDiffuse;
layout(set = 0, binding = 50, r32i) uniform readonly iimage2D gInstanceId;
layout(set = 0, binding = 51, rgba32f) uniform readonly image2D gDirectLightAccum;
layout(set = 0, binding = 52, rgba32f) uniform readonly image2D gIndirectLightAccum;
layout(set = 0, binding = 53, rgba32f) uniform readonly image2D gReflection;
layout(set = 0, binding = 54, rgba32f) uniform readonly image2D gRefraction;
layout(set = 0, binding = 55, rgba32f) uniform readonly image2D gTransparent;
layout(set = 0, binding = 56, rg32f) uniform readonly image2D gFlow;
layout(set = 0, binding = 57, r32f) uniform readonly image2D gReactiveMask;
layout(set = 0, binding = 58, r32f) uniform readonly image2D gLockMask;
layout(set = 0, binding = 60, r32f) uniform readonly image2D gDepth;
layout(set = 0, binding = 65, rgba32f) uniform readonly image2D gFilteredDirectLight;
layout(set = 0, binding = 66, rgba32f) uniform readonly image2D gFilteredIndirectLight;

vec4 gamma(vec4 c) { return vec4(pow(max(c.rgb, vec3(0.0)), vec3(1.0 / 2.2)), 1.0); }
vec4 grey(float v) { return vec4(v, v, v, 1.0); }

float segmentDistance(vec2 p, vec2 a, vec2 b) {
    vec2 ab = b - a;
    float len2 = dot(ab, ab);
    if (len2 == 0.0) return length(p - a);
    float t = clamp(dot(p - a, ab) / len2, 0.0, 1.0);
    return length(p - (a + t * ab));
}

void main() {
    ivec2 p = ivec2(TEXCOORD0 * rt.resolution.xy);
    switch (rt.visualizationMode) {
    case 1u: PSOut = vec4(imageLoad(gShadingPosition, p).rgb, 1.0); break;
    case 2u: PSOut = vec4(imageLoad(gShadingNormal, p).rgb * 0.5 + 0.5, 1.0); break;
    case 3u: PSOut = vec4(imageLoad(gShadingSpecular, p).rgb, 1.0); break;
    case 4u: PSOut = gamma(imageLoad(gDiffuse, p)); break;
    case 5u: {
        int id = imageLoad(gInstanceId, p).r;
        if (id < 0) {
            PSOut = vec4(0.0);
        } else {
            uint s = initRand(uint(id), 0u, 16u);
            vec3 c;
            s = 1664525u * s + 1013904223u;
            c.r = float(s & 0xFFFFFFu) / 16777216.0;
            s = 1664525u * s + 1013904223u;
            c.g = float(s & 0xFFFFFFu) / 16777216.0;
            s = 1664525u * s + 1013904223u;
            c.b = float(s & 0xFFFFFFu) / 16777216.0;
            PSOut = vec4(c, 1.0);
        }
        break;
    }
    case 6u: PSOut = gamma(imageLoad(gDirectLightAccum, p)); break;
    case 7u: PSOut = gamma(imageLoad(gFilteredDirectLight, p)); break;
    case 8u: PSOut = gamma(imageLoad(gIndirectLightAccum, p)); break;
    case 9u: PSOut = gamma(imageLoad(gFilteredIndirectLight, p)); break;
    case 10u: PSOut = vec4(imageLoad(gReflection, p).rgb, 1.0); break;
    case 11u: PSOut = vec4(imageLoad(gRefraction, p).rgb, 1.0); break;
    case 12u: PSOut = vec4(imageLoad(gTransparent, p).rgb, 1.0); break;
    case 13u: {
        vec2 k = floor(vec2(p) / 32.0) * 32.0 + 16.0;
        vec2 f = imageLoad(gFlow, ivec2(k)).xy;
        PSOut = segmentDistance(vec2(p), k, k + f) < 1.0 ? vec4(1.0) : vec4(0.0);
        break;
    }
    case 14u: PSOut = grey(imageLoad(gReactiveMask, p).r); break;
    case 15u: PSOut = grey(imageLoad(gLockMask, p).r); break;
    case 16u: PSOut = grey(imageLoad(gDepth, p).r); break;
    default: PSOut = vec4(0.5, 0.5, 0.5, 1.0); break;
    }
}
