/*
 * Turns mods on and off, keeps their required dependencies switched on, reorders mods, and reads
 * and writes mod config values. `enabled_mods` holds direct choices. `auto_enabled_mods` holds the
 * required, non-blocked dependencies those choices pull in, followed transitively. Content
 * callbacks fire only while a game is active, and only for mods allowed to change at runtime. Each
 * successful change queues a save on the config queue. Toggling and reordering run under
 * `mod_mutex`, while config reads and writes use `mod_config_mutex`.
 */
#include "mods/mod_context.h"

#include <algorithm>

namespace recomp::mods {

// Depth-first walk over required dependencies. Optional and blocked ones are skipped, and ids
// already seen are not expanded again, which also ends dependency cycles. A root is in the result
// only if another mod needs it. An id with no opened mod is still recorded, but not expanded.
std::unordered_set<std::string> ModContext::required_closure(const std::vector<std::string>& roots) const {
    std::unordered_set<std::string> required;
    std::vector<std::string> stack = roots;
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        const auto it = opened_mods_by_id.find(id);
        if (it == opened_mods_by_id.end()) continue;
        for (const Dependency& dep : opened_mods[it->second].manifest.dependencies) {
            if (dep.optional || required.contains(dep.mod_id) || is_mod_blocked(dep.mod_id, dep.version)) continue;
            required.insert(dep.mod_id);
            stack.push_back(dep.mod_id);
        }
    }
    return required;
}

void ModContext::run_content_callbacks(ModHandle& mod, bool enabled) {
    for (size_t type : mod.content_types) {
        // Picks the enable or disable callback per content type; types without one are passed
        // over.
        const auto& callback = enabled ? content_types[type].on_enabled : content_types[type].on_disabled;
        if (callback) callback(*this, mod);
    }
}

void ModContext::enable_mod(const std::string& mod_id, bool enabled, bool trigger_save) {
    std::lock_guard lock(mod_mutex);
    const auto it = opened_mods_by_id.find(mod_id);
    if (it == opened_mods_by_id.end()) return;
    ModHandle& mod = opened_mods[it->second];
    // With no active game only the sets change and no callbacks run; with one, the mod must be
    // toggleable and serve that game.
    const bool loaded = active_game != no_game;
    if (loaded && !(mod.runtime_toggleable && mod.serves(active_game))) return;
    // Blocked mods are never enabled or disabled here, and no save is queued for them.
    if (is_mod_blocked(mod_id, mod.manifest.version)) return;

    if (enabled) {
        // Enabling a mod that is already enabled changes nothing, though the save below is still
        // queued.
        if (enabled_mods.insert(mod_id).second) {
            if (loaded) run_content_callbacks(mod, true);
            std::vector<std::string> stack = {mod_id};
            while (!stack.empty()) {
                const std::string id = std::move(stack.back());
                stack.pop_back();
                const auto found = opened_mods_by_id.find(id);
                if (found == opened_mods_by_id.end()) continue;
                // Copies the list so it stays valid while the loop inserts into the sets.
                const auto dependencies = opened_mods[found->second].manifest.dependencies;
                for (const Dependency& dep : dependencies) {
                    // Skipping ids already auto-enabled keeps each dependency from being visited
                    // twice.
                    if (dep.optional || auto_enabled_mods.contains(dep.mod_id) ||
                        is_mod_blocked(dep.mod_id, dep.version)) {
                        continue;
                    }
                    auto_enabled_mods.insert(dep.mod_id);
                    stack.push_back(dep.mod_id);
                    const auto dep_mod = opened_mods_by_id.find(dep.mod_id);
                    if (loaded && dep_mod != opened_mods_by_id.end()) {
                        run_content_callbacks(opened_mods[dep_mod->second], true);
                    }
                }
            }
        }
    } else if (enabled_mods.erase(mod_id) > 0) {
        // The mod's own callbacks run before its dependencies are reconsidered.
        if (loaded) run_content_callbacks(mod, false);
        // Rebuilding from the mods still enabled drops only dependencies no remaining mod needs.
        std::unordered_set<std::string> required =
            required_closure(std::vector<std::string>(enabled_mods.begin(), enabled_mods.end()));
        if (loaded) {
            // Runs the disable callbacks for auto-enabled mods that fall out of the new closure,
            // before the set is replaced.
            for (const std::string& id : auto_enabled_mods) {
                const auto dep_mod = opened_mods_by_id.find(id);
                if (!required.contains(id) && dep_mod != opened_mods_by_id.end()) {
                    run_content_callbacks(opened_mods[dep_mod->second], false);
                }
            }
        }
        auto_enabled_mods = std::move(required);
    }
    if (trigger_save) queue(ModConfigQueueSave{});
}

void ModContext::set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index) {
    std::lock_guard lock(mod_mutex);
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) return;
    const size_t m = found->second;
    const auto game = find_game_index(mod_game_id);
    // An empty game id makes every mod eligible; an unregistered game id makes none eligible.
    auto eligible = [&](size_t mod_index) {
        return mod_game_id.empty() || (game && opened_mods[mod_index].serves(*game));
    };
    // The mod is taken out first, so the ranks below are counted without it.
    mod_order.erase(std::remove(mod_order.begin(), mod_order.end(), m), mod_order.end());
    // The index counts eligible mods only; the moved mod goes right before the eligible mod that
    // now holds that rank, or after the last entry when there is none.
    auto position = mod_order.end();
    size_t rank = 0;
    for (auto it = mod_order.begin(); it != mod_order.end(); ++it) {
        if (!eligible(*it)) continue;
        // With [A,B,C,D], where only B serves another game, moving D to index 1 removes D, then
        // finds C at rank 1 and inserts before it, giving [A,B,D,C].
        if (rank == index) {
            position = it;
            break;
        }
        ++rank;
    }
    mod_order.insert(position, m);
    // Position lookups depend on `mod_order_positions`, so they are rebuilt after every move.
    update_mod_order_positions();
    // Only the moved mod's content types get the reorder callback.
    for (size_t type : opened_mods[m].content_types) {
        if (content_types[type].on_reordered) content_types[type].on_reordered(*this);
    }
    queue(ModConfigQueueSave{});
}

bool ModContext::set_mod_config_value(size_t mod_index, const std::string& option_id, const ConfigValue& value) {
    // Uses the config lock, not `mod_mutex`, so config edits do not wait on enable or reorder
    // calls.
    std::lock_guard lock(mod_config_mutex);
    if (mod_index >= opened_mods.size()) return false;
    if (!opened_mods[mod_index].config.set_value(option_id, value)) return false;
    // The request carries the mod's id so that only this mod's config is written.
    queue(ModConfigQueueSaveMod{opened_mods[mod_index].manifest.id});
    return true;
}

bool ModContext::set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                            const ConfigValue& value) {
    const auto it = opened_mods_by_id.find(mod_id);
    // An unknown id returns false without reaching the value setter.
    return it != opened_mods_by_id.end() && set_mod_config_value(it->second, option_id, value);
}

ConfigValue ModContext::get_mod_config_value(size_t mod_index, const std::string& option_id) {
    std::lock_guard lock(mod_config_mutex);
    // An out-of-range index gives `std::monostate`, the same empty value as an unknown id.
    if (mod_index >= opened_mods.size()) return std::monostate{};
    return opened_mods[mod_index].config.get_value(option_id);
}

ConfigValue ModContext::get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id) {
    const auto it = opened_mods_by_id.find(mod_id);
    if (it == opened_mods_by_id.end()) return std::monostate{};
    return get_mod_config_value(it->second, option_id);
}

}  // namespace recomp::mods
