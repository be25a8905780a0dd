/*
 * Boots the runtime and runs games. start_runtime wires the RSP, OS and host callbacks, prepares
 * the mod folders and mod list, and reserves guest memory. It then starts a game start thread and
 * polls the quit flag while driving graphics updates. On each start_game the start thread opens
 * the stored ROM, copies boot code with per_game_init, loads mods above the heap base, starts the
 * saving thread and calls the game's entry. After quit, the calling thread joins the start, event,
 * cleaner and saving threads before releasing guest memory.
 */
#include "recomp/runtime.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "osemu/callbacks.h"
#include "osemu/errors.h"
#include "osemu/events.h"
#include "osemu/glue.h"
#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "osemu/runtime_state.h"
#include "osemu/threads.h"
#include "platform/exit.h"
#include "platform/fault.h"
#include "platform/paths.h"
#include "recomp/heap.h"
#include "recomp/mod_services.h"
#include "recomp/rom.h"
#include "recomp/rsp.h"
#include "recomp/saves.h"
#include "recomp/sections.h"
#include "game_options.h"
#include "registry.h"

namespace recomp {
namespace {

constexpr uint32_t kHeapBase = 0x81000000u;
constexpr uint32_t kBootRom = 0x1000u;
constexpr uint32_t kBootCopySize = 0x100000u;

// The mods' two folders. A name that cannot be a folder (a file, a link to nothing) costs the run
// its mods, not the run itself: false, with each reason printed.
bool prepare_mod_folders(const std::filesystem::path& config_path) {
    // Both folders are tried even after one fails, so each reason gets printed.
    bool ready = true;
    for (const char* name : {"mods", "mod_config"}) {
        const std::filesystem::path folder = config_path / name;
        if (const std::error_code error = vurk::platform::create_folder(folder)) {
            std::fprintf(stderr, "cannot create %s: %s; mods are off for this run\n", folder.string().c_str(),
                         error.message().c_str());
            ready = false;
        }
    }
    return ready;
}

Version& project_version() {
    static Version v;
    return v;
}

// The game could not be prepared: wait for another start_game, unless a quit came meanwhile (its
// wake-up only fires for a status of 0, which this may just have restored).
bool back_to_waiting() {
    game_status.store(game_status_waiting);
    // Only bit 0 of quit_flag means quit; a true return ends the start thread's loop.
    return (quit_flag.load() & 1) != 0;
}

// False when the game could not be prepared: the thread then waits for the next start_game.
bool run_started_game(uint8_t* rdram, recomp_context* ctx) {
    // Sleeps until game_status leaves the waiting value; any status other than started, such as a
    // quit, returns true and so ends the start thread.
    int32_t status;
    while ((status = game_status.load()) == game_status_waiting) game_status.wait(game_status_waiting);
    if (status != game_status_started) return true;

    if (!open_stored_rom(current_game_id())) {
        osemu::message_box("Error opening stored ROM! Please restart this program.");
        // Without the ROM there is no code to copy; wait for a start that has one.
        return back_to_waiting();
    }
    const GameRegistration& game = current_registration();
    per_game_init(rdram, ctx, game.entry_address);
    if (game.init_callback != nullptr) game.init_callback(rdram, ctx);

    // Without mods the heap starts at the base; with mods it starts after the guest memory they
    // used, e.g. ram_used 0x20000 gives 0x81020000.
    uint32_t heap_start = kHeapBase;
    if (!game.mod_game_id.empty()) {
        uint32_t ram_used = 0;
        std::vector<ModLoadErrorReport> errors;
        const std::string mode = current_game_mode();
        {
            auto lock = lock_mods();
            // Mods are placed from kHeapBase upward and report in ram_used how many bytes they
            // took.
            errors = mod_services().load_mods(game, mode, rdram, kHeapBase, ram_used);
        }
        if (!errors.empty()) {
            std::string text = "Error loading mods:\n\n";
            for (const ModLoadErrorReport& error : errors) {
                std::optional<std::string> name;
                {
                    auto lock = lock_mods();
                    name = mod_services().mod_display_name(error.mod_id);
                }
                text += name.value_or(error.mod_id) + ": " + error.error_text;
                if (!error.detail.empty()) text += " (" + error.detail + ")";
                text += "\n";
            }
            osemu::message_box(text);
            return back_to_waiting();
        }
        heap_start = kHeapBase + ram_used;
    }
    // Heap, save type and saving thread are set only after mods loaded, so a failed mod load
    // returns before touching them.
    init_recomp_heap(rdram, heap_start);
    set_running_save_type(game.save_type);
    start_saving_thread(rdram);

    // osemu::thread_terminated ends the game's entry without ending the start thread, and the game
    // counts as run.
    try {
        game.entry(rdram, ctx);
    } catch (const osemu::thread_terminated&) {
    }
    return true;
}

void game_start_thread(uint8_t* rdram, WindowHandle window) {
    set_native_thread_name("Game Start Thread");
    vurk::platform::install_thread_fault_stack();
    try {
        osemu_init(rdram, window);
    } catch (const osemu::renderer_setup_error& e) {
        // Its text has been shown and nothing can run without a renderer. End with the code an
        // abort would give, without the crash report of a crash that did not happen.
        std::fprintf(stderr, "%s\n", e.what());
        quick_exit_with_status(__FILE__, __LINE__, "game_start_thread",
                               vurk::exit_status(vurk::ExitCode::renderer_setup_failed));
    }
    recomp_context ctx{};
    // Loops only while a start failed and no quit came; every pass reuses the same context.
    while (!run_started_game(rdram, &ctx)) {
    }
}

} // namespace

void per_game_init(uint8_t* rdram, recomp_context* ctx, gpr entry_address) {
    const uint32_t entry = static_cast<uint32_t>(entry_address);
    // init_overlays clears the function table, so it must run before load_boot_sections registers
    // the boot functions.
    init_overlays();
    // Boot sections come from ROM 0x1000 onward for 1 MiB at the entry address; the next line
    // copies the same bytes from ROM address 0x10000000 + 0x1000 = 0x10001000.
    load_boot_sections(kBootRom, entry, kBootCopySize);
    copy_rom_to_rdram(rdram, entry_address, 0x10000000u + kBootRom, kBootCopySize);
    write_patch_data(rdram);
    // f_odd points into ctx itself, so a copy of the context would keep pointing at the original.
    ctx->f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ctx) + RECOMP_F_ODD_FR0_OFFSET);
    ctx->fr_mode = 0;
    osemu::rdram_word(rdram, 0x80000300u) = 1;
    osemu::rdram_word(rdram, 0x80000308u) = 0xB0000000u;
    osemu::rdram_word(rdram, 0x8000030Cu) = 0;
    osemu::rdram_word(rdram, 0x80000318u) = 0x00800000u;
}

// Runs a guest thread on a fresh context that holds the argument in r4 and the stack pointer in
// r29. The game's thread_create_callback sees the context first, and then the function for the
// entry address is called.
void run_game_thread_entry(uint8_t* rdram, uint32_t entry, gpr stack_pointer, gpr argument) {
    const GameRegistration& game = current_registration();
    recomp_context ctx{};
    ctx.r4 = argument;
    ctx.r29 = stack_pointer;
    ctx.f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&ctx) + RECOMP_F_ODD_FR0_OFFSET);
    if (game.thread_create_callback != nullptr) game.thread_create_callback(rdram, &ctx);
    get_function(static_cast<int32_t>(entry))(rdram, &ctx);
}

void start_runtime(const RuntimeStartConfig& config) {
    project_version() = config.project_version;
    check_all_stored_roms();
    set_rsp_microcode_callback(config.get_rsp_microcode);
    osemu::set_game_thread_body(run_game_thread_entry);
    osemu_set_callbacks(RspCallbacks{rsp_init, run_rsp_task}, config.renderer_callbacks, config.audio_callbacks,
                        config.input_callbacks, config.events_callbacks, config.message_box,
                        config.thread_name_callback);

    const GfxCallbacks& gfx = config.gfx_callbacks;
    void* gfx_data = gfx.create_gfx ? gfx.create_gfx() : nullptr;
    WindowHandle window = config.window_handle;
    // A window is created only when none was supplied, which shows as an absent handle with
    // thread_id 0xFFFFFFFF.
    if (gfx.create_window && !window.window.present() && window.thread_id == 0xFFFFFFFFu) {
        window = gfx.create_window(gfx_data);
    }
    set_requeue_flags(config.requeue_timer, config.requeue_sp, config.requeue_si, config.requeue_ai,
                      config.requeue_vi, config.requeue_pi, config.requeue_dp);

    const std::filesystem::path config_path = get_config_path();
    // A folder failure turns mods off for the run: no scan and no config load, though the config
    // paths are still set.
    const bool mods_on = prepare_mod_folders(config_path);
    std::vector<ModOpenErrorReport> open_errors;
    {
        auto lock = lock_mods();
        mod_services().set_mods_config_path(config_path / "mods.json");
        mod_services().set_mod_config_directory(config_path / "mod_config");
        if (mods_on) open_errors = mod_services().scan_mods_folder(config_path / "mods");
    }
    for (const ModOpenErrorReport& error : open_errors) {
        std::printf("Error opening mod %s: %s (%s)\n", error.mod_path.c_str(), error.error_text.c_str(),
                    error.detail.c_str());
    }
    if (mods_on) mod_services().load_mods_config();

    // Mod exports are registered only once guest memory exists; on failure this returns before any
    // thread starts.
    uint8_t* rdram = osemu::reserve_rdram();
    if (rdram == nullptr) {
        osemu::message_box("Failed to allocate memory!");
        return;
    }
    {
        auto lock = lock_mods();
        mod_services().register_exports();
    }

    std::thread start_thread(game_start_thread, rdram, window);
    parse_game_options(config.argc, config.argv);

    // Polls bit 0 of quit_flag about once a millisecond and calls update_gfx on each pass.
    while ((quit_flag.load() & 1) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (gfx.update_gfx) gfx.update_gfx(gfx_data);
    }

    // Shutdown order is graphics first, then the start thread, then the event, cleaner and saving
    // threads, and guest memory only after all of them.
    gfx_shutdown_semaphore.signal();
    start_thread.join();
    join_event_threads();
    join_thread_cleaner();
    join_saving_thread();
    if (!osemu::release_rdram(rdram)) std::printf("Failed to free rdram\n");
}

Version get_project_version() { return project_version(); }

std::filesystem::path get_mods_folder_path() { return get_config_path() / "mods"; }

} // namespace recomp
