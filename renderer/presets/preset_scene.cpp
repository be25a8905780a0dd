/*
 * Reads and writes the scene-wide ambient, eye-light, GI, tonemapping and luminance members of a
 * PresetScene as flat keys of the preset's JSON object, after PresetBase has handled its own
 * members. Both directions use the same keys, storing floats as doubles and colors as
 * three-component arrays. The explicit instantiation compiles the PresetLibrary template for
 * PresetScene here.
 */
#include "prism/preset_scene.h"

#include "preset_json.h"
#include "preset_library_impl.h"

namespace Prism {

template class PresetLibrary<PresetScene>;

// Fails only when PresetBase::read fails. Every key here is optional, so an object holding only
// base members still reads as true, with defaults.
bool PresetScene::read(const nlohmann::json &object) {
    if (!PresetBase::read(object)) {
        return false;
    }
    auto number = [&](const char *key, float fallback) { return presetJson::floatMember(object, key, fallback); };
    auto color = [&](const char *key, float (&value)[3]) {
        if (auto it = object.find(key); it != object.end()) {
            float3FromJson(*it, value);
        } else {
            // Absent colors become (0, 0, 0).
            value[0] = value[1] = value[2] = 0;
        }
    };
    // Only estimateAmbientLight (true) and ambientLightIntensity (0.03) have non-zero defaults;
    // every other number falls back to 0.
    estimateAmbientLight = presetJson::member(object, "estimateAmbientLight", true);
    ambientLightIntensity = number("ambientLightIntensity", 0.03f);
    color("ambientBaseColor", ambientBaseColor);
    color("ambientNoGIColor", ambientNoGIColor);
    color("eyeLightDiffuseColor", eyeLightDiffuseColor);
    color("eyeLightSpecularColor", eyeLightSpecularColor);
    giDiffuseStrength = number("giDiffuseStrength", 0);
    giBackgroundStrength = number("giBackgroundStrength", 0);
    tonemapExposure = number("tonemapExposure", 0);
    tonemapWhite = number("tonemapWhite", 0);
    tonemapBlack = number("tonemapBlack", 0);
    minLuminance = number("minLuminance", 0);
    luminanceRange = number("luminanceRange", 0);
    lumaUpdateTime = number("lumaUpdateTime", 0);
    return true;
}

// Mirror of read(): each member goes under the key read() looks for, overwriting any existing
// value.
bool PresetScene::write(nlohmann::json &object) const {
    if (!PresetBase::write(object)) {
        return false;
    }
    object["estimateAmbientLight"] = estimateAmbientLight;
    object["ambientLightIntensity"] = double(ambientLightIntensity);
    object["ambientBaseColor"] = float3ToJson(ambientBaseColor);
    object["ambientNoGIColor"] = float3ToJson(ambientNoGIColor);
    object["eyeLightDiffuseColor"] = float3ToJson(eyeLightDiffuseColor);
    object["eyeLightSpecularColor"] = float3ToJson(eyeLightSpecularColor);
    object["giDiffuseStrength"] = double(giDiffuseStrength);
    object["giBackgroundStrength"] = double(giBackgroundStrength);
    object["tonemapExposure"] = double(tonemapExposure);
    object["tonemapWhite"] = double(tonemapWhite);
    object["tonemapBlack"] = double(tonemapBlack);
    object["minLuminance"] = double(minLuminance);
    object["luminanceRange"] = double(luminanceRange);
    object["lumaUpdateTime"] = double(lumaUpdateTime);
    return true;
}

} // namespace Prism
