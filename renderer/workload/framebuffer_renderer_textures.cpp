// The framebuffer renderer's texture array: the texture cache's slots copied once per workload,
// the framebuffer tile copies added beside them, the GPU tiles pointed at both, and the array's
// descriptors written where a slot changed.
#include <algorithm>
#include <mutex>

#include "prism/command_worker.h"
#include "prism/framebuffer_manager.h"
#include "prism/framebuffer_renderer.h"
#include "prism/texture_cache.h"

namespace Prism {

using namespace lattice;

// Copies per-slot raw pointers, stamps and the free list under the cache's mutex, so the workload
// reads one consistent state without holding the lock; the textures themselves stay owned by the
// cache.
void FramebufferRenderer::snapshotTextures(TextureCache &cache) {
    {
        std::lock_guard<std::mutex> lock(cache.textureMapMutex);
        const TextureMap &map = cache.textureMap;
        const size_t count = map.textures.size();
        // These stamps are what updateTextureDescriptors compares against writtenStamps to find
        // changed slots.
        slotStamps.assign(map.versions.begin(), map.versions.end());
        slotEntries.resize(count);
        slotAlternates.resize(count);
        for (size_t slot = 0; slot < count; slot++) {
            slotEntries[slot] = map.textures[slot].get();
            slotAlternates[slot] = map.replacements[slot];
        }
        freeSlots.assign(map.freeSpaces.begin(), map.freeSpaces.end());
        // Slot 0 is what a tile whose texture the cache does not hold samples, so it exists
        // even while the cache is empty, holding the dummy.
        textureSlotCount = std::max<uint32_t>(uint32_t(count), 1);
        textureCacheVersion = map.globalVersion;
        // Mode 1 makes slotTexture and the descriptor writes prefer a slot's replacement texture.
        textureCacheMode = map.replacementsEnabled ? 1 : 0;
    }
    // Tile-copy textures and their barriers belong to one workload and are rebuilt by
    // resolveTiles; they need no lock.
    extraTextures.clear();
    textureBarriers.clear();
}

// Each call allocates a fresh slot, even for a texture already added, and queues a barrier to
// shader-read layout.
uint32_t FramebufferRenderer::addTileCopyTexture(RenderTexture *texture) {
    const uint32_t slot = allocateTextureSlot();
    extraTextures.push_back({texture, slot, nullptr});
    textureBarriers.push_back({texture, RenderTextureLayout::SHADER_READ});
    return slot;
}

// tiles is indexed in step with records. Unused records, and tile copies that cannot be found,
// leave their tile unchanged.
void FramebufferRenderer::resolveTiles(const TileRecord *records, size_t count, GPUTile *tiles,
                                       FramebufferManager &manager, TextureCache &cache, uint64_t frame) {
    for (size_t i = 0; i < count; i++) {
        const TileRecord &record = records[i];
        if (record.used != 1) {
            continue;
        }
        GPUTile &tile = tiles[i];
        if (record.fromTileCopy) {
            const auto found = manager.tileCopyTextures.find(record.texture);
            if (found == manager.tileCopyTextures.end() || found->second.texture == nullptr) {
                continue;
            }
            const TileCopyTexture &copy = found->second;
            // Example: a copy 640 wide for a record copyWidth of 320 gives tcScale 2.0. ulScale
            // takes it only where the copy asks for left-edge scaling.
            tile.tcScale[0] = float(copy.width) / float(record.copyWidth);
            tile.tcScale[1] = float(copy.height) / float(record.copyHeight);
            tile.ulScale[0] = copy.scaleLeftX ? tile.tcScale[0] : 1.0f;
            tile.ulScale[1] = copy.scaleLeftY ? tile.tcScale[1] : 1.0f;
            tile.texelShift[0] = uint32_t(copy.texelShift[0]);
            tile.texelShift[1] = uint32_t(copy.texelShift[1]);
            tile.texelMask[0] = copy.texelMask[0];
            tile.texelMask[1] = copy.texelMask[1];
            tile.textureIndex = addTileCopyTexture(copy.texture.get());
            tile.textureDimensions[0] = float(copy.allocatedWidth);
            tile.textureDimensions[1] = float(copy.allocatedHeight);
            tile.textureDimensions[2] = 1.0f;
            // The low five flag bits are replaced by 7 XOR reinterpret, so reinterpret 0 gives 7;
            // higher bits are kept.
            tile.flags = (tile.flags & ~0x1Fu) | (7u ^ uint32_t(record.reinterpret));
            continue;
        }
        // Cache textures get the cache's scale for both sets of scales, no texel shift and a full
        // mask.
        TextureUse use;
        cache.useTexture(record.texture, frame, use);
        tile.tcScale[0] = use.scale[0];
        tile.tcScale[1] = use.scale[1];
        tile.ulScale[0] = use.scale[0];
        tile.ulScale[1] = use.scale[1];
        tile.texelShift[0] = tile.texelShift[1] = 0;
        tile.texelMask[0] = tile.texelMask[1] = 0xFFFFFFFFu;
        tile.textureIndex = use.slot;
        tile.textureDimensions[0] = use.dimensions[0];
        tile.textureDimensions[1] = use.dimensions[1];
        tile.textureDimensions[2] = use.dimensions[2];
        // The low six bits are rebuilt. Bit 1 is replacement, bit 3 exceedsTmem (only without a
        // replacement), bit 4 mipmaps, bit 5 halfShift. Bits 0 and 2 end cleared.
        uint32_t flags = tile.flags & ~0x3Fu;
        flags |= uint32_t(use.hasReplacement) << 1;
        flags |= uint32_t(!use.hasReplacement && record.exceedsTmem != 0) << 3;
        flags |= uint32_t(use.hasMipmaps) << 4;
        flags |= uint32_t(use.halfShift) << 5;
        tile.flags = flags;
    }
}

// Searches extras newest first, so the last tile copy given a slot wins. It then follows the same
// choice as the descriptor writes: alternate in mode 1, else the texture, else tmem.
const RenderTexture *FramebufferRenderer::slotTexture(uint32_t slot) const {
    for (auto it = extraTextures.rbegin(); it != extraTextures.rend(); ++it) {
        if (it->slot == slot) {
            return it->texture;
        }
    }
    if (slot >= slotEntries.size() || slotEntries[slot] == nullptr) {
        return nullptr;
    }
    if (textureCacheMode == 1 && slotAlternates[slot] != nullptr && slotAlternates[slot]->texture != nullptr) {
        return slotAlternates[slot]->texture.get();
    }
    const Texture &entry = *slotEntries[slot];
    return entry.texture != nullptr ? entry.texture.get() : entry.tmem.get();
}

void FramebufferRenderer::updateTextureDescriptors(CommandWorker &worker, const RasterDrawBuffers &draw) {
    // A new set holds no descriptors, so all tracking is reset. Example: 100 slots allocates (300
    // + 3) / 2 = 151.
    if (textureSet == nullptr || textureSet->capacity < textureSlotCount + 1) {
        // Grows by half at a time, so a workload with a few more textures does not rebuild it.
        textureSet = std::make_unique<RasterTextureDescriptorSet>(worker.device, (3 * textureSlotCount + 3) / 2);
        writtenStamps.clear();
        writtenDummies.clear();
        writtenVersion = 0;
        writtenMode = textureCacheMode;
    } else if (textureCacheMode != writtenMode) {
        writtenStamps.clear();
        writtenVersion = 0;
        writtenMode = textureCacheMode;
    }
    // Buffer bindings are written on every call wherever a buffer exists.
    if (commonSet->descriptorSet != nullptr) {
        RenderDescriptorSet &set = *commonSet->descriptorSet;
        const RenderBufferStructuredView indices{sizeof(RenderIndices), 0}, rdp{128, 0}, tiles{64, 0},
            gpuTiles{sizeof(GPUTile), 0}, params{sizeof(RenderParams), 0};
        if (frameParamsBuffer.buffer != nullptr) {
            set.setBuffer(commonSet->FrParams, frameParamsBuffer.buffer.get(), sizeof(FrameParams));
        }
        if (renderIndicesBuffer.buffer != nullptr) {
            set.setBuffer(commonSet->instanceRenderIndices, renderIndicesBuffer.buffer.get(),
                          renderIndicesBuffer.capacity, &indices);
        }
        if (draw.rdpParams != nullptr) {
            set.setBuffer(commonSet->instanceRDPParams, draw.rdpParams, draw.rdpParamsSize, &rdp);
        }
        if (draw.rdpTiles != nullptr) {
            set.setBuffer(commonSet->RDPTiles, draw.rdpTiles, draw.rdpTilesSize, &tiles);
        }
        if (draw.gpuTiles != nullptr) {
            set.setBuffer(commonSet->GPUTiles, draw.gpuTiles, draw.gpuTilesSize, &gpuTiles);
        }
        if (draw.renderParams != nullptr) {
            set.setBuffer(commonSet->DynamicRenderParams, draw.renderParams, draw.renderParamsSize, &params);
        }
    }
    // Resizing keeps existing entries; new slots start with stamp 0 and no dummy.
    writtenStamps.resize(textureSlotCount, 0);
    writtenDummies.resize(textureSlotCount, false);
    if (textureSet->descriptorSet == nullptr) {
        return;
    }
    RenderDescriptorSet &set = *textureSet->descriptorSet;
    // Slots at or past this bound exist only for tile copies and have no cache entry.
    const uint32_t cached = std::min<uint32_t>(textureSlotCount, uint32_t(slotEntries.size()));
    // An unchanged global version means no slot stamp changed, so the per-slot scan is skipped.
    if (textureCacheVersion != writtenVersion) {
        for (uint32_t slot = 0; slot < cached; slot++) {
            if (slotStamps[slot] == writtenStamps[slot]) {
                continue;
            }
            // The stamp is recorded even for a null entry so the slot is not revisited; the dummy
            // pass below covers it.
            writtenStamps[slot] = slotStamps[slot];
            const Texture *entry = slotEntries[slot];
            if (entry == nullptr) {
                continue;
            }
            const Texture *alternate = slotAlternates[slot];
            const RenderTexture *texture = textureCacheMode == 1 && alternate != nullptr && alternate->texture != nullptr
                                               ? alternate->texture.get()
                                           : entry->texture != nullptr ? entry->texture.get()
                                                                       : entry->tmem.get();
            // With no texture at all the slot's descriptor is left as it was.
            if (texture != nullptr) {
                set.setTexture(textureSet->gTextures + slot, texture, RenderTextureLayout::SHADER_READ, nullptr);
                writtenDummies[slot] = false;
            }
        }
        writtenVersion = textureCacheVersion;
    }
    // A slot the cache freed keeps its stamp, and one past the cache's slots had no stamp at all:
    // either may still name a texture that is about to be destroyed, so it gets the dummy.
    if (colorDummy != nullptr) {
        for (uint32_t slot = 0; slot < textureSlotCount; slot++) {
            const bool empty = slot >= cached || slotEntries[slot] == nullptr;
            if (empty && !writtenDummies[slot]) {
                set.setTexture(textureSet->gTextures + slot, colorDummy.get(), RenderTextureLayout::SHADER_READ,
                               colorDummyView.get());
                writtenDummies[slot] = true;
            }
        }
    }
    // Extras are written last so they override the cache or dummy in their slot. Zeroing the stamp
    // lets a later version scan rewrite the cache texture there whenever its stamp is nonzero.
    for (const ExtraTexture &extra : extraTextures) {
        if (extra.slot >= textureSlotCount || extra.texture == nullptr) {
            continue;
        }
        set.setTexture(textureSet->gTextures + extra.slot, extra.texture, RenderTextureLayout::SHADER_READ,
                       extra.view);
        writtenStamps[extra.slot] = 0;
        writtenDummies[extra.slot] = false;
    }
}

} // namespace Prism
