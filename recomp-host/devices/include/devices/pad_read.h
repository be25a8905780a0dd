#pragma once
// The game's view of the ports, with the filters that make the one-pad layouts work in this game.
#include <string>

namespace vurk {

std::string describe_input_state();
// Called each frame while the game shows its name-entry screen: the stick then drives the D-pad.
void note_name_entry_screen();
bool name_entry_active();

}  // namespace vurk
