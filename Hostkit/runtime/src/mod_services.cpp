/*
 * Keeps one process-wide ModServices instance. It starts as a do-nothing implementation that
 * reports no mods, no names and nothing enabled, and whose load_mods sets ram_used to 0.
 * set_mod_services swaps the instance under the mod mutex and falls back to the do-nothing one
 * when given null, so mod_services() always has an object to return. mod_services() takes no lock
 * itself; lock_mods() hands out the lock that guards the instance.
 */
#include "recomp/mod_services.h"

namespace recomp {
namespace {

class NullModServices final : public ModServices {
public:
    void register_game(const std::string&) override {}
    void set_mods_config_path(const std::filesystem::path&) override {}
    void set_mod_config_directory(const std::filesystem::path&) override {}
    std::vector<ModOpenErrorReport> scan_mods_folder(const std::filesystem::path&) override { return {}; }
    void load_mods_config() override {}
    void register_exports() override {}
    void set_latest_game_mode(const std::string&) override {}
    std::vector<ModLoadErrorReport> load_mods(const GameRegistration&, const std::string&, uint8_t*, uint32_t,
                                              uint32_t& ram_used) override {
        ram_used = 0;
        return {};
    }
    std::optional<std::string> mod_display_name(const std::string&) override { return std::nullopt; }
    std::vector<ModGameMode> mods_for_game(const std::string&) override { return {}; }
    bool is_mod_enabled(const std::string&) override { return false; }
    bool is_mod_auto_enabled(const std::string&) override { return false; }
};

std::unique_ptr<ModServices>& services() {
    static std::unique_ptr<ModServices> current = std::make_unique<NullModServices>();
    return current;
}

std::mutex& mod_mutex() {
    static std::mutex m;
    return m;
}

} // namespace

void set_mod_services(std::unique_ptr<ModServices> replacement) {
    auto lock = lock_mods();
    services() = replacement ? std::move(replacement) : std::make_unique<NullModServices>();
}

ModServices& mod_services() { return *services(); }

std::unique_lock<std::mutex> lock_mods() { return std::unique_lock<std::mutex>(mod_mutex()); }

} // namespace recomp
