// The upload thread's GPU work for one batch: every TMEM copy goes into a one-dimensional byte
// texture on the copy queue, and a compute program decodes those that ask for it into RGBA on the
// direct queue, after a semaphore. The thread waits for the direct queue before it publishes.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "prism/command_worker.h"
#include "prism/descriptor_sets.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"

namespace Prism {
namespace {

// The decode program's push constants.
struct TextureDecodeCB {
    // Texture width and height in texels.
    uint32_t Resolution[2];
    uint32_t fmt;
    uint32_t siz;
    // The tile address counts 64-bit words; the program receives a byte address.
    uint32_t address;
    uint32_t stride;
    uint32_t tlut;
    uint32_t palette;
};
// Eight 32-bit fields; this layout must match the decode program's constant block.
static_assert(sizeof(TextureDecodeCB) == 32);

// Each dispatch group covers an 8x8 block, and counts round up; for example, a 30x17 texture gives
// 4x3 groups.
constexpr uint32_t DecodeGroupSize = 8;

// Used only to give each GPU texture a distinct debug name; they are atomic because they are
// shared statics.
std::atomic<uint64_t> tmemTextureCount{0};
std::atomic<uint64_t> rgba32TextureCount{0};

TextureDecodeCB decodeConstants(const Texture &texture) {
    TextureDecodeCB cb;
    cb.Resolution[0] = texture.width;
    cb.Resolution[1] = texture.height;
    cb.fmt = texture.loadTile.fmt;
    cb.siz = texture.loadTile.siz;
    cb.address = uint32_t(texture.loadTile.address) * 8;
    cb.stride = uint32_t(texture.loadTile.line) * 8;
    cb.tlut = texture.tlut;
    cb.palette = texture.loadTile.palette;
    return cb;
}

} // namespace

// Makes the TMEM byte texture for each batch entry, fills an upload buffer with its bytes, and
// records copies into the open copy list, which submitUploads ends. Upload buffer i and descriptor
// set i serve batch entry i; both pools only grow. One barrier moves every new byte texture to
// copy-destination layout before any copy is recorded in the second loop.
void TextureCache::recordUploads(UploadPass &pass) {
    const size_t count = pass.batch.size();
    lattice::RenderDevice *copyDevice = copyWorker->device;
    lattice::RenderDevice *directDevice = directWorker->device;
    {
        // The upload buffer pool is shared, so it is only touched under its mutex.
        std::lock_guard<std::mutex> lock(uploadBufferPoolMutex);
        while (tmemUploadBuffers.size() < count) {
            tmemUploadBuffers.push_back(
                uploadBufferPool->createBuffer(lattice::RenderBufferDesc::Make(TMEMSize, lattice::RenderHeapType::UPLOAD)));
        }
    }
    while (descriptorSets.size() < count) {
        descriptorSets.push_back(std::make_unique<TextureDecodeDescriptorSet>(directDevice));
    }

    lattice::RenderCommandList *copyList = copyWorker->commandList.get();
    copyList->begin();
    for (size_t i = 0; i < count; i++) {
        TextureUpload &upload = pass.batch[i];
        auto texture = std::make_unique<Texture>();
        texture->creationFrame = upload.creationFrame;
        texture->width = upload.width;
        texture->height = upload.height;
        texture->tlut = upload.tlut;
        texture->loadTile = upload.loadTile;
        // The batch is this pass's own copy of the queue, so its bytes can move.
        texture->bytesTMEM = std::move(upload.bytesTMEM);
        texture->decodeTMEM = upload.decodeTMEM;
        texture->format = uint32_t(lattice::RenderFormat::R8_UINT);

        lattice::RenderTextureDesc desc;
        desc.dimension = lattice::RenderTextureDimension::TEXTURE_1D;
        // At least 1 wide, so an upload with no bytes still gives a valid texture description.
        desc.width = std::max<uint32_t>(uint32_t(texture->bytesTMEM.size()), 1);
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = lattice::RenderFormat::R8_UINT;
        texture->tmem = copyDevice->createTexture(desc);
        if (texture->tmem != nullptr) {
            texture->tmem->setName("Texture Cache TMEM #" + std::to_string(tmemTextureCount++));
            pass.copyBarriers.push_back({texture->tmem.get(), lattice::RenderTextureLayout::COPY_DEST});
        }
        if (!texture->bytesTMEM.empty() && tmemUploadBuffers[i] != nullptr) {
            void *mapped = tmemUploadBuffers[i]->map();
            if (mapped != nullptr) {
                // Each upload buffer holds TMEMSize bytes, so any longer copy is cut to fit.
                std::memcpy(mapped, texture->bytesTMEM.data(), std::min<size_t>(texture->bytesTMEM.size(), TMEMSize));
                tmemUploadBuffers[i]->unmap();
            }
        }
        // newTextures follows the batch order, so index i means the same upload in both loops and
        // in submitUploads.
        pass.newTextures.emplace_back(upload.hash, std::move(texture));
    }
    if (!pass.copyBarriers.empty()) {
        copyList->barriers(lattice::RenderBarrierStage::COPY, nullptr, 0, pass.copyBarriers.data(),
                           uint32_t(pass.copyBarriers.size()));
    }

    for (size_t i = 0; i < count; i++) {
        const TextureUpload &upload = pass.batch[i];
        Texture &texture = *pass.newTextures[i].second;
        // The packs are searched whether or not the GPU objects could be made.
        findReplacement(upload.hash, upload.width, upload.height, upload.tlut, upload.loadTile, texture.bytesTMEM,
                        upload.decodeTMEM, pass.requests, 0);
        // A texture whose GPU object could not be made gets no copy and no decode, but it stays in
        // newTextures.
        if (texture.tmem == nullptr) {
            continue;
        }
        const uint32_t byteCount = uint32_t(std::min<size_t>(texture.bytesTMEM.size(), TMEMSize));
        if (byteCount > 0 && tmemUploadBuffers[i] != nullptr) {
            copyList->copyTextureRegion(lattice::RenderTextureCopyLocation::Subresource(texture.tmem.get()),
                                        lattice::RenderTextureCopyLocation::PlacedFootprint(
                                            tmemUploadBuffers[i].get(), lattice::RenderFormat::R8_UINT, byteCount, 1,
                                            1, byteCount));
        }
        // This barrier runs on the direct list, after the semaphore, to move the copied bytes to a
        // readable layout.
        pass.decodeBarriers.push_back({texture.tmem.get(), lattice::RenderTextureLayout::SHADER_READ});
        if (upload.decodeTMEM) {
            texture.format = uint32_t(lattice::RenderFormat::R8G8B8A8_UNORM);
            // The RGBA target is at least 1x1, even for a zero-sized upload.
            texture.texture = directDevice->createTexture(lattice::RenderTextureDesc::Texture2D(
                std::max<uint32_t>(upload.width, 1), std::max<uint32_t>(upload.height, 1), 1,
                lattice::RenderFormat::R8G8B8A8_UNORM,
                lattice::RenderTextureFlag::STORAGE | lattice::RenderTextureFlag::UNORDERED_ACCESS));
            if (texture.texture != nullptr) {
                texture.texture->setName("Texture Cache RGBA32 #" + std::to_string(rgba32TextureCount++));
                lattice::RenderDescriptorSet *set = descriptorSets[i]->descriptorSet.get();
                if (set != nullptr) {
                    set->setTexture(descriptorSets[i]->TMEM, texture.tmem.get(), lattice::RenderTextureLayout::SHADER_READ);
                    set->setTexture(descriptorSets[i]->RGBA32, texture.texture.get(),
                                    lattice::RenderTextureLayout::GENERAL);
                }
                pass.decodeBarriers.push_back({texture.texture.get(), lattice::RenderTextureLayout::GENERAL});
            }
        }
    }
}

// Ends the copy list and submits it, signalling the semaphore. The direct list waits on that
// semaphore, applies the decode barriers, runs one decode dispatch per texture that can be
// decoded, moves each result to a shader-read layout, and signals the fence. The wait at the end
// blocks until all of this has finished.
void TextureCache::submitUploads(UploadPass &pass) {
    lattice::RenderCommandList *copyList = copyWorker->commandList.get();
    copyList->end();
    const lattice::RenderCommandList *copyLists[] = {copyList};
    lattice::RenderCommandSemaphore *semaphores[] = {copyToDirectSemaphore.get()};
    copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, semaphores, 1, nullptr);

    lattice::RenderCommandList *directList = directWorker->commandList.get();
    directList->begin();
    if (!pass.decodeBarriers.empty()) {
        directList->barriers(lattice::RenderBarrierStage::GRAPHICS | lattice::RenderBarrierStage::COMPUTE, nullptr, 0,
                             pass.decodeBarriers.data(), uint32_t(pass.decodeBarriers.size()));
    }
    const BuiltinPipeline &decode = shaderLibrary->textureDecode;
    bool pipelineSet = false;
    for (size_t i = 0; i < pass.newTextures.size(); i++) {
        const Texture &texture = *pass.newTextures[i].second;
        // A skipped texture gets no final barrier, so an RGBA target that was created stays in
        // GENERAL layout.
        if (!texture.decodeTMEM || texture.texture == nullptr || !decode.ready() ||
            descriptorSets[i]->descriptorSet == nullptr) {
            continue;
        }
        // Every decode of the pass uses the same pipeline; only its constants and set change.
        if (!pipelineSet) {
            directList->setPipeline(decode.pipeline.get());
            directList->setComputePipelineLayout(decode.pipelineLayout.get());
            pipelineSet = true;
        }
        const TextureDecodeCB cb = decodeConstants(texture);
        directList->setComputePushConstants(0, &cb);
        directList->setComputeDescriptorSet(descriptorSets[i]->descriptorSet.get(), 0);
        // Rounds up so the last partial block is covered; for example, width 30 gives (30 + 7) / 8
        // = 4.
        directList->dispatch((texture.width + DecodeGroupSize - 1) / DecodeGroupSize,
                             (texture.height + DecodeGroupSize - 1) / DecodeGroupSize, 1);
        pass.finalBarriers.push_back({texture.texture.get(), lattice::RenderTextureLayout::SHADER_READ});
    }
    if (!pass.finalBarriers.empty()) {
        directList->barriers(lattice::RenderBarrierStage::GRAPHICS | lattice::RenderBarrierStage::COMPUTE, nullptr, 0,
                             pass.finalBarriers.data(), uint32_t(pass.finalBarriers.size()));
    }
    directList->end();
    const lattice::RenderCommandList *directLists[] = {directList};
    directWorker->commandQueue->executeCommandLists(directLists, 1, semaphores, 1, nullptr, 0,
                                                   directWorker->commandFence.get());
    directWorker->wait();
}

} // namespace Prism
