/*
 * Holds the game id and mode chosen at start behind one mutex, and announces a start or a quit
 * through the shared game_status atomic, waking every waiter. start_game sets both fields and
 * marks the status started. Then, still holding this mutex, it passes the mode to the mod services
 * under the mod lock. After request_quit clears the id, current_game_id and current_registration
 * throw std::bad_optional_access; current_registration also throws it for an id with no
 * registration.
 */
#include <mutex>
#include <optional>

#include "osemu/runtime_state.h"
#include "recomp/mod_services.h"
#include "recomp/runtime.h"
#include "registry.h"

namespace recomp {
namespace {

// Guarded by its mutex, which is taken before the mod mutex when both are held.
struct CurrentGame {
    std::mutex mutex;
    std::optional<std::string> game_id;
    std::string game_mode;
};

CurrentGame& current() {
    static CurrentGame c;
    return c;
}

} // namespace

void start_game(const std::string& game_id, const std::string& game_mode) {
    std::lock_guard lock(current().mutex);
    current().game_mode = game_mode;
    current().game_id = game_id;
    game_status.store(game_status_started);
    game_status.notify_all();
    auto mods_lock = lock_mods();
    mod_services().set_latest_game_mode(game_mode);
}

void request_quit() {
    quit_flag.store(1);
    int32_t waiting = game_status_waiting;
    // The status moves to quit only if it is still waiting, so a started status is kept; the id is
    // cleared in either case.
    game_status.compare_exchange_strong(waiting, game_status_quit);
    game_status.notify_all();
    std::lock_guard lock(current().mutex);
    current().game_id.reset();
}

std::string current_game_id() {
    std::lock_guard lock(current().mutex);
    return current().game_id.value();
}

std::string current_game_mode() {
    std::lock_guard lock(current().mutex);
    return current().game_mode;
}

const GameRegistration& current_registration() {
    const GameRegistration* game = find_registration(current_game_id());
    if (game == nullptr) throw std::bad_optional_access();
    return *game;
}

std::string current_mod_game_id() { return current_registration().mod_game_id; }

} // namespace recomp
