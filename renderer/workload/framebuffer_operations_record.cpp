// Framebuffer operations on the GPU: the tile-copy textures and the targets they read sized and
// created ahead of recording, then one list recorded as RDRAM fills and CPU changes first, all the
// tile copies next and all the reinterpretations last, each batch behind one barrier.
#include <algorithm>
#include <cmath>
#include <vector>

#include "prism/command_worker.h"
#include "prism/descriptor_sets.h"
#include "prism/framebuffer_manager.h"
#include "prism/framebuffer_operations.h"
#include "prism/framebuffer_transfer.h"
#include "prism/raster_shader.h"
#include "prism/render_target_manager.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"

namespace Prism {

using namespace lattice;

namespace {

// Built once on first use and used only for its binding indices (gInputTLUT, gInputColor,
// gOutput), not for a set of its own.
const FramebufferReinterpretDescriptorSet &reinterpretLayout() {
    static const FramebufferReinterpretDescriptorSet layout;
    return layout;
}

// uvScroll holds the copy's offset in target pixels and uvScale its size. recordOperations also
// uses uvScale as the viewport and scissor size.
struct TextureCopyCB {
    float uvScroll[2];
    float uvScale[2];
};
static_assert(sizeof(TextureCopyCB) == 16, "TextureCopyCB is shared with the texture-copy program");

// Thirteen 32-bit fields. Their order must match the reinterpret program's constant layout.
struct FbReinterpretCB {
    uint32_t resolution[2];
    float sampleScale;
    uint32_t srcSiz, srcFmt, dstSiz, dstFmt, tlutFormat, ditherPattern, ditherRandomSeed;
    uint32_t ditherOffset[2];
    uint32_t usesHDR;
};
static_assert(sizeof(FbReinterpretCB) == 52, "FbReinterpretCB is shared with the reinterpret program");

// Tile-copy textures are drawn into by the copy pass and written as storage by the reinterpret
// dispatch, so they need all three uses.
constexpr RenderTextureFlags TileCopyTextureFlags =
    RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;

// One copy draw, gathered in the first pass over the operations and recorded after the barriers
// are issued.
struct CopyRecord {
    RenderTexture *destination;
    RenderFramebuffer *framebuffer;
    RenderDescriptorSet *set;
    TextureCopyCB constants;
};

struct ReinterpretRecord {
    RenderTexture *destination;
    RenderDescriptorSet *set;
    FbReinterpretCB constants;
};

// Per recording thread, so the display-list thread and the workload thread can each record with
// their own manager at once.
struct OperationScratch {
    std::vector<CopyRecord> copies;
    // Each colour target read by copies, listed once so each gets one barrier.
    std::vector<RenderTarget *> sources;
    std::vector<ReinterpretRecord> reinterprets;
    // Textures created in this round, which need a first layout change and a discard before use.
    std::vector<RenderTexture *> newTextures;
    std::vector<RenderTextureBarrier> barriers;

    void clear() {
        copies.clear();
        sources.clear();
        reinterprets.clear();
        newTextures.clear();
        barriers.clear();
    }
};

OperationScratch &operationScratch() {
    // Kept across calls so the vectors keep their capacity. recordOperations clears it before use.
    thread_local OperationScratch scratch;
    return scratch;
}

// Releases a tile-copy texture too small for its new size; the GPU may still read the old one.
void releaseTileCopyTexture(RenderDevice &device, TileCopyTexture &entry) {
    if (entry.framebuffer != nullptr) {
        device.retire(std::move(entry.framebuffer));
    }
    if (entry.texture != nullptr) {
        device.retire(std::move(entry.texture));
    }
    // With the size zeroed and the texture gone, ensureTileCopyTexture creates a new one.
    entry.allocatedWidth = entry.allocatedHeight = 0;
}

void ensureTileCopyTexture(RenderDevice &device, TileCopyTexture &entry, bool usesHDR) {
    // Allocations only grow: a texture already large enough is kept for a smaller request.
    if (entry.allocatedWidth < entry.width || entry.allocatedHeight < entry.height) {
        releaseTileCopyTexture(device, entry);
    }
    if (entry.texture != nullptr) {
        return;
    }
    // Rounded to 32, the same rounding acquireTileCopyTexture compares against, so reuse matches
    // sizes exactly.
    const uint32_t w = roundUpTo32(entry.width);
    const uint32_t h = roundUpTo32(entry.height);
    entry.texture =
        device.createTexture(RenderTextureDesc::Texture2D(w, h, 1, renderTargetFormatIndex(usesHDR), TileCopyTextureFlags));
    // On failure the texture stays null, and later steps skip this entry.
    if (entry.texture == nullptr) {
        return;
    }
    entry.texture->setName("Tile Copy #" + std::to_string(entry.id));
    entry.allocatedWidth = w;
    entry.allocatedHeight = h;
    // Tells recordOperations to give the texture its first barrier and discard.
    entry.newTexture = true;
}

} // namespace

// Runs before any recording so that every texture and target a command uses exists at its final
// size. WriteChanges needs nothing here.
void FramebufferManager::prepareOperations(CommandWorker &worker, const std::vector<FramebufferOperation> &operations,
                                           const float scale[4], RenderTargetManager &targets,
                                           std::vector<RenderTarget *> *newTargets) {
    for (const FramebufferOperation &operation : operations) {
        if (operation.type == FramebufferOperation::CreateTileCopy) {
            prepareTileCopy(worker, operation, scale, targets, newTargets);
        } else if (operation.type == FramebufferOperation::ReinterpretTile) {
            prepareReinterpret(worker, operation, targets.usesHDR);
        }
    }
}

void FramebufferManager::prepareTileCopy(CommandWorker &worker, const FramebufferOperation &operation,
                                         const float scale[4], RenderTargetManager &targets,
                                         std::vector<RenderTarget *> *newTargets) {
    TileCopyTexture &entry = tileCopyTextures.try_emplace(operation.tileCopyId).first->second;
    Framebuffer *fb = find(operation.address);
    // A framebuffer that has since been removed marks the entry invalid, and recording skips it.
    if (fb == nullptr) {
        entry.invalid = true;
        return;
    }
    const TileCopyRegion &region = operation.region;
    const TileCopyExtent extent = tileCopyExtent(region.left, region.top, region.right, region.bottom, scale[0], scale[1]);
    entry.id = operation.tileCopyId;
    entry.address = operation.address;
    entry.width = extent.width;
    entry.height = extent.height;
    entry.offsetX = extent.offsetX;
    entry.offsetY = extent.offsetY;
    // A plain copy maps texels one to one: no shift and an all-ones mask.
    entry.scaleLeftX = true;
    entry.texelShift[0] = entry.texelShift[1] = 0;
    entry.texelMask[0] = entry.texelMask[1] = 0xFFFFFFFFu;
    entry.ditherOffset[0] = extent.offsetX;
    entry.ditherOffset[1] = extent.offsetY;
    entry.ditherPattern = region.ditherPattern;
    entry.colorTargetNew = entry.depthTargetNew = false;
    entry.invalid = false;
    ensureTileCopyTexture(*worker.device, entry, targets.usesHDR);
    // A framebuffer with the one colour attachment is made once per texture and released along
    // with it by releaseTileCopyTexture.
    if (entry.texture != nullptr && entry.framebuffer == nullptr) {
        const RenderTexture *attachment = entry.texture.get();
        RenderFramebufferDesc desc;
        desc.colorAttachments = &attachment;
        desc.colorAttachmentsCount = 1;
        entry.framebuffer = worker.device->createFramebuffer(desc);
    }

    const ScaledResolution scaled = scaledResolution(fb->width, fb->height, {scale[0], scale[1]});
    // Resizes the framebuffer's target to the scaled size. A true result from resize is what marks
    // the target as new; such targets are reported through newTargets and later cleared and filled
    // from the snapshot.
    const auto grow = [&](uint32_t kind) {
        RenderTarget &target = targets.get({fb->address, fb->width, fb->pixelSize, kind});
        if (!target.resize(worker, scaled.width, scaled.height)) {
            return false;
        }
        std::copy(scale, scale + 4, target.resolutionScale);
        if (newTargets != nullptr) {
            newTargets->push_back(&target);
        }
        return true;
    };
    entry.colorTargetNew = grow(RenderTargetColor);
    // A depth target is grown only for framebuffers that have been used as depth.
    if (fb->usedAsDepth) {
        entry.depthTargetNew = grow(RenderTargetDepth);
    }
}

void FramebufferManager::prepareReinterpret(CommandWorker &worker, const FramebufferOperation &operation,
                                            bool usesHDR) {
    TileCopyTexture &source = tileCopyTextures.try_emplace(operation.sourceTileCopyId).first->second;
    // The source must already have a texture, from an earlier preparation or an earlier operation
    // in this list. Otherwise it is marked invalid and the destination is left untouched.
    if (source.texture == nullptr) {
        source.invalid = true;
        return;
    }
    const ReinterpretExtent extent =
        reinterpretExtent(source.width, source.height, operation.srcPixelSize, operation.dstPixelSize);
    TileCopyTexture &destination = tileCopyTextures.try_emplace(operation.destinationTileCopyId).first->second;
    destination.id = operation.destinationTileCopyId;
    destination.scaleLeftX = operation.scaleLeftX != 0;
    destination.texelShift[0] = operation.texelShift[0];
    destination.texelShift[1] = operation.texelShift[1];
    destination.texelMask[0] = operation.texelMask[0];
    destination.texelMask[1] = operation.texelMask[1];
    destination.width = extent.width;
    destination.height = extent.height;
    destination.sampleScale = extent.sampleScale;
    // The dither offset and pattern are inherited from the source so the reinterpretation dithers
    // in step with the original copy.
    destination.ditherOffset[0] = source.ditherOffset[0];
    destination.ditherOffset[1] = source.ditherOffset[1];
    destination.ditherPattern = source.ditherPattern;
    source.invalid = false;
    ensureTileCopyTexture(*worker.device, destination, usesHDR);
}

// Write changes are drawn as they are met. Copies and reinterprets are only gathered, then
// recorded as two batches, each between barriers.
void FramebufferManager::recordOperations(CommandWorker &worker, FramebufferChangePool &pool,
                                          const RdramSnapshot *snapshot, const ShaderLibrary &library,
                                          TextureCache *textureCache,
                                          const std::vector<FramebufferOperation> &operations,
                                          RenderTargetManager &targets, int32_t pairIndex, uint64_t frame) {
    RenderDevice &device = *worker.device;
    RenderCommandList &list = *worker.commandList;
    OperationScratch &scratch = operationScratch();
    scratch.clear();
    // Fills a new target with the framebuffer's bytes as the workload's snapshot holds them.
    const auto fillFromSnapshot = [&](Framebuffer &fb, RenderTarget &target, uint32_t kind, uint8_t format) {
        // Without a snapshot, a new target keeps just its clear.
        if (snapshot == nullptr) {
            return;
        }
        const FramebufferChanges *changes =
            fb.copyFromSnapshot(&worker, *snapshot, changePool, kind, format, pairIndex, 0, fb.height, &library);
        if (changes != nullptr) {
            target.drawFramebufferChanges(worker, uploadedChangesImage(*changes), fb.width, fb.height, 0, library);
        }
    };

    for (const FramebufferOperation &operation : operations) {
        if (operation.type == FramebufferOperation::WriteChanges) {
            Framebuffer *fb = find(operation.address);
            const FramebufferChanges *changes = pool.find(operation.changesId);
            if (fb == nullptr || changes == nullptr) {
                continue;
            }
            // Without newer contents on the GPU the target of the framebuffer's own kind holds what
            // RDRAM held (its rows were loaded or written back), so the CPU's changes go there.
            uint32_t kind = fb->gpuContent;
            // With no GPU content recorded, the target of the framebuffer's own format is used.
            if (kind == Framebuffer::NoContent) {
                kind = fb->pixelFormat == Framebuffer::DepthFormat ? RenderTargetDepth : RenderTargetColor;
            }
            RenderTarget &target = targets.get({fb->address, fb->width, fb->pixelSize, kind});
            // The change image may hold fewer rows than the framebuffer. An empty target has
            // nothing to draw over, so it is skipped.
            const uint32_t rows = std::min(fb->height, changes->rows);
            if (!target.isEmpty() && rows != 0) {
                target.drawFramebufferChanges(worker, uploadedChangesImage(*changes), fb->width, rows, 0, library);
            }
        } else if (operation.type == FramebufferOperation::CreateTileCopy) {
            const auto found = tileCopyTextures.find(operation.tileCopyId);
            Framebuffer *fb = find(operation.address);
            if (found == tileCopyTextures.end() || found->second.invalid || found->second.framebuffer == nullptr ||
                fb == nullptr) {
                continue;
            }
            TileCopyTexture &entry = found->second;
            RenderTarget &color = targets.get({fb->address, fb->width, fb->pixelSize, RenderTargetColor});
            // A newly made target is cleared and filled with RDRAM's bytes so the copy reads real
            // contents.
            if (entry.colorTargetNew) {
                color.clearColor(worker);
                fillFromSnapshot(*fb, color, Framebuffer::ColorContent, fb->pixelFormat);
            }
            // When the latest drawing lives in the depth target, its dirty area is converted into
            // the colour target before the copy reads colour, and the content state is then reset.
            if (fb->gpuContent == Framebuffer::DepthContent) {
                RenderTarget &depth = targets.get({fb->address, fb->width, fb->pixelSize, RenderTargetDepth});
                if (entry.depthTargetNew) {
                    depth.clearDepth(worker);
                    fillFromSnapshot(*fb, depth, Framebuffer::DepthContent, Framebuffer::DepthFormat);
                }
                const FixedRect &dirty = fb->dirtyRect;
                if (!dirty.isEmpty()) {
                    color.convertFromTarget(worker, depth, uint32_t(dirty.left(1)), uint32_t(dirty.top(1)),
                                            uint32_t(dirty.right(1) - dirty.left(1)),
                                            uint32_t(dirty.bottom(1) - dirty.top(1)), library);
                }
                fb->resetGpuContent();
            }
            if (!color.isUsable()) {
                continue;
            }
            // A multisampled target is resolved before being read.
            if (color.multisampling.sampleCount >= 2) {
                color.resolve(worker, library);
            }
            if (std::find(scratch.sources.begin(), scratch.sources.end(), &color) == scratch.sources.end()) {
                scratch.sources.push_back(&color);
            }
            // The copy descriptor set is made once per target and bound to its texture at
            // creation, then reused by later copies.
            if (color.managerCopySet == nullptr) {
                color.managerCopySet = std::make_unique<TextureCopyDescriptorSet>(&device);
                if (color.managerCopySet->descriptorSet != nullptr) {
                    color.managerCopySet->descriptorSet->setTexture(color.managerCopySet->gInput, color.getTexture(),
                                                                    RenderTextureLayout::SHADER_READ,
                                                                    color.getTextureView());
                }
            }
            if (color.managerCopySet->descriptorSet == nullptr) {
                continue;
            }
            const float x = float(entry.offsetX), y = float(entry.offsetY);
            // Width and height are clipped to the target. For example, a target 640 wide with
            // offsetX 600 and entry width 96 gives w = 40.
            const float w = std::min(float(color.width), x + float(entry.width)) - x;
            const float h = std::min(float(color.height), y + float(entry.height)) - y;
            if (w <= 0.0f || h <= 0.0f) {
                // The copied area lies wholly outside the target.
                continue;
            }
            scratch.copies.push_back({entry.texture.get(), entry.framebuffer.get(),
                                      color.managerCopySet->descriptorSet.get(), {{x, y}, {w, h}}});
            if (entry.newTexture) {
                scratch.newTextures.push_back(entry.texture.get());
                entry.newTexture = false;
            }
        } else if (operation.type == FramebufferOperation::ReinterpretTile) {
            const auto source = tileCopyTextures.find(operation.sourceTileCopyId);
            const auto destination = tileCopyTextures.find(operation.destinationTileCopyId);
            if (source == tileCopyTextures.end() || source->second.invalid || source->second.texture == nullptr ||
                destination == tileCopyTextures.end() || destination->second.texture == nullptr) {
                continue;
            }
            TileCopyTexture &src = source->second;
            TileCopyTexture &dst = destination->second;
            FbReinterpretCB constants;
            constants.resolution[0] = dst.width;
            constants.resolution[1] = dst.height;
            constants.sampleScale = dst.sampleScale;
            constants.srcSiz = operation.srcPixelSize;
            constants.srcFmt = operation.srcPixelFormat;
            constants.dstSiz = operation.dstPixelSize;
            constants.dstFmt = operation.dstPixelFormat;
            // 0 means no palette; otherwise the palette format is sent as format + 1.
            constants.tlutFormat = operation.paletteHash != 0 ? operation.paletteFormat + 1 : 0;
            constants.ditherPattern = dst.ditherPattern;
            // The seed changes with the destination id and stampCounter.
            constants.ditherRandomSeed = uint32_t(operation.destinationTileCopyId + stampCounter);
            constants.ditherOffset[0] = dst.ditherOffset[0];
            constants.ditherOffset[1] = dst.ditherOffset[1];
            constants.usesHDR = library.usesHDR ? 1 : 0;
            if (dst.newTexture) {
                scratch.newTextures.push_back(dst.texture.get());
                dst.newTexture = false;
            }

            // One set per reinterpret in this round. The slots are kept across rounds and the
            // count restarts in resetReinterpretDescriptorSets, so a reused set keeps its earlier
            // bindings.
            if (reinterpretDescriptorSets.size() <= reinterpretDescriptorSetsUsed) {
                reinterpretDescriptorSets.resize(reinterpretDescriptorSetsUsed + 1);
            }
            std::unique_ptr<RenderDescriptorSet> &set = reinterpretDescriptorSets[reinterpretDescriptorSetsUsed++];
            if (set == nullptr) {
                set = std::move(FramebufferReinterpretDescriptorSet(&device).descriptorSet);
                // If a set cannot be made, this reinterpret is skipped.
                if (set == nullptr) {
                    continue;
                }
                // A palette the cache no longer holds keeps the set's previous one: a new set
                // starts from the fallback, so its palette is never unwritten.
                set->setTexture(reinterpretLayout().gInputTLUT, ensureFallbackPalette(worker),
                                RenderTextureLayout::SHADER_READ);
            }
            set->setTexture(reinterpretLayout().gInputColor, src.texture.get(), RenderTextureLayout::SHADER_READ);
            set->setTexture(reinterpretLayout().gOutput, dst.texture.get(), RenderTextureLayout::GENERAL);
            // A zero palette hash binds the fallback palette. With no texture cache the set keeps
            // whatever palette it held.
            if (operation.paletteHash == 0) {
                set->setTexture(reinterpretLayout().gInputTLUT, ensureFallbackPalette(worker),
                                RenderTextureLayout::SHADER_READ);
            } else if (textureCache != nullptr) {
                uint32_t slot = 0;
                if (textureCache->useTextureSimple(operation.paletteHash, frame, slot)) {
                    const Texture *palette = textureCache->getTexture(slot);
                    if (palette != nullptr && palette->tmem != nullptr) {
                        set->setTexture(reinterpretLayout().gInputTLUT, palette->tmem.get(),
                                        RenderTextureLayout::SHADER_READ);
                    }
                }
            }
            scratch.reinterprets.push_back({dst.texture.get(), set.get(), constants});
        }
    }

    // New textures move to COLOR_WRITE and are then discarded, so their undefined contents are not
    // preserved.
    if (!scratch.newTextures.empty()) {
        for (RenderTexture *texture : scratch.newTextures) {
            scratch.barriers.push_back({texture, RenderTextureLayout::COLOR_WRITE});
        }
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, scratch.barriers.data(),
                      uint32_t(scratch.barriers.size()));
        for (RenderTexture *texture : scratch.newTextures) {
            list.discardTexture(texture);
        }
    }

    const BuiltinPipeline &copy = library.textureCopy;
    // Copies are recorded only when the copy pipeline is ready; otherwise the gathered copies are
    // not drawn.
    if (!scratch.copies.empty() && copy.ready()) {
        scratch.barriers.clear();
        for (const CopyRecord &record : scratch.copies) {
            // Destinations become writable and sources readable in one barrier.
            scratch.barriers.push_back({record.destination, RenderTextureLayout::COLOR_WRITE});
        }
        for (RenderTarget *source : scratch.sources) {
            scratch.barriers.push_back({source->getTexture(), RenderTextureLayout::SHADER_READ});
        }
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, scratch.barriers.data(),
                      uint32_t(scratch.barriers.size()));
        list.setPipeline(copy.pipeline.get());
        list.setGraphicsPipelineLayout(copy.pipelineLayout.get());
        // No vertex buffer is bound, so the three vertices drawn below take their positions from
        // the vertex index alone.
        list.setVertexBuffers(0, nullptr, 0, nullptr);
        const RenderDescriptorSet *bound = nullptr;
        for (const CopyRecord &record : scratch.copies) {
            list.setFramebuffer(record.framebuffer);
            // The viewport and scissor cover w by h pixels from the destination's origin.
            const RenderViewport viewport{0.0f, 0.0f, record.constants.uvScale[0], record.constants.uvScale[1], 0.0f,
                                          1.0f};
            list.setViewports(&viewport, 1);
            const RenderRect scissor{0, 0, int32_t(std::lround(record.constants.uvScale[0])),
                                     int32_t(std::lround(record.constants.uvScale[1]))};
            list.setScissors(&scissor, 1);
            // The set is rebound only when the source changes, so consecutive copies from one
            // target share a bind.
            if (record.set != bound) {
                list.setGraphicsDescriptorSet(record.set, 0);
                bound = record.set;
            }
            list.setGraphicsPushConstants(0, &record.constants);
            list.drawInstanced(3, 1, 0, 0);
        }
        scratch.barriers.clear();
        // Destinations become readable to both graphics and compute, so reinterprets can sample
        // them as sources.
        for (const CopyRecord &record : scratch.copies) {
            scratch.barriers.push_back({record.destination, RenderTextureLayout::SHADER_READ});
        }
        list.barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, scratch.barriers.data(),
                      uint32_t(scratch.barriers.size()));
    }

    const BuiltinPipeline &reinterpret = library.fbReinterpret;
    if (!scratch.reinterprets.empty() && reinterpret.ready()) {
        scratch.barriers.clear();
        for (const ReinterpretRecord &record : scratch.reinterprets) {
            // Reinterpret outputs are written as storage images, hence the GENERAL layout.
            scratch.barriers.push_back({record.destination, RenderTextureLayout::GENERAL});
        }
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, scratch.barriers.data(),
                      uint32_t(scratch.barriers.size()));
        list.setPipeline(reinterpret.pipeline.get());
        list.setComputePipelineLayout(reinterpret.pipelineLayout.get());
        for (const ReinterpretRecord &record : scratch.reinterprets) {
            list.setComputeDescriptorSet(record.set, 0);
            list.setComputePushConstants(0, &record.constants);
            // Dispatches 8 by 8 groups, rounded up. A 100 by 60 destination needs 13 by 8 groups.
            list.dispatch((record.constants.resolution[0] + 7) / 8, (record.constants.resolution[1] + 7) / 8, 1);
        }
        scratch.barriers.clear();
        for (const ReinterpretRecord &record : scratch.reinterprets) {
            scratch.barriers.push_back({record.destination, RenderTextureLayout::SHADER_READ});
        }
        // Final results are left in SHADER_READ for later sampling.
        list.barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, scratch.barriers.data(),
                      uint32_t(scratch.barriers.size()));
    }
}

RenderTexture *FramebufferManager::ensureFallbackPalette(CommandWorker &worker) {
    // Created once, TMEMSize entries of R8_UINT, and moved to SHADER_READ on the current command
    // list. Returns null if creation fails.
    if (fallbackPalette == nullptr) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_1D;
        desc.width = TMEMSize;
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = RenderFormat::R8_UINT;
        fallbackPalette = worker.device->createTexture(desc);
        if (fallbackPalette == nullptr) {
            return nullptr;
        }
        fallbackPalette->setName("Framebuffer Fallback Palette");
        const RenderTextureBarrier barrier{fallbackPalette.get(), RenderTextureLayout::SHADER_READ};
        worker.commandList->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
    }
    return fallbackPalette.get();
}

void FramebufferManager::resolveAndUpload(CommandWorker &worker, FramebufferChangePool &pool,
                                          const RdramSnapshot *snapshot, const ShaderLibrary &library,
                                          TextureCache *textureCache,
                                          const std::vector<FramebufferOperation> &operations,
                                          RenderTargetManager &targets, const float scale[4], int32_t pairIndex,
                                          uint64_t frame, std::vector<RenderTarget *> *newTargets) {
    // The descriptor-set count restarts first, then all textures and targets are prepared, then
    // recorded. Recording depends on the textures that preparation created.
    resetReinterpretDescriptorSets();
    prepareOperations(worker, operations, scale, targets, newTargets);
    recordOperations(worker, pool, snapshot, library, textureCache, operations, targets, pairIndex, frame);
}

} // namespace Prism
