#pragma once
// Paths, folders of the installation and of the settings, and opening files by UTF-8 name.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace vurk::platform {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

struct FileCloser {
    void operator()(std::FILE* file) const noexcept;
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a C library stream with an fopen mode ("rb", "w", ...); null when it cannot be opened
// (errno tells why). The stream is never inherited by child processes.
FilePtr open_file_utf8(std::string_view path, std::string_view mode);

// The folder of the running executable; when the system cannot tell, the folder of the absolute
// form of the program path (argument 0). Empty when not even that can be obtained.
std::filesystem::path program_folder(const std::filesystem::path& program_path);

// What decides the settings folder, gathered from the process so that the choice can be made
// (and tested) apart from the environment. Empty texts stand for unset variables.
struct SettingsFolderPlaces {
    std::filesystem::path current_folder;  // absolute; empty when unknown
    std::filesystem::path program_folder;  // absolute; empty when unknown
    std::string local_app_data;            // "LOCALAPPDATA"
    std::string xdg_data_home;             // "XDG_DATA_HOME"
    std::string home;                      // "HOME", else the user database's home folder
};

// First match wins: "portable.txt" in the current folder, then beside the executable, then
// beside an application bundle; else the per-user data folder / name; else the current
// folder / name. Empty when no folder can be given. The folder is not created here.
std::filesystem::path choose_settings_folder(const SettingsFolderPlaces& places, std::string_view name);
SettingsFolderPlaces settings_folder_places(const std::filesystem::path& program_path);
std::filesystem::path settings_folder(const std::filesystem::path& program_path, std::string_view name);

// Creates a folder with its missing parents. No error when a folder stands at the path afterwards
// (a link to a folder counts), else why not: a file, a FIFO, a dangling link or a loop of links at
// the name or above it is an error as much as a refusal of the system.
std::error_code create_folder(const std::filesystem::path& folder);

// program folder / "resources", or "Contents" / "Resources" inside an application bundle.
// Whether the folder exists is not checked.
std::filesystem::path resources_folder_of(const std::filesystem::path& program_folder);
std::filesystem::path resources_folder(const std::filesystem::path& program_path);

}  // namespace vurk::platform
