#pragma once
// The window's visibility, its native handle and the scaling of the display, through SDL.

#include <optional>

#include "platform/window.h"

struct SDL_Window;

namespace vurk::platform {

// True when the window is null, or shown and not minimised.
bool window_is_visible(SDL_Window* window);

// The window as the console OS and the graphics layer see it: its window system, display and
// handle (system `none` under a window system without a graphics surface) and its drawable size.
// False when SDL cannot tell; SDL_GetError says why.
bool native_window(SDL_Window* window, NativeWindow& native);

// The scaling of display 0 (diagonal DPI / 96), 1.0 when SDL cannot tell or the DPI is
// implausible. SDL's video subsystem must be initialised for a real answer.
double display_scaling();

// Scales a default window size (in/out) by the display scaling, kept within the usable area.
void default_window_size(int& width, int& height);

// The pure rules behind the two above, for a given DPI reading and display.
struct WindowSize {
    int width = 0;
    int height = 0;
};
double scaling_from_dpi(std::optional<float> diagonal_dpi);
WindowSize scaled_window_size(WindowSize size, double scaling, std::optional<WindowSize> usable_bounds);

}  // namespace vurk::platform
