#include "game/drawing_reference.h"

#include "game/drawing_frame.h"

namespace drawing {
namespace {

struct Point {
    float x, y;
};

// Twice the signed area of (a, b, p): positive on one side of the line a-b, negative on the other.
float edge(Point a, Point b, Point p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

Point corner(int i) { return {float(drawing_corners[i][0]), float(drawing_corners[i][1])}; }

// The weights of the three corners of triangle t at p; all of them 0 or above inside it.
std::array<float, 3> weights(int t, Point p) {
    const Point a = corner(3 * t), b = corner(3 * t + 1), c = corner(3 * t + 2);
    const float area = edge(a, b, c);
    return {edge(b, c, p) / area, edge(c, a, p) / area, edge(a, b, p) / area};
}

bool inside(float x, float y, float left, float top, float size) {
    return x >= left && x < left + size && y >= top && y < top + size;
}

}  // namespace

Rgb rgba5551(uint16_t color) {
    return {float((color >> 11) & 31) / 31.0f, float((color >> 6) & 31) / 31.0f, float((color >> 1) & 31) / 31.0f};
}

int Reference::shape(float x, float y) const {
    if (x < 0.0f || y < 0.0f || x >= float(DRAWING_WIDTH) || y >= float(DRAWING_HEIGHT)) return Outside;
    // In the game's drawing order, the last shape drawn at a point wins.
    for (int i = DRAWING_CELLS - 1; i >= 0; i--) {
        if (inside(x, y, float(i * DRAWING_CELL), 0.0f, float(DRAWING_CELL))) return Cell + i;
    }
    if (inside(x, y, float(drawing_rect_x(frame_)), float(DRAWING_RECT_Y), float(DRAWING_RECT_SIZE))) return Rectangle;
    for (int t = 1; t >= 0; t--) {
        const std::array<float, 3> w = weights(t, {x, y});
        if (w[0] >= 0.0f && w[1] >= 0.0f && w[2] >= 0.0f) return LeftTriangle + t;
    }
    return Clear;
}

Rgb Reference::color(float x, float y) const {
    const int at = shape(x, y);
    if (at >= Cell) {
        const bool one = ((frame_ >> (DRAWING_CELLS - 1 - (at - Cell))) & 1u) != 0;
        return rgba5551(one ? DRAWING_WHITE : DRAWING_BLACK);
    }
    switch (at) {
        case Rectangle:
            return rgba5551(DRAWING_RECT);
        case LeftTriangle:
        case RightTriangle: {
            const int t = at - LeftTriangle;
            const std::array<float, 3> w = weights(t, {x, y});
            Rgb out{};
            for (int k = 0; k < 3; k++) {
                for (int c = 0; c < 3; c++) out[c] += w[k] * float(drawing_corner_colors[3 * t + k][c]) / 255.0f;
            }
            return out;
        }
        case Clear:
            return rgba5551(DRAWING_CLEAR);
        default:
            return {0.0f, 0.0f, 0.0f};
    }
}

}  // namespace drawing
