// The host's process entry: the start-up sequence, each step in order. Every step's failure
// ends the process with a fixed exit code; the codes are part of the program's interface.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/graphics_settings.h"
#include "bridge/prism_context.h"
#include "builder/first_run.h"
#include "devices/audio.h"
#include "host_table.h"
#include "render_context.h"
#include "devices/settings.h"
#include "mods/services.h"
#include "osemu/renderer.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "recipes/code_blob.h"
#include "recomp/game.h"
#include "recomp/runtime.h"
#include "rom/check.h"
#include "rom/recipe.h"
#include "rom/release.h"
#include "shell/activation.h"
#include "shell/cheats.h"
#include "shell/command_line.h"
#include "shell/crash.h"
#include "shell/host_callbacks.h"
#include "shell/host_options.h"
#include "shell/renderer_links.h"
#include "shell/host_state.h"
#include "shell/run_stats.h"
#include "shell/seams/automation.h"
#include "shell/seams/automation_run.h"
#include "shell/startup.h"
#include "shell/unavailable.h"

namespace {

// Copies the device-facing fields of the host options into one DeviceSettings and hands it over,
// with the WAV and save paths turned into UTF-8 text. main calls it twice, the second time once
// the save folder is settled.
void hand_options_to_devices(const vurk::HostOptions& o) {
    vurk::DeviceSettings devices;
    devices.verbose = o.verbose;
    devices.no_keyboard = o.no_keyboard;
    devices.no_pads = o.no_pads;
    devices.mute = o.mute;
    devices.audio_fifo = o.audio_fifo;
    devices.wav_path = vurk::platform::path_to_utf8(o.wav_path);
    devices.no_pak = o.no_pak;
    devices.rumble_pak = o.rumble_pak;
    devices.save_dir = vurk::platform::path_to_utf8(o.save_dir);
    vurk::set_device_settings(devices);
}

// One game entry per runnable release; the runtime copies it.
recomp::GameRegistration game_entry(const vurk::VersionInfo& release) {
    // Every release registers with no save type and the ROM check on; its hash, names, id and
    // entry come from its release row.
    recomp::GameRegistration game;
    game.rom_hash = release.rom_xxh3;
    game.internal_name = release.header_name;
    game.display_name = release.display_name;
    game.game_id = release.game_id;
    game.save_type = recomp::SaveType::None;
    game.rom_check_flag = true;
    // The 32-bit entry address is sign-extended into the 64-bit register type: 0x80000400 passes
    // through int32_t as a negative number and becomes 0xFFFFFFFF80000400.
    game.entry_address = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(release.entry_address)));
    game.entry = vurk::game_entrypoint;
    game.init_callback = vurk::tv_type_callback;
    return game;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vurk;

    platform::init_platform_console();
    const std::vector<std::string> args = platform::utf8_argv(argc, argv);
    // With no arguments at all the program path stays empty, and the runtime is later started
    // under the name "vurk".
    const std::filesystem::path program_path = args.empty() ? std::filesystem::path() : platform::path_from_utf8(args[0]);

    StartOptions start;
    // Any result other than options_continue is returned as the exit status at once.
    if (int code = parse_command_line(args, start); code != options_continue) return code;
    // A diagnostic asked for through the environment is as plain a request as an option.
    if (const Unavailable* variable = first_unavailable_environment()) {
        say_unavailable(variable->name);
        return exit_status(ExitCode::bad_options);
    }
    // A working copy: main sets its save folder below and publishes it with set_host_options.
    HostOptions options = host_options();
    hand_options_to_devices(options);
    set_render_settings_verbose(options.verbose);

    std::filesystem::path settings = choose_settings_folder(start, program_path);
    // A non-zero result is a system error number. fatal_error_ui_wish decides how the message is
    // shown, and the process ends with the status show_fatal_error returns, which is given
    // settings_folder_not_writable.
    if (int error = create_settings_folder(settings)) {
        const std::string text = settings_folder_error_text(settings, error);
        const bool ui = fatal_error_ui_wish(std::getenv("VURK_UI"), start, options.control);
        platform::end_process(firstrun::show_fatal_error("The settings folder cannot be created", text, ui, options.hidden,
                                                          exit_status(ExitCode::settings_folder_not_writable)));
    }

    // Installed as soon as the settings folder exists, so a crash in any later step is caught.
    install_crash_handler(settings, {.rdram_base = rdram_base, .renderer = &renderer_stats()});

    // Before any settings file is written: a second copy on this folder must leave the running
    // copy's files as they are.
    const bool first_run_ui = first_run_ui_wish(std::getenv("VURK_UI"), start, options.control);
    // A non-zero result from taking the lock is itself the exit status.
    if (int code = firstrun::take_settings_lock(settings, first_run_ui, options.hidden)) platform::end_process(code);

    // Without --save-dir, saves go to "saves" inside the settings folder.
    if (!start.save_dir_given) options.save_dir = settings / "saves";
    set_host_options(options);
    // The Controller Pak images live in the saves folder, known only now.
    hand_options_to_devices(options);

    if (start.dump_dir_given) {
        std::error_code ec;
        // The error_code form reports failure instead of throwing, and an existing folder is not
        // an error.
        std::filesystem::create_directories(options.dump_dir, ec);
        if (ec) {
            std::fprintf(stderr, "[vurk] --dump-dir %s cannot be created %s\n",
                         platform::path_to_utf8(options.dump_dir).c_str(),
                         platform::system_error_text(ec.value()).c_str());
            return exit_status(ExitCode::bad_options);
        }
    }

    recomp::set_config_path(settings);
    // Before any game is registered, so that the runtime's mod calls reach the real mod context.
    recomp::mods::install_mod_services();

    // The variable applies only when it is non-empty and no game library was given on the command
    // line, so the command line wins.
    if (const char* lib = std::getenv("VURK_GAME_LIB"); lib && *lib && !start.game_lib) {
        start.game_lib = platform::path_from_utf8(lib);
    }
    // Only a value starting with '1' counts, and the variable can turn live mode on but never off.
    if (const char* live = std::getenv("VURK_LIVE"); live && live[0] == '1') start.live = true;
    seam::ride_set_live(start.live);
    const std::filesystem::path resources = platform::resources_folder(program_path);
    // The second argument says whether a non-empty game library path was given.
    set_resources_folder(resources, start.game_lib && !start.game_lib->empty());
    // Each message about the release values file is printed on its own line; none of them stops
    // the start-up.
    for (const std::string& message : load_release_values(resources / release_values_file_name)) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }

    std::vector<const VersionInfo*> releases;
    // Only runnable rows are kept, as pointers into the release table, in table order.
    for (const VersionInfo& row : release_table()) {
        if (version_is_runnable(row)) releases.push_back(&row);
    }
    if (releases.empty()) {
        std::fprintf(stderr, "[vurk] this build has no runnable ROM version (generate a payload: tools/gen.sh)\n");
        return exit_status(ExitCode::failure);
    }

    // Any non-zero step result ends main with that status.
    if (int code = run_settings_steps(start, settings, resources)) return code;

    load_cheats_cfg(settings);

    // Every runnable release is registered before the one-shot requests below; a single refused
    // registration ends the run with failure.
    for (const VersionInfo* release : releases) {
        if (!recomp::register_game(game_entry(*release))) {
            std::fprintf(stderr, "[vurk] register_game failed\n");
            return exit_status(ExitCode::failure);
        }
    }

    // --check-rom prints the outcome number, the matched version's id when there is one, and the
    // check's text. It then ends with success only for rom_ok.
    if (start.check_rom) {
        const RomCheckResult check = check_rom(*start.check_rom);
        std::printf("[vurk] check-rom %s: %d%s%s\n%s\n", platform::path_to_utf8(*start.check_rom).c_str(), check.outcome,
                    check.version ? " " : "", check.version ? check.version->id : "", check.text.c_str());
        platform::end_process(check.outcome == rom_ok ? ExitCode::success : ExitCode::check_failed);
    }
    // The blob hash request ends the process with whatever answer_blob_hash returns.
    if (start.blob_hash) platform::end_process(answer_blob_hash(*start.blob_hash, start.dump_blob));

    // A named version must be both known and runnable; otherwise the runnable versions are listed
    // and the run stops with bad_options.
    if (start.version) {
        const VersionInfo* named = find_version(*start.version);
        if (named == nullptr || !version_is_runnable(*named)) {
            std::fprintf(stderr, "[vurk] --version %s: not a version this build runs. Runnable:%s\n",
                         start.version->c_str(), describe_runnable_versions().c_str());
            return exit_status(ExitCode::bad_options);
        }
    }

    firstrun::Params params;
    params.settings_path = settings;
    params.rom_path = start.rom_path.value_or(std::filesystem::path());
    params.version = start.version.value_or(std::string());
    params.options.rebuild = start.rebuild;
    params.options.keep_work = start.keep_work;
    params.options.game_lib = start.game_lib.value_or(std::filesystem::path());
    params.options.live = start.live;
    params.options.host_table = host_function_table();
    params.options.verbose = options.verbose;
    params.ui = first_run_ui;
    params.hidden = options.hidden;
    const VersionInfo* chosen = nullptr;
    // Cleared before first run and set only after first run has picked a release, so readers of
    // the shared state see no release until one is chosen.
    host_state().chosen_release.store(nullptr);
    const int first_run = firstrun::run_first_run(params, &chosen);
    // A non-zero first-run result is the exit status; a zero result with no chosen release still
    // ends the run, with failure.
    if (first_run != 0 || chosen == nullptr) platform::end_process(first_run != 0 ? first_run : exit_status(ExitCode::failure));
    host_state().chosen_release.store(chosen);

    // --build-game stops here with status 0, once the game library is ready and before any code
    // class is active.
    if (start.build_game) {
        std::printf("[vurk] game library ready\n");
        return 0;
    }

    // Activation comes before the print because current_tv_type reads the active release.
    activate_code_class(*chosen);
    std::printf("[vurk] version: %s (%s), code class %s, osTvType %d\n", chosen->display_name, chosen->id,
                chosen->code_class, current_tv_type());
    std::fflush(stdout);

    if (options.control) seam::start_ctl_console();

    // Both sets of links are installed before the runtime starts; make_render_context is handed
    // over here as the render-context callback.
    install_device_links();
    set_renderer_links(
        {.callbacks = {.create_render_context = make_render_context}, .toggle_fullscreen = toggle_fullscreen});
    recomp::start_runtime(runtime_start_config(args.empty() ? "vurk" : args[0].c_str()));

    // Only the runtime's own orderly stop gets here; the per-frame callback ends every other run.
    print_run_stats("exit", seconds_since_start());
    close_audio();
    // The exit status is success only when the renderer's graphics task has finished.
    platform::end_process(osemu::renderer::graphics_task_done() ? ExitCode::success : ExitCode::failure);
}
