// The records the host fills before the renderer is set up, beside the persistent user
// configuration: the emulation and enhancement switches, the set-up results, and the rules that
// pick the device and its options from what the driver reports.
#pragma once

#include <cstdint>

#include "prism/user_configuration.h"

namespace lattice {
struct RenderDeviceDescription;
struct RenderDeviceCapabilities;
} // namespace lattice

namespace Prism {

const char *presentationModeName(PresentationMode mode);

// A driver version of four 16-bit parts a.b.c.d, a the most significant.
constexpr uint64_t driverVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    return (uint64_t(a) << 48) | (uint64_t(b) << 32) | (uint64_t(c) << 16) | uint64_t(d);
}

// Whether a Direct3D 12 device is known to misbehave with this renderer, so that set-up moves to
// Vulkan. `explicitAPI` is true when the user chose the API rather than Automatic.
bool deviceNeedsVulkanFallback(const lattice::RenderDeviceDescription &description,
                               const lattice::RenderDeviceCapabilities &capabilities,
                               UserConfiguration::InternalColorFormat colorFormat, bool explicitAPI);

// Whether resolves run on the hardware's own resolve rather than a shader.
bool hardwareResolveEnabled(UserConfiguration::HardwareResolve setting, const lattice::RenderDeviceDescription &description,
                            UserConfiguration::GraphicsAPI chosenAPI);

bool highPrecisionColorEnabled(UserConfiguration::InternalColorFormat format,
                               const lattice::RenderDeviceCapabilities &capabilities);

} // namespace Prism
