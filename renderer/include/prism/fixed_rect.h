// Rectangles in the RDP's 10.2 fixed point (quarter pixels) and the console's s15.16 matrices.
// Scissors, drawn areas, viewports and present areas all use FixedRect; its pixel accessors decide
// per edge whether a fractional edge rounds down or up.
#pragma once

#include <climits>
#include <cstdint>

namespace Prism {

struct FixedRect {
    int32_t ulx = INT_MAX;
    int32_t uly = INT_MAX;
    int32_t lrx = INT_MIN;
    int32_t lry = INT_MIN;

    FixedRect() = default;
    FixedRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) : ulx(ulx), uly(uly), lrx(lrx), lry(lry) {}

    void setEmpty() { *this = FixedRect(); }
    // Null: the corners are crossed. The empty value is null.
    bool isNull() const { return lrx < ulx || lry < uly; }
    // Null, or no width or no height.
    bool isEmpty() const { return isNull() || lrx == ulx || lry == uly; }

    void merge(const FixedRect &other);
    FixedRect intersection(const FixedRect &other) const;
    // Both edges inclusive.
    bool containsPoint(int32_t x, int32_t y) const;
    bool contains(const FixedRect &other) const;

    // The edge in whole pixels, rounded down, or up when roundUp is 1.
    int32_t left(int32_t roundUp) const { return (ulx + 3 * roundUp) >> 2; }
    int32_t top(int32_t roundUp) const { return (uly + 3 * roundUp) >> 2; }
    int32_t right(int32_t roundUp) const { return (lrx + 3 * roundUp) >> 2; }
    int32_t bottom(int32_t roundUp) const { return (lry + 3 * roundUp) >> 2; }
    int32_t width(int32_t roundLeft, int32_t roundRight) const { return right(roundRight) - left(roundLeft); }
    int32_t height(int32_t roundTop, int32_t roundBottom) const { return bottom(roundBottom) - top(roundTop); }

    // Covers every pixel the rectangle touches at the new scale.
    FixedRect scaled(float scaleX, float scaleY) const;

    bool operator==(const FixedRect &) const = default;
};

// A pixel coordinate in 10.2 fixed point, truncated; values beyond the range (and NaN, as the
// low end) are held inside it, since positions come from game data.
inline int32_t toFixedQuarter(float pixels) {
    const float quarters = pixels * 4.0f;
    if (!(quarters > -1073741824.0f)) {
        return -1073741824;
    }
    return quarters > 1073741824.0f ? 1073741824 : int32_t(quarters);
}

// ((integer << 16) | fraction) as a signed s15.16 value.
float fixedToFloat(int32_t integer, int32_t fraction);

// A 64-byte console matrix in RDRAM (sixteen s16 integer halves, then sixteen u16 fractions, row
// by row, in host-order words) into sixteen floats, row-major.
void matrixFromFixed(const uint8_t *fixedMatrix, float out[16]);

// Replace one half of an element's s15.16 value and keep the other (moveword into a matrix).
void setMatrixElementFromFixedInteger(float matrix[16], uint32_t row, uint32_t column, int32_t integer);
void setMatrixElementFromFixedFraction(float matrix[16], uint32_t row, uint32_t column, int32_t fraction);

} // namespace Prism
