// The runtime started headless with the mod subsystem behind it, as the host starts it, for a
// game registered with a mod game id.
#include "fixtures/temp_folder.h"
#include "mod_fixture.h"
#include "mods/services.h"
#include "osemu/renderer.h"
#include "recomp/game.h"
#include "recomp/runtime.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// State the child reports on stderr: how often the game's entry ran, the text of every message box
// shown, and the number of frames drawn.
std::atomic<int> entry_runs{0};
std::string box_text;
int frames = 0;

void game_entry(uint8_t*, recomp_context*) { ++entry_runs; }

// Message box callback: it keeps the text and asks the runtime to quit, so the first box shown
// ends start_runtime.
void record_box(const char* text) {
    box_text += text;
    recomp::request_quit();
}

// On frame 20 the game is started by its id. If no message box stops the runtime, frame 20000
// quits it so the child cannot hang.
void per_frame(void*) {
    if (++frames == 20) recomp::start_game("vurk.mods", "");
    if (frames == 20000) recomp::request_quit();
}

// A renderer that accepts every call and draws nothing, so the runtime runs headless.
class NullRenderer : public osemu::renderer::RendererContext {
public:
    bool is_valid() override { return true; }
    bool update_config(const osemu::renderer::GraphicsConfig&, const osemu::renderer::GraphicsConfig&) override {
        return true;
    }
    void apply_present_mode() override {}
    void send_dl(const uint32_t*) override {}
    void send_dummy_workload(uint32_t) override {}
    void update_screen() override {}
    void shutdown() override {}
    int32_t get_display_refresh_rate() const override { return 60; }
    float get_resolution_scale() const override { return 1.0f; }
};

// The text as a literal pattern for the death test's regular expression.
std::string escaped(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        // Each regex metacharacter gets a backslash in front of it, so "[x]" becomes "\[x\]".
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// In the child: a settings folder with one enabled mod that needs a newer host, then the start.
[[noreturn]] void start_with_a_failing_mod(const std::filesystem::path& folder) {
    const std::filesystem::path mods = folder / "mods";
    std::string manifest = vurk::testing::manifest_json("future");
    // Raising minimum_recomp_version from 0.1.0 to 9.0.0 makes the mod require a newer version
    // than the project version 0.2.0 set below.
    manifest.replace(manifest.find("0.1.0"), 5, "9.0.0");
    vurk::testing::write_folder_mod(mods / "future", {{"mod.json", manifest}});
    vurk::test::write_text(folder / "mods.json", "{\"enabled_mods\": [\"future\"]}");

    recomp::set_config_path(folder);
    // A zeroed ROM whose first four bytes are the mark a .z64 image begins with; registration
    // matches the ROM by the XXH3 hash taken below.
    std::vector<uint8_t> rom(0x2000, 0);
    const uint8_t mark[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(mark), std::end(mark), rom.begin());
    vurk::test::write_bytes(folder / "vurk.mods.z64", rom);
    recomp::GameRegistration game;
    game.rom_hash = XXH3_64bits(rom.data(), rom.size());
    game.internal_name = "VURKMODS";
    game.display_name = "Vurk mods test";
    game.game_id = "vurk.mods";
    game.mod_game_id = "zandrel";
    // The guest entry address 0x80000400, sign-extended to 64 bits.
    game.entry_address = 0xFFFFFFFF80000400ull;
    game.entry = game_entry;
    recomp::mods::install_mod_services();
    recomp::register_game(game);

    recomp::RuntimeStartConfig config;
    static char program[] = "vurk";
    static char* argv[] = {program, nullptr};
    config.argc = 1;
    config.argv = argv;
    config.project_version = {0, 2, 0, ""};
    config.renderer_callbacks.create_render_context = [](const osemu::renderer::ContextSetup&) {
        return std::unique_ptr<osemu::renderer::RendererContext>(std::make_unique<NullRenderer>());
    };
    config.gfx_callbacks.update_gfx = per_frame;
    config.message_box = record_box;
    recomp::start_runtime(config);
    // Reached only after start_runtime returns. The death test matches this line, and "entry 0"
    // shows the game never started.
    std::fprintf(stderr, "entry %d box [%s]\n", entry_runs.load(), box_text.c_str());
    // _Exit ends the child at once with code 0, without running destructors or atexit handlers.
    std::_Exit(0);
}

TEST(RuntimeModsDeathTest, ModsThatFailToLoadAreShownAndTheGameDoesNotStart) {
    // The child starts afresh: this process may already run the mod context's save thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vurk::test::TempFolder folder;
    EXPECT_EXIT(start_with_a_failing_mod(folder.path()), testing::ExitedWithCode(0),
        escaped("entry 0 box [Error loading mods:\n\nfuture mod: Mod requires a newer version of this project "
                "(9.0.0)\n]"));
}

}  // namespace
