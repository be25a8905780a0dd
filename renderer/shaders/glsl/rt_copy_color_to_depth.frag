#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// A colour target read as console depth words becomes the pixel depth; with SAMPLES the nearest
// of the pixel's samples wins.
layout(location = 0) in vec2 TEXCOORD0;
layout(location = 0) out vec4 outColor;
#include "common.glsl"
layout(push_constant) uniform RenderTargetCopyCB {
    uint usesHDR;
} cb;
#ifdef SAMPLES
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif

float depthOf(vec4 c) {
    // The exact single-precision value of 1 / 262143.
    return float(Depth16ToZ(Float4ToRGBA16(c, 0u, cb.usesHDR))) * uintBitsToFloat(0x36800020u);
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
#ifdef SAMPLES
    float d = 1.0;
    for (int i = 0; i < SAMPLES; i++) {
        d = min(d, depthOf(texelFetch(gInput, p, i)));
    }
    gl_FragDepth = d;
#else
    gl_FragDepth = depthOf(texelFetch(gInput, p, 0));
#endif
    outColor = vec4(0.0);
}
