// What a render target records: conversions between colour and depth, copies, RDRAM changes drawn
// over it, clears, resolves and the box-filter downsample.
#include <cmath>
#include <vector>

#include "prism/command_worker.h"
#include "prism/descriptor_sets.h"
#include "prism/render_target.h"
#include "prism/shader_library.h"

namespace Prism {

using namespace lattice;

namespace {

// Records the GPU work that fills or reshapes a render target: conversions between depth and
// colour, region copies, RDRAM change images drawn over it, clears, multisample resolves and a
// compute box-filter downsample. Each method first makes sure the framebuffer or descriptor set it
// needs exists. It returns without recording anything if the target, the source or the pipeline is
// not ready. Otherwise it transitions the textures it touches and binds pipeline, area,
// descriptors and push constants before drawing one full-screen triangle. Descriptor sets are
// created lazily, once per target, and reused by later calls. `resolve` acts only while `written`
// is set and clears it, and `downsample` runs `resolve` before it reads `getTexture()`.
struct RenderTargetCopyCB {
    // Pushed as 0 or 1 from the destination target's `usesHDR`, not the source's.
    uint32_t usesHDR;
};
struct TextureCopyCB {
    // Both pairs are in pixels, not normalised: a 320x240 copy at the origin pushes scroll {0, 0}
    // and scale {320, 240}.
    float uvScroll[2];
    float uvScale[2];
};
struct FbChangesDrawCommonCB {
    // The unscaled size of the change image, rowWidth by rows; the scaled placement comes from the
    // viewport instead.
    uint32_t resolution[2];
};
struct BoxFilterCB {
    // The full width and height of the source target, not of the downsampled output.
    int32_t resolution[2];
    // Both axes get the same multiplier m, so the filter box is always square.
    int32_t resolutionScale[2];
    // Only the horizontal entry varies; the vertical one is always 0.
    int32_t misalignment[2];
};

// Three vertices, no vertex buffers: the vertex program makes the triangle.
void drawFullScreen(RenderCommandList &list) {
    // Clears any vertex buffers left bound by earlier draws, so the three vertices come from the
    // vertex program alone.
    list.setVertexBuffers(0, nullptr, 0, nullptr);
    list.drawInstanced(3, 1, 0, 0);
}

// Viewport and scissor cover the same rectangle, so the full-screen triangle only writes inside
// it. The scissor truncates the floats, which is exact here because every caller passes whole
// numbers.
void setArea(RenderCommandList &list, float x, float y, float w, float h) {
    const RenderViewport viewport{x, y, w, h, 0.0f, 1.0f};
    list.setViewports(&viewport, 1);
    const RenderRect scissor{int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)};
    list.setScissors(&scissor, 1);
}

// Hands back this thread's vector, emptied, so each call reuses its capacity instead of
// allocating. The next call on the same thread clears it, so a caller must finish with it before
// calling again.
std::vector<RenderTextureBarrier> &scratchBarriers() {
    thread_local std::vector<RenderTextureBarrier> barriers;
    barriers.clear();
    return barriers;
}

} // namespace

// Fits a band of rows, starting at firstRow, into a target scaled by sx and sy. Both axes use the
// smaller scale, and the band is centred along the axis whose scale is larger.
ScaledRowsArea scaledRowsArea(float sx, float sy, uint32_t width, uint32_t rows, uint32_t firstRow) {
    const float w = float(width);
    const float r = float(rows);
    RenderViewport v;
    if (sx > sy) {
        // Example: sx=2, sy=1, width 320, rows 240, firstRow 0 gives x=(640-320)/2=160, y=0, and a
        // 320x240 viewport.
        v = {(w * sx - w * sy) / 2.0f, float(firstRow) * sy, w * sy, r * sy, 0.0f, 1.0f};
    } else {
        // Example: sx=1, sy=2, rows 100, firstRow 10 gives y=20+(200-100)/2=70, with height 100
        // and width w.
        v = {0.0f, float(firstRow) * sy + (r * sy - r * sx) / 2.0f, w * sx, r * sx, 0.0f, 1.0f};
    }
    // Floors the near edge and ceils the far edge, so every pixel the viewport partly covers is
    // inside the scissor: x 160.5 with width 320 gives 160..481.
    const RenderRect scissor{int32_t(std::floor(v.x)), int32_t(std::floor(v.y)), int32_t(std::ceil(v.x + v.width)),
                             int32_t(std::ceil(v.y + v.height))};
    return {v, scissor};
}

// Draws the region x,y,w,h of `source` into this target, converting depth to colour or colour to
// depth. The colour format is the one `usesHDR` selects. The multisampled shader variant is used
// when the source has two or more samples.
void RenderTarget::convertFromTarget(CommandWorker &worker, RenderTarget &source, uint32_t x, uint32_t y, uint32_t w,
                                     uint32_t h, const ShaderLibrary &library) {
    const RenderFormat colorFormat = renderTargetFormatIndex(usesHDR);
    const bool multisampledSource = source.multisampling.sampleCount >= 2;
    const BuiltinPipeline *pipeline = nullptr;
    RenderTextureLayout layout;
    bool depth = false;
    // A colour destination reading a D32 depth source writes through the colour framebuffer.
    if (format == colorFormat && source.format == RenderFormat::D32_FLOAT) {
        pipeline = multisampledSource ? &library.rtCopyDepthToColorMS : &library.rtCopyDepthToColor;
        ensureFramebuffer(worker);
        layout = RenderTextureLayout::COLOR_WRITE;
    } else if (format == RenderFormat::D32_FLOAT && source.format == colorFormat) {
        pipeline = multisampledSource ? &library.rtCopyColorToDepthMS : &library.rtCopyColorToDepth;
        ensureDepthFramebuffer(worker);
        layout = RenderTextureLayout::DEPTH_WRITE;
        depth = true;
    } else {
        return; // a source of the same kind has nothing to convert
    }
    // Tested after the ensure call above, so its outcome is what decides whether anything is
    // recorded.
    if (!isUsable() || !source.isUsable() || framebuffer == nullptr || !pipeline->ready()) {
        return;
    }
    // The set lives on the source and is bound to the source's texture and view only when it is
    // first made; every later conversion from that source reuses it.
    if (source.convertSourceSet == nullptr) {
        source.convertSourceSet = std::make_unique<RenderTargetCopyDescriptorSet>(worker.device);
        if (source.convertSourceSet->descriptorSet != nullptr) {
            source.convertSourceSet->descriptorSet->setTexture(source.convertSourceSet->gInput, source.texture.get(),
                                                               RenderTextureLayout::SHADER_READ,
                                                               source.textureView.get());
        }
    }
    // If creation gave no descriptor set, the set object is kept anyway, so every later call
    // returns here rather than creating it again.
    if (source.convertSourceSet->descriptorSet == nullptr) {
        return;
    }
    RenderCommandList &list = *worker.commandList;
    std::vector<RenderTextureBarrier> &barriers = scratchBarriers();
    // This target goes to its write layout and the source to shader-read before the draw samples
    // it.
    barriers.push_back({texture.get(), layout});
    barriers.push_back({source.texture.get(), RenderTextureLayout::SHADER_READ});
    if (depth) {
        // Depth draws also move dummyTexture to COLOR_WRITE, as clearDepth and
        // drawFramebufferChanges do.
        barriers.push_back({dummyTexture.get(), RenderTextureLayout::COLOR_WRITE});
    }
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    list.setFramebuffer(framebuffer.get());
    // The triangle covers the whole target, so viewport and scissor are what limit the write to
    // the requested region.
    setArea(list, float(x), float(y), float(w), float(h));
    list.setPipeline(pipeline->pipeline.get());
    list.setGraphicsPipelineLayout(pipeline->pipelineLayout.get());
    list.setGraphicsDescriptorSet(source.convertSourceSet->descriptorSet.get(), 0);
    const RenderTargetCopyCB constants{uint32_t(usesHDR)};
    list.setGraphicsPushConstants(0, &constants);
    drawFullScreen(list);
    markWritten();
}

// Copies the overlapping top-left region of `source` into this target. It then takes over the
// source's scale and misalignment settings so that later draws and downsamples treat this target
// like the source.
void RenderTarget::copyFromTarget(CommandWorker &worker, RenderTarget &source, const ShaderLibrary &library) {
    if (!isUsable() || !source.isUsable()) {
        return;
    }
    // The graphics layer offers no capability for resolving a region of a texture, so the copy is
    // always drawn.
    const uint32_t w = source.width < width ? source.width : width;
    const uint32_t h = source.height < height ? source.height : height;
    RenderCommandList &list = *worker.commandList;
    const RenderTextureBarrier barriers[] = {{source.texture.get(), RenderTextureLayout::SHADER_READ},
                                             {texture.get(), RenderTextureLayout::COLOR_WRITE}};
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    if (source.copySourceSet == nullptr) {
        source.copySourceSet = std::make_unique<TextureCopyDescriptorSet>(worker.device);
        if (source.copySourceSet->descriptorSet != nullptr) {
            source.copySourceSet->descriptorSet->setTexture(source.copySourceSet->gInput, source.texture.get(),
                                                            RenderTextureLayout::SHADER_READ,
                                                            source.textureView.get());
        }
    }
    // Drawn at the origin. If drawTextureCopy returns early, the settings below are still copied.
    drawTextureCopy(worker, *source.copySourceSet, 0, 0, w, h, library);
    for (int i = 0; i < 4; i++) {
        resolutionScale[i] = source.resolutionScale[i];
    }
    downsampleMultiplier = source.downsampleMultiplier;
    misalignmentBase = source.misalignmentBase;
    horizontalMisalignment = source.horizontalMisalignment;
}

// Draws the texture bound in `set` into the region x,y,w,h. It records no barriers, so the caller
// must transition both textures first. When this target has a resolved texture, the draw goes to
// the resolved framebuffer instead of the main one.
void RenderTarget::drawTextureCopy(CommandWorker &worker, BuiltinDescriptorSet &set, uint32_t x, uint32_t y,
                                   uint32_t w, uint32_t h, const ShaderLibrary &library) {
    RenderFramebuffer *target;
    if (resolvedTexture != nullptr) {
        ensureResolvedFramebuffer(worker);
        target = resolvedFramebuffer.get();
    } else {
        ensureFramebuffer(worker);
        target = framebuffer.get();
    }
    // The sets drawn here bind a texture of the manager's sample count, which every target shares.
    const BuiltinPipeline &copy = multisampling.sampleCount >= 2 ? library.textureCopyMS : library.textureCopy;
    if (target == nullptr || set.descriptorSet == nullptr || !copy.ready()) {
        return;
    }
    RenderCommandList &list = *worker.commandList;
    list.setFramebuffer(target);
    list.setPipeline(copy.pipeline.get());
    list.setGraphicsPipelineLayout(copy.pipelineLayout.get());
    // Same as drawFullScreen: no vertex buffers, three vertices from the vertex program.
    list.setVertexBuffers(0, nullptr, 0, nullptr);
    setArea(list, float(x), float(y), float(w), float(h));
    list.setGraphicsDescriptorSet(set.descriptorSet.get(), 0);
    // The pixel offset and size go to the shader, which uses them to map the triangle onto the
    // source texels of that region.
    const TextureCopyCB constants{{float(x), float(y)}, {float(w), float(h)}};
    list.setGraphicsPushConstants(0, &constants);
    list.drawInstanced(3, 1, 0, 0);
}

// Overlays a change image of rowWidth by rows, starting at firstRow, onto this target. The rows
// are placed through scaledRowsArea using the first two resolutionScale entries. Depth targets use
// the depth pipeline and depth framebuffer; all other formats use the colour ones.
void RenderTarget::drawFramebufferChanges(CommandWorker &worker, const FramebufferChangesImage &changes,
                                          uint32_t rowWidth, uint32_t rows, uint32_t firstRow,
                                          const ShaderLibrary &library) {
    if (!isUsable() || changes.descriptorSet == nullptr) {
        return;
    }
    const bool depth = format == RenderFormat::D32_FLOAT;
    const BuiltinPipeline &pipeline = depth ? library.fbChangesDrawDepth : library.fbChangesDrawColor;
    if (depth) {
        ensureDepthFramebuffer(worker);
    } else {
        ensureFramebuffer(worker);
    }
    if (framebuffer == nullptr || !pipeline.ready()) {
        return;
    }
    RenderCommandList &list = *worker.commandList;
    std::vector<RenderTextureBarrier> &barriers = scratchBarriers();
    barriers.push_back({texture.get(), depth ? RenderTextureLayout::DEPTH_WRITE : RenderTextureLayout::COLOR_WRITE});
    // The values and change-mask images are optional; only those present are transitioned.
    if (changes.values != nullptr) {
        barriers.push_back({changes.values, RenderTextureLayout::SHADER_READ});
    }
    if (changes.changeMask != nullptr) {
        barriers.push_back({changes.changeMask, RenderTextureLayout::SHADER_READ});
    }
    if (depth) {
        barriers.push_back({dummyTexture.get(), RenderTextureLayout::COLOR_WRITE});
    }
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    list.setFramebuffer(framebuffer.get());
    // Example: with scales 2 and 2, 320-wide rows 0..239 map to a 640x480 viewport at the origin.
    const ScaledRowsArea area = scaledRowsArea(resolutionScale[0], resolutionScale[1], rowWidth, rows, firstRow);
    list.setViewports(&area.viewport, 1);
    list.setScissors(&area.scissor, 1);
    list.setPipeline(pipeline.pipeline.get());
    list.setGraphicsPipelineLayout(pipeline.pipelineLayout.get());
    const FbChangesDrawCommonCB constants{{rowWidth, rows}};
    list.setGraphicsPushConstants(0, &constants);
    list.setGraphicsDescriptorSet(changes.descriptorSet, 0);
    drawFullScreen(list);
    markWritten();
}

// Fills colour attachment 0 with opaque black, alpha 1. The ensure call runs before the usable
// check so a missing framebuffer can be made first.
void RenderTarget::clearColor(CommandWorker &worker) {
    ensureFramebuffer(worker);
    if (!isUsable() || framebuffer == nullptr) {
        return;
    }
    RenderCommandList &list = *worker.commandList;
    const RenderTextureBarrier barrier{texture.get(), RenderTextureLayout::COLOR_WRITE};
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list.setFramebuffer(framebuffer.get());
    list.clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    markWritten();
}

void RenderTarget::clearDepth(CommandWorker &worker) {
    ensureDepthFramebuffer(worker);
    if (!isUsable() || framebuffer == nullptr) {
        return;
    }
    RenderCommandList &list = *worker.commandList;
    const RenderTextureBarrier barriers[] = {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                                             {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE}};
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    list.setFramebuffer(framebuffer.get());
    // Resets depth to 1.0, the far end of the 0..1 depth range every viewport in this file uses.
    list.clearDepth(true, false, 1.0f, 0);
    markWritten();
}

// Resolves the multisampled texture into resolvedTexture. It does this either with the device's
// resolve command on the copy stage or, when hardware resolve is off, by drawing the texture
// through the copy shader. It does nothing unless the target has been written since the last
// resolve.
void RenderTarget::resolve(CommandWorker &worker, const ShaderLibrary &library) {
    if (!written || resolvedTexture == nullptr || !isUsable()) {
        return;
    }
    const bool hardware = library.usesHardwareResolve;
    RenderCommandList &list = *worker.commandList;
    const RenderTextureBarrier barriers[] = {
        {texture.get(), hardware ? RenderTextureLayout::RESOLVE_SOURCE : RenderTextureLayout::SHADER_READ},
        {resolvedTexture.get(), hardware ? RenderTextureLayout::RESOLVE_DEST : RenderTextureLayout::COLOR_WRITE}};
    list.barriers(hardware ? RenderBarrierStage::COPY : RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    if (hardware) {
        list.resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        // The same lazily made member that copyFromTarget creates when this target is a copy
        // source, bound to this target's own texture.
        if (copySourceSet == nullptr) {
            copySourceSet = std::make_unique<TextureCopyDescriptorSet>(worker.device);
            if (copySourceSet->descriptorSet != nullptr) {
                copySourceSet->descriptorSet->setTexture(copySourceSet->gInput, texture.get(),
                                                         RenderTextureLayout::SHADER_READ, textureView.get());
            }
        }
        if (copySourceSet->descriptorSet != nullptr) {
            drawTextureCopy(worker, *copySourceSet, 0, 0, width, height, library);
        }
    }
    // Cleared so a second resolve with no new draws in between records nothing.
    written = false;
}

// Box-filters the target into downsampledTexture at 1/m of its size, using a compute dispatch. m
// is downsampleMultiplier, with 0 treated as 1. The resolve runs first, so the filter reads
// `getTexture()` after any pending resolve.
void RenderTarget::downsample(CommandWorker &worker, const ShaderLibrary &library) {
    resolve(worker, library);
    if (!isUsable()) {
        return;
    }
    const uint32_t m = downsampleMultiplier == 0 ? 1 : downsampleMultiplier;
    // A new multiplier discards the old texture; downsampledMultiplier 0 means no texture exists
    // yet.
    if (downsampledMultiplier != m) {
        downsampledTexture.reset();
        downsampledMultiplier = 0;
    }
    // Integer division drops the remainder, and a multiplier larger than the side gives 1: width
    // 640 with m=3 gives 213, and m=1000 gives 1.
    const uint32_t w = m > width ? 1 : width / m;
    const uint32_t h = m > height ? 1 : height / m;
    if (downsampledTexture == nullptr) {
        RenderTextureDesc desc = RenderTextureDesc::Texture2D(
            w, h, 1, renderTargetFormatIndex(usesHDR), RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
        downsampledTexture = worker.device->createTexture(desc);
        // On failure downsampledMultiplier stays 0, so the next call tries to create the texture
        // again.
        if (!check(downsampledTexture.get(), "downsampled texture")) {
            return;
        }
        downsampledTexture->setName("Render Target Downsampled");
        downsampledMultiplier = m;
    }
    if (boxFilterSet == nullptr) {
        boxFilterSet = std::make_unique<BoxFilterDescriptorSet>(worker.device);
    }
    if (boxFilterSet->descriptorSet == nullptr || !library.boxFilter.ready()) {
        return;
    }
    // Rebound on every call, so the set follows whatever `getTexture()` returns now and whichever
    // downsampled texture currently exists.
    boxFilterSet->descriptorSet->setTexture(boxFilterSet->gInput, getTexture(), RenderTextureLayout::SHADER_READ);
    boxFilterSet->descriptorSet->setTexture(boxFilterSet->gOutput, downsampledTexture.get(),
                                            RenderTextureLayout::GENERAL);
    RenderCommandList &list = *worker.commandList;
    const RenderTextureBarrier barriers[] = {{getTexture(), RenderTextureLayout::SHADER_READ},
                                             {downsampledTexture.get(), RenderTextureLayout::GENERAL}};
    // The source is read and the output written in GENERAL layout, which the UNORDERED_ACCESS flag
    // above permits.
    list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 2);
    list.setPipeline(library.boxFilter.pipeline.get());
    list.setComputePipelineLayout(library.boxFilter.pipelineLayout.get());
    const BoxFilterCB constants{{int32_t(width), int32_t(height)}, {int32_t(m), int32_t(m)}, {horizontalMisalignment, 0}};
    list.setComputePushConstants(0, &constants);
    list.setComputeDescriptorSet(boxFilterSet->descriptorSet.get(), 0);
    // Groups of 8x8 threads, rounded up: 213x160 output gives 27x20 groups.
    list.dispatch((w + 7) / 8, (h + 7) / 8, 1);
}

} // namespace Prism
