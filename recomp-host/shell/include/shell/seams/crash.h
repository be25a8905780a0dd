#pragma once
// Seam to the crash handler and its "crash.log"; installed once the settings folder is known.
#include <filesystem>

namespace vurk::seam {

void install_crash_handler(const std::filesystem::path& settings_folder);

}  // namespace vurk::seam
