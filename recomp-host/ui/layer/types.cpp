/*
 * Implements the column-major 4x4 matrix helpers and the numeric and string conversions of
 * Variant. Variant keeps its value in a std::variant whose alternatives 1 to 4 are bool, int,
 * double and String. For any other alternative, every Get returns 0, false or an empty string.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "rml/types.h"

namespace Rml {

// glOrtho-style projection with the translation in m[12..14]: l=0 and r=800 give m[0]=0.0025 and
// m[12]=-1, mapping x from 0..800 to -1..1.
Matrix4f Matrix4f::ProjectOrtho(float l, float r, float b, float t, float n, float f) {
    Matrix4f p;
    p.m[0] = 2 / (r - l);
    p.m[5] = 2 / (t - b);
    p.m[10] = -2 / (f - n);
    p.m[12] = -(r + l) / (r - l);
    p.m[13] = -(t + b) / (t - b);
    p.m[14] = -(f + n) / (f - n);
    return p;
}

Matrix4f Matrix4f::operator*(const Matrix4f &o) const {
    Matrix4f out;
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            float sum = 0;
            // Element (row r, column c) is stored at c*4+r, so this computes this times o.
            for (int k = 0; k < 4; k++) sum += m[k * 4 + r] * o.m[c * 4 + k];
            out.m[c * 4 + r] = sum;
        }
    }
    return out;
}

namespace {
double parseNumber(const String &text) {
    const char *begin = text.c_str();
    char *end = nullptr;
    double value = std::strtod(begin, &end);
    // Text that is not a number, or that parses to infinity or NaN, yields 0.
    return end == begin || !std::isfinite(value) ? 0.0 : value;
}
} // namespace

template <>
double Variant::Get<double>() const {
    switch (value_.index()) {
    case 1: return std::get<bool>(value_) ? 1 : 0;
    case 2: return std::get<int>(value_);
    case 3: return std::get<double>(value_);
    case 4: return parseNumber(std::get<String>(value_));
    default: return 0;
    }
}
template <>
float Variant::Get<float>() const { return float(Get<double>()); }
template <>
int Variant::Get<int>() const {
    // Saturates at the int limits and rounds halves away from zero: "2.5" gives 3 and 1e12 gives
    // 2147483647.
    if (value_.index() == 2) return std::get<int>(value_);
    double v = Get<double>();
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int(std::lround(v));
}
template <>
bool Variant::Get<bool>() const {
    switch (value_.index()) {
    case 1: return std::get<bool>(value_);
    case 4: {
        const String &s = std::get<String>(value_);
        // Only exactly "true" or "1" count as true, so "yes" and "2" give false.
        return s == "true" || s == "1";
    }
    default: return Get<double>() != 0;
    }
}
template <>
String Variant::Get<String>() const {
    switch (value_.index()) {
    case 1: return std::get<bool>(value_) ? "1" : "0";
    case 2: return std::to_string(std::get<int>(value_));
    case 3: {
        double v = std::get<double>(value_);
        char buffer[32];
        // %g keeps six significant digits: 3.14159265 becomes "3.14159" and 1e20 becomes "1e+20".
        std::snprintf(buffer, sizeof buffer, "%g", v);
        return buffer;
    }
    case 4: return std::get<String>(value_);
    default: return {};
    }
}

} // namespace Rml
