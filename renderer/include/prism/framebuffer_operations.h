// The sizes the framebuffer operations prepare: the area of a framebuffer tile copy at the
// target's resolution scale, and the texture a reinterpretation of a copy to another pixel size
// writes. Texture sizes are rounded up to multiples of 32 so that textures are reused.
#pragma once

#include <cstdint>

namespace Prism {

constexpr uint32_t MaxTileCopySize = 16384;

struct TileCopyExtent {
    uint32_t width, height;
    uint32_t offsetX, offsetY;
};

// The copied area of a region of the console framebuffer (edges in console pixels) in target
// pixels: at least 1 x 1 and at most 16384 on a side, its offset within 0..16384.
TileCopyExtent tileCopyExtent(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, float scaleX,
                              float scaleY);

struct ReinterpretExtent {
    uint32_t width, height;
    float sampleScale;
};

// A copy of srcWidth x srcHeight texels of pixel size code srcSiz read as dstSiz: each size step
// halves or doubles the width, and the sample scale says how many source texels one destination
// texel covers.
ReinterpretExtent reinterpretExtent(uint32_t srcWidth, uint32_t srcHeight, uint32_t srcSiz, uint32_t dstSiz);

inline uint32_t roundUpTo32(uint32_t value) { return (value + 31u) & ~31u; }

} // namespace Prism
