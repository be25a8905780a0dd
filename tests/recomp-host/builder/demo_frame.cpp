/*
 * Computes the demo's run frame on the CPU as three parts painted in order: the sky, the ground
 * checker and the row of input squares. Each pixel records its RGBA16 colour, its part and its
 * region number.
 */
#include "demo_frame.h"

namespace vurk::test::demo {
namespace {

// Packs 5 bits per channel plus the alpha bit. For example, 96, 160, 224 becomes 12<<11 | 20<<6 |
// 28<<1 | 1.
uint16_t rgba16(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | 1); }

}  // namespace

// Both corners are inclusive. A later fill overwrites the colour, part and region of an earlier
// one.
void Frame::fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, Part p, uint32_t r, uint16_t c) {
    for (uint32_t y = y0; y <= y1; y++)
        for (uint32_t x = x0; x <= x1; x++) {
            colour[y * frame_width + x] = c;
            part[y * frame_width + x] = p;
            region[y * frame_width + x] = r;
        }
}

Frame run_frame() {
    Frame frame;
    frame.fill(8, 8, frame_width - 9, frame_height - 9, sky, 1, rgba16(96, 160, 224));
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 32; x++) {
            // Gives sixteen 8x8 cells, numbered 100 to 115. For example, x 9 and y 17 is cell 100
            // + 2*4 + 1 = 109.
            const uint32_t cell = 100 + (y / 8) * 4 + x / 8;
            frame.fill(144 + x, 120 + y, 144 + x, 120 + y, ground, cell, ((x ^ y) & 8) ? 0xFFFF : 0x4211);
        }
    for (uint32_t k = 0; k < 14; k++)
        frame.fill(16 + 20 * k, 212, 16 + 20 * k + 7, 219, squares, 200 + k, rgba16(64, 64, 64));
    return frame;
}

void channels(uint16_t c, uint8_t out[3]) {
    // Widens 5 bits to 8 with truncation. For example, 31 becomes 255 and 12 becomes 98.
    out[0] = uint8_t(((c >> 11) & 31) * 255 / 31);
    out[1] = uint8_t(((c >> 6) & 31) * 255 / 31);
    out[2] = uint8_t(((c >> 1) & 31) * 255 / 31);
}

}  // namespace vurk::test::demo
