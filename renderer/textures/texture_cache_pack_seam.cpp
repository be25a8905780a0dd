// Where the pack loader meets the cache's own threads, until texture_cache_packs.cpp brings the
// loader: the three members the upload thread, the stream threads and the destructor call, as
// they behave while no pack is loaded. That file replaces this one whole.
#include <mutex>

#include "prism/support.h"
#include "prism/texture_cache.h"

namespace Prism {

void TextureCache::findReplacement(uint64_t, uint32_t, uint32_t, uint32_t, const TileDescriptor &,
                                   std::span<const uint8_t>, bool, std::vector<ResolvedReplacement> &, uint64_t) {
    // No layer exists before a pack is loaded, so nothing is found.
}

void TextureCache::waitForStreamThreads(bool clearQueue) {
    std::unique_lock<std::mutex> lock(streamDescQueueMutex);
    if (clearQueue) {
        std::deque<StreamDescription>().swap(streamDescQueue);
    }
    while (streamDescQueueActiveCount > 0) {
        lock.unlock();
        sleepMilliseconds(1);
        lock.lock();
    }
}

void TextureCache::StreamThread::loop() {
    // Nothing is queued for streaming before a pack is loaded: the thread only waits to be stopped.
    std::unique_lock<std::mutex> lock(textureCache->streamDescQueueMutex);
    textureCache->streamDescQueueActiveCount--;
    textureCache->streamDescQueueChanged.wait(lock, [this] { return !running; });
    textureCache->streamDescQueueActiveCount++;
}

} // namespace Prism
