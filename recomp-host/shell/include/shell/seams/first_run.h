#pragma once
// Seam to the first-run flow and the game-library loader: the fatal-error page and the
// resources folder. Until the first-run window exists, a fatal error is told on standard error
// only, as the console mode of that window does.
#include <filesystem>
#include <string>

namespace vurk::seam {

int show_fatal_error(const std::string& title, const std::string& text, bool ui, bool hidden, int code);
void set_resources_folder(const std::filesystem::path& folder, bool explicit_game_library);

}  // namespace vurk::seam
