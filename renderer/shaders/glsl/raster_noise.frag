#version 450
#extension GL_GOOGLE_include_directive : require
// The dither-noise passes drawn over some draws: the additive pass followed by the first
// subtractive one adds u × m − h to the target, the second subtractive pass alone takes
// (1 − u) × m off it. ADDITIVE, SUBTRACTIVE or SUBTRACTIVE_FULL picks the pass.
#include "raster_common.glsl"

layout(location = 0) out vec4 pixelColor;

void main() {
    uvec2 p = uvec2(floor(gl_FragCoord.xy));
    uint a = frParams.frameCount;
    uint b = gConstants.renderIndex * (p.y * 65536u + p.x);
    uint sum = 0u;
    for (uint i = 0u; i < 16u; i++) {
        sum += 0x9E3779B9u;
        a += ((b << 4) + 0xA341316Cu) ^ (b + sum) ^ ((b >> 5) + 0xC8013EA4u);
        b += ((a << 4) + 0xAD90777Du) ^ (a + sum) ^ ((a >> 5) + 0x7E95761Eu);
    }
    uint s = a;
    vec3 u;
    for (int c = 0; c < 3; c++) {
        s = 0x0019660Du * s + 0x3C6EF35Fu;
        u[c] = float(s & 0xFFFFFFu) * (1.0 / 16777216.0);
    }
    float m = frParams.ditherNoiseStrength * 0.027451;
    float h = frParams.ditherNoiseStrength * 0.0137255;
#if defined(ADDITIVE)
    vec3 color = max(u * m - h, vec3(0.0));
#elif defined(SUBTRACTIVE)
    vec3 color = max(h - u * m, vec3(0.0));
#else
    vec3 color = max(m - u * m, vec3(0.0));
#endif
    pixelColor = vec4(color, 0.0);
}
