#include "vulkan_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <vulkan/vulkan_xlib.h>

namespace lattice {

VkResult createWindowSurface(VkInstance instance, RenderWindow window, VkSurfaceKHR *surface) {
    *surface = VK_NULL_HANDLE;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
    if (create == nullptr) {
        return VK_ERROR_EXTENSION_NOT_PRESENT;
    }
    VkXlibSurfaceCreateInfoKHR createInfo{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    createInfo.dpy = info.info.x11.display;
    createInfo.window = info.info.x11.window;
    VkResult res = create(instance, &createInfo, nullptr, surface);
    if (res != VK_SUCCESS) {
        *surface = VK_NULL_HANDLE;
    }
    return res;
}

void windowClientSize(RenderWindow window, uint32_t *width, uint32_t *height) {
    *width = 0;
    *height = 0;
    if (window == nullptr || (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) {
        return;
    }
    int w = 0;
    int h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    *width = w > 0 ? uint32_t(w) : 0;
    *height = h > 0 ? uint32_t(h) : 0;
}

} // namespace lattice
