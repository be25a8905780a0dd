#pragma once
// Seam to the automation tools (ride recorder and player). Until that room exists the command line
// refuses the ride options before they get here (shell/unavailable.h); the live flag is kept.
#include <string>
#include <string_view>

namespace vurk::seam {

bool ride_set_step(std::string_view text);
bool ride_start_recording(const std::string& path);
bool load_ride(const std::string& path);
std::string ride_verdict();
void ride_set_live(bool live);

}  // namespace vurk::seam
