// SDL and the game window. What is handed on is the window's native value (its X11 display and
// window id), the surface a renderer draws to.
#include "window_callbacks.h"

#include <SDL.h>

#include <cstdint>
#include <cstdio>

#include "devices/audio.h"
#include "devices/input.h"
#include "platform/display.h"
#include "platform/exit.h"
#include "shell/graphics_cfg.h"
#include "shell/host_callbacks.h"
#include "shell/host_options.h"
#include "shell/run_stats.h"
#include "shell/seams/game_window.h"
#include "shell/title_fps.h"

namespace vurk {
namespace {

// Null until open_window_callback sets it, and game_window returns it as it is.
SDL_Window* g_window = nullptr;
// Filled by platform::native_window in open_window_callback; default-constructed until then.
platform::NativeWindow g_native_window;

}  // namespace

SDL_Window* game_window() { return g_window; }
platform::NativeWindow game_native_window() { return g_native_window; }

void* init_sdl_callback() {
    // Input and audio start only after SDL video is up; a failure ends the process with
    // sdl_init_failed.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "[vurk] SDL_Init failed: %s\n", SDL_GetError());
        platform::end_process(ExitCode::sdl_init_failed);
    }
    init_input();
    init_audio();
    return nullptr;
}

WindowHandle open_window_callback(void*) {
    const HostOptions& options = host_options();
    const GraphicsSettings graphics = graphics_settings();
    int width = graphics.window_width;
    int height = graphics.window_height;
    // The saved size is used unless window_auto asks for the platform default; a hidden window
    // always keeps the saved size.
    if (graphics.window_auto && !options.hidden) platform::default_window_size(width, height);

    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (options.hidden) flags |= SDL_WINDOW_HIDDEN;
    SDL_Window* window =
        SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (window == nullptr) {
        std::fprintf(stderr, "[vurk] SDL_CreateWindow failed: %s\n", SDL_GetError());
        platform::end_process(ExitCode::window_creation_failed);
    }
    if (options.verbose) {
        std::printf("[vurk] window %dx%d (%s, display scaling %.2f)\n", width, height,
                    graphics.window_auto ? "default size" : "set size", platform::display_scaling());
    }
    g_window = window;
    seam::set_ui_window(window);
    // Run time is counted from the moment the window exists.
    set_run_clock_start(steady_clock_ns());

    if (!platform::native_window(window, g_native_window)) {
        std::fprintf(stderr, "[vurk] SDL_GetWindowWMInfo failed: %s\n", SDL_GetError());
        platform::end_process(ExitCode::no_window_handle);
    }
    // Returns the native handle along with the SDL id of the calling thread, the one that created
    // the window.
    return {g_native_window, static_cast<uint32_t>(SDL_ThreadID())};
}

}  // namespace vurk
