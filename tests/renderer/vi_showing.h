// The VI registers of a game that shows a 320x240 NTSC picture, for the tests that queue screen
// updates.
#pragma once

#include <cstdint>

#include "prism/vi.h"

namespace prism_test {

// A VI showing the 320-wide picture at `framebuffer` with 16-bit pixels (status 0x3202) or 32-bit
// ones (0x3203); its origin is one row in.
inline Prism::VI viShowing(uint32_t framebuffer, uint32_t status = 0x3202) {
    Prism::VI vi;
    vi.status = status;
    vi.width = 320;
    vi.origin = framebuffer + ((status & 3) == 3 ? 1280 : 640);
    vi.hStart = 0x006C02EC;
    vi.vStart = (37u << 16) | 511u;
    vi.xScaleRegister = 0x200;
    vi.yScaleRegister = 0x400;
    return vi;
}

} // namespace prism_test
