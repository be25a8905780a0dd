// "mod.json": a mod's manifest with its configuration schema. A manifest that parses is one the
// configuration save thread writes out later, so its configuration is turned into that document.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "mods/config.h"
#include "mods/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    recomp::mods::ModManifest manifest;
    recomp::config::Config config = recomp::mods::create_mod_config();
    std::string error_param;
    if (recomp::mods::parse_manifest(manifest, {data, size}, error_param, &config) != recomp::mods::ModOpenError::Good)
        return 0;
    config.set_id(manifest.id);
    (void)config.to_json().dump();
    return 0;
}
