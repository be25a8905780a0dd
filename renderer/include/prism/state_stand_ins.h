// The smallest forms of the State's members whose work belongs to the render-target and
// inspector code. Each is replaced where that code lands; until then they only give the State
// and the workload records their shape.
#pragma once

#include <cstdint>

#include "prism/frame_debugger.h"
#include "prism/render_target_manager.h"

namespace Prism {

struct Workload;

class FramebufferRenderer;

// The preset editors, the free camera and the frame debugger.
struct InspectorState {
    FrameDebugger frameDebugger;
};

} // namespace Prism
