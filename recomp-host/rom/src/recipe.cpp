/*
 * Holds the resources folder and the explicit-library flag in one function-local state, and
 * answers from files in that folder whether a code class or a release has a recipe. Both recipe
 * checks return true at once when the flag is set, and false when the folder is empty, before
 * touching the disk. has_class_recipe adds to the folder check a lookup of the release's key in
 * blob.txt, read through read_text_file and read_recipe_value.
 */
#include "rom/recipe.h"

#include <fstream>
#include <iterator>

#include "rom/release.h"

namespace vurk {
namespace {

struct RecipeState {
    std::filesystem::path resources;
    bool explicit_library = false;
};

RecipeState& state() {
    static RecipeState s;
    return s;
}

}  // namespace

void set_resources_folder(const std::filesystem::path& folder, bool explicit_library) {
    state().resources = folder;
    state().explicit_library = explicit_library;
}

const std::filesystem::path& resources_folder_path() { return state().resources; }

bool explicit_library_given() { return state().explicit_library; }

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Files written on Windows keep working: CR LF reads as LF, a lone CR stays.
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    return text;
}

std::string trim_recipe_text(std::string_view text) {
    while (!text.empty() && (text.back() == '\t' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return std::string(text);
}

// Lines without '=' are skipped, and only the first '=' splits a line: "xxh3.vurk2 = a=b" gives
// "a=b" for key "xxh3.vurk2". A last line with no newline is still read.
std::string read_recipe_value(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim_recipe_text(line.substr(0, eq)) == key) return trim_recipe_text(line.substr(eq + 1));
    }
    return {};
}

const char* host_toml_name() { return "vurk2.host.toml"; }

bool recipe_folder_complete(const std::filesystem::path& folder) {
    std::error_code ec;
    // Any filesystem error counts as a missing file.
    return std::filesystem::exists(folder / host_toml_name(), ec) &&
           std::filesystem::exists(folder / "overlays.txt", ec);
}

std::filesystem::path class_recipe_folder(std::string_view code_class) {
    return state().resources / "classes" / std::string(code_class);
}

bool class_recipe_exists(std::string_view code_class) {
    if (state().explicit_library) return true;
    // An empty folder fails the check instead of looking up "classes/..." relative to the current
    // folder.
    if (state().resources.empty()) return false;
    return recipe_folder_complete(class_recipe_folder(code_class));
}

bool has_class_recipe(const VersionInfo& release) {
    if (state().explicit_library) return true;
    if (state().resources.empty()) return false;
    const auto folder = class_recipe_folder(release.code_class);
    if (!recipe_folder_complete(folder)) return false;
    const std::string key = std::string("xxh3.") + release.id;
    // An empty value counts as absent, and so does a missing blob.txt, since read_text_file then
    // gives empty text.
    return !read_recipe_value(read_text_file(folder / "blob.txt"), key).empty();
}

}  // namespace vurk
