// A tag on the matrices of the RSP's stacks: an identity and per-component settings with which
// the frame interpolation matches and blends transforms across game frames.
#pragma once

#include <cstdint>

namespace Prism {

struct TransformGroup {
    enum Setting { POS, ROT, SCA, SKEW, PERSP, VERT, TC, TILE, LOOKAT, ORDER, ASPECT, EDIT, SettingCount };

    uint32_t id = 0xFFFFFFFF; // the default group
    uint8_t decompose = 1;
    uint8_t settings[SettingCount] = {2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0};
};

} // namespace Prism
