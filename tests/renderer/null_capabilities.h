// What the renderer's null-device tests ask of the recording null device beyond its defaults. Its
// interface already answers SPIR-V, the only shader format the shader library needs to know.
#pragma once

#include "lattice/render_types.h"

namespace prism_test {

// A device with descriptor indexing, without which the framebuffer renderer refuses to set up.
inline lattice::RenderDeviceCapabilities indexing() {
    lattice::RenderDeviceCapabilities capabilities;
    capabilities.descriptorIndexing = true;
    return capabilities;
}

} // namespace prism_test
