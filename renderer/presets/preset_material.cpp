// Material presets and their "description" member.
#include "prism/preset_material.h"

#include <algorithm>

#include "preset_json.h"
#include "preset_library_impl.h"

namespace Prism {

// Explicit instantiation of the PresetLibrary template for PresetMaterial, compiling the
// definitions from preset_library_impl.h here.
template class PresetLibrary<PresetMaterial>;

namespace {

// N comes from the array types, so both arrays must have the same length at compile time and every
// element is copied.
template <size_t N>
void copyVector(const float (&from)[N], float (&to)[N]) {
    std::copy(std::begin(from), std::end(from), std::begin(to));
}

} // namespace

// Overlays preset onto target field by field. A field is copied only when its MaterialAttribute
// bit is set in preset.enabledAttributes; otherwise target keeps its own value. For example, a
// mask holding just RoughnessFactor copies roughnessFactor and leaves everything else alone.
// target.enabledAttributes itself is never changed.
void applyMaterialAttributes(const MaterialDescription &preset, MaterialDescription &target) {
    const uint32_t bits = preset.enabledAttributes;
    // Handles the scalar fields; the array fields and the integer lightGroupMaskBits are tested
    // against their bits directly below.
    auto take = [bits](MaterialAttribute attribute, float from, float &to) {
        if (bits & attribute) {
            to = from;
        }
    };
    take(IgnoreNormalFactor, preset.ignoreNormalFactor, target.ignoreNormalFactor);
    take(UVDetailScale, preset.uvDetailScale, target.uvDetailScale);
    take(ReflectionFactor, preset.reflectionFactor, target.reflectionFactor);
    take(ReflectionFresnelFactor, preset.reflectionFresnelFactor, target.reflectionFresnelFactor);
    take(RoughnessFactor, preset.roughnessFactor, target.roughnessFactor);
    take(RefractionFactor, preset.refractionFactor, target.refractionFactor);
    take(ShadowCatcherFactor, preset.shadowCatcherFactor, target.shadowCatcherFactor);
    if (bits & SpecularColor) {
        copyVector(preset.specularColor, target.specularColor);
    }
    take(SpecularExponent, preset.specularExponent, target.specularExponent);
    take(SolidAlphaMultiplier, preset.solidAlphaMultiplier, target.solidAlphaMultiplier);
    take(ShadowAlphaMultiplier, preset.shadowAlphaMultiplier, target.shadowAlphaMultiplier);
    take(DepthOrderBias, preset.depthOrderBias, target.depthOrderBias);
    take(DepthDecalBias, preset.depthDecalBias, target.depthDecalBias);
    take(ShadowRayBias, preset.shadowRayBias, target.shadowRayBias);
    if (bits & SelfLight) {
        copyVector(preset.selfLight, target.selfLight);
    }
    if (bits & LightGroupMaskBits) {
        target.lightGroupMaskBits = preset.lightGroupMaskBits;
    }
    if (bits & DiffuseColorMix) {
        copyVector(preset.diffuseColorMix, target.diffuseColorMix);
    }
    take(RSPLightDiffuseMix, preset.rspLightDiffuseMix, target.rspLightDiffuseMix);
}

// Writes the attribute mask as well, so a description read back from this JSON keeps the same set
// of applied fields.
nlohmann::json materialDescriptionToJson(const MaterialDescription &d) {
    return nlohmann::json{
        {"rspLightDiffuseMix", double(d.rspLightDiffuseMix)},
        {"ignoreNormalFactor", double(d.ignoreNormalFactor)},
        {"uvDetailScale", double(d.uvDetailScale)},
        {"reflectionFactor", double(d.reflectionFactor)},
        {"reflectionFresnelFactor", double(d.reflectionFresnelFactor)},
        {"roughnessFactor", double(d.roughnessFactor)},
        {"refractionFactor", double(d.refractionFactor)},
        {"shadowCatcherFactor", double(d.shadowCatcherFactor)},
        {"specularColor", float3ToJson(d.specularColor)},
        {"specularExponent", double(d.specularExponent)},
        {"solidAlphaMultiplier", double(d.solidAlphaMultiplier)},
        {"shadowAlphaMultiplier", double(d.shadowAlphaMultiplier)},
        {"depthOrderBias", double(d.depthOrderBias)},
        {"depthDecalBias", double(d.depthDecalBias)},
        {"shadowRayBias", double(d.shadowRayBias)},
        {"selfLight", float3ToJson(d.selfLight)},
        {"lightGroupMaskBits", d.lightGroupMaskBits},
        {"diffuseColorMix", float4ToJson(d.diffuseColorMix)},
        {"enabledAttributes", d.enabledAttributes},
    };
}

// Reads into a fresh MaterialDescription and assigns it to description at the end. Each absent
// scalar takes the fallback shown: mostly 0, with 1 for the specular exponent and both alpha
// multipliers.
void materialDescriptionFromJson(const nlohmann::json &object, MaterialDescription &description) {
    presetJson::requireObject(object);
    MaterialDescription d;
    auto number = [&](const char *key, float fallback) { return presetJson::floatMember(object, key, fallback); };
    // An absent vector gets the same fallback in all three components, so specularColor becomes
    // (1, 1, 1) and selfLight (0, 0, 0).
    auto vector3 = [&](const char *key, float (&value)[3], float fallback) {
        auto it = object.find(key);
        if (it == object.end()) {
            std::fill(std::begin(value), std::end(value), fallback);
        } else {
            float3FromJson(*it, value);
        }
    };
    d.rspLightDiffuseMix = number("rspLightDiffuseMix", 0);
    d.ignoreNormalFactor = number("ignoreNormalFactor", 0);
    d.uvDetailScale = number("uvDetailScale", 0);
    d.reflectionFactor = number("reflectionFactor", 0);
    d.reflectionFresnelFactor = number("reflectionFresnelFactor", 0);
    d.roughnessFactor = number("roughnessFactor", 0);
    d.refractionFactor = number("refractionFactor", 0);
    d.shadowCatcherFactor = number("shadowCatcherFactor", 0);
    vector3("specularColor", d.specularColor, 1);
    d.specularExponent = number("specularExponent", 1);
    d.solidAlphaMultiplier = number("solidAlphaMultiplier", 1);
    d.shadowAlphaMultiplier = number("shadowAlphaMultiplier", 1);
    d.depthOrderBias = number("depthOrderBias", 0);
    d.depthDecalBias = number("depthDecalBias", 0);
    d.shadowRayBias = number("shadowRayBias", 0);
    vector3("selfLight", d.selfLight, 0);
    d.lightGroupMaskBits = uint32_t(presetJson::unsignedMember(object, "lightGroupMaskBits", 0));
    // There is no fallback here: when the key is absent, diffuseColorMix keeps whatever value a
    // default-constructed MaterialDescription holds.
    if (auto it = object.find("diffuseColorMix"); it != object.end()) {
        float4FromJson(*it, d.diffuseColorMix);
    }
    // An absent mask gives 0, and with 0 applyMaterialAttributes copies nothing from this preset.
    d.enabledAttributes = uint32_t(presetJson::unsignedMember(object, "enabledAttributes", 0));
    description = d;
}

// Fails only when the base read fails or "description" is absent. The remaining members are
// optional and fall back to 0, except lightScale (1) and interpolationEnabled (true).
bool PresetMaterial::read(const nlohmann::json &object) {
    if (!PresetBase::read(object)) {
        return false;
    }
    auto it = object.find("description");
    if (it == object.end()) {
        return false;
    }
    materialDescriptionFromJson(*it, description);
    // An absent lightPresetName reads as an empty string.
    lightPresetName = presetJson::member(object, "lightPresetName", std::string());
    lightPrimColorTint = presetJson::floatMember(object, "lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = presetJson::floatMember(object, "lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = presetJson::floatMember(object, "lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = presetJson::floatMember(object, "lightEnvAlphaAttenuation", 0.0f);
    lightScale = presetJson::floatMember(object, "lightScale", 1.0f);
    interpolationEnabled = presetJson::member(object, "interpolationEnabled", true);
    return true;
}

// Writes the base members, then every member that read() looks for, with floats as doubles,
// overwriting keys already present.
bool PresetMaterial::write(nlohmann::json &object) const {
    if (!PresetBase::write(object)) {
        return false;
    }
    object["description"] = materialDescriptionToJson(description);
    object["lightPresetName"] = lightPresetName;
    object["lightPrimColorTint"] = double(lightPrimColorTint);
    object["lightPrimAlphaAttenuation"] = double(lightPrimAlphaAttenuation);
    object["lightEnvColorTint"] = double(lightEnvColorTint);
    object["lightEnvAlphaAttenuation"] = double(lightEnvAlphaAttenuation);
    object["lightScale"] = double(lightScale);
    object["interpolationEnabled"] = interpolationEnabled;
    return true;
}

} // namespace Prism
