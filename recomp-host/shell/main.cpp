// The host's process entry: the start-up sequence, each step in order. Every step's failure
// ends the process with a fixed exit code; the codes are part of the program's interface.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/settings.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "shell/cheats.h"
#include "shell/command_line.h"
#include "shell/host_options.h"
#include "shell/seams/automation.h"
#include "shell/seams/crash.h"
#include "shell/seams/first_run.h"
#include "shell/seams/releases.h"
#include "shell/seams/runtime.h"
#include "shell/startup.h"

namespace {

void hand_options_to_devices(const vurk::HostOptions& o) {
    vurk::DeviceSettings devices;
    devices.verbose = o.verbose;
    devices.no_keyboard = o.no_keyboard;
    devices.no_pads = o.no_pads;
    devices.mute = o.mute;
    devices.audio_fifo = o.audio_fifo;
    devices.wav_path = vurk::platform::path_to_utf8(o.wav_path);
    vurk::set_device_settings(devices);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vurk;

    platform::init_platform_console();
    const std::vector<std::string> args = platform::utf8_argv(argc, argv);
    const std::filesystem::path program_path = args.empty() ? std::filesystem::path() : platform::path_from_utf8(args[0]);

    StartOptions start;
    if (int code = parse_command_line(args, start); code != options_continue) return code;
    HostOptions& options = host_options();
    hand_options_to_devices(options);

    std::filesystem::path settings = choose_settings_folder(start, program_path);
    if (int error = create_settings_folder(settings)) {
        const std::string text = settings_folder_error_text(settings, error);
        const bool ui = fatal_error_ui_wish(std::getenv("VURK_UI"), start, options.control);
        std::fflush(stdout);
        std::_Exit(seam::show_fatal_error("The settings folder cannot be created", text, ui, options.hidden, 7));
    }

    seam::install_crash_handler(settings);

    if (!start.save_dir_given) options.save_dir = settings / "saves";

    if (start.dump_dir_given) {
        std::error_code ec;
        std::filesystem::create_directories(options.dump_dir, ec);
        if (ec) {
            std::fprintf(stderr, "[vurk] --dump-dir %s cannot be created %s\n",
                         platform::path_to_utf8(options.dump_dir).c_str(),
                         platform::system_error_text(ec.value()).c_str());
            return 2;
        }
    }

    seam::set_config_path(settings);

    if (const char* lib = std::getenv("VURK_GAME_LIB"); lib && *lib && !start.game_lib) {
        start.game_lib = platform::path_from_utf8(lib);
    }
    if (const char* live = std::getenv("VURK_LIVE"); live && live[0] == '1') start.live = true;
    seam::ride_set_live(start.live);
    const std::filesystem::path resources = platform::resources_folder(program_path);
    seam::set_resources_folder(resources, start.game_lib && !start.game_lib->empty());

    const auto releases = seam::runnable_versions();
    if (releases.empty()) {
        std::fprintf(stderr, "[vurk] this build has no runnable ROM version (generate a payload: tools/gen.sh)\n");
        return 1;
    }

    if (int code = run_settings_steps(start, settings, resources)) return code;

    load_cheats_cfg(settings);

    for (const VersionInfo* release : releases) {
        if (!seam::register_game(*release)) {
            std::fprintf(stderr, "[vurk] register_game failed\n");
            return 1;
        }
    }

    // The ROM check, the first run and the runtime's start follow here as their rooms arrive;
    // until then a start that got this far has no game to run.
    return 1;
}
