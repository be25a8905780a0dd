// Light presets: named groups of lights that a material preset links by name; the full sync adds
// each enabled light of the group to the frame, placed at the draw that linked it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "prism/preset_library.h"

namespace Prism {

// The record the renderer appends, unchanged in layout, to the workload's light list.
struct LightDescription {
    float position[3] = {};
    float direction[3] = {};
    float diffuseColor[3] = {};
    float attenuationRadius = 0;
    float pointRadius = 0;
    float spotFalloffCosine = 0;
    float spotMaxCosine = 0;
    float specularColor[3] = {};
    float shadowOffset = 0;
    float attenuationExponent = 0;
    float flickerIntensity = 0;
    uint32_t groupBits = 0;
};
static_assert(sizeof(LightDescription) == 20 * 4, "the record is 20 words");

struct PresetLights : PresetBase {
    struct Light {
        LightDescription description;
        bool enabled = false; // a disabled light stays in the preset but never reaches a frame
    };
    std::map<std::string, Light> lights;

    PresetLights() { enabled = true; }
    // False, with nothing read, for an element without "lights".
    bool read(const nlohmann::json &object) override;
    bool write(nlohmann::json &object) const override;
};

// Twelve keys; missing keys read as a white point light of radius 500 shining down.
nlohmann::json lightDescriptionToJson(const LightDescription &description);
void lightDescriptionFromJson(const nlohmann::json &object, LightDescription &description);

using PresetLightsLibrary = PresetLibrary<PresetLights>;
extern template class PresetLibrary<PresetLights>;

} // namespace Prism
