// A CPU model of the built-in GPU programs' arithmetic, written from their definitions rather than
// from the shaders, so the programs on the GPU can be compared with it. Colours are float4 in the
// order red, green, blue, alpha.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace prism_model {

using Float4 = std::array<float, 4>;

uint32_t endianSwap(uint32_t value, uint32_t siz);
Float4 rgba16ToFloat4(uint32_t word);
Float4 rgba32ToFloat4(uint32_t word);
Float4 uintToFloat4(uint32_t value, uint32_t siz, uint32_t fmt);
uint32_t depth16ToZ(uint32_t word);
float depth16ToFloat(uint32_t word);
uint32_t floatToDepth16(float depth);
uint32_t floatToUint8(float c);
uint32_t float4ToRGBA32(const Float4 &c);
uint32_t float4ToRGBA16(const Float4 &c, uint32_t dither, bool usesHDR);
uint32_t ditherValue(uint32_t pattern, uint32_t x, uint32_t y, uint32_t randomValue);
uint32_t initRand(uint32_t a, uint32_t b, uint32_t iterations);

// The texture-decode push constants.
struct TextureDecode {
    uint32_t width = 0, height = 0, fmt = 0, siz = 0, address = 0, stride = 0, tlut = 0, palette = 0;
};
// Where the texel byte at `offset` of row y lies in texture memory: odd rows have their 32-bit
// words swapped in pairs; halfSelect 2048 picks the upper half (an RGBA32 texel's blue and alpha).
uint32_t tmemAddress(const TextureDecode &params, uint32_t offset, uint32_t y, uint32_t halfSelect);
// The byte offset of texel (x, y) within the tile.
uint32_t texelOffset(const TextureDecode &params, uint32_t x, uint32_t y);
// Decodes the tile from a 4096-byte texture memory; width × height texels, row by row.
std::vector<Float4> decodeTexture(const uint8_t *tmem, const TextureDecode &params);

// One fbWriteColor word (already byte-swapped for RDRAM) for the texel at q.
uint32_t writeColorWord(const Float4 &texel, uint32_t qx, uint32_t qy, uint32_t destinationIndex, uint32_t fmt,
                        uint32_t siz, uint32_t ditherPattern, uint32_t ditherRandomSeed, bool usesHDR);

struct Reinterpret {
    uint32_t width = 0, height = 0;
    float sampleScale = 1.0f;
    uint32_t srcSiz = 0, srcFmt = 0, dstSiz = 0, dstFmt = 0, tlutFormat = 0, ditherPattern = 0, ditherRandomSeed = 0;
    uint32_t ditherOffsetX = 0, ditherOffsetY = 0;
    bool usesHDR = false;
};
// The reinterpreted colour at (x, y) of a source image of `sourceWidth` texels per row.
Float4 reinterpret(const std::vector<Float4> &source, uint32_t sourceWidth, const uint8_t *tlut,
                   const Reinterpret &params, uint32_t x, uint32_t y);

// One output texel of boxFilter: the average of a scale.x × scale.y block of the w × h input at
// p × scale + misalignment, positions clamped as unsigned values (a negative one takes the last
// texel).
Float4 boxFilter(const std::vector<Float4> &input, uint32_t w, uint32_t h, uint32_t px, uint32_t py, int32_t scaleX,
                 int32_t scaleY, int32_t misalignX, int32_t misalignY);

// The RGBA5551 colour that a depth target shows when read as console pixels (rtCopyDepthToColor).
Float4 depthToColor(float depth);
// The depth that a colour target's console word stands for (rtCopyColorToDepth).
float colorToDepth(const Float4 &color, bool usesHDR);

struct VideoInterface {
    float videoWidth = 0, videoHeight = 0, textureWidth = 0, textureHeight = 0, gamma = 1.0f;
    bool linear = false;
    bool pixelScaling = false;
};
// The frame's colour at the centre of pixel (x, y) of a viewport of outWidth × outHeight; `texture`
// holds textureWidth × textureHeight texels and a border of opaque black.
Float4 videoInterface(const std::vector<Float4> &texture, const VideoInterface &vi, uint32_t outWidth,
                      uint32_t outHeight, uint32_t x, uint32_t y);

} // namespace prism_model
