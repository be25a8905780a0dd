// The registered games, for the runtime's own rooms. Filled on the main thread before the start;
// read without the lock afterwards, as it no longer changes.
#pragma once

#include <string>
#include <vector>

#include "recomp/game.h"

namespace recomp {

const GameRegistration* find_registration(const std::string& game_id);
std::vector<const GameRegistration*> registrations();

// The game chosen by start_game; both throw std::bad_optional_access before it.
const GameRegistration& current_registration();
std::string current_game_mode();

} // namespace recomp
