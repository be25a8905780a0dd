// Material presets: per-draw material values a draw-call preset imposes on the draws it matches,
// with the attributes it switches on and the light preset it links.
#pragma once

#include <cstdint>
#include <string>

#include "prism/preset_library.h"

namespace Prism {

// The renderer's per-draw material record, in the order the full sync keeps it for every draw.
struct MaterialDescription {
    float rspLightDiffuseMix = 0;
    uint32_t reserved = 0;
    float ignoreNormalFactor = 0;
    float uvDetailScale = 0;
    float reflectionFactor = 0;
    float reflectionFresnelFactor = 0;
    float roughnessFactor = 0;
    float refractionFactor = 0;
    float shadowCatcherFactor = 0;
    float specularColor[3] = {};
    float specularExponent = 0;
    float solidAlphaMultiplier = 0;
    float shadowAlphaMultiplier = 0;
    float depthOrderBias = 0;
    float depthDecalBias = 0;
    float shadowRayBias = 0;
    float selfLight[3] = {};
    uint32_t lightGroupMaskBits = 0;
    float diffuseColorMix[4] = {};
    uint32_t enabledAttributes = 0;
};
static_assert(sizeof(MaterialDescription) == 27 * 4, "the record is 27 words");

// Bits of enabledAttributes. They do not follow the field order, and bit 12 switches nothing.
enum MaterialAttribute : uint32_t {
    IgnoreNormalFactor = 1u << 0,
    UVDetailScale = 1u << 1,
    ReflectionFactor = 1u << 2,
    ReflectionFresnelFactor = 1u << 3,
    RoughnessFactor = 1u << 4,
    RefractionFactor = 1u << 5,
    ShadowCatcherFactor = 1u << 6,
    SpecularColor = 1u << 7,
    SpecularExponent = 1u << 8,
    SolidAlphaMultiplier = 1u << 9,
    ShadowAlphaMultiplier = 1u << 10,
    DepthOrderBias = 1u << 11,
    ShadowRayBias = 1u << 13,
    SelfLight = 1u << 14,
    LightGroupMaskBits = 1u << 15,
    DiffuseColorMix = 1u << 16,
    RSPLightDiffuseMix = 1u << 17,
    DepthDecalBias = 1u << 18,
};

// Copies over target every value whose bit is set in the preset description's enabledAttributes;
// vectors are replaced whole and the target's own mask stays.
void applyMaterialAttributes(const MaterialDescription &preset, MaterialDescription &target);

struct PresetMaterial : PresetBase {
    MaterialDescription description;
    std::string lightPresetName;
    float lightPrimColorTint = 0;
    float lightPrimAlphaAttenuation = 0;
    float lightEnvColorTint = 0;
    float lightEnvAlphaAttenuation = 0;
    float lightScale = 1.0f;
    bool interpolationEnabled = true;

    PresetMaterial() { enabled = true; }
    // False, with nothing read, for an element without "description".
    bool read(const nlohmann::json &object) override;
    bool write(nlohmann::json &object) const override;
};

// The "description" member: every field but reserved; missing keys read with their defaults
// (specular colour and exponent and the alpha multipliers 1, the rest 0).
nlohmann::json materialDescriptionToJson(const MaterialDescription &description);
void materialDescriptionFromJson(const nlohmann::json &object, MaterialDescription &description);

using PresetMaterialLibrary = PresetLibrary<PresetMaterial>;
extern template class PresetLibrary<PresetMaterial>;

} // namespace Prism
