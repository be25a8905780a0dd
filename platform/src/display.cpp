/*
 * Turns SDL's window and display queries into plain values: whether a window is visible, its
 * native handle and pixel size as a NativeWindow, and a default window size scaled by the primary
 * display's DPI. scaling_from_dpi and scaled_window_size are pure functions; display_scaling and
 * default_window_size feed them SDL's readings of display 0.
 */
#include "platform/display.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstdint>

// Last: it brings X11's macros, which the headers above must not see.
#include <SDL_syswm.h>

namespace vurk::platform {

namespace {

// Rounds to the nearest integer, capped at INT_MAX before the conversion so it cannot overflow,
// and never below 64: 99.6 gives 100, 10 gives 64.
int rounded_size(double value) {
    const double clamped = std::min(value + 0.5, static_cast<double>(INT_MAX));
    return std::max(64, static_cast<int>(clamped));
}

}  // namespace

bool window_is_visible(SDL_Window* window) {
    if (window == nullptr) {
        // No window counts as visible.
        return true;
    }
    const Uint32 flags = SDL_GetWindowFlags(window);
    return (flags & SDL_WINDOW_SHOWN) != 0 && (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

bool native_window(SDL_Window* window, NativeWindow& native) {
    // Cleared first, so on failure the caller holds an empty value whose present() is false.
    native = NativeWindow{};
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo requires the version field to be filled in before the call.
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info)) {
        return false;
    }
    switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
        native.system = WindowSystem::x11;
        native.display = info.info.x11.display;
        native.handle = static_cast<uint64_t>(info.info.x11.window);
        break;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
        native.system = WindowSystem::wayland;
        native.display = info.info.wl.display;
        native.handle = reinterpret_cast<uintptr_t>(info.info.wl.surface);
        break;
#endif
    // Any other window system still returns true with the size filled in, but system stays none.
    default:
        break;
    }
    int width = 0;
    int height = 0;
    // Drawable pixels, not window coordinates; sizes that are zero or negative become 0.
    SDL_GetWindowSizeInPixels(window, &width, &height);
    native.width = width > 0 ? static_cast<uint32_t>(width) : 0;
    native.height = height > 0 ? static_cast<uint32_t>(height) : 0;
    return true;
}

double scaling_from_dpi(std::optional<float> diagonal_dpi) {
    // Outside this range the reading is more likely a broken EDID than a real display.
    if (!diagonal_dpi || !(*diagonal_dpi >= 48.0f && *diagonal_dpi <= 960.0f)) {
        return 1.0;
    }
    return static_cast<double>(*diagonal_dpi) / 96.0;
}

double display_scaling() {
    float ddpi = 0.0f;
    if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) != 0) {
        return scaling_from_dpi(std::nullopt);
    }
    return scaling_from_dpi(ddpi);
}

WindowSize scaled_window_size(WindowSize size, double scaling, std::optional<WindowSize> usable_bounds) {
    if (scaling == 1.0) {
        // Exactly 1.0 returns the size untouched: no fit to the bounds and no 64-pixel minimum.
        return size;
    }
    double width = scaling * size.width;
    double height = scaling * size.height;
    if (usable_bounds && usable_bounds->width > 0 && usable_bounds->height > 0) {
        // Shrinks to at most 90% of the usable area, never grows. 1280x720 at 1.5 is 1920x1080;
        // bounds of 1920x1040 give k = 0.8667, so 1664x936.
        const double k = std::min({1.0, 0.9 * usable_bounds->width / width, 0.9 * usable_bounds->height / height});
        width *= k;
        height *= k;
    }
    return {rounded_size(width), rounded_size(height)};
}

// Width and height are both the requested size on entry and the result on return.
void default_window_size(int& width, int& height) {
    std::optional<WindowSize> usable;
    SDL_Rect bounds{};
    if (SDL_GetDisplayUsableBounds(0, &bounds) == 0) {
        usable = WindowSize{bounds.w, bounds.h};
    }
    const WindowSize result = scaled_window_size({width, height}, display_scaling(), usable);
    width = result.width;
    height = result.height;
}

}  // namespace vurk::platform
