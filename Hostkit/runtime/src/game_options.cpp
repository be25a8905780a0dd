/*
 * Reads --game and --game-mode from the command line. It checks that the named game has a valid
 * ROM and, when a mode is given, that a mod for that game offers it as an enabled custom game
 * mode, and then starts the game. Each failure prints a reason, and usually the possible choices,
 * to stderr and returns without starting anything. Each query to the mod services takes lock_mods
 * on its own rather than holding it across a loop.
 */
#include "game_options.h"

#include <cstdio>
#include <optional>

#include "recomp/mod_services.h"
#include "recomp/rom.h"
#include "recomp/runtime.h"
#include "registry.h"

namespace recomp {
namespace {

void print_game_list() {
    for (const GameRegistration* game : registrations()) {
        std::fprintf(stderr, "\"%s\" (%s)%s\n", game->mod_game_id.c_str(), game->display_name.c_str(),
                     is_rom_valid(game->game_id) ? "" : " (No ROM)");
    }
}

void print_mode_list(const std::vector<ModGameMode>& mods) {
    for (const ModGameMode& mod : mods) {
        // Only mods that declare a custom game mode are listed. A mod counts as enabled when it is
        // either enabled or auto-enabled.
        if (!mod.custom_gamemode) continue;
        bool enabled;
        {
            auto lock = lock_mods();
            enabled = mod_services().is_mod_enabled(mod.mod_id) || mod_services().is_mod_auto_enabled(mod.mod_id);
        }
        std::fprintf(stderr, "\"%s\" (%s)%s\n", mod.mod_id.c_str(), mod.display_name.c_str(),
                     enabled ? "" : " (Disabled)");
    }
}

} // namespace

void parse_game_options(int argc, char** argv) {
    std::string name;
    std::optional<std::string> mode;
    bool mode_missing = false;
    // A later option overwrites an earlier one, so the last --game wins; unknown arguments are
    // skipped.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--game") {
            if (i + 1 < argc) {
                name = argv[++i];
            } else {
                std::fprintf(stderr, "No argument was specified for the game. Possible options are:\n");
                print_game_list();
            }
        } else if (option == "--game-mode") {
            if (i + 1 < argc) mode = argv[++i];
            else mode_missing = true;
        }
    }
    // Without a game nothing starts, even if a valid mode was given.
    if (name.empty()) {
        if (mode_missing) {
            std::fprintf(stderr, "No argument was specified for the game mode. The game must be specified first to "
                                 "show the options.\n");
        }
        return;
    }

    const GameRegistration* chosen = nullptr;
    for (const GameRegistration* game : registrations()) {
        if (game->mod_game_id != name) continue;
        // The first registration with this mod game id decides. If its ROM is invalid, chosen
        // stays null, so the game list below is printed as well.
        if (is_rom_valid(game->game_id)) chosen = game;
        else std::fprintf(stderr, "Game \"%s\" does not have a valid ROM. Please select a ROM on the launcher first.\n",
                          name.c_str());
        break;
    }
    if (chosen == nullptr) {
        std::fprintf(stderr, "Game \"%s\" is not available. Possible options are:\n", name.c_str());
        print_game_list();
        return;
    }

    // Stays empty when no --game-mode was given, and start_game then receives an empty mode.
    std::string chosen_mode;
    if (mode || mode_missing) {
        std::vector<ModGameMode> mods;
        {
            auto lock = lock_mods();
            mods = mod_services().mods_for_game(name);
        }
        // A trailing --game-mode with no value lists the modes, even if an earlier --game-mode had
        // one.
        if (mode_missing) {
            std::fprintf(stderr, "No argument was specified for the game mode. Possible options are:\n");
            print_mode_list(mods);
            return;
        }
        bool taken = false;
        for (const ModGameMode& mod : mods) {
            if (mod.mod_id != *mode || !mod.custom_gamemode) continue;
            bool enabled;
            {
                auto lock = lock_mods();
                enabled = mod_services().is_mod_enabled(mod.mod_id) || mod_services().is_mod_auto_enabled(mod.mod_id);
            }
            if (enabled) taken = true;
            else std::fprintf(stderr, "Game mode \"%s\" is disabled. Please enable it on the mods menu first.\n",
                              mode->c_str());
            break;
        }
        if (!taken) {
            std::fprintf(stderr, "Game mode \"%s\" is not available. Possible options are:\n", mode->c_str());
            print_mode_list(mods);
            return;
        }
        chosen_mode = *mode;
    }
    start_game(chosen->game_id, chosen_mode);
}

} // namespace recomp
