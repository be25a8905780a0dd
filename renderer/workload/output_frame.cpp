/*
 * Reports whether the framebuffer at an address was flagged as the one last chosen for
 * presentation.
 */
#include "prism/output_frame.h"

#include "prism/framebuffer_manager.h"

namespace Prism {

bool FramebufferPresentMatch::presentMatched(uint32_t address) const {
    const Framebuffer *framebuffer = framebuffers_.find(address);
    return framebuffer != nullptr && framebuffer->presentMatch;
}

} // namespace Prism
