// The per-frame callback: the host's only regular work on the main thread, and the only way the
// process ends in normal use.
#include <SDL.h>

#include <chrono>
#include <cstdio>

#include "devices/audio.h"
#include "devices/input.h"
#include "osemu/events.h"
#include "osemu/renderer.h"
#include "platform/display.h"
#include "platform/exit.h"
#include "recomp/runtime.h"
#include "rom/release.h"
#include "shell/graphics_cfg.h"
#include "shell/host_callbacks.h"
#include "shell/host_keys.h"
#include "shell/host_options.h"
#include "shell/host_state.h"
#include "shell/run_stats.h"
#include "shell/seams/automation_run.h"
#include "shell/seams/game_window.h"
#include "shell/title_fps.h"

namespace vurk {
namespace {

// Window visibility and size are sampled every 0.1 s rather than every frame.
constexpr double visibility_period_s = 0.1;
// The game starts on the first frame at or after half a second of run time.
constexpr double game_start_delay_s = 0.5;
// How long the quit path waits for the renderer to stop before ending the process anyway.
constexpr std::chrono::milliseconds renderer_shutdown_limit{2000};

// Main-thread state kept between calls to update_frame; the -1 starting values make the first
// visibility check and the first status line fire on the first frame.
struct FrameState {
    bool quit_requested = false;
    bool game_started = false;
    bool quitting = false;
    double last_visibility_check = -1.0;
    int last_status_second = -1;
};
FrameState g_frame;

bool is_controller_event(const SDL_Event& e) {
    return e.type == SDL_CONTROLLERAXISMOTION || e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP;
}

// With "--no-pads" only the control console's virtual pads may drive the game.
bool from_virtual_joystick(SDL_JoystickID id) {
    // A negative id names no joystick, so the event counts as not virtual and is dropped under
    // --no-pads.
    if (id < 0) return false;
    bool is_virtual = false;
    // The joystick list is locked so the device indexes stay stable while they are matched against
    // the instance id.
    SDL_LockJoysticks();
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            is_virtual = SDL_JoystickIsVirtual(i) == SDL_TRUE;
            break;
        }
    }
    SDL_UnlockJoysticks();
    return is_virtual;
}

void pump_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        // The pad filter runs first, so a dropped event reaches neither the quit flag, the host
        // keys nor game input.
        if (host_options().no_pads && is_controller_event(e) && !from_virtual_joystick(e.cbutton.which)) continue;
        if (e.type == SDL_QUIT) g_frame.quit_requested = true;
        // Host keys come first; only events that the menu does not filter go on to game input.
        if (handle_host_key(e)) continue;
        if (!seam::ui_filter_event(e)) handle_input_event(e);
    }
}

void check_visibility(double t) {
    g_frame.last_visibility_check = t;
    SDL_Window* window = game_window();
    const uint8_t visible = platform::window_is_visible(window) ? 1 : 0;
    int width = 0;
    int height = 0;
    if (window != nullptr) SDL_GetWindowSize(window, &width, &height);
    // A zero size, with no window or a minimized one, leaves the last aspect in place.
    if (width > 0 && height > 0) set_window_aspect(static_cast<float>(width) / static_cast<float>(height));
    // exchange stores the new value and returns the old one, so the message prints only when
    // visibility flips.
    if (window_visible().exchange(visible) != visible) {
        if (host_options().verbose) {
            std::printf("[vurk] window %s: %s presents\n", visible ? "visible" : "occluded",
                        visible ? "resuming" : "skipping");
        }
        std::fflush(stdout);
    }
}

bool quit_due(double t) {
    const double limit = host_state().seconds_limit;
    // A limit of 0 or less means no limit; the control console asks for a quit through bit 0 of
    // its flag.
    return (limit > 0.0 && t >= limit) || g_frame.quit_requested || (seam::ctl_quit_flag().load() & 1) != 0;
}

}  // namespace

std::atomic<uint8_t>& window_visible() {
    // Starts as visible until the first check has run.
    static std::atomic<uint8_t> visible{1};
    return visible;
}

void update_frame(void*) {
    const HostOptions& options = host_options();
    pump_events();
    const double t = seconds_since_start();
    if (options.control) seam::ctl_main_thread_pump();
    update_input(t);
    update_title_fps(game_window());
    if (t - g_frame.last_visibility_check >= visibility_period_s) check_visibility(t);

    // The time is truncated to whole seconds, so t = 3.7 prints under second 3, once only, and
    // only in verbose or control mode.
    if (const int second = static_cast<int>(t); second != g_frame.last_status_second && (options.verbose || options.control)) {
        g_frame.last_status_second = second;
        print_run_stats("status", t);
        print_perf_lines(t);
    }

    if (t >= game_start_delay_s && !g_frame.game_started) {
        g_frame.game_started = true;
        if (options.verbose) std::printf("[vurk] start_game\n");
        std::fflush(stdout);
        // Requires chosen_release to hold a release by this frame; its game_id selects the game to
        // start.
        recomp::start_game(host_state().chosen_release.load()->game_id, "");
    }

    // The quitting latch keeps this block to a single pass even if another frame follows.
    if (quit_due(t) && !g_frame.quitting) {
        g_frame.quitting = true;
        print_run_stats("quit", t);
        seam::ride_on_quit();
        // Stats, the quit hook and audio are handled before the renderer, whose stop may take up
        // to the 2000 ms limit.
        close_audio();
        // The renderer ends in order (its workers stopped, its device released); a renderer that
        // hangs must not keep the player's quit from ending the process.
        if (!osemu::shut_down_renderer(renderer_shutdown_limit)) {
            std::fprintf(stderr, "[vurk] the renderer did not shut down within %lld ms; ending without it\n",
                         static_cast<long long>(renderer_shutdown_limit.count()));
        }
        // The exit code reports whether the renderer's graphics task finished, not whether
        // shutdown met the limit.
        platform::end_process(osemu::renderer::graphics_task_done() ? ExitCode::success : ExitCode::failure);
    }
}

}  // namespace vurk
