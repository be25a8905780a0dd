#pragma once
// What the shell asks of the renderer bridge: the renderer callbacks for the runtime start and
// the fullscreen toggle. main fills this once before the runtime starts, so the shell itself
// never includes the bridge; until then the toggle does nothing and no context can be made.
#include "osemu/callbacks.h"

namespace vurk {

struct RendererLinks {
    RendererCallbacks callbacks;            // handed to the runtime start
    void (*toggle_fullscreen)() = nullptr;  // Alt+Return, on the main thread
};

void set_renderer_links(const RendererLinks& links);
const RendererLinks& renderer_links();

}  // namespace vurk
