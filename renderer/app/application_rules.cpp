/*
 * Pure decision rules that turn a device description, its capabilities and the user's settings
 * into renderer choices. They give a display name for each presentation mode, decide whether a
 * Direct3D 12 device must give way to Vulkan, and decide whether hardware resolve and
 * high-precision colour are on. Explicit settings return their own value; only the Automatic cases
 * look at the device. Nothing here keeps state, so the setup code may call these in any order.
 */
#include "prism/application_configuration.h"

#include <string>

#include "lattice/render_types.h"

namespace Prism {

namespace {

constexpr uint32_t VendorAMD = 0x1002;
constexpr uint32_t VendorIntel = 0x8086;
constexpr uint32_t VendorNVIDIA = 0x10DE;

// A plain, case-sensitive substring test on the device name, so each spelling of a product line
// must be listed separately, as the RX 7 check does.
bool nameHas(const lattice::RenderDeviceDescription &description, const char *text) {
    return description.name.find(text) != std::string::npos;
}

} // namespace

// Any value outside the three listed enumerators, such as one read from a damaged configuration,
// falls through to "Unknown".
const char *presentationModeName(PresentationMode mode) {
    switch (mode) {
    case PresentationMode::Console:
        return "Console";
    case PresentationMode::SkipBuffering:
        return "Skip Buffering";
    case PresentationMode::PresentEarly:
        return "Present Early";
    }
    return "Unknown";
}

// explicitAPI is true when the user picked an API rather than Automatic. Vendors not listed never
// fall back. Example: an Intel driver below its bound falls back whatever the user chose, while an
// NVIDIA driver below its bound falls back only when the API was chosen automatically.
bool deviceNeedsVulkanFallback(const lattice::RenderDeviceDescription &description,
                               const lattice::RenderDeviceCapabilities &capabilities,
                               UserConfiguration::InternalColorFormat colorFormat, bool explicitAPI) {
    const uint64_t driver = description.driverVersion;
    switch (description.vendor) {
    case VendorAMD: {
        const bool old = driver < driverVersion(24, 20, 11016, 5);
        const bool rx90 = nameHas(description, "AMD Radeon RX 90");
        // An RX 90 card falls back on a driver below its own bound, or on any driver when the API
        // was chosen automatically. Any AMD driver older than the first bound falls back whatever
        // the card.
        if (old || (rx90 && driver < driverVersion(32, 0, 31041, 1005)) || (rx90 && !explicitAPI)) return true;
        // HDR targets on these cards under Direct3D 12 show corrupted colours with automatic formats.
        const bool rx7 = nameHas(description, "AMD Radeon RX 7") || nameHas(description, "AMD Radeon(TM) RX 7");
        return !explicitAPI && rx7 && colorFormat == UserConfiguration::InternalColorFormat::Automatic &&
               capabilities.preferHDR;
    }
    case VendorIntel:
        return driver < driverVersion(31, 0, 101, 2116);
    case VendorNVIDIA:
        return !explicitAPI && driver < driverVersion(30, 0, 14, 7515);
    default:
        return false;
    }
}

// chosenAPI is the API in use after any fallback, so a device that moved to Vulkan keeps resolve
// on under Automatic.
bool hardwareResolveEnabled(UserConfiguration::HardwareResolve setting, const lattice::RenderDeviceDescription &description,
                            UserConfiguration::GraphicsAPI chosenAPI) {
    switch (setting) {
    case UserConfiguration::HardwareResolve::Disabled:
        return false;
    case UserConfiguration::HardwareResolve::Enabled:
        return true;
    case UserConfiguration::HardwareResolve::Automatic:
        break;
    }
    // Under Automatic, resolve is on except for NVIDIA under Direct3D 12 at or above the given
    // driver version.
    return !(description.vendor == VendorNVIDIA && chosenAPI == UserConfiguration::GraphicsAPI::D3D12 &&
             description.driverVersion >= driverVersion(32, 0, 15, 6590));
}

bool highPrecisionColorEnabled(UserConfiguration::InternalColorFormat format,
                               const lattice::RenderDeviceCapabilities &capabilities) {
    switch (format) {
    case UserConfiguration::InternalColorFormat::High:
        return true;
    case UserConfiguration::InternalColorFormat::Standard:
        return false;
    case UserConfiguration::InternalColorFormat::Automatic:
        break;
    }
    // Automatic follows the device's HDR preference.
    return capabilities.preferHDR;
}

} // namespace Prism
