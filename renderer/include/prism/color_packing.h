// Conversions between the console's packed colour and depth words and float colours. The GPU
// programs convert the same words the same way; these serve clear values, the inspector's colour
// editors and start-up constants.
#pragma once

#include <cstdint>

#include "lattice/render_types.h"

namespace Prism {

// Red in bits 31-24, green 23-16, blue 15-8, alpha 7-0 (the console's 32-bit pixel read big-endian).
uint32_t packRGBA8(const lattice::RenderColor &color);
lattice::RenderColor unpackRGBA8(uint32_t word);

// Red in bits 15-11, green 10-6, blue 5-1, alpha in bit 0.
uint16_t packRGBA5551(const lattice::RenderColor &color);
lattice::RenderColor unpackRGBA5551(uint16_t word);

// The console's compressed 16-bit depth word as a depth from 0.0 to 1.0; its two low bits (the
// depth slope) take no part.
float depthFromN64(uint16_t word);

} // namespace Prism
