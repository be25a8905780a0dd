// A mod's stored configuration ("mod_config/<mod id>.json") read against a schema with one
// option of each type and a rule between them, then written back as the save thread writes it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "mods/config.h"
#include "mods/manifest.h"
#include "recomp/game.h"

namespace {

// Five options, one of each type: `speed` is disabled while `mode` is "Off", and `label` is hidden
// while `on` is false. `ratio` has no default.
constexpr std::string_view manifest_text = R"({
  "game_id": "zandrel", "id": "fuzzmod", "display_name": "Fuzz mod", "version": "1.0.0",
  "authors": ["Tester"], "minimum_recomp_version": "0.1.0",
  "config_schema": {"options": [
    {"id": "mode", "name": "Mode", "type": "Enum", "options": ["Off", "Low", "High"], "default": "Low"},
    {"id": "speed", "name": "Speed", "type": "Number", "min": 0, "max": 10, "step": 0.5, "precision": 0,
     "default": 2, "disabled_from": {"id": "mode", "matches": ["Off"]}},
    {"id": "ratio", "name": "Ratio", "type": "Number", "min": 0, "max": 1, "precision": 2, "percent": true},
    {"id": "on", "name": "On", "type": "Bool", "default": true},
    {"id": "label", "name": "Label", "type": "String", "default": "x", "hidden_from": {"id": "on", "matches": false}}
  ]}
})";

// Parses the fixed manifest anew for each input, so no stored values carry over between inputs.
recomp::config::Config make_config() {
    recomp::mods::ModManifest manifest;
    recomp::config::Config config = recomp::mods::create_mod_config();
    std::string error_param;
    const auto bytes = reinterpret_cast<const std::uint8_t*>(manifest_text.data());
    if (recomp::mods::parse_manifest(manifest, {bytes, manifest_text.size()}, error_param, &config) !=
        recomp::mods::ModOpenError::Good)
        __builtin_trap();  // the schema above is the harness's own
    // The id sets which stored file is read; the version goes into the saved document.
    config.set_id(manifest.id);
    config.set_mod_version(manifest.version.to_string());
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Set once per process: configuration paths then resolve under the scratch folder, where the
    // input was written as mod_config/fuzzmod.json.
    static const bool settings_folder_set = [] {
        recomp::set_config_path(vurk::fuzz::scratch_folder());
        return true;
    }();
    (void)settings_folder_set;
    // The file name matches the manifest's "fuzzmod" id, so the input is the file that
    // `parse_mod_config_storage` reads.
    vurk::fuzz::write_scratch("mod_config/fuzzmod.json", {data, size});
    recomp::config::Config config = make_config();
    (void)recomp::mods::parse_mod_config_storage("fuzzmod", config);
    (void)config.to_json().dump();
    return 0;
}
