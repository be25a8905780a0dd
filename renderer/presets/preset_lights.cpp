// Light presets and their lights' "description" member.
#include "prism/preset_lights.h"


#include "preset_json.h"
#include "preset_library_impl.h"

namespace Prism {

// Explicit instantiation: the PresetLibrary member definitions from preset_library_impl.h are
// compiled for PresetLights in this file.
template class PresetLibrary<PresetLights>;

// Emits every LightDescription field under the same key that lightDescriptionFromJson reads.
// Floats are widened to double and groupBits stays an unsigned integer, so a written light reads
// back with the same values.
nlohmann::json lightDescriptionToJson(const LightDescription &d) {
    return nlohmann::json{
        {"position", float3ToJson(d.position)},
        {"direction", float3ToJson(d.direction)},
        {"diffuseColor", float3ToJson(d.diffuseColor)},
        {"attenuationRadius", double(d.attenuationRadius)},
        {"pointRadius", double(d.pointRadius)},
        {"spotFalloffCosine", double(d.spotFalloffCosine)},
        {"spotMaxCosine", double(d.spotMaxCosine)},
        {"specularColor", float3ToJson(d.specularColor)},
        {"shadowOffset", double(d.shadowOffset)},
        {"attenuationExponent", double(d.attenuationExponent)},
        {"flickerIntensity", double(d.flickerIntensity)},
        {"groupBits", d.groupBits},
    };
}

// Fills a local LightDescription and copies it into description only at the end, so the caller's
// value is untouched until every member has been read. Each absent key takes the fallback given
// beside it.
void lightDescriptionFromJson(const nlohmann::json &object, LightDescription &description) {
    presetJson::requireObject(object);
    LightDescription d;
    auto number = [&](const char *key, float fallback) { return presetJson::floatMember(object, key, fallback); };
    // A present key goes to float3FromJson and an absent one gets the three literal components, so
    // a light without "direction" points along (0, -10, 0).
    auto vector3 = [&](const char *key, float (&value)[3], float x, float y, float z) {
        if (auto it = object.find(key); it != object.end()) {
            float3FromJson(*it, value);
        } else {
            value[0] = x, value[1] = y, value[2] = z;
        }
    };
    vector3("position", d.position, 0, 0, 0);
    vector3("direction", d.direction, 0, -10, 0);
    vector3("diffuseColor", d.diffuseColor, 1, 1, 1);
    d.attenuationRadius = number("attenuationRadius", 500);
    d.pointRadius = number("pointRadius", 5);
    d.spotFalloffCosine = number("spotFalloffCosine", 1);
    d.spotMaxCosine = number("spotMaxCosine", 1);
    vector3("specularColor", d.specularColor, 0.5f, 0.5f, 0.5f);
    d.shadowOffset = number("shadowOffset", 5);
    d.attenuationExponent = number("attenuationExponent", 1);
    d.flickerIntensity = number("flickerIntensity", 0);
    // An absent groupBits gives 1; the cast keeps only the low 32 bits of a larger stored value.
    d.groupBits = uint32_t(presetJson::unsignedMember(object, "groupBits", 1));
    description = d;
}

// Adds to lights without clearing it first. Entries that are not objects, or that lack a non-empty
// string "name", are skipped. A repeated name replaces the earlier light, and lights not named in
// the file remain. A missing "description" or "enabled" member makes json::at throw rather than
// skipping the entry.
bool PresetLights::read(const nlohmann::json &object) {
    if (!PresetBase::read(object)) {
        return false;
    }
    auto list = object.find("lights");
    if (list == object.end()) {
        return false;
    }
    for (const nlohmann::json &element : *list) {
        if (!element.is_object()) {
            continue;
        }
        auto name = element.find("name");
        if (name == element.end() || !name->is_string() || name->get_ref<const std::string &>().empty()) {
            continue;
        }
        Light light;
        lightDescriptionFromJson(element.at("description"), light.description);
        light.enabled = element.at("enabled").get<bool>();
        lights.insert_or_assign(name->get<std::string>(), light);
    }
    return true;
}

// Replaces any existing "lights" member with an array of {name, description, enabled} objects, the
// shape read() expects.
bool PresetLights::write(nlohmann::json &object) const {
    if (!PresetBase::write(object)) {
        return false;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto &[name, light] : lights) {
        list.push_back({{"name", name}, {"description", lightDescriptionToJson(light.description)}, {"enabled", light.enabled}});
    }
    object["lights"] = std::move(list);
    return true;
}

} // namespace Prism
