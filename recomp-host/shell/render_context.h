#pragma once
// The host's create_render_context: the bridge's context made with the options of this run, the
// shell's statistics sink and the game window's visibility. Part of the composition root, which
// alone wires the shell and the bridge together.
#include <memory>

#include "bridge/prism_context.h"

namespace vurk {

struct HostOptions;

std::unique_ptr<osemu::renderer::RendererContext> make_render_context(const osemu::renderer::ContextSetup& console);
RendererOptions renderer_options(const HostOptions& options);

}  // namespace vurk
