#include "shell/seams/menus.h"

namespace vurk::seam {
namespace {
std::filesystem::path g_ui_folder;
std::filesystem::path g_settings_folder;
}  // namespace

// Kept until the menus exist to read them.
void set_ui_folders(const std::filesystem::path& ui_folder, const std::filesystem::path& settings_folder) {
    g_ui_folder = ui_folder;
    g_settings_folder = settings_folder;
}

std::filesystem::path ui_folder() { return g_ui_folder; }

}  // namespace vurk::seam
