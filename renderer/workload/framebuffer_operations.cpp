/*
 * Turns rectangles into texture sizes held within MaxTileCopySize. tileCopyExtent gives a tile
 * copy's scaled size and offset in a render target, and reinterpretExtent gives the size after a
 * change of pixel size.
 */
#include "prism/framebuffer_operations.h"

#include <cmath>

namespace Prism {

namespace {

uint32_t clampTo(long value, long low, long high) { return uint32_t(value < low ? low : value > high ? high : value); }

} // namespace

// For example, left 10, right 110 and scale 2 give width 200 and offsetX 20. Width and height are
// at least 1; offsets may be 0.
TileCopyExtent tileCopyExtent(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, float scaleX,
                              float scaleY) {
    // A region whose edges cross wraps around as an unsigned difference and is held at the limit.
    const float w = float(uint32_t(right - left)) * scaleX;
    const float h = float(uint32_t(bottom - top)) * scaleY;
    TileCopyExtent extent;
    extent.width = clampTo(std::lroundf(std::fmin(w, float(MaxTileCopySize))), 1, MaxTileCopySize);
    extent.height = clampTo(std::lroundf(std::fmin(h, float(MaxTileCopySize))), 1, MaxTileCopySize);
    extent.offsetX = clampTo(std::lroundf(std::fmin(float(left) * scaleX, float(MaxTileCopySize))), 0, MaxTileCopySize);
    extent.offsetY = clampTo(std::lroundf(std::fmin(float(top) * scaleY, float(MaxTileCopySize))), 0, MaxTileCopySize);
    return extent;
}

// A larger destination pixel narrows the width and widens sampling. srcWidth 320 going from size 1
// to size 2 gives width 160 and sampleScale 2, and going the other way doubles the width and
// halves the scale.
ReinterpretExtent reinterpretExtent(uint32_t srcWidth, uint32_t srcHeight, uint32_t srcSiz, uint32_t dstSiz) {
    const int32_t d = int32_t(dstSiz) - int32_t(srcSiz);
    uint64_t w = srcWidth;
    float sampleScale = 1.0f;
    if (d > 0) {
        w >>= d;
        sampleScale = float(1u << d);
    } else if (d < 0) {
        w <<= -d;
        sampleScale = 1.0f / float(1u << -d);
    }
    ReinterpretExtent extent;
    extent.width = uint32_t(w < 1 ? 1 : w > MaxTileCopySize ? MaxTileCopySize : w);
    extent.height = srcHeight < 1 ? 1 : srcHeight > MaxTileCopySize ? MaxTileCopySize : srcHeight;
    extent.sampleScale = sampleScale;
    return extent;
}

} // namespace Prism
