#include "prism/fixed_rect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Prism {

void FixedRect::merge(const FixedRect &other) {
    ulx = std::min(ulx, other.ulx);
    uly = std::min(uly, other.uly);
    lrx = std::max(lrx, other.lrx);
    lry = std::max(lry, other.lry);
}

FixedRect FixedRect::intersection(const FixedRect &other) const {
    if (isNull() || other.isNull()) {
        return FixedRect();
    }
    return FixedRect(std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx),
                     std::min(lry, other.lry));
}

bool FixedRect::containsPoint(int32_t x, int32_t y) const {
    return !isNull() && x >= ulx && x <= lrx && y >= uly && y <= lry;
}

bool FixedRect::contains(const FixedRect &other) const {
    return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
}

FixedRect FixedRect::scaled(float scaleX, float scaleY) const {
    return FixedRect(int32_t(std::floor(float(left(0)) * scaleX)) * 4, int32_t(std::floor(float(top(0)) * scaleY)) * 4,
                     int32_t(std::ceil(float(right(1)) * scaleX)) * 4,
                     int32_t(std::ceil(float(bottom(1)) * scaleY)) * 4);
}

float fixedToFloat(int32_t integer, int32_t fraction) {
    const uint32_t bits = (uint32_t(integer) << 16) | (uint32_t(fraction) & 0xFFFFu);
    return float(int32_t(bits)) * (1.0f / 65536.0f);
}

void matrixFromFixed(const uint8_t *fixedMatrix, float out[16]) {
    // Halfword k of a row lies in host-order words, so the console's halfword j sits at j ^ 1.
    uint16_t halves[32];
    std::memcpy(halves, fixedMatrix, sizeof(halves));
    for (uint32_t i = 0; i < 16; i++) {
        const int32_t integer = int16_t(halves[i ^ 1]);
        const int32_t fraction = halves[16 + (i ^ 1)];
        out[i] = fixedToFloat(integer, fraction);
    }
}

namespace {

// An element's s15.16 bits. A matrix the game forced can hold values outside s15.16 (and NaN);
// they are held at the ends of the range instead of overflowing the conversion.
int32_t fixedBits(float element) {
    const double value = double(element) * 65536.0;
    if (!(value > -2147483648.0)) {
        return INT32_MIN;
    }
    return value >= 2147483647.0 ? INT32_MAX : int32_t(value);
}

} // namespace

void setMatrixElementFromFixedInteger(float matrix[16], uint32_t row, uint32_t column, int32_t integer) {
    float &element = matrix[(row * 4 + column) & 15];
    element = fixedToFloat(integer, fixedBits(element) & 0xFFFF);
}

void setMatrixElementFromFixedFraction(float matrix[16], uint32_t row, uint32_t column, int32_t fraction) {
    float &element = matrix[(row * 4 + column) & 15];
    element = fixedToFloat(fixedBits(element) >> 16, fraction);
}

} // namespace Prism
