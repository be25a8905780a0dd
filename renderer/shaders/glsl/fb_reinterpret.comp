#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Re-reads a colour image as another pixel size and format, as the game sees it when it reads a
// framebuffer back with a different format than it drew with.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "common.glsl"
layout(push_constant) uniform FbReinterpretCB {
    uvec2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;
    uint ditherPattern;
    uint ditherRandomSeed;
    uvec2 ditherOffset;
    uint usesHDR;
} cb;
layout(set = 0, binding = 1) uniform texture2D gInputColor;
layout(set = 0, binding = 2) uniform utexture1D gInputTLUT;
layout(set = 0, binding = 3) writeonly uniform image2D gOutput;

uint tlutByte(uint address) {
    return texelFetch(gInputTLUT, int(address & 4095u), 0).r & 0xFFu;
}

void main() {
    uvec2 xy = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(xy, cb.resolution))) return;
    uvec2 s = uvec2(uint(floor(float(xy.x) * cb.sampleScale)), xy.y);
    vec4 texel = texelFetch(gInputColor, ivec2(s), 0);
    vec4 result = texel;
    bool oddX = (xy.x & 1u) != 0u;
    if (cb.srcFmt == 0u && cb.srcSiz == 2u && cb.dstSiz == 1u && cb.tlutFormat > 0u) {
        uvec2 d = s + cb.ditherOffset;
        uint randomValue = initRand(cb.ditherRandomSeed, d.y * cb.resolution.x + d.x, 16u);
        uint dither = DitherPatternValue(cb.ditherPattern, d, randomValue);
        uint w = Float4ToRGBA16(texel, dither, cb.usesHDR);
        uint index = oddX ? (w & 0xFFu) : (w >> 8);
        uint address = 2048u + index * 8u;
        uint entry = (tlutByte(address) << 8) | tlutByte(address + 1u);
        uint tlut = cb.tlutFormat - 1u;
        if (tlut == 0x8000u) {
            result = RGBA16ToFloat4(entry);
        } else if (tlut == 0xC000u) {
            result = vec4(vec3(float(entry >> 8) / 255.0), float(entry & 0xFFu) / 255.0);
        } else {
            result = vec4(0.0, 0.0, 0.0, 1.0);
        }
    } else if (cb.srcSiz == 1u && (cb.dstFmt == 2u || cb.dstFmt == 4u) && cb.dstSiz == 1u) {
        float c = ((s.x & 1u) != 0u) ? texel.g : texel.r;
        result = vec4(float(FloatToUINT8(c)) / 255.0);
    } else if (cb.srcSiz == 1u && cb.dstFmt == 3u && cb.dstSiz == 1u) {
        float c = ((s.x & 1u) != 0u) ? texel.g : texel.r;
        uint q = FloatToUINT8(c);
        result = vec4(vec3(float((q >> 4) * 17u) / 255.0), float((q & 15u) * 17u) / 255.0);
    } else if (cb.srcFmt == 0u && cb.srcSiz == 2u && cb.dstFmt == 3u && cb.dstSiz == 2u) {
        uvec4 q = uvec4(roundEven(clamp(texel * 1023.0, vec4(0.0), vec4(1023.0))));
        uint w = (q.r << 22) | (q.g << 12) | (q.b << 2) | ((q.a > 0u) ? 3u : 0u);
        result = vec4(vec3(float(w >> 16) / 65535.0), float(w & 0xFFFFu) / 65535.0);
    }
    imageStore(gOutput, ivec2(xy), result);
}
