// The renderer's persistent settings: their defaults and ranges, the derived sample count and
// graphics API, and their JSON form (the "configuration" member of the renderer's own file).
#pragma once

#include <cstdint>
#include <iosfwd>

#include "prism/renderer.h"

namespace Prism {

uint32_t sampleCountFromAntialiasing(uint32_t antialiasing);
bool isGraphicsAPISupported(UserConfiguration::GraphicsAPI api);
// Automatic means the API that suits the platform: Vulkan here, the only back end this host has.
UserConfiguration::GraphicsAPI resolveGraphicsAPI(UserConfiguration::GraphicsAPI api);

// The whole file: one object with the member "configuration". Reading a malformed file prints
// "JSON parsing error: ..." and leaves the defaults; both validate what they leave behind and
// return true on success.
bool readUserConfigurationStream(UserConfiguration &config, std::istream &stream);
bool writeUserConfigurationStream(const UserConfiguration &config, std::ostream &stream);

} // namespace Prism
