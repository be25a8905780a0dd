// The window under a swap chain: its surface and its drawable size.
#pragma once

#include <volk.h>

#include <cstdint>

#include "lattice/render_types.h"

namespace lattice {

// Creates a surface for an X11 window; returns the Vulkan result of the creation
// (VK_ERROR_INITIALIZATION_FAILED for a window of no window system a surface can be made for).
VkResult createWindowSurface(VkInstance instance, const RenderWindow &window, VkSurfaceKHR *surface);

// The size a swap chain for the surface takes: the surface's own extent, or the window's size
// where the surface leaves it to the swap chain. 0 x 0 while the window shows no area.
void surfaceClientSize(const VkSurfaceCapabilitiesKHR &capabilities, const RenderWindow &window, uint32_t *width,
                       uint32_t *height);

} // namespace lattice
