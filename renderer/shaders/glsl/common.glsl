// Conversions between the console's packed pixel, depth and memory words and float colours,
// shared by the framebuffer, copy and texture programs. They must agree bit for bit with the
// CPU packers, which the render targets' clear values come from.

uint EndianSwapUINT16(uint v) {
    return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
}

uint EndianSwapUINT32(uint v) {
    return (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

uint EndianSwapUINT(uint v, uint siz) {
    if (siz == 0u || siz == 1u) return v;
    if (siz == 2u) return EndianSwapUINT16(v);
    if (siz == 3u) return EndianSwapUINT32(v);
    return 0u;
}

float Widen5(uint x) {
    return float((x << 3) | (x >> 2)) / 255.0;
}

vec4 RGBA16ToFloat4(uint v) {
    return vec4(Widen5((v >> 11) & 31u), Widen5((v >> 6) & 31u), Widen5((v >> 1) & 31u), float(v & 1u));
}

vec4 RGBA32ToFloat4(uint v) {
    return vec4(float((v >> 24) & 0xFFu), float((v >> 16) & 0xFFu), float((v >> 8) & 0xFFu), float(v & 0xFFu)) / 255.0;
}

vec4 I8ToFloat4(uint v) {
    return vec4(float(v) / 255.0);
}

vec4 UINTToFloat4(uint v, uint siz, uint fmt) {
    if (siz == 1u) return I8ToFloat4(v);
    if (siz == 2u && fmt == 0u) return RGBA16ToFloat4(v);
    if (siz == 3u && fmt == 0u) return RGBA32ToFloat4(v);
    return vec4(0.0);
}

// The 18-bit depth value that a 16-bit depth word stands for.
uint Depth16ToZ(uint v) {
    uint e = (v >> 13) & 7u;
    uint m = (v >> 2) & 0x7FFu;
    return (m << (6u - min(e, 6u))) + 0x40000u - (0x40000u >> e);
}

float Depth16ToFloat(uint v) {
    return float(Depth16ToZ(v)) / 262143.0;
}

uint FloatToDepth16(float d) {
    uint z = uint(roundEven(clamp(d, 0.0, 1.0) * 262143.0));
    uint inverse = (~z) & 0x3FFFFu;
    uint ones = (inverse == 0u) ? 18u : uint(17 - findMSB(inverse));
    uint e = min(ones, 7u);
    uint m = (z >> (6u - min(e, 6u))) & 0x7FFu;
    return (e << 13) | (m << 2);
}

uint FloatToUINT8(float c) {
    return uint(roundEven(clamp(c, 0.0, 1.0) * 255.0));
}

uint Float4ToRGBA32(vec4 c) {
    return (FloatToUINT8(c.r) << 24) | (FloatToUINT8(c.g) << 16) | (FloatToUINT8(c.b) << 8) | FloatToUINT8(c.a);
}

// Alpha carries the pixel's coverage; the word keeps its third bit.
uint Float4ToRGBA16(vec4 c, uint dither, uint usesHDR) {
    uvec3 c8 = uvec3(roundEven(clamp(c.rgb * 255.0, vec3(0.0), vec3(255.0))));
    float cvgRange = (usesHDR != 0u) ? 65535.0 : 255.0;
    uint coverage = ((uint(roundEven(c.a * cvgRange)) & 7u) >= 4u) ? 1u : 0u;
    uvec3 c5 = min(c8 + uvec3(dither), uvec3(255u)) >> 3;
    return (c5.r << 11) | (c5.g << 6) | (c5.b << 1) | coverage;
}

const uint DitherPatternMagicSquare[16] = uint[16](0u, 6u, 1u, 7u, 4u, 2u, 5u, 3u, 3u, 5u, 2u, 4u, 7u, 1u, 6u, 0u);
const uint DitherPatternBayer[16] = uint[16](0u, 4u, 1u, 5u, 4u, 0u, 5u, 1u, 3u, 7u, 2u, 6u, 7u, 3u, 6u, 2u);

uint DitherPatternValue(uint pattern, uvec2 p, uint randomValue) {
    uint index = (p.y & 3u) * 4u + (p.x & 3u);
    if (pattern == 0u) return DitherPatternMagicSquare[index];
    if (pattern == 1u) return DitherPatternBayer[index];
    if (pattern == 2u) return randomValue & 7u;
    return 0u;
}

// The tiny encryption algorithm used as a hash, for noise that is stable per pixel and seed.
uint initRand(uint a, uint b, uint iterations) {
    uint sum = 0u;
    for (uint i = 0u; i < iterations; i++) {
        sum += 0x9E3779B9u;
        a += ((b << 4) + 0xA341316Cu) ^ (b + sum) ^ ((b >> 5) + 0xC8013EA4u);
        b += ((a << 4) + 0xAD90777Du) ^ (a + sum) ^ ((a >> 5) + 0x7E95761Eu);
    }
    return a;
}
