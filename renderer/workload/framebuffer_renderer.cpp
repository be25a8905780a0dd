// The framebuffer renderer's resources: the dummy images, the texture array and the common set.
#include "prism/framebuffer_renderer.h"

#include <cstdio>
#include <stdexcept>

#include "prism/command_worker.h"
#include "prism/host_split_state.h"
#include "prism/shader_library.h"

namespace Prism {

using namespace lattice;

// The descriptor sets go before the params buffer, because buildPass binds that buffer into both
// of them.
FramebufferRendererPass::~FramebufferRendererPass() {
    dummyDepthSet.reset();
    depthSet.reset();
    paramsBuffer.reset();
}

// The capability check runs before anything is created: without descriptor indexing the
// constructor reports to stderr and throws, so no uploader or common set ever exists.
FramebufferRenderer::FramebufferRenderer(RenderDevice *device, const ShaderLibrary &library)
    : device_(device), library_(library) {
    // The raster programs index one array of every texture the workload samples.
    if (!device->getCapabilities().descriptorIndexing) {
        std::fprintf(stderr, "[prism] the GPU does not support descriptor indexing, which the renderer needs\n");
        std::fflush(stderr);
        throw std::runtime_error("descriptor indexing unsupported");
    }
    uploader = std::make_unique<BufferUploader>(device);
    commonSet = std::make_unique<RasterCommonDescriptorSet>(library, device->getCapabilities().raytracing, device);
}

FramebufferRenderer::~FramebufferRenderer() {
    // The uploader's thread may still be copying into the targets below.
    uploader.reset();
    // Passes and the descriptor sets are dropped before the dummies, because buildPass binds the
    // dummy textures into each pass's sets.
    passes.clear();
    vertexTestSet.reset();
    smoothNormalSet.reset();
    textureSet.reset();
    commonSet.reset();
    releaseDummyTargets();
}

void FramebufferRenderer::releaseDummyTargets() {
    // Views are released before the textures they were created from.
    colorDummyView.reset();
    depthDummyView.reset();
    colorDummy.reset();
    depthDummy.reset();
    // The texture array names the colour dummy: it is written again with the next one.
    writtenStamps.clear();
    writtenDummies.clear();
}

// Runs before the passes of a workload. It empties the instruction lists and sets passCount to
// zero, so buildPass reuses the pass objects that were already grown. It creates a dummy only
// while that dummy is null. Because of this, multisampling takes effect for a dummy only when it
// is first made, and a later call with other settings keeps it. Each new dummy is marked not
// ready, so recordDummyTransitions moves it into its read layout once.
void FramebufferRenderer::prepareWorkload(CommandWorker &worker, uint8_t viewUbershaders, float ditherNoiseStrength,
                                          const RenderMultisampling &multisampling) {
    instructions.clear();
    renderIndices.clear();
    frameParams.viewUbershaders = viewUbershaders;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    passCount = 0;
    multisampling_ = multisampling;
    auto makeDummy = [&](RenderFormat format, RenderTextureFlags flags, const char *name,
                         std::unique_ptr<RenderTexture> &texture, std::unique_ptr<RenderTextureView> &view) {
        RenderTextureDesc desc = RenderTextureDesc::Texture2D(4, 4, 1, format, flags);
        desc.multisampling = multisampling;
        desc.committed = true;
        texture = worker.device->createTexture(desc);
        // On failure the dummy stays null. recordDummyTransitions skips it, and the next
        // prepareWorkload tries again because it checks for null.
        if (texture == nullptr) {
            return;
        }
        texture->setName(name);
        RenderTextureViewDesc viewDesc;
        viewDesc.format = format;
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
        viewDesc.mipLevels = 1;
        viewDesc.arraySize = 1;
        view = texture->createTextureView(viewDesc);
    };
    if (colorDummy == nullptr) {
        makeDummy(renderTargetFormatIndex(library_.usesHDR), RenderTextureFlag::RENDER_TARGET,
                  "Framebuffer Renderer Color Dummy", colorDummy, colorDummyView);
        colorDummyReady = false;
    }
    if (depthDummy == nullptr) {
        makeDummy(RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, "Framebuffer Renderer Depth Dummy",
                  depthDummy, depthDummyView);
        depthDummyReady = false;
    }
}

// Freed slots are reused last-in first-out before the count grows. With freeSlots {3, 7} the
// result is 7; with none and textureSlotCount 12 it returns 12 and the count becomes 13.
uint32_t FramebufferRenderer::allocateTextureSlot() {
    if (!freeSlots.empty()) {
        const uint32_t slot = freeSlots.back();
        freeSlots.pop_back();
        return slot;
    }
    return textureSlotCount++;
}

// Records at most one barrier per dummy after it is created. The ready flags stop later calls from
// repeating it, and null dummies are left unready.
void FramebufferRenderer::recordDummyTransitions(CommandWorker &worker) {
    if (colorDummyReady && depthDummyReady) {
        return;
    }
    RenderCommandList &list = *worker.commandList;
    if (!colorDummyReady && colorDummy != nullptr) {
        const RenderTextureBarrier barrier{colorDummy.get(), RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
        colorDummyReady = true;
    }
    if (!depthDummyReady && depthDummy != nullptr) {
        const RenderTextureBarrier barrier{depthDummy.get(), RenderTextureLayout::DEPTH_READ};
        list.barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
        depthDummyReady = true;
    }
}

} // namespace Prism
