/*
 * Exposes the mod context through the recomp::ModServices interface. ContextServices forwards each
 * call to one ModContext and turns its error details into report structs, with the error text
 * taken from error_to_string. install_mod_services registers an adapter bound to the single
 * context returned by global_mod_context.
 */
#include "mods/services.h"

#include "mods/config_exports.h"
#include "mods/guest_memory.h"
#include "mods/hooks.h"
#include "mods/mod_context.h"
#include "recomp/mod_services.h"

namespace recomp::mods {

namespace {

class ContextServices final : public recomp::ModServices {
public:
    explicit ContextServices(ModContext& context) : context(context) {}

    void register_game(const std::string& mod_game_id) override { context.register_game(mod_game_id); }
    void set_mods_config_path(const std::filesystem::path& path) override { context.set_mods_config_path(path); }
    // Mod configuration files are found under the runtime's settings folder, which is what the
    // runtime passes here too.
    void set_mod_config_directory(const std::filesystem::path&) override {}

    std::vector<recomp::ModOpenErrorReport> scan_mods_folder(const std::filesystem::path& mods_folder) override {
        std::vector<recomp::ModOpenErrorReport> reports;
        // Each entry keeps its path and error_param; only the error code becomes text.
        for (const ModOpenErrorDetails& e : context.scan_mods_folder(mods_folder)) {
            reports.push_back({e.mod_path, error_to_string(e.error), e.error_param});
        }
        return reports;
    }

    void load_mods_config() override { context.load_mods_config(); }
    void register_exports() override {
        register_heap_exports();
        register_config_exports();
        register_hook_exports();
    }
    void set_latest_game_mode(const std::string& game_mode) override { context.set_latest_game_mode(game_mode); }

    std::vector<recomp::ModLoadErrorReport> load_mods(const GameRegistration& game, const std::string& game_mode,
                                                      uint8_t* rdram, uint32_t load_base, uint32_t& ram_used) override {
        std::vector<recomp::ModLoadErrorReport> reports;
        // Converted like the scan errors: the mod id and error_param pass through, and the error
        // code becomes text.
        for (const ModLoadErrorDetails& e : context.load_mods(game, game_mode, rdram, load_base, ram_used)) {
            reports.push_back({e.mod_id, error_to_string(e.error), e.error_param});
        }
        return reports;
    }

    std::optional<std::string> mod_display_name(const std::string& mod_id) override {
        const auto details = context.get_mod_details(mod_id);
        // An unknown id gives no name rather than an empty one.
        if (!details) return std::nullopt;
        return details->display_name;
    }

    std::vector<recomp::ModGameMode> mods_for_game(const std::string& mod_game_id) override {
        std::vector<recomp::ModGameMode> out;
        for (const ModDetails& d : context.get_mod_details_for_game(mod_game_id)) {
            // Only the id, display name and custom_gamemode of each mod's details reach the
            // caller.
            out.push_back({d.mod_id, d.display_name, d.custom_gamemode});
        }
        return out;
    }

    bool is_mod_enabled(const std::string& mod_id) override { return context.is_mod_enabled(mod_id); }
    bool is_mod_auto_enabled(const std::string& mod_id) override { return context.is_mod_auto_enabled(mod_id); }

private:
    ModContext& context;
};

}  // namespace

// Created on the first call and shared by every caller; C++ runs a function-local static's
// construction once, even when threads reach it together.
ModContext& global_mod_context() {
    static ModContext context;
    return context;
}

// The services take ownership of the adapter, which holds only a reference to the global context.
void install_mod_services() { recomp::set_mod_services(std::make_unique<ContextServices>(global_mod_context())); }

}  // namespace recomp::mods
