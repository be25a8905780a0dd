// The owner of the game's textures. The display-list side queues copies of TMEM; the upload thread
// "Prism Texture" turns each batch of them into GPU textures (copied on the copy queue, decoded by
// a compute program on the direct queue), attaches the replacement images the loaded packs give
// them, and only then publishes them in the texture map, where draw calls find them by hash.
// Images that packs stream are read and decoded by the "Prism Stream" threads, the most recently
// requested first.
//
// Locks: textureMapMutex is taken first and any other inside it, never the other way round. The
// loading of packs, the search of their layers and the stream threads' loop live in
// texture_cache_packs.cpp; the threads, the uploads and the per-frame interface in
// texture_cache.cpp and tmem_upload.cpp.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lattice/render_interface.h"
#include "prism/replacement_database.h"
#include "prism/replacement_packs.h"
#include "prism/texture.h"
#include "prism/texture_map.h"
#include "prism/tile_record.h"

namespace Prism {

class ShaderLibrary;
struct TextureDecodeDescriptorSet;
struct CommandWorker;

// One queued TMEM upload.
struct TextureUpload {
    uint64_t hash = 0;
    uint64_t creationFrame = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    TileDescriptor loadTile;
    // The whole TMEM (4096 bytes), or empty when the caller gave none.
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;
};

// One replacement file for a stream thread to read.
struct StreamDescription {
    uint32_t layerIndex = 0;
    std::string relativePath;
    // Asked for by the pack loader for a preloaded image, not by a stream request.
    bool preload = false;
};

// One image a stream thread has read and uploaded, waiting for the upload thread to register it.
struct StreamResult {
    std::unique_ptr<Texture> texture;
    uint32_t layerIndex = 0;
    std::string relativePath;
    bool preload = false;
};

// A replacement image to attach to the slot of a hash once the batch's GPU work is done.
struct ReplacementApplication {
    uint64_t hash = 0;
    Texture *texture = nullptr;
    ReplacementShift shift = ReplacementShift::None;
    // Whether the slot holds a reference on the image, which keeps it loaded while the slot uses it.
    bool referenced = false;
};

class TextureCache {
public:
    struct StreamThread {
        // Creates the "Prism Stream Worker" copy queue on the cache's direct device and starts the
        // thread.
        explicit StreamThread(TextureCache *textureCache);
        StreamThread(const StreamThread &) = delete;
        StreamThread &operator=(const StreamThread &) = delete;
        // Stops and joins the thread, then releases the upload buffer and the worker.
        ~StreamThread();
        // The thread's body (texture_cache_packs.cpp).
        void loop();

        std::unique_ptr<CommandWorker> worker;
        TextureCache *textureCache;
        std::thread thread;
        std::atomic<bool> running{false};
        // The upload buffer of the last image decoded; each decode replaces it.
        std::unique_ptr<lattice::RenderBuffer> uploadBuffer;
    };

    // The limit a device's dedicated memory gives replacement images: two thirds of it, and never
    // less than 512 MiB.
    static uint64_t memoryLimitFor(uint64_t dedicatedVideoMemory);
    // One stream thread for every four hardware threads, at least one; 0 means unknown.
    static uint32_t streamThreadCountFor(uint32_t hardwareThreads);

    // Both workers and the shader library are borrowed and must outlive the cache. Raises
    // std::system_error when a thread cannot be started.
    TextureCache(CommandWorker *directWorker, CommandWorker *copyWorker, uint32_t streamThreadCount,
                 const ShaderLibrary *shaderLibrary);
    TextureCache(const TextureCache &) = delete;
    TextureCache &operator=(const TextureCache &) = delete;
    // Stops the stream threads, then the upload thread after the pass it is in, then releases the
    // batch's resources, the loader's objects and the texture map with every texture.
    ~TextureCache();

    // TMEM uploads. The bytes are copied before the call returns, so the caller's TMEM may change
    // at once; tmemSize is 4096, or 0 for an upload without TMEM.
    void queueTMEMUpload(uint64_t hash, uint64_t creationFrame, const uint8_t *tmem, uint32_t tmemSize, uint32_t width,
                         uint32_t height, uint32_t tlut, const TileDescriptor &loadTile, uint32_t decodeTMEM);
    // Returns once every upload queued before the call is in the texture map.
    void waitForUploads();

    // Per frame: lookups for drawing, eviction and the lock that defers destroying what eviction
    // released until no recorded GPU work can use it.
    bool useTexture(uint64_t hash, uint64_t frame, TextureUse &use);
    bool useTextureSimple(uint64_t hash, uint64_t frame, uint32_t &slot);
    Texture *getTexture(uint32_t slot);
    bool evict(uint64_t frame, std::vector<uint64_t> &evictedHashes);
    void incrementLock();
    void decrementLock();
    void setMemoryLimit(uint64_t bytes);
    void getPoolStatistics(uint64_t &used, uint64_t &cached, uint64_t &limit);

    // Packs (texture_cache_packs.cpp). Loading starts from the unloaded state; a failed load
    // leaves it unloaded.
    bool loadReplacementDirectory(const ReplacementDirectory &directory);
    bool loadReplacementDirectories(const std::vector<ReplacementDirectory> &directories);
    void clearReplacements();
    bool hasReplacement(uint64_t hash);
    // Appends to checks the replacement the loaded layers give the texture, if any, looking the
    // layers up from the last to the first. tmem is the texture's TMEM copy; with hasTMEM but fewer
    // than 4096 bytes it is taken as absent.
    void findReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut, const TileDescriptor &tile,
                         std::span<const uint8_t> tmem, bool hasTMEM, std::vector<ResolvedReplacement> &checks,
                         uint64_t onlyHash);
    void checkReplacements(bool clearChecks, uint64_t onlyHash);
    // Returns when no stream thread is busy; with clearQueue, drops the files still waiting first.
    void waitForStreamThreads(bool clearQueue);
    void resetStreamStatistics();
    // Microseconds spent reading one streamed file, on average; 0 before any.
    uint64_t getAverageStreamTime();

    // Edits of a pack loaded as a single folder, and their save as its "prism.json"; each does
    // nothing (or returns false) while anything else is loaded.
    bool addReplacement(uint64_t hash, const std::string &relativePath, ReplacementShift shift);
    void setDefaultShift(ReplacementShift shift);
    void setDefaultOperation(ReplacementOperation operation);
    void setReplacementShift(uint64_t hash, ReplacementShift shift);
    void setReplacementOperation(uint64_t hash, ReplacementOperation operation);
    void removeUnusedEntriesFromDatabase();
    bool saveReplacementDatabase();

    const ShaderLibrary *shaderLibrary;
    std::vector<TextureUpload> uploadQueue;
    std::vector<ResolvedReplacement> replacementChecks;
    std::vector<StreamResult> streamResults;
    std::vector<std::unique_ptr<lattice::RenderBuffer>> tmemUploadBuffers;
    std::vector<std::unique_ptr<lattice::RenderBuffer>> replacementUploadBuffers;
    std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> descriptorSets;
    std::mutex uploadQueueMutex;
    // Held by the upload thread for each pass, from taking its work to publishing it: loading,
    // unloading and editing packs change the layers only while holding it, before textureMapMutex.
    std::mutex uploadRequestMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    std::unique_ptr<std::thread> uploadThread;
    std::atomic<bool> uploadThreadRunning{false};
    std::deque<StreamDescription> streamDescQueue;
    std::mutex streamDescQueueMutex;
    std::condition_variable streamDescQueueChanged;
    int32_t streamDescQueueActiveCount = 0;
    std::list<std::unique_ptr<StreamThread>> streamThreads;
    std::mutex streamPerformanceMutex;
    uint64_t streamLoadTimeTotal = 0;
    uint64_t streamLoadCount = 0;
    TextureMap textureMap;
    std::mutex textureMapMutex;
    CommandWorker *directWorker;
    CommandWorker *copyWorker;
    std::unique_ptr<lattice::RenderCommandList> loaderCommandList;
    std::unique_ptr<lattice::RenderCommandFence> loaderCommandFence;
    std::unique_ptr<lattice::RenderCommandSemaphore> copyToDirectSemaphore;
    std::unique_ptr<lattice::RenderPool> uploadBufferPool;
    std::mutex uploadBufferPoolMutex;
    int32_t lockCounter = 0;

private:
    // What one pass of the upload thread works on; kept between passes so its lists keep their
    // capacity.
    struct UploadPass {
        std::vector<TextureUpload> batch;
        std::vector<ResolvedReplacement> requests;
        std::vector<StreamResult> results;
        std::vector<std::pair<uint64_t, std::unique_ptr<Texture>>> newTextures;
        std::vector<ReplacementApplication> applications;
        std::vector<lattice::RenderTextureBarrier> copyBarriers;
        std::vector<lattice::RenderTextureBarrier> decodeBarriers;
        std::vector<lattice::RenderTextureBarrier> finalBarriers;
        std::vector<uint8_t> fileBytes;

        void clear();
    };

    void uploadThreadLoop();
    // One pass: false when there was nothing to do.
    bool runUploadPass(UploadPass &pass);
    void registerStreamResults(UploadPass &pass);
    void handleRequest(UploadPass &pass, const ResolvedReplacement &request);
    // tmem_upload.cpp: the batch's copies and decodes, recorded in two halves around the
    // replacement requests, then submitted and waited for.
    void recordUploads(UploadPass &pass);
    void submitUploads(UploadPass &pass);
};

} // namespace Prism
