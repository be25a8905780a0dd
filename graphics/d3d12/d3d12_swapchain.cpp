// The only file of the back end that sees volk: vkd3d reaches the driver through the loader entry
// volk found, so both back ends share one loader.
#include <volk.h>

#include "d3d12_backend.h"

namespace lattice {

PFN_vkGetInstanceProcAddr d3d12VulkanLoaderEntry() {
    if (vkGetInstanceProcAddr == nullptr && volkInitialize() != VK_SUCCESS) {
        return nullptr;
    }
    return vkGetInstanceProcAddr;
}

} // namespace lattice
