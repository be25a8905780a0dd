/*
 * Wraps an SDL window for the renderer. It attaches to the host's window or creates one, and
 * tracks full-screen state, window position and the display's refresh rate. It can also place a
 * process-wide SDL event filter that lets the listener swallow events before the earlier filter
 * sees them. checkEventFilter installs that filter once, after attach has found sdlWindow; the
 * destructor puts the earlier filter back.
 */
#include "prism/application_window.h"

#include <SDL.h>

#include <cstdio>

namespace Prism {

namespace {

// Returning 0 drops the event. Otherwise the event goes on to the earlier filter, or is kept when
// there was none.
int SDLCALL eventFilter(void *userData, SDL_Event *event) {
    auto *self = static_cast<ApplicationWindow *>(userData);
    if (self->listener != nullptr && self->listener->sdlEventFilter(event)) return 0;
    if (self->previousFilter != nullptr) return self->previousFilter(self->previousFilterData, event);
    return 1;
}

} // namespace

// An interlaced rate is doubled first, then a rate ending in 9 is rounded up. Examples: 59 becomes
// 60 and 119 becomes 120, while 29 interlaced becomes 58 and stays 58.
int32_t roundRefreshRate(int32_t rate, bool interlaced) {
    if (interlaced) rate *= 2;
    if (rate % 10 == 9) rate += 1;
    return rate;
}

ApplicationWindow::~ApplicationWindow() {
    if (sdlFilterInstalled) SDL_SetEventFilter(previousFilter, previousFilterData);
}

void ApplicationWindow::attach(SDL_Window *hostWindow, Listener *windowListener) {
    const bool videoReady = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    // A null host window falls back to SDL window 1, but only when SDL video is initialised.
    window = hostWindow != nullptr ? hostWindow : (videoReady ? SDL_GetWindowFromID(1) : nullptr);
    listener = windowListener;
    // sdlWindow is set once, and only for a listener that wants the message filter;
    // checkEventFilter does nothing until it is set.
    if (listener != nullptr && listener->usesWindowMessageFilter() && sdlWindow == nullptr && videoReady) {
        sdlWindow = SDL_GetWindowFromID(1);
    }
}

bool ApplicationWindow::create(const char *title, Listener *windowListener) {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
        std::fprintf(stderr, "SDL_GetDesktopDisplayMode failed: %s\n", SDL_GetError());
        return false;
    }
    const int width = 1280;
    const int height = 720;
    SDL_Window *created =
        SDL_CreateWindow(title, (mode.w - width) / 2, (mode.h - height) / 2, width, height, SDL_WINDOW_RESIZABLE);
    if (created == nullptr) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    attach(created, windowListener);
    return true;
}

void ApplicationWindow::checkEventFilter() {
    if (sdlFilterInstalled || sdlWindow == nullptr || listener == nullptr || !listener->usesWindowMessageFilter()) {
        return;
    }
    // When no filter was installed, both fields are cleared, so eventFilter keeps events instead
    // of chaining.
    if (!SDL_GetEventFilter(&previousFilter, &previousFilterData)) {
        previousFilter = nullptr;
        previousFilterData = nullptr;
    }
    SDL_SetEventFilter(eventFilter, this);
    sdlFilterInstalled = true;
}

void ApplicationWindow::setFullScreen(bool wanted) {
    if (wanted == fullScreen || window == nullptr) return;
    if (wanted) {
        // The maximised state is saved before entering full screen, so leaving it restores the
        // same window state.
        wasMaximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
        if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
            std::fprintf(stderr, "SDL_SetWindowFullscreen failed: %s\n", SDL_GetError());
            return;
        }
    } else {
        if (SDL_SetWindowFullscreen(window, 0) != 0) {
            std::fprintf(stderr, "SDL_SetWindowFullscreen failed: %s\n", SDL_GetError());
            return;
        }
        if (wasMaximized) {
            SDL_MaximizeWindow(window);
        } else {
            SDL_RestoreWindow(window);
        }
    }
    // Updated only after SDL succeeds, so a failed switch leaves the old state and can be tried
    // again.
    fullScreen = wanted;
}

void ApplicationWindow::detectRefreshRate() {
    // On any failure refreshRate keeps its previous value.
    const int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : -1;
    if (display < 0) {
        std::fprintf(stderr, "SDL_GetWindowDisplayIndex failed: %s\n", SDL_GetError());
        return;
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        std::fprintf(stderr, "SDL_GetCurrentDisplayMode failed: %s\n", SDL_GetError());
        return;
    }
    // SDL reports progressive rates; it has no interlaced modes to double.
    refreshRate = roundRefreshRate(mode.refresh_rate, false);
}

// Reports whether the position changed since the last call. Without a window the position reads as
// 0,0.
bool ApplicationWindow::windowMoved() {
    int x = 0;
    int y = 0;
    if (window != nullptr) SDL_GetWindowPosition(window, &x, &y);
    if (x == lastX && y == lastY) return false;
    lastX = x;
    lastY = y;
    return true;
}

} // namespace Prism
