// The GPU image behind one console framebuffer: a colour target or a depth target at the
// renderer's internal resolution, with the views, framebuffers, resolved and downsampled copies and
// descriptor sets through which other passes draw into it or read it.
//
// Every operation that records GPU work only records into the worker's list; submitting and
// waiting are the caller's. A target grows and never shrinks; growing re-creates every GPU object
// it owns (the old contents are lost).
#pragma once

#include <cstdint>
#include <memory>

#include "lattice/render_interface.h"

namespace Prism {

struct CommandWorker;
class ShaderLibrary;
class BuiltinDescriptorSet;
struct BoxFilterDescriptorSet;
struct FramebufferWriteBufferDescriptorSet;
struct RenderTargetCopyDescriptorSet;
struct TextureCopyDescriptorSet;

enum RenderTargetKind : uint32_t {
    RenderTargetNone = 0,
    RenderTargetColor = 1,
    RenderTargetDepth = 2,
};

// The colour format of colour targets: R16G16B16A16_UNORM with high-precision colour, else
// R8G8B8A8_UNORM.
lattice::RenderFormat renderTargetFormatIndex(bool usesHDR);
// The largest resolution multiplier.
uint32_t maxRenderTargetMultiplier();

// What the framebuffer code uploads of RDRAM pixels the game wrote over a target: the values
// (R32_FLOAT for depth, the colour format for colour), a mask of the pixels that changed, the set
// through which the framebuffer-changes pass writes them and the one through which drawing reads
// them.
struct FramebufferChangesImage {
    lattice::RenderTexture *values = nullptr;
    lattice::RenderTexture *changeMask = nullptr;
    lattice::RenderDescriptorSet *writeSet = nullptr;
    lattice::RenderDescriptorSet *descriptorSet = nullptr;
};

// The viewport and scissor through which RDRAM rows [firstRow, firstRow + rows) of a framebuffer
// `width` pixels wide land on a target of the given scale: scaled uniformly by the smaller scale
// and centred along the other axis.
struct ScaledRowsArea {
    lattice::RenderViewport viewport;
    lattice::RenderRect scissor;
};
ScaledRowsArea scaledRowsArea(float scaleX, float scaleY, uint32_t width, uint32_t rows, uint32_t firstRow);

class RenderTarget {
public:
    RenderTarget(uint32_t address, uint32_t kind, const lattice::RenderMultisampling &multisampling, bool usesHDR);
    RenderTarget(const RenderTarget &) = delete;
    RenderTarget &operator=(const RenderTarget &) = delete;
    ~RenderTarget();

    void releaseResources();
    // Grows the target to at least w x h; true when it had to grow.
    bool resize(CommandWorker &worker, uint32_t w, uint32_t h);
    void createDepthTexture(CommandWorker &worker, uint32_t w, uint32_t h);
    void createColorTextures(CommandWorker &worker, uint32_t w, uint32_t h);
    void ensureDummyTexture(CommandWorker &worker);
    void ensureFramebuffer(CommandWorker &worker);
    void ensureResolvedFramebuffer(CommandWorker &worker);
    void ensureDepthFramebuffer(CommandWorker &worker);

    // Draws a source of the other kind at the same address into this target.
    void convertFromTarget(CommandWorker &worker, RenderTarget &source, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                           const ShaderLibrary &library);
    // Copies a colour source into this colour target and takes over its scale fields.
    void copyFromTarget(CommandWorker &worker, RenderTarget &source, const ShaderLibrary &library);
    void drawTextureCopy(CommandWorker &worker, BuiltinDescriptorSet &set, uint32_t x, uint32_t y, uint32_t w,
                         uint32_t h, const ShaderLibrary &library);
    void drawFramebufferChanges(CommandWorker &worker, const FramebufferChangesImage &changes, uint32_t width,
                                uint32_t rows, uint32_t firstRow, const ShaderLibrary &library);
    void clearColor(CommandWorker &worker);
    void clearDepth(CommandWorker &worker);
    void resolve(CommandWorker &worker, const ShaderLibrary &library);
    void downsample(CommandWorker &worker, const ShaderLibrary &library);

    void markWritten() { written = true; }
    lattice::RenderTexture *getTexture() const { return resolvedTexture ? resolvedTexture.get() : texture.get(); }
    lattice::RenderTextureView *getTextureView() const {
        return resolvedTexture ? resolvedTextureView.get() : textureView.get();
    }
    bool hasResolvedTexture() const { return resolvedTexture != nullptr; }
    bool isEmpty() const { return texture == nullptr; }
    // False once a texture or framebuffer of the current generation could not be created: passes
    // skip the target rather than bind a missing object. Set again by the next successful growth.
    bool isUsable() const { return !isEmpty() && !failed; }

    std::unique_ptr<lattice::RenderTexture> texture;
    std::unique_ptr<lattice::RenderTexture> resolvedTexture;
    std::unique_ptr<lattice::RenderTextureView> textureView;
    std::unique_ptr<lattice::RenderTextureView> resolvedTextureView;
    std::unique_ptr<lattice::RenderTexture> downsampledTexture;
    uint32_t downsampledMultiplier = 0;
    std::unique_ptr<lattice::RenderTexture> dummyTexture;
    std::unique_ptr<lattice::RenderFramebuffer> framebuffer;
    std::unique_ptr<lattice::RenderFramebuffer> resolvedFramebuffer;
    lattice::RenderMultisampling multisampling;
    lattice::RenderFormat format = lattice::RenderFormat::UNKNOWN;
    std::unique_ptr<RenderTargetCopyDescriptorSet> convertSourceSet;
    std::unique_ptr<TextureCopyDescriptorSet> managerCopySet;
    std::unique_ptr<TextureCopyDescriptorSet> copySourceSet;
    std::unique_ptr<BoxFilterDescriptorSet> boxFilterSet;
    std::unique_ptr<FramebufferWriteBufferDescriptorSet> readbackSet;
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t recreateCount = 0;
    uint32_t kind = RenderTargetNone;
    float resolutionScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    uint32_t downsampleMultiplier = 1;
    uint32_t misalignmentBase = 0;
    int32_t horizontalMisalignment = 0;
    bool written = false;
    bool usesHDR = false;
    bool failed = false;

private:
    // Notes a creation that came back null: one line per target, and the target turns unusable.
    bool check(const void *object, const char *what);
    bool reported_ = false;
};

} // namespace Prism
