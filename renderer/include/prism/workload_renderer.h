// One output frame of a committed workload on the "Prism Workload" thread: every framebuffer pair's
// targets in the shared render-target manager sized and prepared, what the game wrote in RDRAM
// brought in from the workload's snapshot, each pair's pass built and recorded through the
// queue's own framebuffer renderer, and the whole frame submitted as one list on the workload
// command worker.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "prism/render_target_manager.h"
#include "prism/workload_queue.h"

namespace lattice {
class RenderQueryPool;
} // namespace lattice

namespace Prism {

class Framebuffer;
class FramebufferChangePool;
class FramebufferRenderer;
class RSPProcessor;

// What the preparation of a frame decided for one framebuffer pair.
struct FramePair {
    // False when the pair drew nothing: no targets and no pass, though its draw calls still count
    // against the draw-call limit and its framebuffer operations still run.
    bool prepared = false;
    Framebuffer *color = nullptr;
    Framebuffer *depth = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    float scale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    uint32_t downsampleMultiplier = 1;
    uint32_t scaledWidth = 0;
    uint32_t scaledHeight = 0;
    RenderTarget *colorTarget = nullptr;
    // The pair's own depth target, or the shared one of pairs without a depth image.
    RenderTarget *depthTarget = nullptr;
    RenderTargetKey colorKey;
    RenderTargetKey depthKey;
    // 1-based index of the interpolation target the pair's colour image is drawn into, else 0.
    uint32_t targetIndex = 0;
    // The framebuffer renderer's pass for the pair; -1 when none was built.
    int32_t passIndex = -1;
};

class WorkloadRenderer final : public OutputFrameRenderer {
public:
    // Everything it renders with comes from the queue's context, which must hold the device, the
    // workload command worker, the shader library and the shared state.
    explicit WorkloadRenderer(WorkloadQueue &queue);
    WorkloadRenderer(const WorkloadRenderer &) = delete;
    WorkloadRenderer &operator=(const WorkloadRenderer &) = delete;
    ~WorkloadRenderer() override;

    void render(const OutputFrame &frame) override;
    void dropTargets() override;
    void resetRenderTargets() override;

    // The pairs of the frame rendered last, indexed like the workload's pairs up to its limit.
    const std::vector<FramePair> &preparedPairs() const { return pairs_; }
    const RenderTarget *sharedDepthTarget() const { return sharedDepthTarget_.get(); }
    const FramebufferRenderer &framebufferRenderer() const { return *framebufferRenderer_; }
    const RenderTargetResourceCache &resourceCache() const { return *resourceCache_; }

private:
    // Sizes and finds every target of pairs [0, pairLimit) and prepares their operations.
    void preparePairs(Workload &workload, const OutputFrame &frame, RenderTarget *target, uint32_t pairLimit);
    void preparePair(Workload &workload, uint32_t index, const OutputFrame &frame, RenderTarget *target);
    void buildPasses(Workload &workload, const OutputFrame &frame, uint32_t pairLimit, uint32_t drawCallLimit);
    // Brings what the game wrote in RDRAM before the pair into its targets, records its pass and
    // marks what it drew in its framebuffers.
    void recordPair(Workload &workload, uint32_t index, uint32_t passIndex, const OutputFrame &frame,
                    RenderTarget *target, uint32_t sampleCount);
    void noteResized(RenderTarget *target);

    WorkloadQueue &queue_;
    std::unique_ptr<RSPProcessor> rspProcessor_;
    std::unique_ptr<FramebufferRenderer> framebufferRenderer_;
    std::unique_ptr<RenderTargetResourceCache> resourceCache_;
    std::unique_ptr<lattice::RenderQueryPool> queryPool_;
    std::unique_ptr<RenderTarget> sharedDepthTarget_;
    std::unique_ptr<FramebufferChangePool> changePool_;

    // Per frame, kept for their storage.
    std::vector<FramePair> pairs_;
    std::vector<RenderTarget *> resized_;
    std::vector<RenderTarget *> toClear_;
    std::vector<BufferUploader *> uploaders_;
};

} // namespace Prism
