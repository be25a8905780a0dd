/*
 * Maps layout coordinates to pixels at the canvas's scale and records one frame's fills; clear
 * starts a new frame by dropping the old fills.
 */
#include "canvas.h"

#include <cmath>
#include <utility>

namespace vurk::ui {

int Canvas::pixel(double layout) const { return static_cast<int>(std::lround(scale_ * layout)); }

PixelRect Canvas::to_pixels(double x, double y, double w, double h) const {
    const int left = pixel(x);
    const int top = pixel(y);
    // Edges are rounded rather than sizes, so neighbours meet: at scale 1.5, x 1 and x 2 with
    // width 1 give pixels 2 to 3 and 3 to 5.
    return {left, top, pixel(x + w) - left, pixel(y + h) - top};
}

void Canvas::clear(Rgb colour) {
    clear_ = colour;
    fills_.clear();
}

void Canvas::fill_rect(int x, int y, int w, int h, Rgb colour) {
    fills_.push_back({colour, {to_pixels(x, y, w, h)}, false});
}

void Canvas::fill_batch(Rgb colour, std::vector<PixelRect> rects) {
    fills_.push_back({colour, std::move(rects), true});
}

}  // namespace vurk::ui
