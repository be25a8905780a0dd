/*
 * Loads and saves the mods configuration: a JSON object with the enabled mod ids, the mod order
 * and the latest game mode. It also applies that configuration to the mods already opened.
 * load_mods_config reads the file, falling back to the backup file, then rebuilds mod_order and
 * mod_order_positions before enabling mods. Save requests travel through mod_config_queue to
 * mod_config_save_thread, which gathers them until a second passes with none, then writes the
 * pending per-mod configurations and, if asked, the mods configuration. mod_config_mutex is only
 * taken while mod_mutex is held.
 */
#include "mods/mod_context.h"

#include "osemu/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <set>

namespace recomp::mods {

using json = nlohmann::json;

namespace {

// Yields nothing for a stream that failed to open or for text that does not parse as JSON, which
// lets read_mods_config try the backup file next.
std::optional<json> read_json(std::istream& stream) {
    if (!stream.good()) return std::nullopt;
    // One value is read; text after it is ignored.
    json value;
    try {
        stream >> value;
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Returns false only when neither the file nor its backup parses. Each key is applied on its own:
// an absent key leaves its output as the caller passed it, and enabled ids are added to the set
// rather than replacing it.
bool read_mods_config(const std::filesystem::path& path, std::string& latest_game_mode,
                      std::unordered_set<std::string>& enabled, std::vector<std::string>& order) {
    std::optional<json> value;
    {
        std::ifstream stream(path);
        value = read_json(stream);
    }
    if (!value) {
        std::ifstream backup = osemu::open_input_backup_file(path, std::ios::in);
        value = read_json(backup);
    }
    if (!value) return false;
    // Parsed JSON that is not an object still counts as read, with every output left unchanged.
    if (!value->is_object()) return true;
    std::vector<std::string> ids;
    if (const auto it = value->find("enabled_mods"); it != value->end() && read_string_array(*it, ids)) {
        enabled.insert(ids.begin(), ids.end());
    }
    if (const auto it = value->find("mod_order"); it != value->end()) read_string_array(*it, order);
    if (const auto it = value->find("latest_game_mode"); it != value->end()) {
        // A present but non-string value clears the mode instead of keeping the caller's value.
        latest_game_mode = it->is_string() ? it->get<std::string>() : std::string();
    }
    return true;
}

bool save_mods_config(const std::filesystem::path& path, const std::string& latest_game_mode,
                      const std::unordered_set<std::string>& enabled, const std::vector<std::string>& order) {
    json document = json::object();
    document["enabled_mods"] = json::array();
    // Ids come out in the unordered set's iteration order, so the array's order may differ between
    // saves of the same set.
    for (const std::string& id : enabled) document["enabled_mods"].push_back(id);
    document["latest_game_mode"] = latest_game_mode;
    document["mod_order"] = order;
    return recomp::config::write_json_file(path, document);
}

// Builds the inverse of mod_order: mod_order_positions[mod index] is that mod's place, and a mod
// missing from mod_order keeps size_t(-1). Every mod_order entry must be below opened_mods.size().
// Example: mod_order {2, 0, 1} gives positions {1, 2, 0}.
void ModContext::update_mod_order_positions() {
    mod_order_positions.assign(opened_mods.size(), size_t(-1));
    for (size_t i = 0; i < mod_order.size(); ++i) mod_order_positions[mod_order[i]] = i;
}

void ModContext::load_mods_config() {
    std::unordered_set<std::string> enabled;
    std::vector<std::string> listed_order;
    {
        std::string mode;
        {
            std::lock_guard lock(mod_mutex);
            mode = latest_game_mode;
        }
        // The current mode goes in so that a file without latest_game_mode keeps it; the file is
        // read with no lock held. If reading fails, enabled and listed_order stay empty and every
        // mod falls back to its default below.
        read_mods_config(mods_config_path, mode, enabled, listed_order);
        std::lock_guard lock(mod_mutex);
        latest_game_mode = mode;
    }
    const size_t n = opened_mods.size();
    // Sort keys: an unlisted mod keeps its own index (below n), a listed one gets n plus its place
    // in the file. Example: n = 3, file order {"c", "a"}, with a at index 0 and c at index 2,
    // gives keys {4, 1, 3}, so mod_order becomes {1, 2, 0}. Unlisted mods come first in opening
    // order, then listed ones in file order. Keys are distinct, so the unstable sort still gives
    // one result; an id listed twice takes its last place.
    std::vector<size_t> key(n);
    std::vector<bool> listed(n, false);
    std::iota(key.begin(), key.end(), size_t(0));
    for (size_t p = 0; p < listed_order.size(); ++p) {
        const auto it = opened_mods_by_id.find(listed_order[p]);
        if (it == opened_mods_by_id.end()) continue;
        key[it->second] = n + p;
        listed[it->second] = true;
    }
    {
        std::lock_guard lock(mod_mutex);
        mod_order.resize(n);
        std::iota(mod_order.begin(), mod_order.end(), size_t(0));
        std::sort(mod_order.begin(), mod_order.end(), [&](size_t a, size_t b) { return key[a] < key[b]; });
        update_mod_order_positions();
    }
    for (size_t m = 0; m < n; ++m) {
        const ModManifest& manifest = opened_mods[m].manifest;
        // A mod listed in the file but absent from its enabled ids stays off even when its
        // manifest enables it by default; that default applies only to mods the file never lists.
        if (enabled.contains(manifest.id) || (!listed[m] && manifest.enabled_by_default)) {
            enable_mod(manifest.id, true, false);
        }
    }
}

std::string ModContext::get_latest_game_mode() {
    std::lock_guard lock(mod_mutex);
    return latest_game_mode;
}

void ModContext::set_latest_game_mode(const std::string& game_mode) {
    {
        std::lock_guard lock(mod_mutex);
        latest_game_mode = game_mode;
    }
    // Any request that is neither a per-mod save nor the end request sets the thread's save flag,
    // so this one rewrites the whole mods configuration.
    queue(ModConfigSetLatestGamemode{});
}

void ModContext::mod_config_save_thread() {
    bool running = true;
    bool save = false;
    std::set<std::string> pending_mods;
    // Only records what a request asks for; writing waits until the batch closes, so repeated
    // requests for one mod collapse into one write.
    auto dispatch = [&](const ModConfigRequest& request) {
        std::visit(
            [&](const auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, ModConfigQueueSaveMod>) {
                    pending_mods.insert(r.mod_id);
                } else if constexpr (std::is_same_v<T, ModConfigQueueEnd>) {
                    running = false;
                } else {
                    save = true;
                }
            },
            request);
    };
    while (running) {
        dispatch(mod_config_queue.wait());
        bool batch_complete = false;
        while (running && !batch_complete) {
            // Each request arriving within one second (1,000,000 microseconds) of the previous one
            // keeps the batch open; a quiet second closes it.
            if (auto request = mod_config_queue.wait_for(std::chrono::microseconds(1000000))) {
                dispatch(*request);
            } else {
                batch_complete = true;
            }
        }
        // The end request leaves at once, without writing what this batch had gathered.
        if (!running) break;

        if (!pending_mods.empty()) {
            // Each snapshot owns what it writes: a rescan may close the mods, and free their
            // configurations, while the files are written.
            struct Snapshot {
                std::filesystem::path path;
                json document;
                std::function<void()> on_saved;
            };
            std::vector<Snapshot> snapshots;
            {
                std::lock_guard lock(mod_mutex);
                // Mods closed since their request was queued are no longer found by id and are
                // skipped.
                for (const std::string& id : pending_mods) {
                    const auto it = opened_mods_by_id.find(id);
                    if (it == opened_mods_by_id.end()) continue;
                    std::lock_guard config_lock(mod_config_mutex);
                    const auto& config = opened_mods[it->second].config;
                    snapshots.push_back({config.get_file_path(), config.to_json(), config.on_saved});
                }
            }
            // Writes and on_saved callbacks run after both locks are released, so disk writes do
            // not hold mod_mutex. Write failures are not reported.
            for (const Snapshot& s : snapshots) {
                recomp::config::write_json_file(s.path, s.document);
                if (s.on_saved) s.on_saved();
            }
            pending_mods.clear();
        }
        if (save) {
            save = false;
            std::unordered_set<std::string> enabled;
            std::vector<std::string> order;
            std::string mode;
            {
                std::lock_guard lock(mod_mutex);
                enabled = enabled_mods;
                // The order is saved as ids, mapped from indices under the lock, since indices
                // only mean something for the currently opened mods.
                for (size_t m : mod_order) order.push_back(opened_mods[m].manifest.id);
                mode = latest_game_mode;
            }
            save_mods_config(mods_config_path, mode, enabled, order);
        }
    }
}

}  // namespace recomp::mods
