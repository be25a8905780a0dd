/*
 * Failure reporting that prints the title and text to stderr and hands back the caller's code,
 * plus storage for the resources folder and the explicit game library flag.
 */
#include "shell/seams/first_run.h"

#include <cstdio>

namespace vurk::seam {
namespace {
std::filesystem::path g_resources_folder;
bool g_explicit_game_library = false;
}  // namespace

// The two flags are ignored, and the result is always code, so a caller can return it directly.
int show_fatal_error(const std::string& title, const std::string& text, bool, bool, int code) {
    std::fprintf(stderr, "[vurk] %s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    return code;
}

void set_resources_folder(const std::filesystem::path& folder, bool explicit_game_library) {
    g_resources_folder = folder;
    g_explicit_game_library = explicit_game_library;
}

}  // namespace vurk::seam
