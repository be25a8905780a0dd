/*
 * Stands in for a rendering device by writing one text line per call into a shared NullLog, so
 * tests can check which calls were made, and in what order, without a GPU. The interface creates
 * the device, the device creates queues, pools, buffers and the other objects, and most of them
 * log through the same log pointer. Buffers own real memory for mapping and swap chains own
 * NullTextures; the other resources are empty placeholders. Submissions and fence waits go through
 * the device's RetireQueue: executeCommandLists records a serial in the fence, and
 * waitForCommandFence reports it complete. A flag in the log makes submissions fail and moves the
 * device status to SUBMIT_FAILED.
 */
#include "null_device.h"

#include <atomic>
#include <sstream>

namespace lattice {

// Every NullLog member locks the one mutex, so calls made from several threads append and read
// whole lines.
void NullLog::add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> NullLog::lines() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can scan it while more lines are added.
    return lines_;
}

// Counts lines that start with prefix. "draw" also counts "drawInstanced" and
// "drawIndexedInstanced", and an empty prefix counts every line.
size_t NullLog::count(const std::string &prefix) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const std::string &line : lines_) {
        // compare clamps the length to the end of the line, so a line shorter than prefix compares
        // unequal and is not counted.
        n += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
}

void NullLog::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

// The flag lives in the log rather than the device, so a test holding only the log can make later
// submissions fail.
void NullLog::setSubmitsFail(bool fail) {
    std::lock_guard lock(mutex_);
    submitsFail_ = fail;
}

bool NullLog::submitsFail() const {
    std::lock_guard lock(mutex_);
    return submitsFail_;
}

namespace {

using LogPtr = std::shared_ptr<NullLog>;

// Writes the name and then each argument, each preceded by one space, through operator<<. Bools
// therefore print as 1 or 0 and floats in the default stream format; note(log, "dispatch", 8, 4,
// 1) adds "dispatch 8 4 1".
template <typename... Args>
void note(const LogPtr &log, const char *name, const Args &...args) {
    std::ostringstream line;
    line << name;
    ((line << ' ' << args), ...);
    log->add(line.str());
}

// Enums are logged as their underlying numbers through this cast.
template <typename E>
uint32_t num(E value) {
    return static_cast<uint32_t>(value);
}

class NullBufferFormattedView : public RenderBufferFormattedView {};
class NullTextureView : public RenderTextureView {};
class NullAccelerationStructure : public RenderAccelerationStructure {};
class NullSampler : public RenderSampler {};
class NullPipelineLayout : public RenderPipelineLayout {};
// These fields are filled in by executeCommandLists, and serial 0 means no submission is pending
// on the fence.
class NullCommandFence : public RenderCommandFence {
public:
    RetireQueue::QueueId queue = 0;
    uint64_t serial = 0;
};
class NullCommandSemaphore : public RenderCommandSemaphore {};

class NullBuffer : public RenderBuffer {
public:
    // bytes_ gives the buffer desc.size zeroed bytes that last as long as the buffer.
    NullBuffer(LogPtr log, const RenderBufferDesc &desc, uint64_t address)
        : log_(std::move(log)), desc_(desc), bytes_(desc.size), address_(address) {}
    ~NullBuffer() override { note(log_, "destroyBuffer", desc_.size); }
    // map returns the start of the storage whatever subresource or range is asked for, and unmap
    // does nothing, so written bytes stay readable until the buffer is destroyed.
    void *map(uint32_t, const RenderRange *) override { return bytes_.data(); }
    void unmap(uint32_t, const RenderRange *) override {}
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override {
        note(log_, "createBufferFormattedView", num(format));
        return std::make_unique<NullBufferFormattedView>();
    }
    void setName(const std::string &) override {}
    uint64_t getDeviceAddress() const override { return address_; }

private:
    LogPtr log_;
    RenderBufferDesc desc_;
    std::vector<uint8_t> bytes_;
    uint64_t address_;
};

class NullTexture : public RenderTexture {
public:
    // desc is public because createFramebuffer reads the texture's size through a cast.
    NullTexture(LogPtr log, const RenderTextureDesc &desc) : log_(std::move(log)), desc(desc) {}
    // Logs the size as width x height, for example "destroyTexture 640x480" for a swap chain
    // image.
    ~NullTexture() override { note(log_, "destroyTexture", std::to_string(desc.width) + "x" + std::to_string(desc.height)); }
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc &viewDesc) override {
        note(log_, "createTextureView", num(viewDesc.format), num(viewDesc.dimension));
        return std::make_unique<NullTextureView>();
    }
    void setName(const std::string &) override {}

    LogPtr log_;
    RenderTextureDesc desc;
};

class NullShader : public RenderShader {
public:
    void setName(const std::string &) override {}
};

class NullPipeline : public RenderPipeline {
public:
    // type is read back by NullCommandList::setPipeline to log which kind of pipeline was bound.
    explicit NullPipeline(RenderPipelineType type) : type(type) {}
    void setName(const std::string &) const override {}
    // Every lookup returns the same program value, whatever name is passed.
    RenderPipelineProgram getProgram(const std::string &) const override { return {0}; }
    RenderPipelineType type;
};

class NullPool : public RenderPool {
public:
    explicit NullPool(LogPtr log) : log_(std::move(log)) {}
    // Every pool buffer reports device address 0x10000, while device buffers get distinct
    // addresses.
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override {
        note(log_, "poolCreateBuffer", desc.size, num(desc.heapType), desc.flags);
        return std::make_unique<NullBuffer>(log_, desc, 0x10000);
    }
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override {
        note(log_, "poolCreateTexture", desc.width, desc.height, num(desc.format));
        return std::make_unique<NullTexture>(log_, desc);
    }

private:
    LogPtr log_;
};

class NullDescriptorSet : public RenderDescriptorSet {
public:
    explicit NullDescriptorSet(LogPtr log) : log_(std::move(log)) {}
    void setBuffer(uint32_t index, const RenderBuffer *buffer, uint64_t size, const RenderBufferStructuredView *,
                   const RenderBufferFormattedView *) override {
        // Null bindings are not logged, so clearing a slot leaves no line.
        if (buffer != nullptr) note(log_, "setBuffer", index, size);
    }
    void setTexture(uint32_t index, const RenderTexture *texture, RenderTextureLayout layout,
                    const RenderTextureView *) override {
        if (texture != nullptr) note(log_, "setTexture", index, num(layout));
    }
    void setSampler(uint32_t index, const RenderSampler *sampler) override {
        if (sampler != nullptr) note(log_, "setSampler", index);
    }
    void setAccelerationStructure(uint32_t index, const RenderAccelerationStructure *structure) override {
        if (structure != nullptr) note(log_, "setAccelerationStructure", index);
    }

private:
    LogPtr log_;
};

class NullFramebuffer : public RenderFramebuffer {
public:
    NullFramebuffer(uint32_t width, uint32_t height) : width(width), height(height) {}
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    uint32_t width, height;
};

class NullQueryPool : public RenderQueryPool {
public:
    // Results read as zero until queryResults runs.
    explicit NullQueryPool(uint32_t count) : results_(count, 0) {}
    // Timestamps one microsecond apart, so that spans read as rising time.
    void queryResults() override {
        // With three queries the values become 1000, 2000 and 3000.
        for (size_t i = 0; i < results_.size(); i++) results_[i] = (i + 1) * 1000;
    }
    const uint64_t *getResults() const override { return results_.data(); }
    uint32_t getCount() const override { return uint32_t(results_.size()); }

private:
    std::vector<uint64_t> results_;
};

class NullCommandList : public RenderCommandList {
public:
    // Each call logs a line named after its method with some of its scalar arguments. The only
    // pointed-to data read are the pipeline, the texture barriers, the index buffer view, the
    // first viewport, the first scissor and the framebuffer.
    explicit NullCommandList(LogPtr log) : log_(std::move(log)) {}
    void begin() override { note(log_, "begin"); }
    void end() override { note(log_, "end"); }
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier *, uint32_t bufferCount,
                  const RenderTextureBarrier *textureBarriers, uint32_t textureCount) override {
        std::ostringstream layouts;
        // Joins the texture barrier layouts with commas, while buffer barriers add only their
        // count. Two texture barriers with layouts 3 and 5 end the line with "2 3,5".
        for (uint32_t i = 0; i < textureCount; i++) layouts << (i ? "," : "") << num(textureBarriers[i].layout);
        note(log_, "barriers", stages, bufferCount, textureCount, layouts.str());
    }
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override { note(log_, "dispatch", x, y, z); }
    void traceRays(uint32_t w, uint32_t h, uint32_t d, RenderBufferReference, const RenderShaderBindingGroupsInfo &) override {
        note(log_, "traceRays", w, h, d);
    }
    void drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance) override {
        note(log_, "drawInstanced", vertexCount, instanceCount, startVertex, startInstance);
    }
    void drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex,
                              uint32_t startInstance) override {
        note(log_, "drawIndexedInstanced", indexCount, instanceCount, startIndex, baseVertex, startInstance);
    }
    void setPipeline(const RenderPipeline *pipeline) override {
        // The cast assumes every pipeline set here came from NullDevice, and its type is logged as
        // a number.
        if (pipeline != nullptr) note(log_, "setPipeline", num(static_cast<const NullPipeline *>(pipeline)->type));
    }
    void setComputePipelineLayout(const RenderPipelineLayout *) override { note(log_, "setComputePipelineLayout"); }
    void setComputePushConstants(uint32_t range, const void *, uint32_t offset, uint32_t size) override {
        note(log_, "setComputePushConstants", range, offset, size);
    }
    void setComputeDescriptorSet(RenderDescriptorSet *set, uint32_t index) override {
        if (set != nullptr) note(log_, "setComputeDescriptorSet", index);
    }
    void setGraphicsPipelineLayout(const RenderPipelineLayout *) override { note(log_, "setGraphicsPipelineLayout"); }
    void setGraphicsPushConstants(uint32_t range, const void *, uint32_t offset, uint32_t size) override {
        note(log_, "setGraphicsPushConstants", range, offset, size);
    }
    void setGraphicsDescriptorSet(RenderDescriptorSet *set, uint32_t index) override {
        if (set != nullptr) note(log_, "setGraphicsDescriptorSet", index);
    }
    void setGraphicsRootDescriptor(RenderBufferReference, uint32_t index) override {
        note(log_, "setGraphicsRootDescriptor", index);
    }
    void setRaytracingPipelineLayout(const RenderPipelineLayout *) override { note(log_, "setRaytracingPipelineLayout"); }
    void setRaytracingPushConstants(uint32_t range, const void *, uint32_t offset, uint32_t size) override {
        note(log_, "setRaytracingPushConstants", range, offset, size);
    }
    void setRaytracingDescriptorSet(RenderDescriptorSet *set, uint32_t index) override {
        if (set != nullptr) note(log_, "setRaytracingDescriptorSet", index);
    }
    void setIndexBuffer(const RenderIndexBufferView *view) override {
        if (view != nullptr) note(log_, "setIndexBuffer", view->buffer.offset, num(view->format));
    }
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView *views, uint32_t count,
                          const RenderInputSlot *) override {
        // A null or empty list of views is not logged.
        if (views != nullptr && count != 0) note(log_, "setVertexBuffers", startSlot, count);
    }
    void setViewports(const RenderViewport *viewports, uint32_t count) override {
        // Only the first viewport's size is logged, after the count.
        if (count != 0) note(log_, "setViewports", count, viewports[0].width, viewports[0].height);
    }
    void setScissors(const RenderRect *rects, uint32_t count) override {
        // Logs the first rectangle's width and height: left 10 and right 110 log a width of 100.
        if (count != 0) note(log_, "setScissors", count, rects[0].right - rects[0].left, rects[0].bottom - rects[0].top);
    }
    void setFramebuffer(const RenderFramebuffer *framebuffer) override {
        if (framebuffer == nullptr) {
            // Unbinding logs "none" in place of a size, so tests can tell it apart from binding a
            // zero-sized framebuffer.
            note(log_, "setFramebuffer", "none");
        } else {
            note(log_, "setFramebuffer", std::to_string(framebuffer->getWidth()) + "x" + std::to_string(framebuffer->getHeight()));
        }
    }
    void setDepthBias(float bias, float clamp, float slope) override { note(log_, "setDepthBias", bias, clamp, slope); }
    void clearColor(uint32_t index, RenderColor color, const RenderRect *, uint32_t rectCount) override {
        note(log_, "clearColor", index, color.r, color.g, color.b, color.a, rectCount);
    }
    void clearDepth(bool depth, bool stencil, float depthValue, uint32_t stencilValue, const RenderRect *,
                    uint32_t rectCount) override {
        note(log_, "clearDepth", depth, stencil, depthValue, stencilValue, rectCount);
    }
    void copyBufferRegion(RenderBufferReference dst, RenderBufferReference src, uint64_t size) override {
        note(log_, "copyBufferRegion", dst.offset, src.offset, size);
    }
    void copyTextureRegion(const RenderTextureCopyLocation &dst, const RenderTextureCopyLocation &src, uint32_t x,
                           uint32_t y, uint32_t z, const RenderBox *) override {
        note(log_, "copyTextureRegion", num(dst.type), num(src.type), x, y, z);
    }
    void copyBuffer(const RenderBuffer *, const RenderBuffer *) override { note(log_, "copyBuffer"); }
    void copyTexture(const RenderTexture *, const RenderTexture *) override { note(log_, "copyTexture"); }
    void resolveTexture(const RenderTexture *, const RenderTexture *) override { note(log_, "resolveTexture"); }
    void resolveTextureRegion(const RenderTexture *, uint32_t x, uint32_t y, const RenderTexture *, const RenderRect *,
                              RenderResolveMode mode) override {
        note(log_, "resolveTextureRegion", x, y, num(mode));
    }
    void buildBottomLevelAS(const RenderAccelerationStructure *, RenderBufferReference,
                            const RenderBottomLevelASBuildInfo &info) override {
        note(log_, "buildBottomLevelAS", info.meshCount, info.primitiveCount);
    }
    void buildTopLevelAS(const RenderAccelerationStructure *, RenderBufferReference, RenderBufferReference,
                         const RenderTopLevelASBuildInfo &info) override {
        note(log_, "buildTopLevelAS", info.instanceCount);
    }
    void discardTexture(const RenderTexture *) override { note(log_, "discardTexture"); }
    void resetQueryPool(const RenderQueryPool *, uint32_t first, uint32_t count) override {
        note(log_, "resetQueryPool", first, count);
    }
    void writeTimestamp(const RenderQueryPool *, uint32_t index) override { note(log_, "writeTimestamp", index); }
    void beginDebugLabel(const std::string &name) override { note(log_, "beginDebugLabel", name); }
    void endDebugLabel() override { note(log_, "endDebugLabel"); }

private:
    LogPtr log_;
};

// Starts with no images: needsResize is true, getWidth and getHeight read 0 and acquireTexture
// fails until resize builds textureCount render targets of 640x480.
class NullSwapChain : public RenderSwapChain {
public:
    NullSwapChain(LogPtr log, const RenderSwapChainDesc &desc) : log_(std::move(log)), desc_(desc) {}
    bool present(uint32_t index, RenderCommandSemaphore *const *, uint32_t waitCount) override {
        note(log_, "present", index, waitCount);
        return true;
    }
    void wait() override { note(log_, "wait"); }
    bool resize() override {
        note(log_, "resize", Width, Height);
        // A requested vsync change takes effect only here. Until then needsResize stays true and
        // isVsyncEnabled reports the old value.
        vsync_ = vsyncRequested_;
        // The old images are destroyed first, each logging destroyTexture, before the new ones are
        // made.
        textures_.clear();
        for (uint32_t i = 0; i < desc_.textureCount; i++) {
            textures_.push_back(std::make_unique<NullTexture>(
                log_, RenderTextureDesc::Texture2D(Width, Height, 1, desc_.format, RenderTextureFlag::RENDER_TARGET)));
        }
        return true;
    }
    bool needsResize() const override { return textures_.empty() || vsyncRequested_ != vsync_; }
    void setVsyncEnabled(bool enabled) override { vsyncRequested_ = enabled; }
    bool isVsyncEnabled() const override { return vsync_; }
    uint32_t getWidth() const override { return textures_.empty() ? 0 : Width; }
    uint32_t getHeight() const override { return textures_.empty() ? 0 : Height; }
    RenderTexture *getTexture(uint32_t index) override { return index < textures_.size() ? textures_[index].get() : nullptr; }
    // Reports the count from the desc even while no images exist.
    uint32_t getTextureCount() const override { return desc_.textureCount; }
    bool acquireTexture(RenderCommandSemaphore *, uint32_t *index) override {
        if (textures_.empty()) return false;
        *index = next_;
        // Hands out indices in rotation, so three images give 0, 1, 2, 0, and so on; resize does
        // not reset the counter.
        next_ = (next_ + 1) % desc_.textureCount;
        note(log_, "acquireTexture", *index);
        return true;
    }
    RenderWindow getWindow() const override { return desc_.window; }
    bool isEmpty() const override { return textures_.empty(); }
    uint32_t getRefreshRate() const override { return 0; }

    static constexpr uint32_t Width = 640;
    static constexpr uint32_t Height = 480;

private:
    LogPtr log_;
    RenderSwapChainDesc desc_;
    std::vector<std::unique_ptr<NullTexture>> textures_;
    uint32_t next_ = 0;
    bool vsync_ = true;
    bool vsyncRequested_ = true;
};

// Shared by the device and each of its queues. Queues hold a reference to it, so the device has to
// outlive them.
struct NullDeviceState {
    RetireQueue retireQueue;
    // Atomic so that getStatus can read the status while a queue's submission changes it.
    std::atomic<RenderDeviceStatus> status{RenderDeviceStatus::OK};
};

class NullCommandQueue : public RenderCommandQueue {
public:
    NullCommandQueue(LogPtr log, RenderCommandListType type, NullDeviceState &state)
        : log_(std::move(log)), type_(type), state_(state), retireId_(state.retireQueue.addQueue()) {}
    ~NullCommandQueue() override { state_.retireQueue.removeQueue(retireId_); }
    std::unique_ptr<RenderCommandList> createCommandList() override {
        note(log_, "createCommandList", num(type_));
        return std::make_unique<NullCommandList>(log_);
    }
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc &desc) override {
        note(log_, "createSwapChain", num(desc.format), desc.textureCount);
        return std::make_unique<NullSwapChain>(log_, desc);
    }
    void executeCommandLists(const RenderCommandList *const *, uint32_t count, RenderCommandSemaphore *const *,
                             uint32_t waitCount, RenderCommandSemaphore *const *, uint32_t signalCount,
                             RenderCommandFence *fence) override {
        note(log_, "executeCommandLists", count, waitCount, signalCount, fence != nullptr);
        // On a failed submission nothing reaches the retire queue and the fence keeps its previous
        // queue and serial.
        if (log_->submitsFail()) {
            note(log_, "submitFailed");
            RenderDeviceStatus ok = RenderDeviceStatus::OK;
            // Moves OK to SUBMIT_FAILED; a status that is already not OK stays as it is, so
            // repeated failures change nothing further.
            state_.status.compare_exchange_strong(ok, RenderDeviceStatus::SUBMIT_FAILED);
            return;
        }
        // The fence stores the serial together with the queue id, so a wait through any queue
        // reports completion to the queue that submitted.
        const uint64_t serial = state_.retireQueue.noteSubmission(retireId_);
        if (fence != nullptr) {
            auto *nullFence = static_cast<NullCommandFence *>(fence);
            nullFence->queue = retireId_;
            nullFence->serial = serial;
        }
    }
    // The work of a submission is done by the time anyone waits for it.
    void waitForCommandFence(RenderCommandFence *fence) override {
        note(log_, "waitForCommandFence");
        auto *nullFence = static_cast<NullCommandFence *>(fence);
        // Serial 0 means the fence was never submitted or was already waited on, so only the log
        // line is written.
        if (nullFence->serial != 0) {
            const uint64_t serial = nullFence->serial;
            // Clearing the serial first makes a second wait on the same fence report nothing.
            nullFence->serial = 0;
            state_.retireQueue.noteCompleted(nullFence->queue, serial);
        }
    }

private:
    LogPtr log_;
    RenderCommandListType type_;
    NullDeviceState &state_;
    RetireQueue::QueueId retireId_;
};

class NullDevice : public RenderDevice {
public:
    NullDevice(LogPtr log, const RenderDeviceCapabilities &capabilities) : log_(std::move(log)), capabilities_(capabilities) {
        description_.name = "Null Device";
        description_.type = RenderDeviceType::CPU;
    }
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc &desc) override {
        note(log_, "createDescriptorSet", desc.descriptorRangesCount, desc.lastRangeIsBoundless, desc.boundlessRangeSize);
        return std::make_unique<NullDescriptorSet>(log_);
    }
    std::unique_ptr<RenderShader> createShader(const void *, uint64_t size, const char *entry,
                                               RenderShaderFormat format) override {
        // A null entry point is logged as "-".
        note(log_, "createShader", size, entry != nullptr ? entry : "-", num(format));
        return std::make_unique<NullShader>();
    }
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc &desc) override {
        note(log_, "createSampler", num(desc.minFilter), num(desc.addressU));
        return std::make_unique<NullSampler>();
    }
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc &desc) override {
        note(log_, "createComputePipeline", desc.specConstantsCount);
        return std::make_unique<NullPipeline>(RenderPipelineType::COMPUTE);
    }
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) override {
        note(log_, "createGraphicsPipeline", desc.renderTargetCount, num(desc.primitiveTopology), desc.specConstantsCount);
        return std::make_unique<NullPipeline>(RenderPipelineType::GRAPHICS);
    }
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc &desc,
                                                             const RenderPipeline *) override {
        note(log_, "createRaytracingPipeline", desc.librariesCount, desc.hitGroupsCount);
        return std::make_unique<NullPipeline>(RenderPipelineType::RAYTRACING);
    }
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override {
        note(log_, "createCommandQueue", num(type));
        return std::make_unique<NullCommandQueue>(log_, type, state_);
    }
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override {
        note(log_, "createBuffer", desc.size, num(desc.heapType), desc.flags);
        // The address moves forward by the size rounded up to 4096 before it is handed out.
        // Starting from 0x100000, a 100-byte buffer gets 0x101000 and a following 5000-byte buffer
        // gets 0x103000; a zero-size buffer gets the same address as the one before it.
        nextAddress_ += (desc.size + 0xFFF) & ~uint64_t(0xFFF);
        return std::make_unique<NullBuffer>(log_, desc, nextAddress_);
    }
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override {
        note(log_, "createTexture", desc.width, desc.height, num(desc.format), desc.flags);
        return std::make_unique<NullTexture>(log_, desc);
    }
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(const RenderAccelerationStructureDesc &desc) override {
        note(log_, "createAccelerationStructure", num(desc.type), desc.size);
        return std::make_unique<NullAccelerationStructure>();
    }
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc &desc) override {
        note(log_, "createPool", num(desc.heapType));
        return std::make_unique<NullPool>(log_);
    }
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc &desc) override {
        note(log_, "createPipelineLayout", desc.pushConstantRangesCount, desc.descriptorSetDescsCount);
        return std::make_unique<NullPipelineLayout>();
    }
    std::unique_ptr<RenderCommandFence> createCommandFence() override {
        note(log_, "createCommandFence");
        return std::make_unique<NullCommandFence>();
    }
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override {
        note(log_, "createCommandSemaphore");
        return std::make_unique<NullCommandSemaphore>();
    }
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc &desc) override {
        // The size comes from the first color attachment, else from the depth attachment, else it
        // is 0 by 0. The cast needs each attachment to be a NullTexture, which includes swap chain
        // images.
        const RenderTexture *first = desc.colorAttachmentsCount > 0 ? desc.colorAttachments[0] : desc.depthAttachment;
        const auto *texture = static_cast<const NullTexture *>(first);
        const uint32_t width = texture != nullptr ? texture->desc.width : 0;
        const uint32_t height = texture != nullptr ? texture->desc.height : 0;
        note(log_, "createFramebuffer", desc.colorAttachmentsCount, desc.depthAttachment != nullptr, width, height);
        return std::make_unique<NullFramebuffer>(width, height);
    }
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t count) override {
        note(log_, "createQueryPool", count);
        return std::make_unique<NullQueryPool>(count);
    }
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &info, const RenderBottomLevelASMesh *meshes,
                                   uint32_t meshCount, bool fastBuild, bool fastTrace) override {
        info = RenderBottomLevelASBuildInfo{};
        info.meshCount = meshCount;
        for (uint32_t i = 0; i < meshCount; i++) {
            // Each mesh counts triangles from its indices when it has an index buffer and from its
            // vertices otherwise, with integer division per mesh: 36 indices give 12 and 7
            // vertices give 2.
            info.primitiveCount += (meshes[i].indexBuffer.ref != nullptr ? meshes[i].indexCount : meshes[i].vertexCount) / 3;
        }
        info.preferFastBuild = fastBuild;
        info.preferFastTrace = fastTrace;
        // Every bottom-level build reports the same fixed 256-byte scratch and structure sizes.
        info.scratchSize = 256;
        info.accelerationStructureSize = 256;
        note(log_, "setBottomLevelASBuildInfo", meshCount);
    }
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &info, const RenderTopLevelASInstance *, uint32_t count,
                                bool fastBuild, bool fastTrace) override {
        info = RenderTopLevelASBuildInfo{};
        // Zeroed instance data of 64 bytes per instance, rounded up to a multiple of 256: 5
        // instances need 320 bytes and get 512, and 0 instances give an empty buffer.
        info.instancesBufferData.assign(((uint64_t(count) * 64 + 255) / 256) * 256, 0);
        info.instanceCount = count;
        info.preferFastBuild = fastBuild;
        info.preferFastTrace = fastTrace;
        info.scratchSize = 256;
        info.accelerationStructureSize = 256;
        note(log_, "setTopLevelASBuildInfo", count);
    }
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo &info, const RenderShaderBindingGroups &,
                                   const RenderPipeline *, RenderDescriptorSet *const *) override {
        // The table info is reset to its defaults and only the call is logged.
        info = RenderShaderBindingTableInfo{};
        note(log_, "setShaderBindingTableInfo");
    }
    const RenderDeviceCapabilities &getCapabilities() const override { return capabilities_; }
    const RenderDeviceDescription &getDescription() const override { return description_; }
    uint32_t getSampleCountsSupported(RenderFormat) const override { return 0x1; }
    bool queryReservedA() const override { return false; }
    bool queryReservedB() const override { return false; }
    void retire(RetiredObject object) override {
        note(log_, "retire");
        // The object is handed to the same retire queue that the queues report submissions and
        // completions to.
        state_.retireQueue.retire(std::move(object));
    }
    RenderDeviceStatus getStatus() const override { return state_.status.load(); }

private:
    LogPtr log_;
    // Owned here and passed by reference to every queue this device creates.
    NullDeviceState state_;
    RenderDeviceCapabilities capabilities_;
    RenderDeviceDescription description_;
    // The first buffer gets this value plus its rounded size, so no buffer receives 0x100000
    // itself.
    uint64_t nextAddress_ = 0x100000;
};

class NullInterface : public RenderInterface {
public:
    NullInterface(LogPtr log, const RenderDeviceCapabilities &capabilities)
        : log_(std::move(log)), deviceCapabilities_(capabilities) {
        // The interface reports SPIR-V as its shader format, while devices get the capabilities
        // passed to CreateNullInterface unchanged.
        capabilities_.shaderFormat = RenderShaderFormat::SPIRV;
    }
    std::unique_ptr<RenderDevice> createDevice(const std::string &preferredDeviceName) override {
        // The preferred name is only logged; each call makes a new NullDevice with the same log
        // and capabilities.
        note(log_, "createDevice", preferredDeviceName.empty() ? "-" : preferredDeviceName);
        return std::make_unique<NullDevice>(log_, deviceCapabilities_);
    }
    const std::vector<std::string> &getDeviceNames() const override { return names_; }
    const RenderInterfaceCapabilities &getCapabilities() const override { return capabilities_; }

private:
    LogPtr log_;
    RenderDeviceCapabilities deviceCapabilities_;
    RenderInterfaceCapabilities capabilities_;
    std::vector<std::string> names_ = {"Null Device"};
};

} // namespace

// Every object made from the returned interface logs into this one NullLog, so the test keeps its
// own pointer to read lines, count prefixes or set submissions to fail.
std::unique_ptr<RenderInterface> CreateNullInterface(std::shared_ptr<NullLog> log,
                                                     const RenderDeviceCapabilities &capabilities) {
    return std::make_unique<NullInterface>(std::move(log), capabilities);
}

} // namespace lattice
