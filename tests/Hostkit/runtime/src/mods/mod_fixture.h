#pragma once
// Temporary settings folders and mods written by tests: zip mods, folder mods and manifests.

#include <filesystem>
#include <string>
#include <vector>

namespace vurk::testing {

class TempSettings {
public:
    TempSettings();
    ~TempSettings();
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path mods() const { return root_ / "mods"; }

private:
    std::filesystem::path root_;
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
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace vurk::testing
