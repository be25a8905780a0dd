#pragma once
// Whether this build can build a release: the recipe folders under the resources folder
// ("classes/<code class>") and the "blob.txt" key/value file in them. The resources folder and
// the explicit-library flag are set once at start, before the first recipe check.
#include <filesystem>
#include <string>
#include <string_view>

namespace vurk {

struct VersionInfo;

// The flag is set when the user named a game library: every recipe check then succeeds.
void set_resources_folder(const std::filesystem::path& folder, bool explicit_library);
const std::filesystem::path& resources_folder_path();
bool explicit_library_given();

// The whole file as text, CR LF read as LF; empty when it cannot be opened.
std::string read_text_file(const std::filesystem::path& path);

// Trailing tabs, CRs and spaces, then leading spaces and tabs, removed.
std::string trim_recipe_text(std::string_view text);

// The value of the first line whose key is `key` ("key = value" lines); empty when none.
std::string read_recipe_value(std::string_view text, std::string_view key);

const char* host_toml_name();

// Both "vurk2.host.toml" and "overlays.txt" exist in the folder.
bool recipe_folder_complete(const std::filesystem::path& folder);

std::filesystem::path class_recipe_folder(std::string_view code_class);
bool class_recipe_exists(std::string_view code_class);

// The class's recipe is complete and its "blob.txt" holds a value for "xxh3.<release id>".
bool has_class_recipe(const VersionInfo& release);

}  // namespace vurk
