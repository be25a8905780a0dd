#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// A depth target shown as the colour the game sees when it reads its depth buffer as pixels;
// with SAMPLES the nearest of the pixel's samples is taken.
layout(location = 0) in vec2 TEXCOORD0;
layout(location = 0) out vec4 outColor;
#include "common.glsl"
#ifdef SAMPLES
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
#ifdef SAMPLES
    float d = 1.0;
    for (int i = 0; i < SAMPLES; i++) {
        d = min(d, texelFetch(gInput, p, i).r);
    }
#else
    float d = texelFetch(gInput, p, 0).r;
#endif
    outColor = RGBA16ToFloat4(FloatToDepth16(d));
}
