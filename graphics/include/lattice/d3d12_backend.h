// The Direct3D 12 back end of the graphics layer, over vkd3d on the system's Vulkan driver. Its
// shaders are DXBC; the renderer itself stays on Vulkan, so this back end serves tools and tests.
#pragma once

#include <functional>
#include <memory>

#include "lattice/render_interface.h"

namespace lattice {

// Errors of the Vulkan validation layer under vkd3d, when the layer is enabled for the process.
struct D3D12Validation {
    bool enabled = false;
    std::function<void(const char *message)> onError;
};

// Null when vkd3d cannot create its Vulkan instance.
std::unique_ptr<RenderInterface> CreateD3D12Interface();
std::unique_ptr<RenderInterface> CreateD3D12Interface(const D3D12Validation &validation);

} // namespace lattice
