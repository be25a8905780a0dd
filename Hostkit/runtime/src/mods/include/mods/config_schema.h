#pragma once
// The "config_schema" member of "mod.json": options and the rules that disable or hide them.

#include "mods/open_error.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace recomp::config {
class Config;
}

namespace recomp::mods {

ModOpenError parse_config_schema(const nlohmann::json& schema, recomp::config::Config* config,
                                 std::string& error_param);
ModOpenError parse_config_option(const nlohmann::json& option, recomp::config::Config* config,
                                 std::string& error_param);
ModOpenError parse_option_dependencies(const nlohmann::json& option, recomp::config::Config& config);

}  // namespace recomp::mods
