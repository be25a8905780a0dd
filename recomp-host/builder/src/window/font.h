#pragma once
// The first-run window's built-in 5 by 9 bitmap font: printable ASCII and the three symbols of the
// progress panel, compiled into the program so the window needs no font file.
#include <array>
#include <cstdint>

namespace vurk::ui {

inline constexpr int glyph_columns = 5;
inline constexpr int glyph_rows = 9;
inline constexpr int glyph_count = 98;
inline constexpr int glyph_question = '?' - 32;
inline constexpr int glyph_check = 95;
inline constexpr int glyph_arrow = 96;
inline constexpr int glyph_dot = 97;

using Glyph = std::array<std::uint8_t, glyph_columns * glyph_rows>;  // row by row, 0 or 1

// The glyph of number 0..97; built once, on first use, from any thread.
const Glyph& glyph(int number);

}  // namespace vurk::ui
