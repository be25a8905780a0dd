// What one frame of the drawing test game looks like, computed on the CPU from the same layout
// the game draws (drawing_frame.h): the colour at any point of the 320x240 picture, and which of
// its shapes covers that point, so a comparison can keep away from the shapes' edges.
#pragma once

#include <array>
#include <cstdint>

namespace drawing {

using Rgb = std::array<float, 3>;

// What covers a point: the clear, one of the two triangles, the moving rectangle, or a frame-number
// cell (Cell + index, 0 the leftmost).
enum Shape : int { Outside = -1, Clear = 0, LeftTriangle = 1, RightTriangle = 2, Rectangle = 3, Cell = 4 };

class Reference {
public:
    explicit Reference(uint32_t frame) : frame_(frame) {}

    // The shape at the point (x, y) in picture pixels, pixel i covering [i, i + 1).
    int shape(float x, float y) const;
    // Its colour there, each channel 0 to 1; the triangles' colours are interpolated between
    // their corners.
    Rgb color(float x, float y) const;

    uint32_t frame() const { return frame_; }

private:
    uint32_t frame_;
};

// An RGBA5551 colour as the picture holds it.
Rgb rgba5551(uint16_t color);

}  // namespace drawing
