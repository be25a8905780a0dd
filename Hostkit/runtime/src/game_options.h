// The runtime's own command-line options, "--game" and "--game-mode": they start a game by its
// mod game id, optionally in a mod's custom game mode.
#pragma once

namespace recomp {

void parse_game_options(int argc, char** argv);

} // namespace recomp
