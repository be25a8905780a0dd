// The picture the present thread shows for an entry: the render target of the framebuffer the
// video interface scans out, as the workload thread rendered it, or, when the renderer knows no
// such framebuffer (or F3 asks for it), the picture rebuilt from the entry's copy of RDRAM.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "prism/framebuffer.h"
#include "prism/present_queue.h"

namespace Prism {

class RenderTarget;

class FramebufferPresentSource final : public PresentSource {
public:
    // The queue's context must hold the device, the shader library and the shared state; the
    // queue gives the F3 switch, the flag-map mutex and the VI history.
    explicit FramebufferPresentSource(PresentQueue &queue);
    FramebufferPresentSource(const FramebufferPresentSource &) = delete;
    FramebufferPresentSource &operator=(const FramebufferPresentSource &) = delete;
    ~FramebufferPresentSource() override;

    PresentImage prepare(const Present &entry, CommandWorker &worker, uint32_t &frames) override;
    PresentImage interpolatedFrame(uint32_t index, CommandWorker &worker) override;
    void release() override;
    void applyOperations(const Present &entry, CommandWorker &worker) override;

private:
    // Records the entry's framebuffer operations on the shared targets; the caller holds the
    // render-target mutex and records on the worker.
    void recordOperations(const Present &entry, CommandWorker &worker);
    // The framebuffer the entry shows, marked as shown; null when there is none to look up.
    Framebuffer *findShownFramebuffer(const Present &entry);
    // The entry's RDRAM copy drawn into the queue's own target; null when the copy holds no row.
    RenderTarget *rebuildFromRdram(const Present &entry, CommandWorker &worker);
    // The texture to sample: resolved when multisampled, box-filtered when downsampled.
    PresentImage pictureOf(RenderTarget &target, CommandWorker &worker);

    PresentQueue &queue_;
    // Held from prepare to release while the picture is a shared target the workload thread could
    // grow; not while interpolated frames are shown, which that thread renders meanwhile.
    std::unique_lock<std::mutex> targetsLock_;
    Framebuffer viFramebuffer_;
    std::unique_ptr<RenderTarget> viTarget_;
    // The uploads of pictures rebuilt from RDRAM; the entries' own uploads are in the queue's pool.
    FramebufferChangePool changePool_;
};

} // namespace Prism
