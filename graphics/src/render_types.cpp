/*
 * Maps a format's numeric value to bytes per pixel through a table of value ranges, and tests a
 * fixed value range for block compression.
 */
#include "lattice/render_types.h"

namespace lattice {

uint32_t formatBytesPerPixel(RenderFormat format) {
    const uint32_t value = static_cast<uint32_t>(format);
    struct Group {
        uint32_t last;
        uint32_t bytes;
    };
    // Groups of consecutive format values that share a size, in value order.
    static constexpr Group groups[] = {
        {0, 1},   {4, 16},  {8, 12},  {14, 8},  {18, 8},  {23, 4},  {24, 4},  {30, 4},  {31, 4},
        {32, 4},  {33, 8},  {36, 4},  {41, 2},  {48, 2},  {53, 1},  {56, 8},  {59, 16}, {62, 16},
        {65, 8},  {68, 16}, {71, 16}, {74, 16},
    };
    // A linear scan takes the first group whose last value is not below the format's: 5 passes the
    // groups ending at 0 and 4 and gives 12.
    for (const Group &group : groups) {
        if (value <= group.last) {
            return group.bytes;
        }
    }
    // Values past the last group fall back to 1.
    return 1;
}

bool formatIsBlockCompressed(RenderFormat format) {
    const uint32_t value = static_cast<uint32_t>(format);
    // Both bounds are inclusive.
    return value >= 54 && value <= 74;
}

} // namespace lattice
