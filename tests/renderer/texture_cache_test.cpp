// The texture cache on the recording null device: its upload thread's batches, the per-frame
// interface, the lock that defers destroying evicted textures, and the figures set-up derives from
// the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "fixtures/temp_folder.h"
#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/file_system_directory.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"

namespace {

using namespace lattice;

struct CacheFixture {
    explicit CacheFixture(uint32_t streamThreads = 2)
        : log(std::make_shared<NullLog>()), renderInterface(CreateNullInterface(log)),
          device(renderInterface->createDevice("")), library(false, false),
          direct(device.get(), "Texture Direct", RenderCommandListType::DIRECT),
          copy(device.get(), "Texture Copy", RenderCommandListType::COPY) {
        library.setup(renderInterface.get(), device.get());
        cache = std::make_unique<Prism::TextureCache>(&direct, &copy, streamThreads, &library);
    }
    ~CacheFixture() { cache.reset(); }

    void queue(uint64_t hash, uint64_t frame, uint32_t width = 8, uint32_t height = 4, bool decode = true) {
        Prism::TileDescriptor tile;
        tile.siz = 2;
        tile.line = 2;
        cache->queueTMEMUpload(hash, frame, tmem.data(), Prism::TMEMSize, width, height, 0, tile, decode);
    }

    std::shared_ptr<NullLog> log;
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    Prism::ShaderLibrary library;
    Prism::CommandWorker direct;
    Prism::CommandWorker copy;
    std::vector<uint8_t> tmem = std::vector<uint8_t>(Prism::TMEMSize, 0x5A);
    std::unique_ptr<Prism::TextureCache> cache;
};

TEST(TextureCache, StreamThreadsAndMemoryLimitFollowTheMachine) {
    const std::pair<uint32_t, uint32_t> threads[] = {{16, 4}, {8, 2}, {4, 1}, {3, 1}, {2, 1}, {1, 1}, {0, 1}};
    for (auto [hardware, expected] : threads) {
        EXPECT_EQ(Prism::TextureCache::streamThreadCountFor(hardware), expected) << hardware;
    }
    constexpr uint64_t MiB = 1024 * 1024;
    EXPECT_EQ(Prism::TextureCache::memoryLimitFor(12 * 1024 * MiB), 8 * 1024 * MiB);
    EXPECT_EQ(Prism::TextureCache::memoryLimitFor(600 * MiB), 512 * MiB);
    EXPECT_EQ(Prism::TextureCache::memoryLimitFor(0), 512 * MiB);
}

TEST(TextureCache, WaitForUploadsReturnsWithEveryQueuedTextureInTheMap) {
    CacheFixture f;
    for (uint64_t hash = 1; hash <= 5; hash++) f.queue(hash, 10);
    f.cache->waitForUploads();
    for (uint64_t hash = 1; hash <= 5; hash++) {
        Prism::TextureUse use;
        ASSERT_TRUE(f.cache->useTexture(hash, 10, use)) << hash;
        const Prism::Texture *texture = f.cache->getTexture(use.slot);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->width, 8u);
        EXPECT_EQ(texture->format, uint32_t(RenderFormat::R8G8B8A8_UNORM));
        EXPECT_NE(texture->texture, nullptr);
        EXPECT_NE(texture->tmem, nullptr);
        EXPECT_EQ(texture->bytesTMEM, f.tmem);
        EXPECT_EQ(use.dimensions[0], 8.0f);
        EXPECT_EQ(use.dimensions[1], 4.0f);
    }
    uint32_t slot = 99;
    EXPECT_FALSE(f.cache->useTextureSimple(77, 10, slot));
    EXPECT_EQ(slot, 0u);
}

TEST(TextureCache, APassSubmitsOneCopyAndOneDecodeListForItsWholeBatch) {
    CacheFixture f;
    // Hold the upload thread out of the queue while the batch is queued, so it forms one pass.
    {
        std::lock_guard<std::mutex> lock(f.cache->uploadQueueMutex);
        for (uint64_t hash = 1; hash <= 6; hash++) {
            Prism::TextureUpload upload;
            upload.hash = hash;
            upload.width = 16;
            upload.height = 9;
            upload.bytesTMEM = f.tmem;
            upload.decodeTMEM = hash % 2 == 0;
            f.cache->uploadQueue.push_back(upload);
        }
        f.log->clear();
    }
    f.cache->uploadQueueChanged.notify_all();
    f.cache->waitForUploads();

    // The copy list signals the semaphore, the direct list waits on it and signals the fence.
    EXPECT_EQ(f.log->count("executeCommandLists 1 0 1 0"), 1u);
    EXPECT_EQ(f.log->count("executeCommandLists 1 1 0 1"), 1u);
    EXPECT_EQ(f.log->count("copyTextureRegion"), 6u);
    // Only the three that ask for decoding are dispatched, each over 2 x 2 groups of 8 x 8.
    EXPECT_EQ(f.log->count("dispatch 2 2 1"), 3u);
    EXPECT_EQ(f.log->count("createTexture 4096 1"), 6u);
    EXPECT_EQ(f.log->count("createTexture 16 9"), 3u);
    // The batch's buffers and descriptor sets stay for the next one.
    EXPECT_EQ(f.cache->tmemUploadBuffers.size(), 6u);
    EXPECT_EQ(f.cache->descriptorSets.size(), 6u);
    for (uint64_t hash = 1; hash <= 6; hash++) {
        uint32_t slot = 0;
        ASSERT_TRUE(f.cache->useTextureSimple(hash, 0, slot));
        const Prism::Texture *texture = f.cache->getTexture(slot);
        EXPECT_EQ(texture->format, uint32_t(hash % 2 == 0 ? RenderFormat::R8G8B8A8_UNORM : RenderFormat::R8_UINT));
        EXPECT_EQ(texture->texture != nullptr, hash % 2 == 0);
    }
}

TEST(TextureCache, AnUploadWithoutTMEMGetsOneTexelAndNoCopy) {
    CacheFixture f;
    f.log->clear();
    Prism::TileDescriptor tile;
    f.cache->queueTMEMUpload(3, 0, nullptr, 0, 4, 4, 0, tile, 1);
    f.cache->waitForUploads();
    EXPECT_EQ(f.log->count("createTexture 1 1"), 1u);
    EXPECT_EQ(f.log->count("copyTextureRegion"), 0u);
    uint32_t slot = 0;
    ASSERT_TRUE(f.cache->useTextureSimple(3, 0, slot));
    EXPECT_TRUE(f.cache->getTexture(slot)->bytesTMEM.empty());
}

TEST(TextureCache, EvictedTexturesLiveUntilTheLockIsReleased) {
    CacheFixture f;
    f.queue(1, 100);
    f.queue(2, 100);
    f.cache->waitForUploads();
    uint32_t slot = 0;
    ASSERT_TRUE(f.cache->useTextureSimple(2, 120, slot));

    f.cache->incrementLock();
    f.cache->incrementLock();
    f.log->clear();
    std::vector<uint64_t> evicted = {42};
    // Hash 1 was never drawn: freed 8 frames after it was made. Hash 2 was drawn in this frame.
    EXPECT_TRUE(f.cache->evict(120, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>{1});
    EXPECT_FALSE(f.cache->useTextureSimple(1, 120, slot));
    f.cache->decrementLock();
    EXPECT_EQ(f.log->count("destroyTexture"), 0u);
    f.cache->decrementLock();
    // Its byte texture and its decoded texture.
    EXPECT_EQ(f.log->count("destroyTexture 4096x1"), 1u);
    EXPECT_EQ(f.log->count("destroyTexture 8x4"), 1u);
    EXPECT_FALSE(f.cache->evict(121, evicted));
    EXPECT_TRUE(evicted.empty());

    // The freed hash can be uploaded again and takes the freed slot.
    f.queue(1, 130);
    f.cache->waitForUploads();
    EXPECT_TRUE(f.cache->useTextureSimple(1, 130, slot));
}

// A device that refuses submissions never signals their fences; the upload thread still finishes
// its pass, so the display-list side waiting for uploads is not held forever.
TEST(TextureCache, RefusedSubmissionsDoNotHoldWaitersForever) {
    CacheFixture f;
    f.log->setSubmitsFail(true);
    f.queue(1, 0);
    f.queue(2, 0);
    f.cache->waitForUploads();
    EXPECT_EQ(f.device->getStatus(), RenderDeviceStatus::SUBMIT_FAILED);
    EXPECT_GE(f.log->count("submitFailed"), 2u);
}

TEST(TextureCache, PoolStatisticsReportTheLimitSet) {
    CacheFixture f;
    f.cache->setMemoryLimit(123456);
    uint64_t used = 1, cached = 1, limit = 0;
    f.cache->getPoolStatistics(used, cached, limit);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
    EXPECT_EQ(limit, 123456u);
}

// Uploads, lookups, eviction and locks from the display-list side while the upload thread runs;
// the ThreadSanitizer build runs this too.
TEST(TextureCache, UploadsAndEvictionsRaceTheUploadThreadSafely) {
    CacheFixture f;
    std::thread drawer([&] {
        std::vector<uint64_t> evicted;
        for (uint64_t frame = 1; frame <= 60; frame++) {
            f.cache->incrementLock();
            for (uint64_t hash = frame * 4; hash < frame * 4 + 4; hash++) f.queue(hash, frame);
            uint32_t slot = 0;
            for (uint64_t hash = frame * 4 - 8; hash < frame * 4; hash++) f.cache->useTextureSimple(hash, frame, slot);
            f.cache->evict(frame, evicted);
            f.cache->decrementLock();
        }
    });
    std::thread waiter([&] {
        for (int i = 0; i < 20; i++) f.cache->waitForUploads();
    });
    drawer.join();
    waiter.join();
    f.cache->waitForUploads();
    uint32_t slot = 0;
    EXPECT_TRUE(f.cache->useTextureSimple(60 * 4, 60, slot));
}


// Replacement requests handled by the upload thread, on a one-layer pack laid out in a folder. The
// requests are put in the cache's queues as the pack search and the stream threads would; no
// stream thread runs, so what the upload thread asks them to read stays queued.
struct ReplacementFixture : CacheFixture {
    ReplacementFixture() : CacheFixture(0) {
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        Prism::ReplacementMap &map = cache->textureMap.replacementMap;
        map.fileSystems.push_back(std::make_unique<Prism::FileSystemDirectory>(folder.path()));
        map.layerHashMaps.emplace_back();
        map.layerHashVersions.push_back(5);
        map.preloadPaths.emplace_back();
        map.pendingStreams.emplace_back();
    }

    // A 16 x 8 PNG in the pack.
    void addImage(const std::string &name) {
        std::vector<uint8_t> pixels(16 * 8 * 4, 0x80);
        std::vector<uint8_t> png;
        stbi_write_png_to_func(
            [](void *context, void *data, int size) {
                auto *bytes = static_cast<std::vector<uint8_t> *>(context);
                bytes->insert(bytes->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
            },
            &png, 16, 8, 4, pixels.data(), 16 * 4);
        vurk::test::write_bytes(folder / name, png);
    }

    static Prism::ResolvedReplacement request(uint64_t hash, const std::string &path, Prism::ReplacementOperation operation) {
        Prism::ResolvedReplacement r;
        r.hash = hash;
        r.relativePath = path;
        r.resolvedOperation = operation;
        r.operation = operation;
        return r;
    }

    // The upload of `hash` and its replacement request in one pass.
    void uploadWithRequest(uint64_t hash, uint64_t frame, const Prism::ResolvedReplacement &check) {
        {
            std::lock_guard<std::mutex> lock(cache->uploadQueueMutex);
            Prism::TextureUpload upload;
            upload.hash = hash;
            upload.creationFrame = frame;
            upload.width = 8;
            upload.height = 4;
            cache->uploadQueue.push_back(upload);
            cache->replacementChecks.push_back(check);
        }
        cache->uploadQueueChanged.notify_all();
        cache->waitForUploads();
    }

    // Hands the upload thread what a stream thread would, and waits for a pass with an upload so
    // the result is in.
    void arriveFromStream(std::unique_ptr<Prism::Texture> texture, const std::string &path, uint64_t frame) {
        {
            std::lock_guard<std::mutex> lock(cache->uploadQueueMutex);
            cache->streamResults.push_back({std::move(texture), 0, path, false});
        }
        queue(999 + frame, frame);
        cache->waitForUploads();
    }

    vurk::test::TempFolder folder{"texture-cache-pack"};
};

std::unique_ptr<Prism::Texture> fakeImage(uint32_t width, uint32_t height, uint64_t memorySize) {
    auto texture = std::make_unique<Prism::Texture>();
    texture->width = width;
    texture->height = height;
    texture->mipmaps = 1;
    texture->memorySize = memorySize;
    return texture;
}

TEST(TextureCacheReplacements, AStallReplacementIsAttachedInTheBatchOfItsTexture) {
    ReplacementFixture f;
    f.addImage("stall.png");
    f.uploadWithRequest(7, 1, ReplacementFixture::request(7, "stall.png", Prism::ReplacementOperation::Stall));
    Prism::TextureUse use;
    ASSERT_TRUE(f.cache->useTexture(7, 1, use));
    EXPECT_TRUE(use.hasReplacement);
    EXPECT_EQ(use.dimensions, (std::array<float, 3>{16, 8, 1}));
    EXPECT_EQ(use.scale, (std::array<float, 2>{2, 2}));
    uint64_t used = 0, cached = 0, limit = 0;
    f.cache->getPoolStatistics(used, cached, limit);
    EXPECT_GT(used, 0u);
    EXPECT_EQ(used, cached);
}

TEST(TextureCacheReplacements, AStreamShowsItsPlaceholderUntilTheImageArrives) {
    ReplacementFixture f;
    {
        std::lock_guard<std::mutex> lock(f.cache->textureMapMutex);
        f.cache->textureMap.replacementMap.lowMipTextures["far.png"].texture = fakeImage(4, 2, 0);
    }
    f.uploadWithRequest(7, 1, ReplacementFixture::request(7, "far.png", Prism::ReplacementOperation::Stream));
    f.uploadWithRequest(8, 1, ReplacementFixture::request(8, "far.png", Prism::ReplacementOperation::Stream));
    Prism::TextureUse use;
    ASSERT_TRUE(f.cache->useTexture(7, 1, use));
    EXPECT_TRUE(use.hasReplacement);
    EXPECT_EQ(use.dimensions[0], 4.0f);
    {
        std::lock_guard<std::mutex> lock(f.cache->streamDescQueueMutex);
        // One read for both requests, for the file that is not a preloaded one.
        ASSERT_EQ(f.cache->streamDescQueue.size(), 1u);
        EXPECT_EQ(f.cache->streamDescQueue.back().relativePath, "far.png");
        EXPECT_FALSE(f.cache->streamDescQueue.back().preload);
    }
    EXPECT_EQ(f.cache->textureMap.replacementMap.pendingStreams[0].count("far.png"), 2u);

    f.arriveFromStream(fakeImage(32, 16, 1000), "far.png", 2);
    for (uint64_t hash : {7, 8}) {
        ASSERT_TRUE(f.cache->useTexture(hash, 2, use));
        EXPECT_EQ(use.dimensions[0], 32.0f) << hash;
    }
    EXPECT_EQ(f.cache->textureMap.replacementMap.pendingStreams[0].count("far.png"), 0u);
    uint64_t used = 0, cached = 0, limit = 0;
    f.cache->getPoolStatistics(used, cached, limit);
    EXPECT_EQ(used, 1000u);
    EXPECT_EQ(cached, 1000u);
}

// An image meant to be preloaded that the upload thread loaded itself is held by the slots that
// show it: unloading by memory passes it by until no slot uses it.
TEST(TextureCacheReplacements, APreloadImageLoadedOnDemandStaysWhileASlotShowsIt) {
    ReplacementFixture f;
    f.addImage("early.png");
    f.cache->setMemoryLimit(0);
    f.uploadWithRequest(7, 1, ReplacementFixture::request(7, "early.png", Prism::ReplacementOperation::Preload));
    f.queue(20, 1);
    f.cache->waitForUploads();
    Prism::TextureUse use;
    ASSERT_TRUE(f.cache->useTexture(7, 1, use));
    EXPECT_TRUE(use.hasReplacement);
    EXPECT_NE(f.cache->textureMap.replacementMap.getFromRelativePath(0, "early.png"), nullptr);

    // Once its slot is evicted, the next pass unloads it, and its path can be asked for again.
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(f.cache->evict(50, evicted));
    f.queue(21, 50);
    f.cache->waitForUploads();
    EXPECT_EQ(f.cache->textureMap.replacementMap.getFromRelativePath(0, "early.png"), nullptr);
    uint64_t used = 1, cached = 1, limit = 1;
    f.cache->getPoolStatistics(used, cached, limit);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
}

TEST(TextureCacheReplacements, AFileThatCannotBeReadOrDecodedIsSkipped) {
    ReplacementFixture f;
    vurk::test::write_bytes(f.folder / "broken.png", std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3});
    f.uploadWithRequest(7, 1, ReplacementFixture::request(7, "broken.png", Prism::ReplacementOperation::Stall));
    f.uploadWithRequest(8, 1, ReplacementFixture::request(8, "missing.png", Prism::ReplacementOperation::Auto));
    for (uint64_t hash : {7, 8}) {
        Prism::TextureUse use;
        ASSERT_TRUE(f.cache->useTexture(hash, 1, use));
        EXPECT_FALSE(use.hasReplacement);
    }
}

} // namespace
