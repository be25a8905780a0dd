// The smallest forms of the State's members whose work belongs to the render-target and
// inspector code. Each is replaced where that code lands; until then they only give the State,
// the workload records and the application their shape.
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

// The renderer's debugging window over the game (F1 in developer mode).
class Inspector {};

} // namespace Prism
