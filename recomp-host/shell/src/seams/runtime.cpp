/*
 * Keeps the settings folder as the config path; registering a game always fails.
 */
#include "shell/seams/runtime.h"

namespace vurk::seam {
namespace {
std::filesystem::path g_config_path;
}  // namespace

void set_config_path(const std::filesystem::path& settings_folder) { g_config_path = settings_folder; }

bool register_game(const VersionInfo&) { return false; }

}  // namespace vurk::seam
