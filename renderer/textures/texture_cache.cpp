/*
 * Caches textures decoded from TMEM and the replacement images shown in their place, shared by the
 * game's threads and the cache's own threads. Callers queue TMEM uploads; one upload thread drains
 * that queue, the replacement checks and the stream threads' results in passes, records and
 * submits the GPU work, then adds new textures and applies replacements to the texture map. Stream
 * threads each own a copy worker and read streamed images in the background. uploadQueueMutex
 * guards the queues, textureMapMutex the map, and uploadRequestMutex is held for each whole pass;
 * threads are stopped before the GPU objects they use are released.
 */
#include "prism/texture_cache.h"

#include <algorithm>
#include <cstring>

#include "prism/command_worker.h"
#include "prism/descriptor_sets.h"
#include "prism/replacement_image.h"
#include "prism/support.h"
#include "prism/tmem_hash.h"

namespace Prism {
namespace {

constexpr uint64_t MinimumMemoryLimit = 0x20000000; // 512 MiB
// Stream threads read and decode files; the game's own threads come first.
constexpr int StreamThreadPriorityLevel = 2;

} // namespace

uint64_t TextureCache::memoryLimitFor(uint64_t dedicatedVideoMemory) {
    // Two thirds of dedicated video memory, never below 512 MiB: 6 GiB gives 4 GiB, while 600 MiB
    // would give 400 MiB and so yields 512 MiB.
    return std::max(MinimumMemoryLimit, dedicatedVideoMemory * 2 / 3);
}

uint32_t TextureCache::streamThreadCountFor(uint32_t hardwareThreads) {
    // A quarter of the hardware threads, rounded down, with at least one: 16 gives 4, 7 gives 1,
    // and 3 or 0 give 1.
    return hardwareThreads >= 4 ? hardwareThreads / 4 : 1;
}

TextureCache::StreamThread::StreamThread(TextureCache *textureCache) : textureCache(textureCache) {
    // Each stream thread records on its own copy list, on the direct worker's device, so it never
    // shares a list with the upload thread.
    worker = std::make_unique<CommandWorker>(textureCache->directWorker->device, "Prism Stream Worker",
                                             lattice::RenderCommandListType::COPY);
    // Set before the thread starts, so the first check in loop sees it true.
    running = true;
    thread = std::thread([this] {
        SetThreadName("Prism Stream");
        SetThreadPriorityLevel(StreamThreadPriorityLevel);
        loop();
    });
}

TextureCache::StreamThread::~StreamThread() {
    {
        // Taken so that a thread between its check of `running` and its wait cannot miss the wake.
        std::lock_guard<std::mutex> lock(textureCache->streamDescQueueMutex);
        running = false;
    }
    textureCache->streamDescQueueChanged.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    // Released only after the join, since the thread records with both.
    uploadBuffer.reset();
    worker.reset();
}

TextureCache::TextureCache(CommandWorker *directWorker, CommandWorker *copyWorker, uint32_t streamThreadCount,
                           const ShaderLibrary *shaderLibrary)
    : shaderLibrary(shaderLibrary), directWorker(directWorker), copyWorker(copyWorker) {
    uploadThreadRunning = true;
    loaderCommandList = copyWorker->commandQueue->createCommandList();
    loaderCommandFence = copyWorker->device->createCommandFence();
    copyToDirectSemaphore = directWorker->device->createCommandSemaphore();
    lattice::RenderPoolDesc poolDesc;
    poolDesc.heapType = lattice::RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    uploadBufferPool = directWorker->device->createPool(poolDesc);

    uploadThread = std::make_unique<std::thread>([this] {
        SetThreadName("Prism Texture");
        uploadThreadLoop();
    });

    // Counts every thread as busy before it starts; each loop lowers the count when it waits, so
    // waitForStreamThreads cannot return before all threads have reached their first wait.
    streamDescQueueActiveCount = int32_t(streamThreadCount);
    for (uint32_t i = 0; i < streamThreadCount; i++) {
        streamThreads.push_back(std::make_unique<StreamThread>(this));
    }
}

TextureCache::~TextureCache() {
    // Drops queued stream work and waits for the threads to go idle; clearing the list then joins
    // each of them.
    waitForStreamThreads(true);
    streamThreads.clear();
    if (uploadThread != nullptr) {
        {
            std::lock_guard<std::mutex> lock(uploadQueueMutex);
            // Cleared under the queue lock, so the upload thread cannot miss the wake between its
            // check and its wait.
            uploadThreadRunning = false;
        }
        uploadQueueChanged.notify_all();
        uploadThread->join();
        uploadThread.reset();
    }
    // GPU objects go only after every thread that records with them has been joined.
    descriptorSets.clear();
    tmemUploadBuffers.clear();
    replacementUploadBuffers.clear();
    uploadBufferPool.reset();
    copyToDirectSemaphore.reset();
    loaderCommandFence.reset();
    loaderCommandList.reset();
    // The texture map is destroyed next, with the members, and the queues declared before it last.
}

void TextureCache::queueTMEMUpload(uint64_t hash, uint64_t creationFrame, const uint8_t *tmem, uint32_t tmemSize,
                                   uint32_t width, uint32_t height, uint32_t tlut, const TileDescriptor &loadTile,
                                   uint32_t decodeTMEM) {
    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = creationFrame;
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.loadTile = loadTile;
    if (tmem != nullptr && tmemSize > 0) {
        // At most TMEMSize bytes are kept; a null pointer or zero size leaves bytesTMEM empty.
        upload.bytesTMEM.assign(tmem, tmem + std::min(tmemSize, TMEMSize));
    }
    upload.decodeTMEM = decodeTMEM != 0;
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        uploadQueue.push_back(std::move(upload));
    }
    uploadQueueChanged.notify_all();
}

void TextureCache::waitForUploads() {
    std::unique_lock<std::mutex> lock(uploadQueueMutex);
    // Entries leave the queue only at the end of the pass that handled them, after its textures
    // were added to the map, so returning means every upload queued before the call is in the map.
    uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty(); });
}

bool TextureCache::useTexture(uint64_t hash, uint64_t frame, TextureUse &use) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.use(hash, frame, use);
}

bool TextureCache::useTextureSimple(uint64_t hash, uint64_t frame, uint32_t &slot) {
    TextureUse use;
    const bool found = useTexture(hash, frame, use);
    slot = use.slot;
    return found;
}

Texture *TextureCache::getTexture(uint32_t slot) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.get(slot);
}

bool TextureCache::evict(uint64_t frame, std::vector<uint64_t> &evictedHashes) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.evict(frame, evictedHashes);
}

void TextureCache::incrementLock() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    lockCounter++;
}

void TextureCache::decrementLock() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    lockCounter--;
    if (lockCounter == 0) {
        // Evicted textures are kept while any lock is held and freed only when the count returns
        // to 0: two increments and one decrement keep them, the second decrement frees them.
        textureMap.evictedTextures.clear();
    }
}

void TextureCache::setMemoryLimit(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    // Only the limit changes here; the pool is held to it when the upload thread next calls
    // replacementMap.evict.
    textureMap.replacementMap.maxTexturePoolSize = bytes;
}

void TextureCache::getPoolStatistics(uint64_t &used, uint64_t &cached, uint64_t &limit) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    used = textureMap.replacementMap.usedTexturePoolSize;
    cached = textureMap.replacementMap.cachedTexturePoolSize;
    limit = textureMap.replacementMap.maxTexturePoolSize;
}

void TextureCache::UploadPass::clear() {
    batch.clear();
    requests.clear();
    results.clear();
    newTextures.clear();
    applications.clear();
    copyBarriers.clear();
    decodeBarriers.clear();
    // fileBytes is left alone so its buffer is reused across passes.
    finalBarriers.clear();
}

void TextureCache::uploadThreadLoop() {
    // One pass object serves every pass so its vectors keep their capacity.
    UploadPass pass;
    while (uploadThreadRunning) {
        pass.clear();
        runUploadPass(pass);
    }
}

bool TextureCache::runUploadPass(UploadPass &pass) {
    {
        std::unique_lock<std::mutex> lock(uploadQueueMutex);
        uploadQueueChanged.wait(lock, [this] {
            return !uploadThreadRunning || !uploadQueue.empty() || !replacementChecks.empty() || !streamResults.empty();
        });
    }
    // Held for the rest of the pass, so loading, unloading and edits of packs wait for it to
    // finish.
    std::lock_guard<std::mutex> requestLock(uploadRequestMutex);
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        // The batch is copied rather than moved, so the entries stay queued and waitForUploads
        // keeps waiting until they are erased at the end.
        pass.batch = uploadQueue;
        pass.requests = std::move(replacementChecks);
        // Cleared after the move so the queue is known empty for the next pass.
        replacementChecks.clear();
        pass.results = std::move(streamResults);
        streamResults.clear();
    }

    if (!pass.results.empty()) {
        registerStreamResults(pass);
    }
    // Stream results count through the barriers and requests they added; with nothing at all, such
    // as a wake for shutdown, no work is recorded and the queue is left as is.
    if (pass.batch.empty() && pass.requests.empty() && pass.finalBarriers.empty()) {
        return false;
    }

    recordUploads(pass);
    // Requests found for the new textures were appended after those taken from the queues; all
    // are handled in order, their images recorded on the copy list that is still open.
    for (const ResolvedReplacement &request : pass.requests) {
        handleRequest(pass, request);
    }
    submitUploads(pass);
    // Staging buffers filled by handleRequest are kept through submitUploads and dropped
    // afterward.
    replacementUploadBuffers.clear();

    {
        std::lock_guard<std::mutex> lock(textureMapMutex);
        for (auto &[hash, texture] : pass.newTextures) {
            const uint64_t creationFrame = texture->creationFrame;
            textureMap.add(hash, creationFrame, std::move(texture));
        }
        for (const ReplacementApplication &application : pass.applications) {
            textureMap.setReplacement(application.hash, application.texture,
                                      application.shift == ReplacementShift::Half, application.referenced);
        }
        // Eviction is given evictedTextures, which decrementLock clears once the lock count
        // returns to 0.
        textureMap.replacementMap.evict(textureMap.evictedTextures);
    }

    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        // Only the first batch.size() entries are erased: uploads queued during the pass stay for
        // the next one.
        uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + std::ptrdiff_t(pass.batch.size()));
        pass.batch.clear();
    }
    uploadQueueFinished.notify_all();
    return true;
}

void TextureCache::registerStreamResults(UploadPass &pass) {
    // Loaded images are added under textureMapMutex; the pending streams are then read without it,
    // as the per-layer members only change under uploadRequestMutex, which this pass holds.
    ReplacementMap &map = textureMap.replacementMap;
    {
        std::lock_guard<std::mutex> lock(textureMapMutex);
        for (StreamResult &result : pass.results) {
            if (result.texture == nullptr) {
                continue;
            }
            const uint64_t memorySize = result.texture->memorySize;
            map.addLoadedTexture(std::move(result.texture), result.layerIndex, result.relativePath, !result.preload);
            // Preloaded images count toward both the used and the cached pool size as soon as they
            // arrive.
            if (result.preload) {
                map.usedTexturePoolSize += memorySize;
                map.cachedTexturePoolSize += memorySize;
            }
        }
    }
    for (const StreamResult &result : pass.results) {
        Texture *image = map.getFromRelativePath(result.layerIndex, result.relativePath);
        if (image != nullptr && image->texture != nullptr) {
            pass.finalBarriers.push_back({image->texture.get(), lattice::RenderTextureLayout::SHADER_READ});
        }
        if (result.layerIndex < map.pendingStreams.size()) {
            auto &pending = map.pendingStreams[result.layerIndex];
            auto [first, last] = pending.equal_range(result.relativePath);
            for (auto it = first; it != last; ++it) {
                // Every request that waited for this image is handled later in this same pass, now
                // finding it loaded.
                pass.requests.push_back(it->second);
            }
            pending.erase(first, last);
        }
    }
}

void TextureCache::handleRequest(UploadPass &pass, const ResolvedReplacement &request) {
    ReplacementMap &map = textureMap.replacementMap;
    // A request whose layer no longer exists is dropped.
    if (request.layerIndex >= map.fileSystems.size()) {
        return;
    }
    // A slot references every image that can be unloaded, so an image meant to be preloaded that
    // this thread had to load itself stays while a slot shows it.
    auto referencedFor = [&map](const Texture *image) { return map.textureToPath.count(image) > 0; };

    if (Texture *image = map.getFromRelativePath(request.layerIndex, request.relativePath)) {
        pass.applications.push_back({request.hash, image, request.resolvedShift, referencedFor(image)});
        return;
    }

    // A streamed image shows its low-mip placeholder, if one exists, until the full image arrives;
    // the placeholder is transitioned to shader reads only once.
    if (request.resolvedOperation == ReplacementOperation::Stream) {
        Texture *placeholder = nullptr;
        auto lowMip = map.lowMipTextures.find(request.relativePath);
        if (lowMip != map.lowMipTextures.end() && lowMip->second.texture != nullptr) {
            placeholder = lowMip->second.texture.get();
            if (!lowMip->second.transitioned) {
                if (placeholder->texture != nullptr) {
                    pass.finalBarriers.push_back({placeholder->texture.get(), lattice::RenderTextureLayout::SHADER_READ});
                }
                lowMip->second.transitioned = true;
            }
        }
        if (request.layerIndex < map.preloadPaths.size() &&
            map.preloadPaths[request.layerIndex].insert(request.relativePath).second) {
            {
                std::lock_guard<std::mutex> lock(streamDescQueueMutex);
                streamDescQueue.push_back({request.layerIndex, request.relativePath, false});
            }
            streamDescQueueChanged.notify_all();
        }
        if (request.layerIndex < map.pendingStreams.size()) {
            // Recorded so registerStreamResults re-queues this request when the image arrives.
            map.pendingStreams[request.layerIndex].emplace(request.relativePath, request);
        }
        if (placeholder != nullptr) {
            pass.applications.push_back({request.hash, placeholder, request.resolvedShift, false});
        }
        return;
    }

    FileSystem &fileSystem = *map.fileSystems[request.layerIndex];
    const size_t size = fileSystem.getSize(request.relativePath);
    if (size == 0) {
        return;
    }
    pass.fileBytes.resize(size);
    if (!fileSystem.load(request.relativePath, pass.fileBytes.data(), size)) {
        return;
    }
    // Each synchronously loaded image gets its own staging buffer, held in
    // replacementUploadBuffers until the pass has submitted.
    std::unique_ptr<lattice::RenderBuffer> &uploadBuffer = replacementUploadBuffers.emplace_back();
    std::unique_ptr<Texture> image =
        decodeReplacementTexture(copyWorker->device, copyWorker->commandList.get(), pass.fileBytes, uploadBuffer);
    if (image == nullptr) {
        return;
    }
    Texture *loaded = image.get();
    {
        std::lock_guard<std::mutex> lock(textureMapMutex);
        map.addLoadedTexture(std::move(image), request.layerIndex, request.relativePath, true);
    }
    if (loaded->texture != nullptr) {
        pass.finalBarriers.push_back({loaded->texture.get(), lattice::RenderTextureLayout::SHADER_READ});
    }
    pass.applications.push_back({request.hash, loaded, request.resolvedShift, true});
}

} // namespace Prism
