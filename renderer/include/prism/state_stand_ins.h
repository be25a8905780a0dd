// The smallest forms of the State's members whose work belongs to the framebuffer, render-target,
// screen-update, inspector and preset code. Each is replaced where that code lands; until then
// they only give the State and the workload records their shape.
#pragma once

#include <cstdint>
#include <memory>

#include "prism/render_target_manager.h"

namespace Prism {

struct Workload;

struct FramebufferOperation {
    uint32_t type = 0;
    uint32_t address = 0;
};

class Framebuffer {};
class FramebufferChangePool {};
// What the framebuffer manager knows of a TMEM range: whether a framebuffer tile copy holds it.
struct TileCopyQuery {
    uint64_t tileCopyId = 0;
    uint16_t copyWidth = 0; // 0: no copy
    uint16_t copyHeight = 0;
    uint8_t pixelSize = 0;
    uint8_t pixelFormat = 0;
    uint8_t reinterpret = 0;
    uint8_t framebufferData = 0;
};

class FramebufferManager {
public:
    // Until framebuffers are tracked no TMEM range holds framebuffer data.
    TileCopyQuery findTileCopy(uint32_t startWord, uint32_t endWord, uint32_t lineWidth, uint8_t siz, uint8_t fmt,
                               bool checkPalette, uint8_t palette) const {
        (void)startWord, (void)endWord, (void)lineWidth, (void)siz, (void)fmt, (void)checkPalette, (void)palette;
        return {};
    }
    // Until framebuffers are tracked, TMEM holds no framebuffer words and no RDRAM range lies in
    // a framebuffer the renderer drew.
    void markTmemRange(uint32_t tmemWord, uint32_t words, uint32_t mask) {
        (void)tmemWord, (void)words, (void)mask;
    }
    const Framebuffer *findNewestInRange(uint32_t start, uint32_t end) const {
        (void)start, (void)end;
        return nullptr;
    }
};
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
