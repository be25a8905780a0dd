/*
 * Parses a mod's JSON manifest bytes into a `ModManifest`. When a step fails, it returns a
 * `ModOpenError` and puts the offending key or text in `error_param`. Small helpers each read one
 * field, returning the key as `error_param` when the field is missing or has the wrong type.
 * `parse_manifest` chains them in a fixed order and stops at the first failure, so fields read
 * before that point stay filled in. Ids and native library names later become file names, so
 * `is_safe_file_name` rejects path separators and control characters in them. Both dependency
 * arrays land in one list with an id-to-position map.
 */
#include "mods/manifest.h"

#include "mods/config.h"
#include "mods/config_schema.h"

#include <nlohmann/json.hpp>

namespace recomp::mods {

using json = nlohmann::json;

namespace {

// A missing optional field takes `fallback`, which defaults to an empty string.
ModOpenError get_manifest_string(const json& doc, const char* key, bool required, std::string& error_param,
                                 std::string& out, const std::string& fallback = {}) {
    const auto it = doc.find(key);
    if (it == doc.end()) {
        if (required) {
            error_param = key;
            return ModOpenError::MissingManifestField;
        }
        out = fallback;
        return ModOpenError::Good;
    }
    if (!it->is_string()) {
        error_param = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    out = it->get<std::string>();
    return ModOpenError::Good;
}

// Versions are always required. When the text does not parse, `error_param` holds that text rather
// than the key, and the caller's chosen error is returned.
ModOpenError get_manifest_version(const json& doc, const char* key, ModOpenError invalid, std::string& error_param,
                                  Version& out) {
    std::string text;
    const ModOpenError e = get_manifest_string(doc, key, true, error_param, text);
    if (e != ModOpenError::Good) return e;
    if (!Version::from_string(text, out)) {
        error_param = text;
        return invalid;
    }
    return ModOpenError::Good;
}

// A missing optional array leaves `out` untouched, so it keeps whatever it held before.
ModOpenError get_manifest_string_array(const json& doc, const char* key, bool required, std::string& error_param,
                                       std::vector<std::string>& out) {
    const auto it = doc.find(key);
    if (it == doc.end()) {
        if (!required) return ModOpenError::Good;
        error_param = key;
        return ModOpenError::MissingManifestField;
    }
    if (!read_string_array(*it, out)) {
        error_param = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    return ModOpenError::Good;
}

// Booleans are never required; a missing key takes `fallback`.
ModOpenError get_manifest_bool(const json& doc, const char* key, bool fallback, std::string& error_param, bool& out) {
    const auto it = doc.find(key);
    if (it == doc.end()) {
        out = fallback;
        return ModOpenError::Good;
    }
    if (!it->is_boolean()) {
        error_param = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    out = it->get<bool>();
    return ModOpenError::Good;
}

// Both dependency arrays are optional. `emplace` does not overwrite, so for a repeated id the map
// keeps the first position: "a:1.0.0" then "a:2.0.0" maps a to 0, while both entries stay in the
// list.
ModOpenError read_dependencies(const json& doc, const char* key, bool optional, std::string& error_param,
                               ModManifest& manifest) {
    std::vector<std::string> texts;
    const ModOpenError e = get_manifest_string_array(doc, key, false, error_param, texts);
    if (e != ModOpenError::Good) return e;
    for (const std::string& text : texts) {
        Dependency dep;
        if (!parse_dependency(text, dep)) {
            error_param = text;
            return ModOpenError::InvalidDependencyString;
        }
        dep.optional = optional;
        // The map value is taken before the push, so it is the new entry's position in
        // `dependencies`.
        manifest.dependencies_by_id.emplace(dep.mod_id, manifest.dependencies.size());
        manifest.dependencies.push_back(std::move(dep));
    }
    return ModOpenError::Good;
}

// The field is an object mapping each library name to an array of export names. Every failure
// reports "native_libraries" as the parameter. Export lists are checked before the name itself.
ModOpenError read_native_libraries(const json& doc, std::string& error_param, ModManifest& manifest) {
    const auto it = doc.find("native_libraries");
    if (it == doc.end()) return ModOpenError::Good;
    auto fail = [&](ModOpenError e) {
        error_param = "native_libraries";
        return e;
    };
    if (!it->is_object()) return fail(ModOpenError::IncorrectManifestFieldType);
    for (const auto& [name, exports] : it->items()) {
        NativeLibraryManifest library{name, {}};
        if (!read_string_array(exports, library.exports)) return fail(ModOpenError::IncorrectManifestFieldType);
        // The name becomes a file beside the mod when its code loads.
        if (!is_safe_file_name(name)) return fail(ModOpenError::UnsafeManifestName);
        manifest.native_libraries.push_back(std::move(library));
    }
    return ModOpenError::Good;
}

// Letters and underscore anywhere, and digits anywhere but first: "lib_2" passes, "2lib" fails.
bool is_id_char(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
}

}  // namespace

// Returns false for a non-array without touching `out`. An array holding any non-string clears
// `out`, so no partial list is left behind.
bool read_string_array(const json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return false;
    out.clear();
    for (const json& element : value) {
        if (!element.is_string()) {
            out.clear();
            return false;
        }
        out.push_back(element.get<std::string>());
    }
    return true;
}

// Rejects empty names, "." and "..", and any name containing '/', '\\' or a byte below 0x20. Other
// characters, including spaces and non-ASCII bytes, are allowed.
bool is_safe_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// Splits "id:version" at the first colon. With no colon the version is 0.0.0, so "core" means any
// version, while "core:1.2.0" asks for 1.2.0. The id must be "*", "." or an identifier. `out` is
// written only on success and its `optional` flag is left for the caller.
bool parse_dependency(const std::string& text, Dependency& out) {
    if (text.empty()) return false;
    Dependency dep;
    const size_t colon = text.find(':');
    dep.mod_id = text.substr(0, colon);
    if (colon == std::string::npos) {
        dep.version = Version{0, 0, 0, {}};
    } else if (!Version::from_string(std::string_view(text).substr(colon + 1), dep.version)) {
        return false;
    }
    const std::string& id = dep.mod_id;
    bool valid = id == "*" || id == ".";
    if (!valid && !id.empty() && is_id_char(id[0], true)) {
        valid = true;
        for (char c : id) valid = valid && is_id_char(c, false);
    }
    if (!valid) return false;
    out.mod_id = std::move(dep.mod_id);
    out.version = std::move(dep.version);
    return true;
}

ModOpenError parse_manifest(ModManifest& manifest, std::span<const uint8_t> bytes, std::string& error_param,
                            recomp::config::Config* config) {
    // The last two arguments turn off exceptions and comments, so malformed JSON yields a
    // discarded value instead of throwing.
    const json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false, false);
    if (doc.is_discarded()) return ModOpenError::FailedToParseManifest;
    if (!doc.is_object()) return ModOpenError::InvalidManifestSchema;

    ModOpenError e = ModOpenError::Good;
    std::string game_id;
    // Stores each helper's result in `e` so the chain below can return the exact error of the step
    // that failed.
    auto ok = [&](ModOpenError result) {
        e = result;
        return e == ModOpenError::Good;
    };
    if (!ok(get_manifest_string(doc, "game_id", true, error_param, game_id))) return e;
    // The game id is stored before the id is read, so a manifest that fails later still holds it.
    manifest.mod_game_ids.push_back(game_id);
    if (!ok(get_manifest_string(doc, "id", true, error_param, manifest.id))) return e;
    // The id names the mod's configuration file; it must stay a plain file name.
    if (!is_safe_file_name(manifest.id)) {
        error_param = "id";
        return ModOpenError::UnsafeManifestName;
    }
    // Evaluation stops at the first failing step, so the order here decides which problem is
    // reported when several fields are wrong.
    if (!ok(get_manifest_string(doc, "display_name", true, error_param, manifest.display_name)) ||
        !ok(get_manifest_string(doc, "description", false, error_param, manifest.description)) ||
        !ok(get_manifest_string(doc, "short_description", false, error_param, manifest.short_description)) ||
        !ok(get_manifest_version(doc, "version", ModOpenError::InvalidVersionString, error_param, manifest.version)) ||
        !ok(get_manifest_string_array(doc, "authors", true, error_param, manifest.authors)) ||
        !ok(get_manifest_version(doc, "minimum_recomp_version", ModOpenError::InvalidMinimumRecompVersionString,
                                 error_param, manifest.minimum_recomp_version)) ||
        !ok(get_manifest_bool(doc, "enabled_by_default", true, error_param, manifest.enabled_by_default)) ||
        !ok(get_manifest_bool(doc, "custom_gamemode", false, error_param, manifest.custom_gamemode)) ||
        !ok(read_dependencies(doc, "dependencies", false, error_param, manifest)) ||
        !ok(read_dependencies(doc, "optional_dependencies", true, error_param, manifest)) ||
        !ok(read_native_libraries(doc, error_param, manifest))) {
        return e;
    }
    // The schema is parsed last and only when present; its result becomes the return value,
    // writing into the caller's `config`.
    const auto schema = doc.find("config_schema");
    if (schema != doc.end()) return parse_config_schema(*schema, config, error_param);
    return ModOpenError::Good;
}

}  // namespace recomp::mods
