#pragma once
// Seam to the settings menu: what start-up hands it before the game window exists. The menus
// room replaces this file with its own entry points.
#include <filesystem>

namespace vurk::seam {

void set_ui_folders(const std::filesystem::path& ui_folder, const std::filesystem::path& settings_folder);
std::filesystem::path ui_folder();

}  // namespace vurk::seam
