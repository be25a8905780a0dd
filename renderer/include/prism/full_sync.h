// What the full sync derives from a draw call's modes alone: whether its blender has a fast
// path, and its material before presets.
#pragma once

#include <cstdint>

#include "prism/preset_material.h"

namespace Prism {

struct BlenderAnalysis {
    // 0: generic; 1: two-cycle standard alpha blending; 2: a second cycle that only adds the
    // memory colour to a first cycle that does not read it.
    uint32_t blendMode = 0;
    bool fastBlender = true;
};

// The blender of other mode L in the cycle type of other mode H.
BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH);

// A draw call's material before presets: decals sit slightly in front, and draws that neither
// compare nor update depth light themselves and take no scene lights.
MaterialDescription defaultMaterial(uint32_t otherModeL);

} // namespace Prism
