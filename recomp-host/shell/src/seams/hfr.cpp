/*
 * Recognizes a fixed set of interpolation and HUD debug options at argv[index] and skips each one
 * together with its value, so that they parse without effect.
 */
#include "shell/seams/hfr.h"

#include <string_view>

namespace vurk::seam {

bool parse_hfr_option(int argc, const char* const* argv, int& index) {
    static constexpr std::string_view names[] = {
        "--hfr-tags",   "--hfr-cut-jump", "--hfr-proj-ids",  "--hfr-vp-split", "--hfr-cut-angle", "--interp-ids",
        "--ids-tier2", "--ids-max-step", "--hud-debug",     "--hud-rects",     "--hud-force",
    };
    // An option in the last slot has no value, so it is not taken and index stays where it was.
    if (index + 1 >= argc) return false;  // each takes a value
    std::string_view argument = argv[index];
    for (std::string_view name : names) {
        if (argument == name) {
            // Moves index onto the value, for example from 1 to 2 for {prog, --hud-force, 1}.
            ++index;
            return true;
        }
    }
    return false;
}

}  // namespace vurk::seam
