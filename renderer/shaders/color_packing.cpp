/*
 * Converts between float RGBA colors and packed 32-bit 8888 or 16-bit 5551 words, and decodes a
 * packed 16-bit depth word into a float from 0 to 1. Packing clamps each component to 0..1 and
 * quantises it through quantise8. The 5551 form keeps the top five bits of each 8-bit value plus
 * one alpha bit.
 */
#include "prism/color_packing.h"

#include <bit>
#include <cmath>

namespace Prism {

namespace {

// Rounds half-way fractions down (0.5 gives 127, not 128), as the console's own packing does:
// the fraction times the largest float below 2 reaches 1 only when it is above one half.
uint32_t quantise8(float component) {
    float q = std::fmax(std::fmin(component * 255.0f, 255.0f), 0.0f);
    const float whole = std::trunc(q);
    const float fraction = q - whole;
    const float justBelowTwo = std::bit_cast<float>(0x3FFFFFFFu);
    return static_cast<uint32_t>(whole) + static_cast<uint32_t>(std::trunc(fraction * justBelowTwo));
}

// Widens a 5-bit value to 8 bits by repeating its top bits in the low three, so 31 gives 255 (1.0)
// and 16 gives 132.
float widen5(uint32_t x) {
    return static_cast<float>((x << 3) | (x >> 2)) / 255.0f;
}

} // namespace

uint32_t packRGBA8(const lattice::RenderColor &color) {
    return (quantise8(color.r) << 24) | (quantise8(color.g) << 16) | (quantise8(color.b) << 8) | quantise8(color.a);
}

lattice::RenderColor unpackRGBA8(uint32_t word) {
    return {static_cast<float>((word >> 24) & 0xFF) / 255.0f, static_cast<float>((word >> 16) & 0xFF) / 255.0f,
            static_cast<float>((word >> 8) & 0xFF) / 255.0f, static_cast<float>(word & 0xFF) / 255.0f};
}

uint16_t packRGBA5551(const lattice::RenderColor &color) {
    const uint32_t r5 = quantise8(color.r) >> 3;
    const uint32_t g5 = quantise8(color.g) >> 3;
    const uint32_t b5 = quantise8(color.b) >> 3;
    // Any alpha that quantises to 1 or more sets the bit; 0.004 becomes 1.02 before truncation, so
    // it sets the bit.
    const uint32_t alphaBit = quantise8(color.a) != 0 ? 1 : 0;
    return static_cast<uint16_t>((r5 << 11) | (g5 << 6) | (b5 << 1) | alphaBit);
}

lattice::RenderColor unpackRGBA5551(uint16_t word) {
    return {widen5((word >> 11) & 31), widen5((word >> 6) & 31), widen5((word >> 1) & 31), (word & 1) ? 1.0f : 0.0f};
}

// The word holds three exponent bits and eleven mantissa bits, with the low two bits unused.
// Exponent 0 with mantissa 0 gives 0. Exponent 7 with mantissa 0x7FF gives 0x7FF + 0x40000 - 0x800
// = 262143, which is 1.0.
float depthFromN64(uint16_t word) {
    const uint32_t exponent = (word >> 13) & 7;
    const uint32_t mantissa = (word >> 2) & 0x7FF;
    const uint32_t shift = exponent <= 6 ? 6 - exponent : 0;
    const uint32_t z = (mantissa << shift) + 0x40000 - (0x40000 >> exponent);
    return static_cast<float>(z) / 262143.0f;
}

} // namespace Prism
