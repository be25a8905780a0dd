#pragma once
// Control-console commands that let a script act as a player: virtual pads, key taps and ports.
// Main thread only; each returns one reply line beginning "ok " or "err ".
#include <string>

namespace vurk {

std::string ctl_vpad(const std::string& args, unsigned slot);
// The virtual pads die with SDL; input's start forgets them.
void forget_virtual_pads();
std::string ctl_key(const std::string& args);
std::string ctl_ports(const std::string& args);

}  // namespace vurk
