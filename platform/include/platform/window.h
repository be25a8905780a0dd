#pragma once
// The game window as the console OS and the graphics layer see it: one plain value, made by the
// shell from its SDL window, so that neither of them needs SDL or a window-system header.

#include <cstdint>

namespace vurk::platform {

enum class WindowSystem : uint8_t { none, x11, wayland };

struct NativeWindow {
    WindowSystem system = WindowSystem::none;
    // The X11 Display*, or the wl_display*; null without a window.
    void* display = nullptr;
    // The X11 window id, or the wl_surface* as an integer.
    uint64_t handle = 0;
    // The drawable size in pixels when the value was made.
    uint32_t width = 0;
    uint32_t height = 0;

    bool present() const { return system != WindowSystem::none && handle != 0; }
};

}  // namespace vurk::platform
