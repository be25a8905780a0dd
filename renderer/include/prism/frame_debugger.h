// The values of the inspector's frame debugger that the state copies into each workload and
// present: the pause that holds the game, and the limits of what a frame draws.
#pragma once

#include <cstdint>

namespace Prism {

struct FrameDebugger {
    uint8_t paused = 0;           // 1: the game is held, and the last frame repeats
    int32_t pairLimit = -1;       // last framebuffer pair drawn; -1 all
    uint32_t framebufferAddress = 0; // shown while a pair limit is set
    int32_t drawCallLimit = -1;   // -1 all
    float interpolationWeight = 1.0f;
};

} // namespace Prism
