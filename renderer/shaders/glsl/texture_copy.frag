#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Copies a texture into a render target; with SAMPLES it averages the samples of each pixel.
layout(location = 0) in vec2 TEXCOORD0;
layout(location = 0) out vec4 outColor;
layout(push_constant) uniform TextureCopyCB {
    vec2 uvScroll;
    vec2 uvScale;
} cb;
#ifdef SAMPLES
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif

void main() {
    ivec2 p = ivec2(fma(TEXCOORD0, cb.uvScale, cb.uvScroll));
#ifdef SAMPLES
    vec4 sum = vec4(0.0);
    for (int i = 0; i < SAMPLES; i++) {
        sum += texelFetch(gInput, p, i);
    }
    outColor = sum * (1.0 / float(SAMPLES));
#else
    outColor = texelFetch(gInput, p, 0);
#endif
}
