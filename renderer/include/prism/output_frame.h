// What the workload thread's output frames read from the framebuffers: which framebuffer the
// video interface showed at the last present.
#pragma once

#include <cstdint>

#include "prism/workload_queue.h"

namespace Prism {

class FramebufferManager;

// Answers the present-match question from the framebuffers the workload thread renders into. The
// present thread moves the mark under the shared render-target mutex, which the workload thread
// holds while it asks.
class FramebufferPresentMatch final : public PresentMatchLookup {
public:
    explicit FramebufferPresentMatch(FramebufferManager &framebuffers) : framebuffers_(framebuffers) {}
    bool presentMatched(uint32_t address) const override;

private:
    FramebufferManager &framebuffers_;
};

} // namespace Prism
