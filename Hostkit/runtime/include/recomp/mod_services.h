// What the runtime start asks of the mod subsystem. The mod room installs its context behind this
// interface; until then a null one answers: no mods, no errors. Every call is made with the
// runtime's mod mutex held (see lock_mods), except load_mods_config.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recomp/game.h"

namespace recomp {

struct ModOpenErrorReport {
    std::filesystem::path mod_path;
    std::string error_text;
    std::string detail;
};

struct ModLoadErrorReport {
    std::string mod_id;
    std::string error_text;
    std::string detail;
};

struct ModGameMode {
    std::string mod_id;
    std::string display_name;
    bool custom_gamemode = false;
};

class ModServices {
public:
    virtual ~ModServices() = default;
    virtual void register_game(const std::string& mod_game_id) = 0;
    virtual void set_mods_config_path(const std::filesystem::path& path) = 0;
    virtual void set_mod_config_directory(const std::filesystem::path& path) = 0;
    virtual std::vector<ModOpenErrorReport> scan_mods_folder(const std::filesystem::path& mods_folder) = 0;
    virtual void load_mods_config() = 0;
    // The heap, configuration and hook exports for mods.
    virtual void register_exports() = 0;
    virtual void set_latest_game_mode(const std::string& game_mode) = 0;
    virtual std::vector<ModLoadErrorReport> load_mods(const GameRegistration& game, const std::string& game_mode,
                                                      uint8_t* rdram, uint32_t load_base, uint32_t& ram_used) = 0;
    virtual std::optional<std::string> mod_display_name(const std::string& mod_id) = 0;
    virtual std::vector<ModGameMode> mods_for_game(const std::string& mod_game_id) = 0;
    virtual bool is_mod_enabled(const std::string& mod_id) = 0;
    virtual bool is_mod_auto_enabled(const std::string& mod_id) = 0;
};

// Replaces the services (the null ones until the mod room installs its own).
void set_mod_services(std::unique_ptr<ModServices> services);
ModServices& mod_services();
std::unique_lock<std::mutex> lock_mods();

} // namespace recomp
