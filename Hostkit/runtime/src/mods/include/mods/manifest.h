#pragma once
// "mod.json": what a mod says about itself, read into a manifest record; the version and
// dependency texts it uses.

#include "mods/file_handle.h"
#include "mods/open_error.h"
#include "mods/version.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace recomp::config {
class Config;
}

namespace recomp::mods {

struct Dependency {
    std::string mod_id;
    Version version;
    bool optional = false;
};

struct NativeLibraryManifest {
    std::string name;
    std::vector<std::string> exports;
};

struct ModManifest {
    std::filesystem::path mod_root_path;
    std::vector<std::string> mod_game_ids;
    std::string id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;
    std::map<std::string, size_t> dependencies_by_id;
    Version minimum_recomp_version;
    Version version;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
    std::vector<NativeLibraryManifest> native_libraries;
    std::unique_ptr<ModFileHandle> file_handle;
};

struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
};

ModOpenError parse_manifest(ModManifest& manifest, std::span<const uint8_t> bytes, std::string& error_param,
                            recomp::config::Config* config);
bool parse_dependency(const std::string& text, Dependency& out);

// Whether a name from a manifest can serve as a file name inside the mod's own folders.
bool is_safe_file_name(const std::string& name);

// A JSON array of strings into out; anything else leaves out empty (array) or untouched.
bool read_string_array(const nlohmann::json& value, std::vector<std::string>& out);

}  // namespace recomp::mods
