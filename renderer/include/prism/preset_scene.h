// Scene presets: the values that light and tone-map a frame as a whole. Every frame is rendered
// with a default-constructed scene; the scene library is only edited, loaded and saved.
#pragma once

#include "prism/preset_library.h"

namespace Prism {

struct PresetScene : PresetBase {
    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    float ambientBaseColor[3] = {0.03f, 0.03f, 0.03f};
    float ambientNoGIColor[3] = {0.03f, 0.03f, 0.03f};
    float eyeLightDiffuseColor[3] = {0.008f, 0.008f, 0.008f};
    float eyeLightSpecularColor[3] = {0.004f, 0.004f, 0.004f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0;
    float minLuminance = 0.3f;
    float luminanceRange = 0;
    float lumaUpdateTime = 1.1f;

    PresetScene() { enabled = true; }
    // Sets every field: a missing member reads as 0 (false for "enabled"), except the ambient
    // estimate (true) and its intensity (0.03), not as the constructor's value.
    bool read(const nlohmann::json &object) override;
    bool write(nlohmann::json &object) const override;
};

using PresetSceneLibrary = PresetLibrary<PresetScene>;
extern template class PresetLibrary<PresetScene>;

} // namespace Prism
