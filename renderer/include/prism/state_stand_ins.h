// The smallest forms of the State's members whose work belongs to the render-target,
// screen-update, inspector and present code. Each is replaced where that code lands; until then
// they only give the State, the workload records and the application their shape.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "prism/render_target_manager.h"

namespace Prism {

struct Workload;

class FramebufferRenderer;

struct VI {
    uint32_t registers[14] = {};
};

struct VIHistory {
    VI history[3];
};

// The preset editors, the free camera and the frame debugger.
struct InspectorState {};

// The renderer's debugging window over the game (F1 in developer mode).
class Inspector {};

// What the application and the host's bridge use of the present queue: its switches, counters
// and the inspector it draws. Until the present thread exists nothing is presented, so every
// present id counts as presented at once.
class PresentQueue {
public:
    void waitForPresentId(uint64_t presentId) { (void)presentId; }
    void syncWithPresentThread() {}

    std::mutex inspectorMutex;
    std::unique_ptr<Inspector> inspector;
    std::atomic<bool> skipFramebufferLookup{false};
    std::atomic<uint32_t> captureInterval{0};
    std::atomic<bool> captureRequested{false};
    std::atomic<uint32_t> captureWidth{0};
    std::atomic<uint32_t> captureHeight{0};
    std::atomic<bool> presentEnabled{true};
    std::atomic<bool> captureWithUi{false};
    // The host's menu is drawn over the frame.
    std::atomic<bool> menuOverlay{false};
    std::atomic<uint64_t> frameCounter{0};
    std::atomic<uint64_t> presentCounter{0};
};

} // namespace Prism
