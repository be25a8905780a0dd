#pragma once
// What one frame of the first-run window fills: solid rectangles in a few colours, recorded in
// pixels so the window replays them through SDL and a test can rasterise the same list itself.
#include <cstdint>
#include <vector>

namespace vurk::ui {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

namespace palette {
inline constexpr Rgb background{20, 22, 27};
inline constexpr Rgb accent{242, 161, 44};
inline constexpr Rgb text{233, 236, 242};
inline constexpr Rgb rule{58, 65, 80};
inline constexpr Rgb dim{154, 164, 181};
inline constexpr Rgb error{255, 107, 107};
inline constexpr Rgb success{76, 195, 138};
inline constexpr Rgb track{44, 50, 63};
inline constexpr Rgb primary_label{26, 20, 8};
// normal, hovered, pressed
inline constexpr Rgb primary[3] = {{242, 161, 44}, {255, 180, 69}, {200, 130, 28}};
inline constexpr Rgb secondary[3] = {{34, 38, 48}, {45, 51, 65}, {26, 29, 37}};
}  // namespace palette

struct PixelRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// One fill call: a shape is one rectangle, a line of text all the runs of its glyphs.
struct Fill {
    Rgb colour;
    std::vector<PixelRect> rects;
    bool batch = false;  // filled with one call for all its rectangles
};

// Layout units (860 by 600 per page) to pixels at draw scale k.
class Canvas {
public:
    explicit Canvas(double scale) : scale_(scale) {}

    double scale() const { return scale_; }
    // Rounded to the nearest pixel, halves away from zero, so neighbours meet without a gap.
    int pixel(double layout) const;
    PixelRect to_pixels(double x, double y, double w, double h) const;

    void clear(Rgb colour);
    void fill_rect(int x, int y, int w, int h, Rgb colour);
    void fill_batch(Rgb colour, std::vector<PixelRect> rects);

    const Rgb& clear_colour() const { return clear_; }
    const std::vector<Fill>& fills() const { return fills_; }

private:
    double scale_;
    Rgb clear_;
    std::vector<Fill> fills_;
};

}  // namespace vurk::ui
