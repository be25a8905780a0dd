// The texture map on fake textures (no GPU objects): slot allocation and reuse, the eviction
// rule's patience, replacement references and unloading by memory.
#include "prism/texture_map.h"

#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Prism::Texture;
using Prism::TextureMap;
using Prism::TextureUse;

// Builds a texture with only its sizes set and no GPU objects. memorySize is what the replacement
// pool totals add up, and mipmaps becomes the third value of use.dimensions.
std::unique_ptr<Texture> fakeTexture(uint32_t width, uint32_t height, uint64_t memorySize = 0, uint32_t mipmaps = 1) {
    auto texture = std::make_unique<Texture>();
    texture->width = width;
    texture->height = height;
    texture->memorySize = memorySize;
    texture->mipmaps = mipmaps;
    return texture;
}

TEST(TextureMap, EvictsByPatience) {
    struct Case {
        const char *name;
        uint64_t created;
        std::vector<uint64_t> drawn;
        uint64_t scan;
        bool freed;
    };
    // The cases pin the wait after last use to the lifetime (last use minus creation), held
    // between 8 and 128 frames. A lifetime of 5 becomes 8, 20 stays 20 and 200 becomes 128, and a
    // never-drawn texture waits 8 frames from creation.
    const Case cases[] = {
        {"lifetime 5, 8 frames after last use", 100, {100, 101, 102, 103, 104, 105}, 113, true},
        {"lifetime 5, 7 frames after last use", 100, {100, 101, 102, 103, 104, 105}, 112, false},
        {"lifetime 200 waits 128 frames", 0, {200}, 328, true},
        {"lifetime 200, one frame early", 0, {200}, 327, false},
        {"lifetime 20 waits 20 frames", 10, {30}, 50, true},
        {"lifetime 20, one frame early", 10, {30}, 49, false},
        {"never drawn, freed at 58", 50, {}, 58, true},
        {"never drawn, kept at 57", 50, {}, 57, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextureMap map;
        map.add(0xAB, c.created, fakeTexture(8, 8));
        TextureUse use;
        for (uint64_t frame : c.drawn) {
            ASSERT_TRUE(map.use(0xAB, frame, use));
        }
        // The stale 0x1234 must be gone afterwards, so evict clears the vector before filling it.
        std::vector<uint64_t> evicted = {0x1234};
        EXPECT_EQ(map.evict(c.scan, evicted), c.freed);
        EXPECT_EQ(evicted, c.freed ? std::vector<uint64_t>{0xAB} : std::vector<uint64_t>{});
        // The freed slot reads back as null and its texture moves to evictedTextures.
        EXPECT_EQ(map.get(0) == nullptr, c.freed);
        EXPECT_EQ(map.evictedTextures.size(), c.freed ? 1u : 0u);
        EXPECT_EQ(map.use(0xAB, c.scan, use), !c.freed);
    }
}

TEST(TextureMap, ScanStopsAtAnEntryUsedThisFrame) {
    TextureMap map;
    map.add(1, 0, fakeTexture(4, 4));
    map.add(2, 0, fakeTexture(4, 4));
    TextureUse use;
    map.use(2, 500, use);
    map.use(1, 500, use);
    std::vector<uint64_t> evicted;
    // Entry 2 was the first one used at frame 500, the scan's frame, so the scan stops there and
    // frees nothing.
    EXPECT_FALSE(map.evict(500, evicted));
    EXPECT_TRUE(evicted.empty());

    // A stale entry behind a fresh one is freed; the fresh one is kept.
    map.add(3, 400, fakeTexture(4, 4));
    map.use(3, 400, use);
    map.use(1, 700, use);
    EXPECT_TRUE(map.evict(700, evicted));
    // The scan follows the order of use calls, not frame numbers: 2, then 3 (used at 400 after 2's
    // use at 500), then 1. It frees 2, 200 frames after its last use, and 3, then stops at 1,
    // which was drawn this frame.
    EXPECT_EQ(evicted, (std::vector<uint64_t>{2, 3}));
    EXPECT_NE(map.get(map.hashMap.at(1)), nullptr);
}

TEST(TextureMap, ReusesFreedSlotsWithAGrownVersion) {
    TextureMap map;
    map.add(10, 0, fakeTexture(16, 8));
    map.add(11, 0, fakeTexture(32, 4));
    TextureUse use;
    map.use(11, 100, use);
    std::vector<uint64_t> evicted;
    // Hash 10 was only created, 100 frames back, so it goes; 11, drawn this frame, stops the scan.
    ASSERT_TRUE(map.evict(100, evicted));
    ASSERT_EQ(evicted, std::vector<uint64_t>{10});
    const uint32_t versionBefore = map.versions[0];
    const uint32_t globalBefore = map.globalVersion;

    // The new hash takes freed slot 0 rather than a new one, and both that slot's version and the
    // global version grow by one.
    map.add(12, 100, fakeTexture(64, 2));
    EXPECT_EQ(map.getMaxIndex(), 2u);
    ASSERT_TRUE(map.use(12, 101, use));
    EXPECT_EQ(use.slot, 0u);
    EXPECT_EQ(map.versions[0], versionBefore + 1);
    EXPECT_EQ(map.globalVersion, globalBefore + 1);
    // The three dimensions are width, height and mip count.
    EXPECT_EQ(use.dimensions, (std::array<float, 3>{64.0f, 2.0f, 1.0f}));
    EXPECT_EQ(map.hashes[0], 12u);
    EXPECT_EQ(map.creationFrames[0], 100u);

    // The freed hash no longer resolves, although its old slot is live again.
    EXPECT_FALSE(map.use(10, 101, use));
    EXPECT_EQ(use.slot, 0u);
}

TEST(TextureMap, MovesReplacementReferences) {
    TextureMap map;
    Prism::ReplacementMap &replacements = map.replacementMap;
    replacements.addLoadedTexture(fakeTexture(64, 32, 1000, 3), 0, "a.dds", true);
    replacements.addLoadedTexture(fakeTexture(32, 32, 500), 0, "b.png", true);
    Texture *a = replacements.getFromRelativePath(0, "a.dds");
    Texture *b = replacements.getFromRelativePath(0, "b.png");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(replacements.getFromRelativePath(1, "a.dds"), nullptr);
    // Both images count toward the cached pool, 1000 + 500, but neither is used until a slot
    // refers to it.
    EXPECT_EQ(replacements.cachedTexturePoolSize, 1500u);
    EXPECT_EQ(replacements.usedTexturePoolSize, 0u);

    map.add(7, 0, fakeTexture(16, 16));
    map.setReplacement(7, a, false, true);
    EXPECT_EQ(replacements.pathTextures.at(replacements.hashFromRelativePath(0, "a.dds")).references, 1);
    EXPECT_EQ(replacements.usedTexturePoolSize, 1000u);
    // Referencing a moves its 1000 bytes into the used pool and leaves b alone on the unreferenced
    // list.
    EXPECT_EQ(replacements.unreferencedTextures, (std::list<Texture *>{b}));

    TextureUse use;
    ASSERT_TRUE(map.use(7, 1, use));
    EXPECT_TRUE(use.hasReplacement);
    EXPECT_TRUE(use.hasMipmaps);
    // scale is the replacement's size over the slot's 16x16 texture: 64/16 and 32/16.
    EXPECT_EQ(use.scale, (std::array<float, 2>{4.0f, 2.0f}));
    EXPECT_EQ(use.dimensions, (std::array<float, 3>{64.0f, 32.0f, 3.0f}));

    // The same image again: only the half-shift bit changes.
    const uint32_t version = map.versions[0];
    map.setReplacement(7, a, true, true);
    // Setting the same image again keeps the slot's version and its single reference.
    EXPECT_EQ(map.versions[0], version);
    EXPECT_EQ(replacements.pathTextures.at(replacements.hashFromRelativePath(0, "a.dds")).references, 1);
    ASSERT_TRUE(map.use(7, 2, use));
    EXPECT_TRUE(use.halfShift);

    // Another image: the reference moves, and the old image is released to the front.
    map.setReplacement(7, b, false, true);
    EXPECT_EQ(replacements.pathTextures.at(replacements.hashFromRelativePath(0, "a.dds")).references, 0);
    EXPECT_EQ(replacements.pathTextures.at(replacements.hashFromRelativePath(0, "b.png")).references, 1);
    EXPECT_EQ(replacements.unreferencedTextures, (std::list<Texture *>{a}));
    EXPECT_EQ(replacements.usedTexturePoolSize, 500u);

    // Switched off, the slot reports its TMEM texture.
    map.replacementsEnabled = false;
    ASSERT_TRUE(map.use(7, 3, use));
    EXPECT_FALSE(use.hasReplacement);
    EXPECT_FALSE(use.hasMipmaps);
    EXPECT_EQ(use.scale, (std::array<float, 2>{1.0f, 1.0f}));
    EXPECT_EQ(use.dimensions, (std::array<float, 3>{16.0f, 16.0f, 1.0f}));

    // Freeing the slot releases its reference.
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(map.evict(100, evicted));
    EXPECT_EQ(replacements.usedTexturePoolSize, 0u);
    // b, released last, stands before a, so the unreferenced list puts the newest release first.
    EXPECT_EQ(replacements.unreferencedTextures, (std::list<Texture *>{b, a}));
}

TEST(TextureMap, UnloadsOnlyUnreferencedImagesOverTheLimit) {
    constexpr uint64_t MiB = 1024 * 1024;
    TextureMap map;
    Prism::ReplacementMap &replacements = map.replacementMap;
    replacements.maxTexturePoolSize = 512 * MiB;
    replacements.preloadPaths.resize(1);

    // 300 MiB preloaded, counted by its loader; 200 MiB evictable and used; 100 MiB evictable in ten
    // unreferenced images, "u0" released first.
    replacements.addLoadedTexture(fakeTexture(4, 4, 300 * MiB), 0, "preloaded", false);
    replacements.usedTexturePoolSize += 300 * MiB;
    replacements.cachedTexturePoolSize += 300 * MiB;
    replacements.addLoadedTexture(fakeTexture(4, 4, 200 * MiB), 0, "used", true);
    map.add(1, 0, fakeTexture(4, 4));
    map.setReplacement(1, replacements.getFromRelativePath(0, "used"), false, true);
    for (int i = 0; i < 10; i++) {
        const std::string path = "u" + std::to_string(i);
        replacements.addLoadedTexture(fakeTexture(4, 4, 10 * MiB), 0, path, true);
        replacements.preloadPaths[0].insert(path);
    }
    ASSERT_EQ(replacements.cachedTexturePoolSize, 600 * MiB);

    std::vector<std::unique_ptr<Texture>> unloaded;
    replacements.evict(unloaded);
    // Unloading starts with the first-released image and stops once the pool is at or under the
    // limit. After eight images, 520 MiB is still over 512; the ninth brings it to 510, so u9
    // stays.
    EXPECT_EQ(unloaded.size(), 9u);
    EXPECT_EQ(replacements.cachedTexturePoolSize, 510 * MiB);
    EXPECT_EQ(replacements.usedTexturePoolSize, 500 * MiB);
    for (int i = 0; i < 9; i++) {
        const std::string path = "u" + std::to_string(i);
        EXPECT_EQ(replacements.getFromRelativePath(0, path), nullptr) << path;
        // Unloading an image also removes its path from preloadPaths.
        EXPECT_FALSE(replacements.preloadPaths[0].contains(path)) << path;
    }
    EXPECT_NE(replacements.getFromRelativePath(0, "u9"), nullptr);
    EXPECT_TRUE(replacements.preloadPaths[0].contains("u9"));

    // Under the limit nothing more goes; above it, used and preloaded images still stay.
    replacements.maxTexturePoolSize = 0;
    replacements.evict(unloaded);
    // With a limit of 0, only u9 is left to unload. The referenced image and the one added with
    // false as its last argument remain.
    EXPECT_EQ(unloaded.size(), 10u);
    EXPECT_NE(replacements.getFromRelativePath(0, "used"), nullptr);
    EXPECT_NE(replacements.getFromRelativePath(0, "preloaded"), nullptr);
    EXPECT_TRUE(replacements.unreferencedTextures.empty());

    std::vector<std::unique_ptr<Texture>> cleared;
    // The map releases its references first, so clear returns both remaining images and empties
    // the pool, and the slot then has no replacement.
    map.clearReplacements();
    replacements.clear(cleared);
    EXPECT_EQ(cleared.size(), 2u);
    EXPECT_EQ(replacements.cachedTexturePoolSize, 0u);
    TextureUse use;
    ASSERT_TRUE(map.use(1, 1, use));
    EXPECT_FALSE(use.hasReplacement);
}

TEST(TextureMap, NamesLoadedImagesByLayerAndPath) {
    using Prism::ReplacementMap;
    // Both the layer and the path feed the name, so one path on two layers gets two names.
    EXPECT_NE(ReplacementMap::hashFromRelativePath(0, "a.png"), ReplacementMap::hashFromRelativePath(1, "a.png"));
    EXPECT_NE(ReplacementMap::hashFromRelativePath(0, "a.png"), ReplacementMap::hashFromRelativePath(0, "b.png"));
    // Layer 1 in little-endian order, then the path: "\x01\0\0\0a".
    EXPECT_EQ(ReplacementMap::hashFromRelativePath(1, "a"), 0xeeca542ebdc74773ull);
}

} // namespace
