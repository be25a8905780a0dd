// The precompiled raster programs carried in the binary, as SPIR-V words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Prism {

struct RasterProgram {
    const uint32_t *words;
    size_t size; // bytes
    const char *entry;
};

// Specialised road, by the shader cache's slot numbers: 0 vertex without a flat colour, 1 vertex
// with one, 2 and 3 pixel without a flat colour (single-, multisampled), 8 and 9 with one. Slots
// 4 to 7 are empty (null words).
RasterProgram rasterSpecializedProgram(uint32_t slot);

struct UberRasterPrograms {
    RasterProgram vertex, pixel, pixelMultisampled, noiseAdditive, noiseSubtractive, noiseSubtractiveFull;
};
const UberRasterPrograms &uberRasterPrograms();

} // namespace Prism
