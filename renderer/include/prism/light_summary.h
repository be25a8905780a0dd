// Per projection, the lights its draw calls were lit with: directional lights merged by
// direction and weighted by their brightness, and the ambient colours summed. The strongest
// direction becomes the scene light the presets light the frame with.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/preset_lights.h"

namespace Prism {

class RSP;

struct LightSummary {
    struct Directional {
        float direction[4] = {};
        float colorSum[4] = {};
        float weight = 0;
    };
    std::vector<Directional> directional;
    float ambientSum[3] = {};
    uint32_t ambientCount = 0;

    void clear();
    // Light i of the RSP's current set; a point light (point lighting on and k0 not 0) is not
    // summarised.
    void addLight(const RSP &rsp, uint32_t light, bool pointLighting);
    void addDirectional(const RSP &rsp, uint32_t light);
    void addAmbient(const RSP &rsp, uint32_t light);

    // The heaviest direction's light (the first of equal weights) placed `distance` away along
    // it, or a warm default light when nothing directional was summarised.
    LightDescription sceneLight(float intensity, float distance) const;
};

} // namespace Prism
