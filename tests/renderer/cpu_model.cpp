/*
 * Computes on the CPU, pixel by pixel, the results the renderer's programs are compared against:
 * decoding texture-memory bytes into float colours, packing float colours into 8-, 16- and 32-bit
 * words with dither and a coverage bit, converting between 16-bit depth words and depth values,
 * reinterpreting one stored format as another, box filtering and the video-interface output. The
 * functions keep no state between calls and share a few converters. rgba16ToFloat4 reads 16-bit
 * RGBA wherever it appears, and depth16ToZ and floatToDepth16 handle the depth words.
 * float4ToRGBA16, with ditherValue and initRand, does the 16-bit packing for writeColorWord,
 * reinterpret and colorToDepth.
 */
#include "cpu_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace prism_model {

namespace {

// Repeats the top bits below the five, so 0 maps to 0 and 31 to 255: 0x10 gives 0x80 | 0x04 =
// 0x84.
float widen5(uint32_t x) {
    return float((x << 3) | (x >> 2)) / 255.0f;
}

// nearbyint follows the current rounding mode, which by default rounds halves to even: 127.5 gives
// 128 and 126.5 gives 126.
uint32_t roundEven(float v) {
    return uint32_t(std::nearbyint(v));
}

Float4 grey(float v) {
    return {v, v, v, v};
}

} // namespace

// siz 0 and 1 stay as they are, 2 swaps the two low bytes and drops any higher bits, 3 reverses
// all four bytes, and any other size gives 0.
uint32_t endianSwap(uint32_t value, uint32_t siz) {
    switch (siz) {
    case 0:
    case 1: return value;
    case 2: return ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
    case 3: return __builtin_bswap32(value);
    default: return 0;
    }
}

Float4 rgba16ToFloat4(uint32_t word) {
    return {widen5((word >> 11) & 31), widen5((word >> 6) & 31), widen5((word >> 1) & 31), float(word & 1)};
}

Float4 rgba32ToFloat4(uint32_t word) {
    return {float((word >> 24) & 0xFF) / 255.0f, float((word >> 16) & 0xFF) / 255.0f,
            float((word >> 8) & 0xFF) / 255.0f, float(word & 0xFF) / 255.0f};
}

// One byte is grey in all four channels, alpha included. 16- and 32-bit words are read only as
// RGBA (fmt 0), and every other combination is transparent black.
Float4 uintToFloat4(uint32_t value, uint32_t siz, uint32_t fmt) {
    if (siz == 1) return grey(float(value) / 255.0f);
    if (siz == 2 && fmt == 0) return rgba16ToFloat4(value);
    if (siz == 3 && fmt == 0) return rgba32ToFloat4(value);
    return {0, 0, 0, 0};
}

// Bits 15-13 are the exponent e and bits 12-2 the mantissa m; the low two bits never matter. Each
// step of e moves the base halfway closer to 0x40000 and shifts m by 6 - e, with no shift from e =
// 6 on. So e = 4, m = 0 gives 0x40000 - 0x4000 = 245760, and e = 7, m = 0x7FF gives 0x3FFFF, the
// largest value.
uint32_t depth16ToZ(uint32_t word) {
    const uint32_t e = (word >> 13) & 7;
    const uint32_t m = (word >> 2) & 0x7FF;
    return (m << (6 - std::min(e, 6u))) + 0x40000 - (0x40000 >> e);
}

float depth16ToFloat(uint32_t word) {
    return float(depth16ToZ(word)) / 262143.0f;
}

// e counts the set bits from bit 17 down, at most 7, and m keeps the 11 bits below them: z =
// 0x3F801 gives e = 7, m = 1 and the word 0xE004. Lower bits are lost, and the two low bits of the
// word are always 0.
uint32_t floatToDepth16(float depth) {
    const uint32_t z = roundEven(std::clamp(depth, 0.0f, 1.0f) * 262143.0f);
    uint32_t e = 0;
    while (e < 7 && (z & (1u << (17 - e))) != 0) e++;
    const uint32_t m = (z >> (6 - std::min(e, 6u))) & 0x7FF;
    return (e << 13) | (m << 2);
}

uint32_t floatToUint8(float c) {
    return roundEven(std::clamp(c, 0.0f, 1.0f) * 255.0f);
}

uint32_t float4ToRGBA32(const Float4 &c) {
    return (floatToUint8(c[0]) << 24) | (floatToUint8(c[1]) << 16) | (floatToUint8(c[2]) << 8) | floatToUint8(c[3]);
}

// Dither (0 to 7) is added to each 8-bit channel, saturating at 255, before the top five bits are
// kept, so it raises a channel by at most one 5-bit step. Coverage is set when alpha times 255, or
// times 65535 with usesHDR, is 4 to 7 mod 8: 4/255 sets it and 3/255 does not.
uint32_t float4ToRGBA16(const Float4 &c, uint32_t dither, bool usesHDR) {
    uint32_t c5[3];
    for (int i = 0; i < 3; i++) {
        const uint32_t c8 = roundEven(std::clamp(c[i] * 255.0f, 0.0f, 255.0f));
        c5[i] = std::min(c8 + dither, 255u) >> 3;
    }
    const float cvgRange = usesHDR ? 65535.0f : 255.0f;
    const uint32_t coverage = (roundEven(c[3] * cvgRange) % 8) >= 4 ? 1 : 0;
    return (c5[0] << 11) | (c5[1] << 6) | (c5[2] << 1) | coverage;
}

// The pattern repeats every 4 pixels. Patterns 0 and 1 read row y & 3, column x & 3 of their
// table, pattern 2 takes the low three bits of randomValue, and any other pattern adds nothing.
uint32_t ditherValue(uint32_t pattern, uint32_t x, uint32_t y, uint32_t randomValue) {
    static const uint32_t magicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
    static const uint32_t bayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};
    const uint32_t index = (y & 3) * 4 + (x & 3);
    switch (pattern) {
    case 0: return magicSquare[index];
    case 1: return bayer[index];
    case 2: return randomValue & 7;
    default: return 0;
    }
}

uint32_t initRand(uint32_t a, uint32_t b, uint32_t iterations) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < iterations; i++) {
        sum += 0x9E3779B9u;
        a += ((b << 4) + 0xA341316Cu) ^ (b + sum) ^ ((b >> 5) + 0xC8013EA4u);
        b += ((a << 4) + 0xAD90777Du) ^ (a + sum) ^ ((a >> 5) + 0x7E95761Eu);
    }
    return a;
}

// On odd rows, the 4-byte groups within a row swap in pairs: with stride 16, offset 17 reads
// p.address + 16 + 4 + 1. 32-bit RGBA and palette textures are masked to the low 2048 bytes, and
// halfSelect then picks the upper half. Odd rows need a nonzero stride.
uint32_t tmemAddress(const TextureDecode &p, uint32_t offset, uint32_t y, uint32_t halfSelect) {
    const bool rgba32 = p.fmt == 0 && p.siz == 3;
    const uint32_t mask = (rgba32 || p.tlut > 0) ? 2047 : 4095;
    uint32_t address;
    if (y & 1) {
        const uint32_t rowStart = offset - offset % p.stride;
        address = p.address + rowStart + (((offset - rowStart) / 4) ^ 1) * 4 + (offset & 3);
    } else {
        address = p.address + offset;
    }
    return ((address & mask) | halfSelect) % 4096;
}

// 4-bit texels take half a byte each, 8-bit texels one and 16-bit texels two. 32-bit RGBA also
// takes two, because its other two bytes sit at the same offset plus 2048; other 32-bit formats
// take four.
uint32_t texelOffset(const TextureDecode &p, uint32_t x, uint32_t y) {
    const bool rgba32 = p.fmt == 0 && p.siz == 3;
    const uint32_t a = rgba32 ? 2 : p.siz;
    return y * p.stride + ((x << a) >> 1);
}

// Unpaletted texels decode by siz and fmt, and fmt above 4 is left opaque black. With a palette,
// the index reads a big-endian 16-bit entry from 8-byte slots starting at 2048, decoded as 16-bit
// RGBA (0x8000) or as intensity and alpha (0xC000).
std::vector<Float4> decodeTexture(const uint8_t *tmem, const TextureDecode &p) {
    std::vector<Float4> out;
    out.reserve(size_t(p.width) * p.height);
    const bool rgba32 = p.fmt == 0 && p.siz == 3;
    for (uint32_t y = 0; y < p.height; y++) {
        for (uint32_t x = 0; x < p.width; x++) {
            auto byteAt = [&](uint32_t offset, uint32_t halfSelect) -> uint32_t {
                return tmem[tmemAddress(p, offset, y, halfSelect)];
            };
            const uint32_t b = texelOffset(p, x, y);
            const uint32_t b0 = byteAt(b, 0);
            const uint32_t b1 = byteAt(b + 1, 0);
            const uint32_t n = (x & 1) == 0 ? b0 >> 4 : b0 & 15;
            Float4 color = {0, 0, 0, 1};
            if (p.tlut == 0) {
                const uint32_t b2 = rgba32 ? byteAt(b, 2048) : byteAt(b + 2, 0);
                const uint32_t b3 = rgba32 ? byteAt(b + 1, 2048) : byteAt(b + 3, 0);
                const bool known = p.fmt <= 4;
                if (p.siz == 0 && (p.fmt == 0 || p.fmt == 1 || p.fmt == 4)) {
                    color = grey(float((n << 4) | n) / 255.0f);
                } else if (p.siz == 0 && p.fmt == 3) {
                    // For n = 9, i = 8 widens to 128 | 16 | 2 = 146, with alpha 1.
                    const uint32_t i = n & 14;
                    const float intensity = float((i << 4) | (i << 1) | (i >> 2)) / 255.0f;
                    color = {intensity, intensity, intensity, float(n & 1)};
                } else if (p.siz == 0 && p.fmt == 2) {
                    color = grey(float(((p.palette << 4) | n) & 0xFF) / 255.0f);
                } else if (p.siz == 1 && p.fmt == 3) {
                    const float intensity = float((b0 >> 4) * 17) / 255.0f;
                    color = {intensity, intensity, intensity, float((b0 & 15) * 17) / 255.0f};
                } else if (p.siz == 1 && known) {
                    color = grey(float(b0) / 255.0f);
                } else if (p.siz == 2 && p.fmt == 0) {
                    color = rgba16ToFloat4((b0 << 8) | b1);
                } else if (p.siz == 2 && p.fmt == 3) {
                    color = {float(b0) / 255.0f, float(b0) / 255.0f, float(b0) / 255.0f, float(b1) / 255.0f};
                } else if (p.siz == 2 && known) {
                    color = {float(b0) / 255.0f, float(b1) / 255.0f, float(b0) / 255.0f, float(b1) / 255.0f};
                } else if (p.siz == 3 && p.fmt == 0) {
                    color = {float(b0) / 255.0f, float(b1) / 255.0f, float(b2) / 255.0f, float(b3) / 255.0f};
                } else if (p.siz == 3 && known) {
                    const uint32_t lo = (x & 1) ? b0 : b2;
                    const uint32_t hi = (x & 1) ? b1 : b3;
                    color = {float(lo) / 255.0f, float(hi) / 255.0f, float(lo) / 255.0f, float(hi) / 255.0f};
                }
            } else {
                // Palette 2 with n = 3 reads the entry at 2048 + 256 + 24 = 2328; 8-bit indices
                // use b0 alone.
                const uint32_t entryAddress = p.siz == 0 ? 2048 + (p.palette << 7) + (n << 3) : 2048 + (b0 << 3);
                const uint32_t entry = (uint32_t(tmem[entryAddress % 4096]) << 8) | tmem[(entryAddress + 1) % 4096];
                if (p.tlut == 0x8000) {
                    color = rgba16ToFloat4(entry);
                } else if (p.tlut == 0xC000) {
                    const float intensity = float(entry >> 8) / 255.0f;
                    color = {intensity, intensity, intensity, float(entry & 0xFF) / 255.0f};
                }
            }
            out.push_back(color);
        }
    }
    return out;
}

// Only 16-bit RGBA is dithered, with a random value seeded per destinationIndex. 8-bit words (fmt
// 4 or 2) store channel 1 on odd qx and channel 0 on even qx, and other formats write 0.
uint32_t writeColorWord(const Float4 &texel, uint32_t qx, uint32_t qy, uint32_t destinationIndex, uint32_t fmt,
                        uint32_t siz, uint32_t ditherPattern, uint32_t ditherRandomSeed, bool usesHDR) {
    const uint32_t randomValue = initRand(ditherRandomSeed, destinationIndex, 16);
    const uint32_t dither = ditherValue(ditherPattern, qx, qy, randomValue);
    uint32_t word = 0;
    if (siz == 1) {
        if (fmt == 4 || fmt == 2) word = floatToUint8((qx & 1) ? texel[1] : texel[0]);
    } else if (siz == 2 && fmt == 0) {
        word = float4ToRGBA16(texel, dither, usesHDR);
    } else if (siz == 3 && fmt == 0) {
        word = float4ToRGBA32(texel);
    }
    return endianSwap(word, siz);
}

// The destination column is scaled into the source row. 16-bit RGBA read through a palette is
// repacked with dither and split into two 8-bit indices, with the high byte used on even x.
// tlutFormat holds the palette format plus one, so 0 means no palette.
Float4 reinterpret(const std::vector<Float4> &source, uint32_t sourceWidth, const uint8_t *tlut,
                   const Reinterpret &p, uint32_t x, uint32_t y) {
    const uint32_t sx = uint32_t(std::floor(float(x) * p.sampleScale));
    const Float4 texel = source[size_t(y) * sourceWidth + sx];
    if (p.srcFmt == 0 && p.srcSiz == 2 && p.dstSiz == 1 && p.tlutFormat > 0) {
        const uint32_t dx = sx + p.ditherOffsetX;
        const uint32_t dy = y + p.ditherOffsetY;
        const uint32_t randomValue = initRand(p.ditherRandomSeed, dy * p.width + dx, 16);
        const uint32_t w = float4ToRGBA16(texel, ditherValue(p.ditherPattern, dx, dy, randomValue), p.usesHDR);
        const uint32_t index = (x & 1) ? (w & 0xFF) : (w >> 8);
        const uint32_t address = 2048 + index * 8;
        const uint32_t entry = (uint32_t(tlut[address % 4096]) << 8) | tlut[(address + 1) % 4096];
        if (p.tlutFormat - 1 == 0x8000) return rgba16ToFloat4(entry);
        if (p.tlutFormat - 1 == 0xC000) {
            const float intensity = float(entry >> 8) / 255.0f;
            return {intensity, intensity, intensity, float(entry & 0xFF) / 255.0f};
        }
        return {0, 0, 0, 1};
    }
    const float c = (sx & 1) ? texel[1] : texel[0];
    if (p.srcSiz == 1 && (p.dstFmt == 2 || p.dstFmt == 4) && p.dstSiz == 1) {
        return grey(float(floatToUint8(c)) / 255.0f);
    }
    if (p.srcSiz == 1 && p.dstFmt == 3 && p.dstSiz == 1) {
        const uint32_t q = floatToUint8(c);
        const float intensity = float((q >> 4) * 17) / 255.0f;
        return {intensity, intensity, intensity, float((q & 15) * 17) / 255.0f};
    }
    // Channels go to 10 bits at bits 22, 12 and 2, and the low two bits are set for any nonzero
    // alpha. The high half is read as intensity and the low half as alpha, so all channels at 1.0
    // give opaque white.
    if (p.srcFmt == 0 && p.srcSiz == 2 && p.dstFmt == 3 && p.dstSiz == 2) {
        uint32_t q[4];
        for (int i = 0; i < 4; i++) q[i] = roundEven(std::clamp(texel[i] * 1023.0f, 0.0f, 1023.0f));
        const uint32_t w = (q[0] << 22) | (q[1] << 12) | (q[2] << 2) | (q[3] > 0 ? 3 : 0);
        const float intensity = float(w >> 16) / 65535.0f;
        return {intensity, intensity, intensity, float(w & 0xFFFF) / 65535.0f};
    }
    return texel;
}

// Positions are cast to unsigned before the clamp to the last column or row. So misalignment -1 at
// px = 0 wraps around and reads the last texel, not the first.
Float4 boxFilter(const std::vector<Float4> &input, uint32_t w, uint32_t h, uint32_t px, uint32_t py, int32_t scaleX,
                 int32_t scaleY, int32_t misalignX, int32_t misalignY) {
    Float4 sum = {0, 0, 0, 0};
    for (int32_t i = 0; i < scaleX; i++) {
        for (int32_t j = 0; j < scaleY; j++) {
            const uint32_t x = std::min(uint32_t(int32_t(px) * scaleX + i + misalignX), w - 1);
            const uint32_t y = std::min(uint32_t(int32_t(py) * scaleY + j + misalignY), h - 1);
            for (int c = 0; c < 4; c++) sum[c] += input[size_t(y) * w + x][c];
        }
    }
    const float count = float(scaleX * scaleY);
    for (float &c : sum) c /= count;
    return sum;
}

Float4 depthToColor(float depth) {
    return rgba16ToFloat4(floatToDepth16(depth));
}

// Packs the colour as 16-bit RGBA without dither and reads that word as depth. The scale factor
// comes from a fixed bit pattern rather than from a division.
float colorToDepth(const Float4 &color, bool usesHDR) {
    float oneOver262143;
    const uint32_t bits = 0x36800020;
    std::memcpy(&oneOver262143, &bits, 4);
    return float(depth16ToZ(float4ToRGBA16(color, 0, usesHDR))) * oneOver262143;
}

namespace {

Float4 texelOrBorder(const std::vector<Float4> &texture, const VideoInterface &vi, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= int32_t(vi.textureWidth) || y >= int32_t(vi.textureHeight)) return {0, 0, 0, 1};
    return texture[size_t(y) * size_t(vi.textureWidth) + size_t(x)];
}

// Linear filtering blends the four texels around the point, offset by half a texel: x = 2.75 gives
// x0 = 2 and a weight of 0.25 toward texel 3.
Float4 sample(const std::vector<Float4> &texture, const VideoInterface &vi, float u, float v) {
    const float x = u * vi.textureWidth, y = v * vi.textureHeight;
    if (!vi.linear) return texelOrBorder(texture, vi, int32_t(std::floor(x)), int32_t(std::floor(y)));
    const float fx = x - 0.5f, fy = y - 0.5f;
    const int32_t x0 = int32_t(std::floor(fx)), y0 = int32_t(std::floor(fy));
    const float ax = fx - float(x0), ay = fy - float(y0);
    const Float4 t00 = texelOrBorder(texture, vi, x0, y0), t10 = texelOrBorder(texture, vi, x0 + 1, y0);
    const Float4 t01 = texelOrBorder(texture, vi, x0, y0 + 1), t11 = texelOrBorder(texture, vi, x0 + 1, y0 + 1);
    Float4 out;
    for (int c = 0; c < 4; c++) {
        const float top = t00[c] + (t10[c] - t00[c]) * ax;
        const float bottom = t01[c] + (t11[c] - t01[c]) * ax;
        out[c] = top + (bottom - top) * ay;
    }
    return out;
}

} // namespace

// limit is the fraction of the texture that holds the video. Samples are clamped half a texel
// inside it, so filtering never reaches the texels beyond. A pixel with c at or past limit on
// either axis becomes opaque black, and gamma touches the colour channels only.
Float4 videoInterface(const std::vector<Float4> &texture, const VideoInterface &vi, uint32_t outWidth,
                      uint32_t outHeight, uint32_t x, uint32_t y) {
    const float p[2] = {(float(x) + 0.5f) / float(outWidth), (float(y) + 0.5f) / float(outHeight)};
    const float video[2] = {vi.videoWidth, vi.videoHeight};
    const float tex[2] = {vi.textureWidth, vi.textureHeight};
    const float out[2] = {float(outWidth), float(outHeight)};
    float c[2], outside[2], clamped[2];
    for (int k = 0; k < 2; k++) {
        const float limit = video[k] / tex[k];
        if (vi.pixelScaling) {
            // The derivative of q across one pixel; q changes along its own axis only.
            const float q = p[k] * video[k];
            const float n = std::floor(q + 0.5f);
            const float width = video[k] / out[k];
            // With video 40 and output 120, width is 1/3: x = 0, 1 and 2 all clamp to 0.5, the
            // centre of texel 0, and x = 3 gives 1.5. So the change between texels happens within
            // one output pixel.
            c[k] = std::clamp(n + (q - n) / width, n - 0.5f, n + 0.5f) / tex[k];
        } else {
            c[k] = p[k] * limit;
        }
        outside[k] = c[k] < limit ? 0.0f : 1.0f;
        const float half = 0.5f / tex[k];
        clamped[k] = std::clamp(c[k], half, limit - half);
    }
    const Float4 s = sample(texture, vi, clamped[0], clamped[1]);
    const float keep = std::max(1.0f - outside[0] - outside[1], 0.0f);
    return {std::pow(s[0], vi.gamma) * keep, std::pow(s[1], vi.gamma) * keep, std::pow(s[2], vi.gamma) * keep, 1.0f};
}

} // namespace prism_model
