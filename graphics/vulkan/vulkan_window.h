// The SDL window under the swap chain: its surface and its drawable size.
#pragma once

#include <volk.h>

#include <cstdint>

#include "lattice/render_types.h"

namespace lattice {

// Creates an Xlib surface for the window; returns the Vulkan result of the creation.
VkResult createWindowSurface(VkInstance instance, RenderWindow window, VkSurfaceKHR *surface);

// The drawable size in pixels; 0 x 0 while the window is minimised or absent.
void windowClientSize(RenderWindow window, uint32_t *width, uint32_t *height);

} // namespace lattice
