// The raster pixel program's rules on the CPU, the oracle of the raster pipelines' GPU tests: the
// texels of a tile, the combiner, the alpha compare, the blender cycles and the pipeline's blend.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "prism/raster_records.h"

namespace prism_test {

using Color = std::array<float, 4>;

struct RasterDraw {
    Prism::RenderParams words;
    Prism::RDPParams rdp;
    Prism::RDPTile tiles[2];
    uint32_t tileCount = 0;
    uint32_t textureWidth = 0, textureHeight = 0;
    std::vector<Color> texels; // the tiles' decoded texture, row by row
    uint32_t frameCount = 0;
    uint32_t instanceIndex = 0;
};

// What one pixel program run gives at a pixel: colour and the dual-source weight, or a discard.
struct RasterPixel {
    bool discarded;
    Color color;
    float weight;
};

RasterPixel rasterPixel(const RasterDraw &draw, uint32_t x, uint32_t y, const float uv[2], const Color &smooth,
                        const Color &flat);

// The pixel after the pipeline's blend state over the memory colour.
Color blendedPixel(const RasterDraw &draw, const RasterPixel &pixel, const Color &memory);

} // namespace prism_test
