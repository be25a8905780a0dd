// The seven steps of a build as the log and the progress page name them, and their share of
// the progress bar.
#include <algorithm>
#include <array>

#include "builder/build_progress.h"

namespace vurk {
namespace {

// One row per step, indexed by step number; weight is the step's share of the whole progress bar.
struct Step {
    const char* log_name;
    const char* title;
    double weight;
};

// The weights add up to 1.00 (0.02+0.03+0.08+0.01+0.6+0.22+0.04).
constexpr std::array<Step, build_step_count> steps{{
    {"find compiler", "Find the compiler", 0.02},
    {"read ROM, inflate main image", "Check your ROM", 0.03},
    {"translate MIPS to C (Mipsgen)", "Translate the game code", 0.08},
    {"translate audio microcode (Ucodegen)", "Translate the audio code", 0.01},
    {"compile generated C", "Compile the game code", 0.6},
    {"compile library glue + audio microcode", "Compile the glue and audio code", 0.22},
    {"link library", "Link the game library", 0.04},
}};

bool known(int step) { return step >= 0 && step < build_step_count; }

}  // namespace

std::string step_title(int step) { return known(step) ? steps[step].title : ""; }
std::string step_log_name(int step) { return known(step) ? steps[step].log_name : ""; }

// Step -1 reads as 0 and a step past the last reads as 1.0. Otherwise the fraction is the earlier
// weights plus the current weight times done/total. For example, step 4 at 30 of 60 gives 0.14 +
// 0.6 × 0.5 = 0.44. The 0.999 cap keeps a running build from showing a full bar.
double build_progress_fraction(const BuildProgress& progress) {
    const int step = progress.step.load();
    if (step < 0) return 0.0;
    if (step >= build_step_count) return 1.0;
    double start = 0.0;
    for (int i = 0; i < step; ++i) start += steps[i].weight;
    const int total = progress.total.load();
    const double part = total > 0 ? std::min(1.0, static_cast<double>(progress.done.load()) / total) : 0.0;
    return std::min(0.999, start + steps[step].weight * part);
}

}  // namespace vurk
