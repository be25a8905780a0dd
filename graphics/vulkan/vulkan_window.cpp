#include "vulkan_window.h"

// The Xlib surface record names three Xlib types. They are declared here as Xlib declares them,
// so that its header, and the macros it brings, stay in the platform layer.
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>

namespace lattice {

VkResult createWindowSurface(VkInstance instance, const RenderWindow &window, VkSurfaceKHR *surface) {
    *surface = VK_NULL_HANDLE;
    if (window.system != vurk::platform::WindowSystem::x11 || !window.present() || window.display == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
    if (create == nullptr) {
        return VK_ERROR_EXTENSION_NOT_PRESENT;
    }
    VkXlibSurfaceCreateInfoKHR createInfo{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    createInfo.dpy = static_cast<Display *>(window.display);
    createInfo.window = static_cast<Window>(window.handle);
    VkResult res = create(instance, &createInfo, nullptr, surface);
    if (res != VK_SUCCESS) {
        *surface = VK_NULL_HANDLE;
    }
    return res;
}

void surfaceClientSize(const VkSurfaceCapabilitiesKHR &capabilities, const RenderWindow &window, uint32_t *width,
                       uint32_t *height) {
    if (capabilities.currentExtent.width == 0xFFFFFFFFu) {
        *width = window.width;
        *height = window.height;
        return;
    }
    *width = capabilities.currentExtent.width;
    *height = capabilities.currentExtent.height;
}

} // namespace lattice
