/*
 * Only the step text "1/30" turns step mode on; live mode is a stored flag. Starting, loading and
 * judging rides always report that rides are unavailable.
 */
#include "shell/seams/automation.h"

#include <atomic>

namespace vurk::seam {
namespace {
std::atomic<bool> g_step_mode{false};
std::atomic<bool> g_live{false};
}  // namespace

bool ride_set_step(std::string_view text) {
    if (text != "1/30") return false;
    g_step_mode.store(true);
    return true;
}

bool ride_start_recording(const std::string&) { return false; }
bool load_ride(const std::string&) { return false; }
std::string ride_verdict() { return "rides are not available in this build"; }
void ride_set_live(bool live) { g_live.store(live); }

}  // namespace vurk::seam
