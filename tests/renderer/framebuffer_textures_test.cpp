// The framebuffer renderer's texture array and the framebuffer operations on the recording null
// device: the descriptors written after a snapshot of the texture cache, the GPU tiles that
// resolveTiles fills, and what preparing and recording tile copies and reinterpretations ask of
// the GPU.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "null_capabilities.h"
#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_manager.h"
#include "prism/framebuffer_renderer.h"
#include "prism/render_target_manager.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/tile_record.h"

namespace {

using namespace lattice;
using prism_test::indexing;

// Remembers the texture last written at each descriptor position.
class RecordingSet : public RenderDescriptorSet {
public:
    // Buffer, sampler and acceleration-structure writes are dropped; the tests only check which
    // texture lands at which descriptor position.
    void setBuffer(uint32_t, const RenderBuffer *, uint64_t, const RenderBufferStructuredView *,
                   const RenderBufferFormattedView *) override {}
    void setTexture(uint32_t index, const RenderTexture *texture, RenderTextureLayout,
                    const RenderTextureView *) override {
        // A later write to the same position replaces the earlier one, so the map holds the last
        // texture written there.
        textures[index] = texture;
        // Counts every setTexture call, including rewrites of an unchanged texture.
        // writeDescriptors resets it before each update, so it measures one update only.
        writes++;
    }
    void setSampler(uint32_t, const RenderSampler *) override {}
    void setAccelerationStructure(uint32_t, const RenderAccelerationStructure *) override {}

    std::map<uint32_t, const RenderTexture *> textures;
    size_t writes = 0;
};

struct Fixture {
    // The initializers depend on declaration order: the device needs nullInterface, and both
    // workers need the device.
    Fixture()
        : log(std::make_shared<NullLog>()), nullInterface(CreateNullInterface(log, indexing())),
          device(nullInterface->createDevice("")), worker(device.get(), "Test", RenderCommandListType::DIRECT),
          copyWorker(device.get(), "Copy", RenderCommandListType::COPY), library(false, false) {
        // The library is set up before the cache and renderer are built, since both are given it.
        library.setup(nullInterface.get(), device.get());
        library.setupMultisamplingPipelines(nullInterface.get(), device.get(), RenderMultisampling());
        cache = std::make_unique<Prism::TextureCache>(&worker, &copyWorker, 1, &library);
        renderer = std::make_unique<Prism::FramebufferRenderer>(device.get(), library);
        // Prepares the renderer for one workload before any test snapshots or writes descriptors.
        renderer->prepareWorkload(worker, 0, 1.0f, RenderMultisampling());
    }
    ~Fixture() {
        // The renderer, then the cache, are released while the workers, library and device they
        // were built with still exist.
        renderer.reset();
        cache.reset();
    }

    // A decoded TMEM texture of the given size, added to the cache's map in `frame`.
    Prism::Texture *addTexture(uint64_t hash, uint32_t width, uint32_t height, uint64_t frame) {
        auto texture = std::make_unique<Prism::Texture>();
        texture->width = width;
        texture->height = height;
        // The GPU texture matches the decoded size and has one mip level.
        texture->texture = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM));
        Prism::Texture *raw = texture.get();
        // The cache's map is only touched under its mutex, as the cache's own code would do.
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        // The hash is added with `frame` as the frame of its use, so a later evict can age it
        // against other frames.
        cache->textureMap.add(hash, frame, std::move(texture));
        return raw;
    }
    // A replacement image held by the cache's replacement map, attached to the hash's slot.
    Prism::Texture *addReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t mipmaps) {
        auto image = std::make_unique<Prism::Texture>();
        image->width = width;
        image->height = height;
        image->mipmaps = mipmaps;
        image->texture = device->createTexture(RenderTextureDesc::Texture2D(width, height, mipmaps, RenderFormat::R8G8B8A8_UNORM));
        Prism::Texture *raw = image.get();
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        Prism::ReplacementMap &map = cache->textureMap.replacementMap;
        // The replacement map takes ownership; the returned raw pointer stays valid while the
        // cache holds it.
        map.addLoadedTexture(std::move(image), 0, "r" + std::to_string(hash) + ".png", false);
        // Links the hash's slot to the replacement, so descriptor writes show the replacement
        // while replacements are enabled.
        cache->textureMap.setReplacement(hash, raw, false, false);
        return raw;
    }
    // Runs snapshot and descriptor update with a recording set in place of the device's.
    RecordingSet &writeDescriptors() {
        renderer->snapshotTextures(*cache);
        // If the set is missing or its capacity is below textureSlotCount + 1, a real update first
        // builds it, and its device set is then swapped for a recording one.
        if (renderer->textureSet == nullptr || renderer->textureSet->capacity < renderer->textureSlotCount + 1) {
            renderer->updateTextureDescriptors(worker, {});
            renderer->textureSet->descriptorSet = std::make_unique<RecordingSet>();
            // Clearing the written stamps, dummies and version drops the renderer's record of what
            // the replaced set held, so the next update writes every position into the recording
            // set.
            renderer->writtenStamps.clear();
            renderer->writtenDummies.clear();
            renderer->writtenVersion = 0;
        }
        // The cast holds because the set was swapped in either just above or by an earlier call;
        // `writes` is zeroed so the count covers only the next update.
        RecordingSet &set = static_cast<RecordingSet &>(*renderer->textureSet->descriptorSet);
        set.writes = 0;
        renderer->updateTextureDescriptors(worker, {});
        return set;
    }

    std::shared_ptr<NullLog> log;
    std::unique_ptr<RenderInterface> nullInterface;
    std::unique_ptr<RenderDevice> device;
    Prism::CommandWorker worker;
    Prism::CommandWorker copyWorker;
    Prism::ShaderLibrary library;
    std::unique_ptr<Prism::TextureCache> cache;
    std::unique_ptr<Prism::FramebufferRenderer> renderer;
};

TEST(FramebufferTextures, TheArrayHoldsEachSlotsTextureItsReplacementOrTheDummy) {
    Fixture f;
    // An empty cache still leaves slot 0, which tiles the cache cannot answer sample.
    RecordingSet &empty = f.writeDescriptors();
    // Even with nothing in the cache, one slot exists.
    EXPECT_EQ(f.renderer->textureSlotCount, 1u);
    // gTextures is the set position where slot 0 of the texture array begins.
    EXPECT_EQ(empty.textures[f.renderer->textureSet->gTextures], f.renderer->colorDummy.get());

    const Prism::Texture *a = f.addTexture(0xA, 16, 16, 10);
    const Prism::Texture *b = f.addTexture(0xB, 32, 16, 10);
    f.addTexture(0xC, 8, 8, 10);
    const Prism::Texture *replacement = f.addReplacement(0xB, 128, 64, 1);
    {
        // Slot 2 is never drawn and goes at frame 18.
        std::vector<uint64_t> evicted;
        Prism::TextureUse use;
        // 0xA and 0xB are used at frame 18 and 0xC is not, so evicting at frame 18 removes only
        // 0xC and reports true.
        f.cache->useTexture(0xA, 18, use);
        f.cache->useTexture(0xB, 18, use);
        ASSERT_TRUE(f.cache->evict(18, evicted));
        ASSERT_EQ(evicted, std::vector<uint64_t>{0xC});
    }
    const RenderTexture *dummy = f.renderer->colorDummy.get();
    RecordingSet &set = f.writeDescriptors();
    const uint32_t base = f.renderer->textureSet->gTextures;
    struct Row {
        uint32_t slot;
        const RenderTexture *expected;
    };
    // Slots follow the order of insertion: 0xA is slot 0, 0xB is slot 1 and shows its 128x64
    // replacement, and the evicted 0xC leaves slot 2 with the dummy.
    const Row withReplacements[] = {{0, a->texture.get()}, {1, replacement->texture.get()}, {2, dummy}};
    for (const Row &row : withReplacements) {
        EXPECT_EQ(set.textures[base + row.slot], row.expected) << "slot " << row.slot;
        // slotTexture reports nullptr where the array holds the dummy, and the real texture
        // elsewhere.
        EXPECT_EQ(f.renderer->slotTexture(row.slot), row.expected == dummy ? nullptr : row.expected);
    }
    // One write for each of the three slots.
    EXPECT_EQ(set.writes, 3u);

    // Nothing changed in the cache: nothing is written again.
    EXPECT_EQ(f.writeDescriptors().writes, 0u);

    // Replacements switched off: every slot is written again with its own texture, though no
    // stamp changed.
    f.cache->textureMap.replacementsEnabled = false;
    // Bumping globalVersion forces slots 0 and 1 to be rewritten; slot 2 already holds the dummy
    // and is not, which makes two writes.
    f.cache->textureMap.globalVersion++;
    RecordingSet &off = f.writeDescriptors();
    EXPECT_EQ(off.textures[base + 1], b->texture.get());
    EXPECT_EQ(off.textures[base + 0], a->texture.get());
    EXPECT_EQ(off.writes, 2u);

    // The freed slot is handed to a tile copy, and holds the dummy again once the copy is gone.
    const std::unique_ptr<RenderTexture> copy =
        f.device->createTexture(RenderTextureDesc::Texture2D(64, 32, 1, RenderFormat::R8G8B8A8_UNORM));
    // A fresh snapshot comes before the tile copies are added, so they are handed slots after it.
    f.renderer->snapshotTextures(*f.cache);
    EXPECT_EQ(f.renderer->addTileCopyTexture(copy.get()), 2u);
    // Both calls pass the same texture and still get separate slots.
    EXPECT_EQ(f.renderer->addTileCopyTexture(copy.get()), 3u) << "then past the cache's slots";
    // Called directly rather than through writeDescriptors, so no new snapshot drops the copies
    // and `set` is still the recording set.
    f.renderer->updateTextureDescriptors(f.worker, {});
    EXPECT_EQ(set.textures[base + 2], copy.get());
    EXPECT_EQ(set.textures[base + 3], copy.get());
    // One barrier per tile-copy slot, even though both slots hold the same texture.
    EXPECT_EQ(f.renderer->textureBarriers.size(), 2u);
    // The new snapshot drops the tile copies: slot 2 returns to the dummy and the barrier list
    // empties.
    f.writeDescriptors();
    EXPECT_EQ(set.textures[base + 2], dummy);
    EXPECT_TRUE(f.renderer->textureBarriers.empty());
}

TEST(FramebufferTextures, ResolveTilesFillsTheGpuTilesOfUsedRecords) {
    Fixture f;
    f.addTexture(0x10, 32, 16, 1);
    f.addTexture(0x20, 16, 16, 1);
    f.addReplacement(0x20, 64, 32, 3);
    Prism::FramebufferManager manager;
    Prism::TileCopyTexture &copy = manager.tileCopyTextures[7];
    copy.texture = f.device->createTexture(RenderTextureDesc::Texture2D(640, 480, 1, RenderFormat::R8G8B8A8_UNORM));
    copy.width = 640;
    copy.height = 480;
    copy.allocatedWidth = 640;
    copy.allocatedHeight = 480;
    copy.scaleLeftX = true;
    copy.texelShift[0] = 1;
    copy.texelMask[0] = 0xFFFFFFFEu;
    // The snapshot gives 0x10 slot 0 and 0x20 slot 1, the indices the rows below expect.
    f.renderer->snapshotTextures(*f.cache);

    std::vector<Prism::TileRecord> records(6);
    records[0].used = 1, records[0].texture = 0x10, records[0].exceedsTmem = 1;
    records[1].used = 1, records[1].texture = 0x20, records[1].exceedsTmem = 1;
    // 0x99 was never added to the cache.
    records[2].used = 1, records[2].texture = 0x99;
    // Tile-copy records name the manager's copy by id (7 here) instead of a texture hash.
    records[3].used = 1, records[3].fromTileCopy = 1, records[3].texture = 7;
    records[3].copyWidth = 320, records[3].copyHeight = 240, records[3].reinterpret = 1;
    records[4].used = 0, records[4].texture = 0x10;
    // Id 8 is not in manager.tileCopyTextures.
    records[5].used = 1, records[5].fromTileCopy = 1, records[5].texture = 8;
    std::vector<Prism::GPUTile> tiles(records.size());
    for (Prism::GPUTile &tile : tiles) {
        // Every tile starts with index 555 and all flag bits set, so the checks can tell which
        // fields resolveTiles wrote.
        tile = {};
        tile.textureIndex = 555;
        tile.flags = 0xFFFFFF00u | 0x3Fu; // the draw-data builder's bits above 5 stay
    }
    f.renderer->resolveTiles(records.data(), records.size(), tiles.data(), manager, *f.cache, 5);

    struct Row {
        uint32_t index;
        float tcScale[2], ulScale[2];
        float dimensions[3];
        uint32_t flags; // the low six bits
        uint32_t texelShift, texelMask;
    };
    // Record 1: the 64x32 replacement over the 16x16 texture gives scales 64/16 = 4 and 32/16 = 2,
    // with the replacement's three mips as the third dimension. Record 3: the 640x480 copy read as
    // 320x240 gives a tcScale of 2 on both axes, while ulScale is 2 only on X because scaleLeftX
    // is set. Its flags are 0x20 | 6: bit 5 kept from the prefill and the low five bits replaced.
    const Row rows[] = {
        {0, {1, 1}, {1, 1}, {32, 16, 1}, 1u << 3, 0, 0xFFFFFFFFu},                   // exceeds TMEM
        {1, {4, 2}, {4, 2}, {64, 32, 3}, (1u << 1) | (1u << 4), 0, 0xFFFFFFFFu},     // mipmapped replacement
        {0, {1, 1}, {1, 1}, {0, 0, 0}, 0, 0, 0xFFFFFFFFu},                            // not in the cache
        {2, {2, 2}, {2, 1}, {640, 480, 1}, (0x3Fu & ~0x1Fu) | 6u, 1, 0xFFFFFFFEu},   // reinterpreted copy
    };
    for (uint32_t i = 0; i < 4; i++) {
        const Prism::GPUTile &tile = tiles[i];
        const Row &row = rows[i];
        EXPECT_EQ(tile.textureIndex, row.index) << "record " << i;
        EXPECT_FLOAT_EQ(tile.tcScale[0], row.tcScale[0]) << "record " << i;
        EXPECT_FLOAT_EQ(tile.tcScale[1], row.tcScale[1]) << "record " << i;
        EXPECT_FLOAT_EQ(tile.ulScale[0], row.ulScale[0]) << "record " << i;
        EXPECT_FLOAT_EQ(tile.ulScale[1], row.ulScale[1]) << "record " << i;
        for (int d = 0; d < 3; d++) EXPECT_FLOAT_EQ(tile.textureDimensions[d], row.dimensions[d]) << "record " << i;
        // Only the low six flag bits are compared with the row; the bits above them must still
        // hold the prefilled 0xFFFFFF00.
        EXPECT_EQ(tile.flags & 0x3Fu, row.flags) << "record " << i;
        EXPECT_EQ(tile.flags & ~0x3Fu, 0xFFFFFF00u) << "record " << i;
        // The texel shift and mask come from the copy texture's first entry; other records get
        // shift 0 and the all-ones mask.
        EXPECT_EQ(tile.texelShift[0], row.texelShift) << "record " << i;
        EXPECT_EQ(tile.texelMask[0], row.texelMask) << "record " << i;
    }
    // Unused, and a tile copy the manager does not hold: untouched.
    EXPECT_EQ(tiles[4].textureIndex, 555u);
    EXPECT_EQ(tiles[5].textureIndex, 555u);
    // The copy's slot follows the cache's two and is moved to shader read before the draws.
    EXPECT_EQ(f.renderer->textureSlotCount, 3u);
    ASSERT_EQ(f.renderer->textureBarriers.size(), 1u);
    EXPECT_EQ(f.renderer->textureBarriers[0].texture, copy.texture.get());
}

struct OperationsFixture : Fixture {
    OperationsFixture() {
        // The framebuffer that the tile copies and reinterpretations below read: 320x240 with
        // 2-byte pixels.
        manager.getOrCreate(Address, 2, 320, 240);
        targets.setMultisampling(RenderMultisampling());
    }
    // Builds a tile copy of the given rectangle of that framebuffer, stored under `id` in the
    // manager's tileCopyTextures.
    Prism::FramebufferOperation tileCopy(uint64_t id, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
        Prism::TileCopyRegion region;
        region.address = Address;
        region.pixelSize = 2;
        region.left = left, region.top = top, region.right = right, region.bottom = bottom;
        Prism::FramebufferOperation operation;
        return manager.makeTileCopyOperation(operation, id, region);
    }
    // Reinterprets copy `source` into copy `destination` with destination size `dstSize`, using a
    // zero shift and an all-ones mask.
    Prism::FramebufferOperation reinterpret(uint64_t source, uint64_t destination, uint8_t dstSize) {
        const int32_t shift[2] = {};
        const uint32_t mask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
        Prism::FramebufferOperation operation;
        return manager.makeReinterpretOperation(operation, source, 2, 0, destination, dstSize, 2, true, shift, mask, 0,
                                                0);
    }
    std::vector<std::string> calls(const std::vector<std::string> &kinds) const {
        std::vector<std::string> out;
        for (const std::string &line : log->lines()) {
            for (const std::string &kind : kinds) {
                // rfind at position 0 is a prefix test. The break keeps a line from being added
                // twice when several kinds match, and lines keep their logged order.
                if (line.rfind(kind, 0) == 0) {
                    out.push_back(line);
                    break;
                }
            }
        }
        return out;
    }

    static constexpr uint32_t Address = 0x100000;
    Prism::FramebufferManager manager;
    Prism::RenderTargetManager targets;
    Prism::FramebufferChangePool pool;
};

TEST(FramebufferTextures, PreparedTileCopiesAndReinterpretationsTakeTheirSizes) {
    OperationsFixture f;
    const float scale[4] = {2.0f, 2.0f, 0.0f, 0.0f};
    // At scale 2, copy 1 covers 64x32 texels, which become 128x64. Copy 2 has zero width. Copies 3
    // and 4 reread copy 1.
    const std::vector<Prism::FramebufferOperation> operations = {
        f.tileCopy(1, 16, 8, 80, 40), f.tileCopy(2, 16, 8, 16, 40), f.reinterpret(1, 3, 1), f.reinterpret(1, 4, 3),
        f.tileCopy(5, 0, 0, 8, 8)};
    // The last copy reads a framebuffer that is gone.
    std::vector<Prism::FramebufferOperation> list = operations;
    // No framebuffer exists at this address, so copy 5 must come out invalid.
    list[4].address = 0x300000;
    std::vector<Prism::RenderTarget *> created;
    f.manager.prepareOperations(f.worker, list, scale, f.targets, &created);

    struct Row {
        uint64_t id;
        uint32_t width, height, allocatedWidth, allocatedHeight;
        float sampleScale;
    };
    const Row rows[] = {
        {1, 128, 64, 128, 64, 1.0f},
        {2, 1, 64, 32, 64, 1.0f}, // no width still copies one texel
        {3, 256, 64, 256, 64, 0.5f},
        {4, 64, 64, 64, 64, 2.0f},
    };
    for (const Row &row : rows) {
        const Prism::TileCopyTexture &entry = f.manager.tileCopyTextures.at(row.id);
        EXPECT_EQ(entry.width, row.width) << row.id;
        EXPECT_EQ(entry.height, row.height) << row.id;
        EXPECT_EQ(entry.allocatedWidth, row.allocatedWidth) << row.id;
        EXPECT_EQ(entry.allocatedHeight, row.allocatedHeight) << row.id;
        EXPECT_FLOAT_EQ(entry.sampleScale, row.sampleScale) << row.id;
        EXPECT_TRUE(entry.newTexture) << row.id;
        EXPECT_FALSE(entry.invalid) << row.id;
    }
    // The offsets are the rectangle's left 16 and top 8, times the scale of 2.
    EXPECT_EQ(f.manager.tileCopyTextures.at(1).offsetX, 32u);
    EXPECT_EQ(f.manager.tileCopyTextures.at(1).offsetY, 16u);
    EXPECT_TRUE(f.manager.tileCopyTextures.at(5).invalid);
    // The framebuffer's colour target was made at the scaled size, once.
    ASSERT_EQ(created.size(), 1u);
    // 320x240 at scale 2; the copies that share the framebuffer do not create it again.
    EXPECT_EQ(created[0]->width, 640u);
    EXPECT_EQ(created[0]->height, 480u);
    // Only the first operation that needed the target marks it as new.
    EXPECT_TRUE(f.manager.tileCopyTextures.at(1).colorTargetNew);
    EXPECT_FALSE(f.manager.tileCopyTextures.at(2).colorTargetNew);

    // A copy that grows past its texture gets a new one; one that fits keeps it.
    const RenderTexture *before = f.manager.tileCopyTextures.at(1).texture.get();
    // Columns 16 to 70 give 54 texels, 108 when scaled, which still fits the 128-wide texture.
    f.manager.prepareOperations(f.worker, {f.tileCopy(1, 16, 8, 70, 40)}, scale, f.targets, nullptr);
    EXPECT_EQ(f.manager.tileCopyTextures.at(1).texture.get(), before);
    // Columns 0 to 100 give 200 scaled texels, past 128, so a new texture is made with its
    // allocated width rounded up to 224 rather than exactly 200.
    f.manager.prepareOperations(f.worker, {f.tileCopy(1, 0, 0, 100, 40)}, scale, f.targets, nullptr);
    EXPECT_EQ(f.manager.tileCopyTextures.at(1).allocatedWidth, 224u);
}

TEST(FramebufferTextures, CopiesAreRecordedBeforeTheReinterpretationsThatReadThem) {
    OperationsFixture f;
    const float scale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    // The reinterpretation comes first in the list and still reads the copy.
    const std::vector<Prism::FramebufferOperation> list = {f.reinterpret(1, 2, 1), f.tileCopy(1, 0, 0, 64, 32)};
    // Resetting the reinterpretation sets makes the count checked at the end cover only this
    // recording.
    f.manager.resetReinterpretDescriptorSets();
    // The two operations are prepared separately, the copy first, while recording gets them in
    // list order.
    f.manager.prepareOperations(f.worker, {list[1]}, scale, f.targets, nullptr);
    f.manager.prepareOperations(f.worker, {list[0]}, scale, f.targets, nullptr);
    // Clearing the log leaves only the calls made while recording.
    f.log->clear();
    // The list is passed with the reinterpretation first; the expected calls show the copy drawn
    // before the reinterpretation's dispatch.
    f.manager.recordOperations(f.worker, f.pool, nullptr, f.library, f.cache.get(), list, f.targets, 0, 1);
    const std::vector<std::string> recorded =
        f.calls({"barriers", "discardTexture", "setFramebuffer", "setViewports", "setScissors", "drawInstanced",
                 "dispatch", "clearColor", "setComputeDescriptorSet", "setGraphicsDescriptorSet"});
    const std::vector<std::string> expected = {
        "barriers 2 0 1 2",            // the fallback palette, made for the reinterpretation's new set
        "barriers 1 0 1 3",            // the copy's new colour target, cleared
        "setFramebuffer 320x240",
        "clearColor 0 0 0 0 1 0",
        "barriers 1 0 2 3,3",          // the two new tile-copy textures
        "discardTexture",
        "discardTexture",
        "barriers 1 0 2 3,2",          // copy destination written, the target read
        "setFramebuffer 64x32",
        "setViewports 1 64 32",
        "setScissors 1 64 32",
        "setGraphicsDescriptorSet 0",
        "drawInstanced 3 1 0 0",
        "barriers 3 0 1 2",
        "barriers 2 0 1 1",            // the reinterpretation's destination in general
        "setComputeDescriptorSet 0",
        "dispatch 16 4 1",             // 128 x 32 texels of 8 bits
        "barriers 3 0 1 2",
    };
    EXPECT_EQ(recorded, expected);
    // The single reinterpretation takes one descriptor set.
    EXPECT_EQ(f.manager.reinterpretDescriptorSetsUsed, 1u);
}

} // namespace
