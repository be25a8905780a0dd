// The smallest forms of the State's members whose work belongs to the render-target,
// screen-update, inspector and preset code. Each is replaced where that code lands; until then
// they only give the State and the workload records their shape.
#pragma once

#include <cstdint>
#include <memory>

#include "prism/render_target_manager.h"

namespace Prism {

struct Workload;

class FramebufferRenderer;
class RSPProcessor {};

struct VI {
    uint32_t registers[14] = {};
};

struct VIHistory {
    VI history[3];
};

// The preset editors, the free camera and the frame debugger.
struct InspectorState {};

// The four workload slots; the State fills the one at the write cursor.
class WorkloadQueue {
public:
    WorkloadQueue();
    ~WorkloadQueue();
    Workload &writeWorkload();
    uint32_t writeCursor = 0;

private:
    std::unique_ptr<Workload[]> workloads_;
};

} // namespace Prism
