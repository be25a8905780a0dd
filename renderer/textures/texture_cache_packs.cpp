// The texture cache's packs: loading a list of them as layers, finding a texture's replacement
// across the layers and hash versions, the stream threads that read streamed images, unloading,
// and the edits and save of a single folder pack.
//
// The upload thread reads the per-layer members of the replacement map without the texture map's
// lock while it handles a pass; loading, unloading and editing change them only while holding
// uploadRequestMutex, which the upload thread holds for each pass, so the two never overlap. That
// lock is taken before textureMapMutex.
#include "prism/texture_cache.h"

#include <array>
#include <cstdio>

#include "prism/command_worker.h"
#include "prism/replacement_editing.h"
#include "prism/replacement_image.h"
#include "prism/replacement_layers.h"
#include "prism/support.h"
#include "prism/tmem_hash.h"

namespace Prism {

namespace {

// Records the work, executes it on the worker's queue with the fence and waits for it. Work that
// records nothing, or throws (a pack's folder walk can), leaves the list closed and unsubmitted.
template <typename Record>
void executeLoader(lattice::RenderCommandList &commandList, lattice::RenderCommandFence &fence,
                   CommandWorker &worker, Record record) {
    commandList.begin();
    bool recorded = false;
    try {
        recorded = record(commandList);
    } catch (...) {
        commandList.end();
        throw;
    }
    commandList.end();
    // Nothing recorded means nothing is submitted, so the fence is neither signalled nor waited
    // on.
    if (!recorded) return;
    const lattice::RenderCommandList *lists[] = {&commandList};
    worker.commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, &fence);
    worker.commandQueue->waitForCommandFence(&fence);
}

} // namespace

bool TextureCache::loadReplacementDirectory(const ReplacementDirectory &directory) {
    // One directory is loaded as a list of one, so singleDirectory can be set for it.
    return loadReplacementDirectories({directory});
}

bool TextureCache::loadReplacementDirectories(const std::vector<ReplacementDirectory> &directories) {
    // Called before taking the locks because it takes uploadRequestMutex itself, which is not
    // recursive.
    clearReplacements();
    std::lock_guard<std::mutex> requestLock(uploadRequestMutex);
    std::lock_guard<std::mutex> mapLock(textureMapMutex);
    ReplacementMap &map = textureMap.replacementMap;
    ReplacementLayers layers;
    if (!openReplacementLayers(directories, layers)) {
        // The list is stored even when opening fails, with no layers installed.
        map.replacementDirectories = directories;
        return false;
    }

    std::vector<std::unique_ptr<lattice::RenderBuffer>> uploadBuffers;
    // The low-mip cache is recorded on the loader list and submitted only when some low-mip
    // texture was read; the staging buffers are released after executeLoader has waited for the
    // fence.
    executeLoader(*loaderCommandList, *loaderCommandFence, *copyWorker, [&](lattice::RenderCommandList &list) {
        readReplacementLayers(layers, copyWorker->device, &list, uploadBuffers);
        return !layers.lowMipTextures.empty();
    });
    uploadBuffers.clear();
    installReplacementLayers(layers, map);

    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(streamDescQueueMutex);
        for (uint32_t layer = 0; layer < map.preloadPaths.size(); layer++) {
            for (const std::string &path : map.preloadPaths[layer]) {
                // Every preload path of every layer is queued, marked as a preload.
                streamDescQueue.push_back({layer, path, true});
                queued = true;
            }
        }
    }
    if (queued) {
        streamDescQueueChanged.notify_all();
        // Waits until the stream threads have read and decoded everything queued; their results
        // reach the map only in a later upload pass, since this call still holds
        // uploadRequestMutex.
        waitForStreamThreads(false);
    }
    // Drops any stale checks and queues a check of every slot against the new layers.
    checkReplacements(true, 0);
    return true;
}

void TextureCache::clearReplacements() {
    std::lock_guard<std::mutex> requestLock(uploadRequestMutex);
    // Stream threads read the layers' file systems, so their queue is dropped and they are waited
    // for before the layers go.
    waitForStreamThreads(true);
    resetStreamStatistics();
    ReplacementMap &map = textureMap.replacementMap;
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        streamResults.clear();
        // A queued check names a layer of the packs being unloaded.
        replacementChecks.clear();
    }
    std::lock_guard<std::mutex> lock(textureMapMutex);
    textureMap.clearReplacements();
    map.clear(textureMap.evictedTextures);
    dropReplacementLayers(map);
}

bool TextureCache::hasReplacement(uint64_t hash) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const ReplacementMap &map = textureMap.replacementMap;
    for (size_t layer = map.layerHashMaps.size(); layer-- > 0;) {
        if (map.layerHashMaps[layer].contains(hash)) return true;
    }
    return false;
}

void TextureCache::findReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut,
                                   const TileDescriptor &tile, std::span<const uint8_t> tmem, bool hasTMEM,
                                   std::vector<ResolvedReplacement> &checks, uint64_t onlyHash) {
    const ReplacementMap &map = textureMap.replacementMap;
    // By hash version; a version no layer uses stays 0, which no layer is searched with.
    std::array<uint64_t, TMEMHashCurrentVersion + 1> hashes = {};
    // TMEM is rehashed only when the full TMEMSize bytes are present.
    const bool rehash = hasTMEM && tmem.size() >= TMEMSize;
    for (uint32_t version : map.hashVersions) {
        if (version >= hashes.size()) continue;
        // Versions below the current one are recomputed from TMEM; the current version, and every
        // version when TMEM is missing, use the given hash. Example: layers at version 1 and at
        // the current version get hashTMEM(..., 1) and hash.
        hashes[version] = rehash && version < TMEMHashCurrentVersion
                              ? hashTMEM(tmem.data(), tile, uint16_t(width), uint16_t(height), tlut, version)
                              : hash;
    }
    // The last layer is searched first, so a later layer overrides an earlier one for the same
    // texture, and only the first match is pushed.
    for (size_t layer = map.layerHashMaps.size(); layer-- > 0;) {
        const uint32_t version = map.layerHashVersions[layer];
        const uint64_t layerHash = version < hashes.size() ? hashes[version] : 0;
        // With onlyHash set, a layer is searched only when this texture's hash for it equals
        // onlyHash, so an edit of one entry rechecks just the slots it could affect.
        if (onlyHash != 0 && layerHash != onlyHash) continue;
        const auto found = map.layerHashMaps[layer].find(layerHash);
        if (found != map.layerHashMaps[layer].end()) {
            checks.push_back(found->second);
            return;
        }
    }
}

void TextureCache::checkReplacements(bool clearChecks, uint64_t onlyHash) {
    {
        // Every caller in this file holds textureMapMutex, which keeps the slots stable while they
        // are walked; the checks are appended under the queue lock the upload thread takes them
        // with.
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        if (clearChecks) replacementChecks.clear();
        for (uint32_t slot = 0; slot < textureMap.textures.size(); slot++) {
            const Texture *texture = textureMap.textures[slot].get();
            if (texture == nullptr) continue;
            findReplacement(textureMap.hashes[slot], texture->width, texture->height, texture->tlut,
                            texture->loadTile, texture->bytesTMEM, texture->decodeTMEM, replacementChecks, onlyHash);
        }
    }
    uploadQueueChanged.notify_all();
}

void TextureCache::waitForStreamThreads(bool clearQueue) {
    if (clearQueue) {
        // Declared before the lock so the dropped descriptions are destroyed after it is released.
        std::deque<StreamDescription> dropped;
        std::lock_guard<std::mutex> lock(streamDescQueueMutex);
        streamDescQueue.swap(dropped);
    }
    // A thread woken for a request but not yet holding the queue's lock counts as waiting, so the
    // queue must be empty too; without stream threads nothing would ever empty it.
    while (true) {
        {
            std::lock_guard<std::mutex> lock(streamDescQueueMutex);
            // Example: with two threads both waiting the count is 0, and this returns once the
            // queue is empty; with no threads the count is 0 and it returns at once.
            if (streamDescQueueActiveCount < 1 && (streamDescQueue.empty() || streamThreads.empty())) return;
        }
        sleepMilliseconds(1);
    }
}

void TextureCache::resetStreamStatistics() {
    std::lock_guard<std::mutex> lock(streamPerformanceMutex);
    streamLoadTimeTotal = 0;
    streamLoadCount = 0;
}

uint64_t TextureCache::getAverageStreamTime() {
    std::lock_guard<std::mutex> lock(streamPerformanceMutex);
    // Microseconds per read, from the timer in the stream loop; 0 before any read.
    return streamLoadCount == 0 ? 0 : streamLoadTimeTotal / streamLoadCount;
}

void TextureCache::StreamThread::loop() {
    TextureCache &cache = *textureCache;
    std::vector<uint8_t> bytes;
    while (running) {
        StreamDescription description;
        {
            std::unique_lock<std::mutex> lock(cache.streamDescQueueMutex);
            // Lowered only while waiting, so waitForStreamThreads counts a thread as busy once it
            // holds a description.
            cache.streamDescQueueActiveCount--;
            cache.streamDescQueueChanged.wait(lock, [&] { return !running || !cache.streamDescQueue.empty(); });
            cache.streamDescQueueActiveCount++;
            // Woken by the stop with nothing queued: the loop condition then ends the thread.
            if (cache.streamDescQueue.empty()) continue;
            // Taken from the back, so the description queued last is read first.
            description = std::move(cache.streamDescQueue.back());
            cache.streamDescQueue.pop_back();
        }

        // The layers cannot change while this thread is busy: unloading waits for it first.
        FileSystem &fileSystem = *cache.textureMap.replacementMap.fileSystems[description.layerIndex];
        // Times the size query and read only, and counts failed reads too.
        const Timer timer;
        bool read = false;
        const uint64_t size = fileSystem.getSize(description.relativePath);
        if (size > 0) {
            bytes.resize(size_t(size));
            read = fileSystem.load(description.relativePath, bytes.data(), size);
        }
        {
            std::lock_guard<std::mutex> lock(cache.streamPerformanceMutex);
            cache.streamLoadTimeTotal += uint64_t(timer.elapsedMicroseconds());
            cache.streamLoadCount++;
        }
        if (!read) continue;

        // Recorded on this thread's own list and staging buffer, and waited for before the result
        // is published, so the image's upload has finished by the time the upload thread registers
        // it.
        lattice::RenderCommandList &list = *worker->commandList;
        list.begin();
        std::unique_ptr<Texture> texture = decodeReplacementTexture(worker->device, &list, bytes, uploadBuffer);
        list.end();
        if (texture == nullptr) continue;
        worker->execute();
        worker->wait();
        {
            std::lock_guard<std::mutex> lock(cache.uploadQueueMutex);
            cache.streamResults.push_back(
                {std::move(texture), description.layerIndex, std::move(description.relativePath), description.preload});
        }
        cache.uploadQueueChanged.notify_all();
    }
}

bool TextureCache::addReplacement(uint64_t hash, const std::string &relativePath, ReplacementShift shift) {
    // Both waits come before the locks: waitForUploads needs the upload thread to finish a pass,
    // which takes uploadRequestMutex.
    waitForStreamThreads(false);
    waitForUploads();
    std::lock_guard<std::mutex> requestLock(uploadRequestMutex);
    std::lock_guard<std::mutex> mapLock(textureMapMutex);
    ReplacementMap &map = textureMap.replacementMap;
    // Only a single folder pack, at layer 0, can be edited.
    if (!map.singleDirectory || map.fileSystems.empty()) return false;
    // Read by the name the pack will store, since a backslash separates nothing here.
    const std::string path = replacementPathOf(relativePath);
    FileSystem &fileSystem = *map.fileSystems[0];
    const uint64_t size = fileSystem.getSize(path);
    if (size == 0) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!fileSystem.load(path, bytes.data(), size)) return false;

    // An image already loaded for the path is reused, and only a check is queued for the hash.
    const bool loaded = map.getFromRelativePath(0, path) != nullptr;
    std::unique_ptr<Texture> texture;
    if (!loaded) {
        std::unique_ptr<lattice::RenderBuffer> uploadBuffer;
        // Decoded on the loader list and waited for, so the image is uploaded before it is handed
        // on.
        executeLoader(*loaderCommandList, *loaderCommandFence, *copyWorker, [&](lattice::RenderCommandList &list) {
            texture = decodeReplacementTexture(copyWorker->device, &list, bytes, uploadBuffer);
            return texture != nullptr;
        });
        if (texture == nullptr) return false;
    }

    ResolvedReplacement replacement;
    addReplacementEntry(map, hash, path, shift, replacement);
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        if (loaded) {
            replacementChecks.push_back(replacement);
        } else {
            // Handed to the upload thread as a stream result; the pending entry makes
            // registerStreamResults re-queue this replacement once the image is added.
            streamResults.push_back({std::move(texture), 0, path, false});
            map.pendingStreams[0].emplace(path, replacement);
        }
    }
    uploadQueueChanged.notify_all();
    return true;
}

void TextureCache::setDefaultShift(ReplacementShift shift) {
    std::lock_guard<std::mutex> requestLock(uploadRequestMutex);
    std::lock_guard<std::mutex> mapLock(textureMapMutex);
    if (setDefaultReplacementShift(textureMap.replacementMap, shift)) checkReplacements(false, 0);
}

void TextureCache::setDefaultOperation(ReplacementOperation operation) {
    std::lock_guard<std::mutex> requestLock(uploadRequestMutex);
    std::lock_guard<std::mutex> mapLock(textureMapMutex);
    if (setDefaultReplacementOperation(textureMap.replacementMap, operation)) checkReplacements(false, 0);
}

void TextureCache::setReplacementShift(uint64_t hash, ReplacementShift shift) {
    std::lock_guard<std::mutex> requestLock(uploadRequestMutex);
    std::lock_guard<std::mutex> mapLock(textureMapMutex);
    // Only an edit reported as EntryEdit::Layer triggers a recheck, limited to slots matching this
    // hash.
    if (setReplacementEntryShift(textureMap.replacementMap, hash, shift) == EntryEdit::Layer) {
        checkReplacements(false, hash);
    }
}

void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation) {
    std::lock_guard<std::mutex> requestLock(uploadRequestMutex);
    std::lock_guard<std::mutex> mapLock(textureMapMutex);
    if (setReplacementEntryOperation(textureMap.replacementMap, hash, operation) == EntryEdit::Layer) {
        checkReplacements(false, hash);
    }
}

void TextureCache::removeUnusedEntriesFromDatabase() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    removeUnusedReplacementEntries(textureMap.replacementMap);
}

bool TextureCache::saveReplacementDatabase() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return saveReplacementPack(textureMap.replacementMap);
}

} // namespace Prism
