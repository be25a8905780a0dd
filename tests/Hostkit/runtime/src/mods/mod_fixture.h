#pragma once
// Temporary settings folders and mods written by tests: zip mods, folder mods and manifests.

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"

namespace vurk::testing {

using vurk::test::read_text;
using vurk::test::write_text;

// A temporary folder with the mod folders in it, made the runtime's settings folder.
class TempSettings {
public:
    TempSettings();
    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path mods() const { return root() / "mods"; }

private:
    vurk::test::TempFolder folder_{"mods"};
};

// A "mod.json" with the required keys; extra holds further members, written as they are.
std::string manifest_json(const std::string& id, const std::string& game_id = "zandrel",
                          const std::string& extra = "");

struct ModFile {
    std::string name;
    std::string contents;
};

void write_zip_mod(const std::filesystem::path& path, const std::vector<ModFile>& files);
void write_folder_mod(const std::filesystem::path& path, const std::vector<ModFile>& files);

}  // namespace vurk::testing
