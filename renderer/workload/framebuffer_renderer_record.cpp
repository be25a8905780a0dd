// Recording a built pass: the targets' layouts, the framebuffer, the raster state and each
// instruction in order, with the depth attachment read-only only while a draw samples it.
#include <algorithm>
#include <vector>

#include "prism/command_worker.h"
#include "prism/framebuffer_renderer.h"
#include "prism/raster_shader.h"
#include "prism/shader_library.h"

namespace Prism {

using namespace lattice;

namespace {

// The two depth modes a pass moves between. Writable binds entry.framebuffer and puts
// dummyDepthSet at set 3. Read-only binds readOnlyDepthFramebuffer and puts depthSet at set 3, so
// draws and the vertex test can sample the depth image while it is bound.
constexpr uint32_t DepthWritable = 0;
constexpr uint32_t DepthReadOnly = 1;

// Zero or negative extent on either axis counts as empty, e.g. left 10 and right 10. Empty rects
// skip clears and draws.
bool scissorEmpty(const RenderRect &r) { return r.left >= r.right || r.top >= r.bottom; }

// A clear may only touch the pass's render area, the target's whole extent: a fill that runs past
// the colour image (a lower-right edge drawn inclusively, no scissor to stop it) is cut there.
RenderRect clippedToTarget(const RenderRect &r, uint32_t width, uint32_t height) {
    // Example: r {-4, 0, 330, 250} on a 320x240 target becomes {0, 0, 320, 240}. A rect lying
    // wholly outside comes back inverted, so callers test it with scissorEmpty.
    RenderRect out;
    out.left = std::max(r.left, 0);
    out.top = std::max(r.top, 0);
    out.right = std::min(r.right, int32_t(width));
    out.bottom = std::min(r.bottom, int32_t(height));
    return out;
}

bool sameRect(const RenderRect &a, const RenderRect &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

// Returns true only when the mode really changed, telling callers to rebind set 3; an unchanged
// mode records nothing. The layout barrier is recorded before the framebuffer is bound, so the
// depth image is already in the layout that framebuffer expects.
bool FramebufferRenderer::switchDepthMode(CommandWorker &worker, const FramebufferRendererPass &pass, uint32_t wanted,
                                          uint32_t &mode) {
    if (wanted == mode) {
        return false;
    }
    RenderCommandList &list = *worker.commandList;
    const RenderTargetResources &entry = *pass.resources;
    // With no depth target only the framebuffer is swapped and no barrier is needed.
    if (entry.depthTarget != nullptr) {
        const RenderTextureBarrier barrier{entry.depthTarget->texture.get(), wanted == DepthWritable
                                                                                 ? RenderTextureLayout::DEPTH_WRITE
                                                                                 : RenderTextureLayout::DEPTH_READ};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    }
    list.setFramebuffer(wanted == DepthWritable ? entry.framebuffer.get() : entry.readOnlyDepthFramebuffer.get());
    mode = wanted;
    return true;
}

bool FramebufferRenderer::drawable(const FramebufferRendererPass &pass) const {
    // Draws need a colour target, the raster layout and every set it names; without them only
    // the fills of a pass run.
    return pass.resources->colorTarget != nullptr && rasterPipelineLayout != nullptr &&
           commonSet->descriptorSet != nullptr && textureSet != nullptr && textureSet->descriptorSet != nullptr &&
           pass.depthSet->descriptorSet != nullptr && pass.dummyDepthSet->descriptorSet != nullptr;
}

void FramebufferRenderer::recordPass(CommandWorker &worker, uint32_t passIndex) {
    // An index past passCount records nothing and leaves both targets unmarked.
    if (passIndex >= passCount) {
        return;
    }
    const FramebufferRendererPass &pass = passes[passIndex];
    const RenderTargetResources &entry = *pass.resources;
    // A pass whose images or framebuffers could not be made draws nothing rather than bind them.
    if (!entry.isUsable() || (entry.colorTarget != nullptr && !entry.colorTarget->isUsable()) ||
        (entry.depthTarget != nullptr && !entry.depthTarget->isUsable())) {
        return;
    }
    RenderCommandList &list = *worker.commandList;
    // One vector per thread is reused by every pass that thread records; it keeps its previous
    // contents, hence the clear.
    thread_local std::vector<RenderTextureBarrier> barriers;
    barriers.clear();
    if (entry.colorTarget != nullptr) {
        barriers.push_back({entry.colorTarget->texture.get(), RenderTextureLayout::COLOR_WRITE});
    }
    if (entry.depthTarget != nullptr) {
        barriers.push_back({entry.depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE});
    }
    // Both targets move to their write layouts before any framebuffer is bound. With neither
    // target the barrier count is zero.
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    // Starts writable to match the framebuffer bound just below, which switchDepthMode compares
    // against.
    uint32_t mode = DepthWritable;
    list.setFramebuffer(entry.framebuffer.get());
    for (const std::vector<uint32_t> &group : pass.groups) {
        // Every group starts writable. If the previous group ended read-only, the switch returns
        // true and set 3 is pointed back at the dummy.
        if (switchDepthMode(worker, pass, DepthWritable, mode) && drawable(pass)) {
            list.setGraphicsDescriptorSet(pass.dummyDepthSet->descriptorSet.get(), 3);
        }
        recordInstructions(worker, pass, group, mode);
    }
    // Targets are marked written after all groups, even when nothing could be drawn and only fills
    // ran.
    if (entry.colorTarget != nullptr) {
        entry.colorTarget->markWritten();
    }
    if (entry.depthTarget != nullptr) {
        entry.depthTarget->markWritten();
    }
}

void FramebufferRenderer::recordInstructions(CommandWorker &worker, const FramebufferRendererPass &pass,
                                             const std::vector<uint32_t> &group, uint32_t &mode) {
    RenderCommandList &list = *worker.commandList;
    const RenderTargetResources &entry = *pass.resources;
    const bool hasColor = entry.colorTarget != nullptr;
    // Computed once per group; the lambdas and cases below all test this copy.
    const bool canDraw = drawable(pass);
    // Reads mode through the reference at call time, so it always follows the latest switch.
    auto framebufferSet = [&]() {
        return (mode == DepthReadOnly ? pass.depthSet : pass.dummyDepthSet)->descriptorSet.get();
    };
    // Binds the layout first, then every set and the viewport. The vertex-test case calls it again
    // after its compute dispatch to restore this state for the draws that follow.
    auto bindRasterState = [&]() {
        list.setGraphicsPipelineLayout(rasterPipelineLayout);
        list.setGraphicsDescriptorSet(commonSet->descriptorSet.get(), 0);
        list.setGraphicsDescriptorSet(textureSet->descriptorSet.get(), 1);
        list.setGraphicsDescriptorSet(textureSet->descriptorSet.get(), 2);
        list.setGraphicsDescriptorSet(framebufferSet(), 3);
        list.setViewports(&pass.viewport, 1);
    };
    // Rebinds set 3 only when the mode actually changed and drawing is possible; a pass without
    // draw state still swaps framebuffers.
    auto switchMode = [&](uint32_t wanted) {
        if (switchDepthMode(worker, pass, wanted, mode) && canDraw) {
            list.setGraphicsDescriptorSet(framebufferSet(), 3);
        }
    };
    if (canDraw) {
        bindRasterState();
    }
    const RenderInputSlot *inputSlots = rasterVertexLayout().slots;
    // The caches start in states no draw matches. lastType Nothing forces vertex buffers on the
    // first draw. The all-zero scissor is empty, so any draw that reaches the compare has a
    // different rect.
    uint32_t lastType = RenderInstruction::Nothing;
    uint32_t lastIndexBit = 0;
    RenderRect lastScissor = {};
    const RenderPipeline *lastPipeline = nullptr;
    // Triangles are indexed, everything else is not; three vertices per triangle from in.first.
    // E.g. triangleCount 4, first 12 draws 12 vertices starting at 12.
    auto draw = [&](const RenderInstruction &in) {
        if (in.type == RenderInstruction::Triangles) {
            list.drawIndexedInstanced(3 * in.triangleCount, 1, in.first, 0, 0);
        } else {
            list.drawInstanced(3 * in.triangleCount, 1, in.first, 0);
        }
    };
    for (uint32_t index : group) {
        const RenderInstruction &in = instructions[index];
        switch (in.type) {
        case RenderInstruction::Fill: {
            // A pass with a colour target only clears colour; depth is cleared only in depth-only
            // passes.
            const RenderTarget *target = hasColor ? entry.colorTarget : entry.depthTarget;
            if (target == nullptr) {
                break;
            }
            const RenderRect r = clippedToTarget(in.clear.rect, target->width, target->height);
            if (scissorEmpty(r)) {
                break;
            }
            // A clear covering the whole target passes no rect (null, count 0), clearing the
            // entire attachment.
            const bool whole = r.left == 0 && r.top == 0 && r.right == int32_t(target->width) &&
                               r.bottom == int32_t(target->height);
            const RenderRect *area = whole ? nullptr : &r;
            const uint32_t areaCount = whole ? 0 : 1;
            if (hasColor) {
                // A band fill clears the area to opaque black, then paints only the clipped band
                // rect in the fill colour.
                if (in.band) {
                    list.clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f}, area, areaCount);
                    const RenderRect band = clippedToTarget(in.bandRect, target->width, target->height);
                    if (!scissorEmpty(band)) {
                        list.clearColor(0, in.clear.color, &band, 1);
                    }
                } else {
                    list.clearColor(0, in.clear.color, area, areaCount);
                }
            } else {
                list.clearDepth(true, false, in.clear.depth, 0, area, areaCount);
            }
            break;
        }
        case RenderInstruction::VertexTest: {
            // Needs the draw state plus the vertex-test set and output buffer; otherwise the
            // instruction is skipped.
            if (!canDraw || vertexTestSet == nullptr || geometry.vertexTestOutput == nullptr) {
                break;
            }
            // Read-only first, because the compute pass reads pass.depthSet at set 1 while the
            // depth image is bound.
            switchMode(DepthReadOnly);
            // colorTarget is non-null here because canDraw checked it. Two or more samples select
            // the multisampled variant.
            const BuiltinPipeline &test = entry.colorTarget->multisampling.sampleCount >= 2
                                              ? library_.rspVertexTestZMS
                                              : library_.rspVertexTestZ;
            if (!test.ready()) {
                break;
            }
            // The output buffer is made writable for the dispatch, then readable to graphics
            // before the draws that use it.
            const RenderBufferBarrier toWrite{geometry.vertexTestOutput, RenderBufferAccessBit::WRITE};
            list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            list.setPipeline(test.pipeline.get());
            list.setComputePipelineLayout(test.pipelineLayout.get());
            list.setComputePushConstants(0, &in.vertexTest);
            list.setComputeDescriptorSet(vertexTestSet->descriptorSet.get(), 0);
            list.setComputeDescriptorSet(pass.depthSet->descriptorSet.get(), 1);
            list.dispatch(1, 1, 1);
            const RenderBufferBarrier toRead{geometry.vertexTestOutput, RenderBufferAccessBit::READ};
            list.barriers(RenderBarrierStage::GRAPHICS, &toRead, 1, nullptr, 0);
            // After the compute work the raster state is rebound and all three caches reset, so
            // the next draw rebinds vertex buffers, scissor and pipeline.
            bindRasterState();
            lastType = RenderInstruction::Nothing;
            lastScissor = {};
            lastPipeline = nullptr;
            break;
        }
        case RenderInstruction::Triangles:
        case RenderInstruction::RawTriangles:
        case RenderInstruction::Rectangles: {
            if (!canDraw) {
                break;
            }
            // Bit 0 of flags chooses vertexTestIndices over faceIndices. A change of type, or of
            // this bit for Triangles, rebinds the buffers.
            const uint32_t indexBit = in.flags & 1;
            if (in.type != lastType || (in.type == RenderInstruction::Triangles && indexBit != lastIndexBit)) {
                if (in.type == RenderInstruction::Triangles) {
                    list.setVertexBuffers(0, geometry.triangleVertices, 3, inputSlots);
                    list.setIndexBuffer(indexBit ? &geometry.vertexTestIndices : &geometry.faceIndices);
                } else {
                    // RawTriangles and Rectangles share rectangleVertices but differ in type, so
                    // alternating between them still rebinds.
                    list.setVertexBuffers(0, geometry.rectangleVertices, 3, inputSlots);
                }
                lastType = in.type;
                lastIndexBit = indexBit;
            }
            // Buffers are bound before this test, so a skipped draw still updates lastType and
            // lastIndexBit.
            if (scissorEmpty(in.scissor) || in.pipeline == nullptr) {
                break;
            }
            // Both of omL bits 10 and 11 set selects read-only depth. Otherwise bit 5 selects
            // writable. With neither, the current mode is kept.
            const uint32_t omL = in.renderParams.omL;
            if (((omL >> 10) & 3) == 3) {
                switchMode(DepthReadOnly);
            } else if ((omL & (1u << 5)) != 0) {
                switchMode(DepthWritable);
            }
            if (!sameRect(in.scissor, lastScissor)) {
                list.setScissors(&in.scissor, 1);
                lastScissor = in.scissor;
            }
            if (in.pipeline != lastPipeline) {
                list.setPipeline(in.pipeline);
                lastPipeline = in.pipeline;
            }
            // The push constant carries the instruction's index into instructions together with
            // its screen scale and offset.
            const RasterParams params{index,
                                      {0, 0, 0},
                                      {in.screenScale[0], in.screenScale[1]},
                                      {in.screenOffset[0], in.screenOffset[1]}};
            list.setGraphicsPushConstants(0, &params);
            draw(in);
            // With bit 1 set the same triangles are drawn again with post-blend pipelines: [2]
            // alone when bit 2 is set, else [0] then [1]. lastPipeline is cleared so the next draw
            // rebinds its own pipeline.
            if ((in.flags & 2) != 0) {
                if ((in.flags & 4) != 0) {
                    list.setPipeline(postBlendPipelines[2]);
                    draw(in);
                } else {
                    list.setPipeline(postBlendPipelines[0]);
                    draw(in);
                    list.setPipeline(postBlendPipelines[1]);
                    draw(in);
                }
                lastPipeline = nullptr;
            }
            break;
        }
        default:
            break;
        }
    }
}

} // namespace Prism
