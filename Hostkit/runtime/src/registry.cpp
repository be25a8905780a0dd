/*
 * Holds the process-wide table of registered games, keyed by game_id, together with the
 * configuration folder path. register_game adds an entry under the registry mutex and passes any
 * mod game id to the mod services under the mods lock. Lookups take no lock.
 */
#include "registry.h"

#include <mutex>
#include <unordered_map>

#include "osemu/errors.h"
#include "recomp/mod_services.h"

namespace recomp {
namespace {

struct Registry {
    std::filesystem::path config_path;
    std::mutex mutex;
    std::unordered_map<std::string, GameRegistration> games;

    Registry() {
        games.max_load_factor(1.0f);
        games.reserve(8);
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

void set_config_path(const std::filesystem::path& path) { registry().config_path = path; }

std::filesystem::path get_config_path() { return registry().config_path; }

bool register_game(const GameRegistration& registration) {
    // A missing display name is fatal: a message box is shown, then the process exits with status
    // 1.
    if (registration.display_name.empty()) {
        osemu::message_box("Game display name was not set.");
        quick_exit_with_status(__FILE__, __LINE__, "register_game", 1);
    }
    {
        std::lock_guard lock(registry().mutex);
        // emplace keeps an existing entry, so registering a game_id twice keeps the first
        // registration; its mod game id is still forwarded and true returned.
        registry().games.emplace(registration.game_id, registration);
    }
    if (!registration.mod_game_id.empty()) {
        auto lock = lock_mods();
        mod_services().register_game(registration.mod_game_id);
    }
    return true;
}

const GameRegistration* find_registration(const std::string& game_id) {
    const auto& games = registry().games;
    const auto it = games.find(game_id);
    // The pointer stays valid across later registrations, since unordered_map never moves its
    // elements when it rehashes.
    return it == games.end() ? nullptr : &it->second;
}

std::vector<const GameRegistration*> registrations() {
    std::vector<const GameRegistration*> all;
    for (const auto& [id, game] : registry().games) all.push_back(&game);
    return all;
}

} // namespace recomp
