#pragma once
// Seam to the automation tools (ride recorder and player). Until that room exists a ride can be
// neither recorded nor played, and both say so; the step mode and the live flag are kept.
#include <string>
#include <string_view>

namespace vurk::seam {

bool ride_set_step(std::string_view text);
bool ride_start_recording(const std::string& path);
bool load_ride(const std::string& path);
std::string ride_verdict();
void ride_set_live(bool live);

}  // namespace vurk::seam
