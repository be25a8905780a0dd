// VI registers as the game writes them: the first 56 bytes are a VI snapshot, the next 8 an
// output size, the rest the start of a small RDRAM. Each input runs the screen update twice (the
// second time forced, as the full sync does, over the VI's framebuffer registered and changed by
// the CPU since) and maps the picture through the present viewport, so a VI that names any
// framebuffer address, width or active area is read only inside RDRAM.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lattice/render_types.h"
#include "prism/present_queue.h"
#include "prism/present_viewport.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace {

constexpr std::uint32_t RdramSize = 0x40000;

void noInterruptCheck() {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < sizeof(Prism::VI) + 8) {
        return 0;
    }
    Prism::VI vi;
    std::memcpy(&vi, data, sizeof(vi));
    std::uint32_t output[2];
    std::memcpy(output, data + sizeof(vi), sizeof(output));
    std::vector<std::uint8_t> rdram(RdramSize, 0);
    const std::size_t rest = size - sizeof(vi) - sizeof(output);
    std::memcpy(rdram.data(), data + sizeof(vi) + sizeof(output), std::min<std::size_t>(rest, RdramSize));

    std::uint32_t mi = 0;
    Prism::WorkloadQueue workloads;
    Prism::PresentQueue presents;
    Prism::State state(rdram.data(), RdramSize, &mi, &noInterruptCheck);
    Prism::StateContext context;
    context.workloadQueue = &workloads;
    context.presentQueue = &presents;
    state.setup(context);
    state.updateScreen(vi, false);
    // The framebuffer the VI names, as the renderer would know it after drawing it, then changed
    // by the CPU: its upload is read only inside RDRAM too.
    const Prism::ViewRectangle view = vi.viewRectangle();
    Prism::Framebuffer &fb =
        state.framebufferManager.getOrCreate(vi.framebufferAddress(), vi.pixelSizeCode(), view.width, view.height);
    fb.rdramBytes = uint32_t(std::min<std::uint64_t>(std::uint64_t(fb.bytesPerRow(fb.width)) * fb.height, 0xFFFFFFFFu));
    state.framebufferManager.hashUsedFramebuffers(rdram.data(), RdramSize);
    rdram[rdram.size() - 1] ^= 0xFF;
    rdram[vi.framebufferAddress() % RdramSize] ^= 0xFF;
    state.updateScreen(vi, true);
    if (presents.writePresent().rdramCopy.size() > RdramSize) {
        __builtin_trap();
    }

    const float outputSize[2] = {float(output[0] & 0x3FFF), float(output[1] & 0x3FFF)};
    const float scale[2] = {1.0f, 1.0f};
    lattice::RenderViewport viewport;
    lattice::RenderRect scissor;
    Prism::PresentViewport::computeViewport(outputSize, vi, scale, 1, true, viewport, scissor);
    Prism::PresentViewport::computeViewport(outputSize, vi, scale, 1, false, viewport, scissor);
    return 0;
}
