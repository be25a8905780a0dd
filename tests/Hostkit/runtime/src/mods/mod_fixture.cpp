/*
 * Builds the on-disk pieces of mod tests. TempSettings makes the mods and mod_config subfolders
 * and points the runtime's config path at its root. manifest_json assembles a mod.json text, and
 * the two writers lay a mod's files out either as a zip archive or as a folder tree.
 */
#include "mod_fixture.h"

#include "recomp/game.h"
#include "zip_writer.h"

namespace vurk::testing {

namespace fs = std::filesystem;

TempSettings::TempSettings() {
    fs::create_directories(root() / "mods");
    fs::create_directories(root() / "mod_config");
    recomp::set_config_path(root());
}

std::string manifest_json(const std::string& id, const std::string& game_id, const std::string& extra) {
    std::string text = "{\"game_id\": \"" + game_id + "\", \"id\": \"" + id + "\", \"display_name\": \"" + id +
                       " mod\", \"version\": \"1.0.0\", \"authors\": [\"Tester\"], "
                       "\"minimum_recomp_version\": \"0.1.0\"";
    // extra is pasted in raw after a comma, so it must already be well-formed JSON object members.
    if (!extra.empty()) text += ", " + extra;
    return text + "}";
}

void write_zip_mod(const fs::path& path, const std::vector<ModFile>& files) {
    std::vector<ZipInput> inputs;
    for (const ModFile& f : files) inputs.push_back({f.name, bytes_of(f.contents), 8});
    vurk::test::write_bytes(path, write_zip(inputs));
}

void write_folder_mod(const fs::path& path, const std::vector<ModFile>& files) {
    fs::create_directories(path);
    for (const ModFile& f : files) {
        // File names may contain slashes, so each file's own parent folders are made before it is
        // written.
        fs::create_directories((path / f.name).parent_path());
        write_text(path / f.name, f.contents);
    }
}

}  // namespace vurk::testing
