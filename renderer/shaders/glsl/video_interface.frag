#version 450
// The finished frame into the swap-chain image. Texels beyond the video area inside the texture
// are drawn black. PIXEL keeps pixel edges sharp at any output size.
layout(location = 0) in vec2 TEXCOORD0;
layout(location = 0) out vec4 outColor;
layout(push_constant) uniform VideoInterfaceCB {
    vec2 videoResolution;
    vec2 textureResolution;
    float gamma;
} cb;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform sampler gSampler;

void main() {
    vec2 limit = cb.videoResolution / cb.textureResolution;
    vec2 halfTexel = 0.5 / cb.textureResolution;
#ifdef PIXEL
    vec2 q = TEXCOORD0 * cb.videoResolution;
    vec2 n = floor(q + 0.5);
    vec2 sharp = clamp(n + (q - n) / fwidth(q), n - 0.5, n + 0.5);
    vec2 c = sharp / cb.textureResolution;
#else
    vec2 c = TEXCOORD0 * limit;
#endif
    vec2 outside = step(limit, c);
    vec4 s = textureLod(sampler2D(gInput, gSampler), clamp(c, halfTexel, limit - halfTexel), 0.0);
    vec3 color = pow(s.rgb, vec3(cb.gamma)) * max(1.0 - outside.x - outside.y, 0.0);
    outColor = vec4(color, 1.0);
}
