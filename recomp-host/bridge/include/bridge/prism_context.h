#pragma once
// The host's renderer context: the Gfx Thread hands it every display list and screen update.
#include <cstdint>
#include <memory>

#include "osemu/renderer.h"

namespace vurk {

// The host's create_render_context; runs on the Gfx Thread.
std::unique_ptr<osemu::renderer::RendererContext> create_prism_context(uint8_t* rdram, WindowHandle window,
                                                                       bool developer_mode);

// Alt+Return on the main thread.
void toggle_fullscreen();

}  // namespace vurk
