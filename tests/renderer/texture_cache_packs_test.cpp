// Packs loaded into the texture cache on the recording null device: which layer's image a texture
// gets, the hash versions a lookup tries, preloaded and streamed images with their statistics,
// a refused list, and a single folder's edits and save through the cache.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"
#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"

namespace {

using namespace Prism;
using namespace vurk::test;

// The hash the single-hash tests replace; the edit test also queues Hash + 1 and Hash + 2 as
// separate slots.
constexpr uint64_t Hash = 0x0123456789abcdefull;

std::vector<uint8_t> textOf(const std::string &text) { return {text.begin(), text.end()}; }

// One entry {hash, path without extension, operation}, with the configuration's hash version.
std::vector<uint8_t> databaseOf(const std::vector<std::tuple<uint64_t, std::string, std::string>> &entries,
                                uint32_t hashVersion = 5) {
    // Builds e.g. {"configuration": {"hashVersion": 5}, "textures": [{"path": "a", "hashes":
    // {"prism": "<hashToString(Hash)>"}, "operation": "stall"}]} for databaseOf({{Hash, "a",
    // "stall"}}); the image file beside it carries the extension.
    std::string text = "{\"configuration\": {\"hashVersion\": " + std::to_string(hashVersion) + "}, \"textures\": [";
    for (size_t i = 0; i < entries.size(); i++) {
        const auto &[hash, path, operation] = entries[i];
        // A separator goes only before the second and later entries, so the list stays valid JSON.
        text += std::string(i ? ", " : "") + "{\"path\": \"" + path + "\", \"hashes\": {\"prism\": \"" +
                hashToString(hash) + "\"}, \"operation\": \"" + operation + "\"}";
    }
    return textOf(text + "]}");
}

// Square images whose width is their size, so a slot's width alone tells which file it shows, e.g.
// 2 for layer a and 4 for layer b.
std::vector<uint8_t> pngOf(uint32_t size) { return writePng(size, size, 4, testPicture(size, size)); }

// Owns a null device with its shader library, the two command workers and a texture cache built on
// them. The cache is made in the constructor body, after library.setup, because it takes pointers
// to the workers and the library.
struct PackCache {
    std::shared_ptr<lattice::NullLog> log = std::make_shared<lattice::NullLog>();
    std::unique_ptr<lattice::RenderInterface> renderInterface = lattice::CreateNullInterface(log);
    std::unique_ptr<lattice::RenderDevice> device = renderInterface->createDevice("");
    ShaderLibrary library{false, false};
    CommandWorker direct{device.get(), "Texture Direct", lattice::RenderCommandListType::DIRECT};
    CommandWorker copy{device.get(), "Texture Copy", lattice::RenderCommandListType::COPY};
    // Held by pointer so it can be built after library.setup has run.
    std::unique_ptr<TextureCache> cache;
    std::vector<uint8_t> tmem = patternBytes(TMEMSize, 7);
    TileDescriptor tile;
    uint64_t frame = 1;
    // The first throwaway hash settle queues; it is incremented each call so every settle adds a
    // new upload.
    uint64_t settleHash = 0xf00d0000;

    PackCache() {
        library.setup(renderInterface.get(), device.get());
        cache = std::make_unique<TextureCache>(&direct, &copy, 1, &library);
        tile.siz = 2;
        tile.line = 2;
    }
    // The cache is destroyed in the destructor body, before any member it points into (workers,
    // library, device) is torn down.
    ~PackCache() { cache.reset(); }

    void queue(uint64_t hash, bool withTMEM = true) {
        // Every upload is 8 x 4 with the fixture's tile and asks for decoding; without TMEM it
        // passes null and a size of 0.
        cache->queueTMEMUpload(hash, frame, withTMEM ? tmem.data() : nullptr, withTMEM ? TMEMSize : 0, 8, 4, 0, tile,
                               true);
    }
    // Returns once every check and stream result handed to the upload thread so far is applied:
    // a pass that takes a new upload has taken everything queued before it.
    void settle() {
        queue(settleHash++);
        cache->waitForUploads();
    }
    // The replacement image on the hash's slot, or null.
    const Texture *replacementOf(uint64_t hash) {
        // The map is written by the upload thread, so the lookup holds its mutex.
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        const auto found = cache->textureMap.hashMap.find(hash);
        // Null both for a hash that has no slot and for a slot without a replacement.
        return found == cache->textureMap.hashMap.end() ? nullptr : cache->textureMap.replacements[found->second];
    }
    // Settles until the slot's image has that width, for at most two seconds.
    bool settlesTo(uint64_t hash, uint32_t width) {
        // Bounded so a replacement that never arrives fails the check instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            settle();
            const Texture *image = replacementOf(hash);
            if (image != nullptr && image->width == width) return true;
        }
        return false;
    }
    bool load(const std::vector<std::filesystem::path> &packs, std::string *messages = nullptr) {
        std::vector<ReplacementDirectory> list;
        for (const auto &pack : packs) list.push_back({pack, ""});
        // Stderr is captured even when the caller ignores the messages, and returned as printed by
        // the load.
        testing::internal::CaptureStderr();
        const bool loaded = cache->loadReplacementDirectories(list);
        const std::string printed = testing::internal::GetCapturedStderr();
        if (messages != nullptr) *messages = printed;
        return loaded;
    }
};

TEST(TextureCachePacks, TheLaterOfTwoLayersReplacingOneHashWins) {
    TempFolder folder("cache-packs");
    writePackFolder(folder / "a", {{"prism.json", databaseOf({{Hash, "a", "stall"}})}, {"a.png", pngOf(2)}});
    writePackFolder(folder / "b", {{"prism.json", databaseOf({{Hash, "b", "stall"}})}, {"b.png", pngOf(4)}});
    PackCache f;
    // The slot exists before any pack is loaded, so the load must attach its image to an existing
    // texture.
    f.queue(Hash);
    f.settle();
    EXPECT_EQ(f.replacementOf(Hash), nullptr);

    // Order decides: with b after a, the slot settles to b's 4-wide image; reversed, to a's 2-wide
    // one.
    ASSERT_TRUE(f.load({folder / "a", folder / "b"}));
    EXPECT_TRUE(f.settlesTo(Hash, 4));
    EXPECT_TRUE(f.cache->hasReplacement(Hash));
    ASSERT_TRUE(f.load({folder / "b", folder / "a"}));
    EXPECT_TRUE(f.settlesTo(Hash, 2));

    // Clearing empties the slot at once, and the lookup below then adds no check at all.
    f.cache->clearReplacements();
    EXPECT_EQ(f.replacementOf(Hash), nullptr);
    EXPECT_FALSE(f.cache->hasReplacement(Hash));
    std::vector<ResolvedReplacement> checks;
    // The last argument 0, as in the version table below, restricts the search to no particular
    // hash.
    f.cache->findReplacement(Hash, 8, 4, 0, f.tile, f.tmem, true, checks, 0);
    EXPECT_TRUE(checks.empty());
}

// A layer is searched with the hash of its database's version: older versions through the TMEM
// copy, which a texture without one lacks, so its own hash stands for every version.
TEST(TextureCachePacks, FindingAReplacementAcrossHashVersions) {
    TempFolder folder("cache-packs");
    PackCache f;
    // Rows apart in TMEM: version 1 hashes the gaps between them too.
    f.tile.line = 4;
    // Hashes of the same TMEM under versions 1 and 5; the cases depend on them differing, hence
    // the assert.
    const uint64_t v1 = hashTMEM(f.tmem.data(), f.tile, 8, 4, 0, 1);
    const uint64_t v5 = hashTMEM(f.tmem.data(), f.tile, 8, 4, 0, 5);
    ASSERT_NE(v1, v5);
    writePackFolder(folder / "v1", {{"prism.json", databaseOf({{v1, "old", "stall"}}, 1)}, {"old.png", pngOf(2)}});
    writePackFolder(folder / "v5", {{"prism.json", databaseOf({{v5, "new", "stall"}})}, {"new.png", pngOf(4)}});
    // The v6 layer holds the v5 hash but declares version 6, so it must be ignored rather than
    // matched.
    writePackFolder(folder / "v6", {{"prism.json", databaseOf({{v5, "new", "stall"}}, 6)}, {"new.png", pngOf(4)}});

    // hash is the texture's own hash, hasTMEM whether a TMEM copy can be rehashed for older
    // versions, onlyHash 0 or the only hash to look for, found the expected relative path or null
    // for no match.
    struct Case {
        const char *what;
        std::vector<std::string> packs;
        uint64_t hash;
        bool hasTMEM;
        uint64_t onlyHash;
        const char *found;
    };
    const Case cases[] = {
        {"a version 1 layer through the TMEM copy", {"v1"}, v5, true, 0, "old.png"},
        {"a version 1 layer, no TMEM, own hash differs", {"v1"}, v5, false, 0, nullptr},
        {"a version 1 layer, no TMEM, own hash matches", {"v1"}, v1, false, 0, "old.png"},
        {"the later layer first", {"v1", "v5"}, v5, true, 0, "new.png"},
        {"the earlier layer when the later lacks the hash", {"v5", "v1"}, 0x55, true, 0, "old.png"},
        {"only a hash the later layer does not use", {"v1", "v5"}, v5, true, v1, "old.png"},
        {"only a hash no layer uses", {"v1", "v5"}, v5, true, 0x99, nullptr},
        {"a database of a later version is ignored", {"v6"}, v5, true, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::filesystem::path> packs;
        for (const std::string &pack : c.packs) packs.push_back(folder / pack);
        ASSERT_TRUE(f.load(packs));
        // The vector starts with one entry and the lookup appends after it, so a match shows as a
        // size of 2 with the result at index 1, and no match leaves a size of 1.
        std::vector<ResolvedReplacement> checks = {ResolvedReplacement()};
        f.cache->findReplacement(c.hash, 8, 4, 0, f.tile, f.tmem, c.hasTMEM, checks, c.onlyHash);
        if (c.found == nullptr) {
            EXPECT_EQ(checks.size(), 1u);
        } else {
            ASSERT_EQ(checks.size(), 2u);
            EXPECT_EQ(checks[1].relativePath, c.found);
        }
    }
    // With no TMEM to rehash, hasReplacement answers for the layer's stored hash v1 only.
    ASSERT_TRUE(f.load({folder / "v1"}));
    EXPECT_TRUE(f.cache->hasReplacement(v1));
    EXPECT_FALSE(f.cache->hasReplacement(v5));
}

TEST(TextureCachePacks, ARefusedListLeavesNothingLoaded) {
    TempFolder folder("cache-packs");
    writePackFolder(folder / "a", {{"prism.json", databaseOf({{Hash, "a", "stall"}})}, {"a.png", pngOf(2)}});
    // Sixty-four pattern bytes that are no archive.
    write_bytes(folder / "not-a-zip", patternBytes(64, 3));
    struct Case {
        const char *what;
        std::vector<std::filesystem::path> packs;
        const char *messages;
    };
    const Case cases[] = {
        {"a missing second pack", {folder / "a", folder / "missing"},
         "Failed to identify what type of filesystem the path is.\n"},
        {"a file that is no archive", {folder / "a", folder / "not-a-zip"},
         "Failed to load file system as a pack for replacements.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh cache per case, so each refusal starts from a loaded pack.
        PackCache f;
        f.queue(Hash);
        ASSERT_TRUE(f.load({folder / "a"}));
        // A working pack attached first gives the refused load something to lose.
        ASSERT_TRUE(f.settlesTo(Hash, 2));
        std::string messages;
        EXPECT_FALSE(f.load(c.packs, &messages));
        // The exact stderr lines the load printed, newline included.
        EXPECT_EQ(messages, c.messages);
        // The failed list also unloads the earlier pack: no replacement is known, and after a pass
        // the slot is empty.
        EXPECT_FALSE(f.cache->hasReplacement(Hash));
        f.settle();
        EXPECT_EQ(f.replacementOf(Hash), nullptr);
        // With nothing loaded there is no database to save.
        EXPECT_FALSE(f.cache->saveReplacementDatabase());
    }
}

// A path whose kind cannot be told for another reason than its absence raises the file-system
// error; the cache is left unloaded and loads the next list as usual.
TEST(TextureCachePacks, AStatusErrorReachesTheCallerAndLeavesTheCacheUsable) {
    TempFolder folder("cache-packs");
    writePackFolder(folder / "a", {{"prism.json", databaseOf({{Hash, "a", "stall"}})}, {"a.png", pngOf(2)}});
    // A link to itself, so querying its status fails with too many levels of symbolic links rather
    // than not found.
    std::filesystem::create_symlink(folder / "loop", folder / "loop");
    PackCache f;
    ASSERT_TRUE(f.load({folder / "a"}));
    try {
        f.cache->loadReplacementDirectories({{folder / "a", ""}, {folder / "loop", ""}});
        ADD_FAILURE() << "a link to itself loaded";
    } catch (const std::filesystem::filesystem_error &error) {
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
    }
    // The throw leaves the earlier pack unloaded too.
    EXPECT_FALSE(f.cache->hasReplacement(Hash));
    // Queued before the next load, so that load attaches to an existing slot.
    f.queue(Hash);
    ASSERT_TRUE(f.load({folder / "a"}));
    EXPECT_TRUE(f.settlesTo(Hash, 2));
}

TEST(TextureCachePacks, PreloadedImagesAreReadByTheLoadAndCountedInThePool) {
    TempFolder folder("cache-packs");
    // Two preloaded entries of different widths, so each slot can be told apart.
    writePackFolder(folder / "pack", {{"prism.json", databaseOf({{Hash, "a", "preload"}, {Hash + 1, "b", "preload"}})},
                                      {"a.png", pngOf(4)},
                                      {"b.png", pngOf(2)}});
    PackCache f;
    ASSERT_TRUE(f.load({folder / "pack"}));
    // Both files were read by the stream thread before the load returned.
    uint64_t count = 0;
    {
        // The count is shared with the stream threads and read only under their statistics mutex.
        std::lock_guard<std::mutex> lock(f.cache->streamPerformanceMutex);
        count = f.cache->streamLoadCount;
    }
    EXPECT_EQ(count, 2u);
    f.queue(Hash);
    EXPECT_TRUE(f.settlesTo(Hash, 4));
    // No further read: the image was loaded already.
    f.cache->resetStreamStatistics();
    f.queue(Hash + 1);
    EXPECT_TRUE(f.settlesTo(Hash + 1, 2));
    EXPECT_EQ(f.cache->getAverageStreamTime(), 0u);
    uint64_t used = 0, cached = 0, limit = 0;
    f.cache->getPoolStatistics(used, cached, limit);
    // The pool counts both loaded images, and all of it as cached.
    EXPECT_EQ(used, f.replacementOf(Hash)->memorySize + f.replacementOf(Hash + 1)->memorySize);
    EXPECT_EQ(cached, used);

    // Clearing replacements frees every image from the pool.
    f.cache->clearReplacements();
    f.cache->getPoolStatistics(used, cached, limit);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
}

// The stream thread cannot hand its image over while the test holds the statistics' lock, so the
// pass of the TMEM texture shows the placeholder, and a later one the image.
TEST(TextureCachePacks, AStreamedImageShowsItsLowMipPlaceholderFirst) {
    TempFolder folder("cache-packs");
    writePackFolder(folder / "pack", {{"prism.json", databaseOf({{Hash, "a", "stream"}})},
                                      {"a.png", pngOf(16)},
                                      {"prism-low-mip-cache.bin", writeLowMipCache({lowMipRgba8("a.png", 4, 4, 1, 1)})}});
    PackCache f;
    ASSERT_TRUE(f.load({folder / "pack"}));
    {
        // Held across the pass: the upload thread still finishes it, but the stream thread cannot
        // deliver the full image yet.
        std::unique_lock<std::mutex> statistics(f.cache->streamPerformanceMutex);
        f.queue(Hash);
        f.cache->waitForUploads();
        const Texture *placeholder = f.replacementOf(Hash);
        ASSERT_NE(placeholder, nullptr);
        EXPECT_EQ(placeholder->width, 4u);
    }
    // Once the lock is released the full 16-wide image replaces the placeholder.
    EXPECT_TRUE(f.settlesTo(Hash, 16));
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(f.cache->streamPerformanceMutex);
        count = f.cache->streamLoadCount;
    }
    // The stream thread read the file once.
    EXPECT_EQ(count, 1u);
}

TEST(TextureCachePacks, ASingleFolderIsEditedAndSavedThroughTheCache) {
    TempFolder folder("cache-packs");
    // sub/new.png is 8 wide; broken.png is three bytes that cannot decode.
    writePackFolder(folder / "pack", {{"prism.json", databaseOf({{Hash, "a", "stall"}})},
                                      {"a.png", pngOf(2)},
                                      {"sub/new.png", pngOf(8)},
                                      {"broken.png", {1, 2, 3}}});
    PackCache f;
    ASSERT_TRUE(f.load({folder / "pack"}));
    // The slots exist before the edits, so each addReplacement has a texture to attach to.
    f.queue(Hash + 1);
    f.queue(Hash + 2);
    f.settle();

    // A missing file and an undecodable file are both refused.
    EXPECT_FALSE(f.cache->addReplacement(Hash + 1, "missing.png", ReplacementShift::Auto));
    EXPECT_FALSE(f.cache->addReplacement(Hash + 1, "broken.png", ReplacementShift::Auto));
    // A backslash path is accepted; it is saved with a forward slash, as checked below.
    ASSERT_TRUE(f.cache->addReplacement(Hash + 1, "sub\\new.png", ReplacementShift::Half));
    EXPECT_TRUE(f.settlesTo(Hash + 1, 8));
    // The second hash takes the image already loaded, without decoding the file again.
    const size_t textures = f.log->count("createTexture 8 8 ");
    ASSERT_TRUE(f.cache->addReplacement(Hash + 2, "sub/new.png", ReplacementShift::None));
    EXPECT_TRUE(f.settlesTo(Hash + 2, 8));
    // Both slots point at one Texture.
    EXPECT_EQ(f.replacementOf(Hash + 2), f.replacementOf(Hash + 1));
    EXPECT_EQ(f.log->count("createTexture 8 8 "), textures);

    TextureUse use;
    // The Half shift shows up in the texture's use, and setting None clears it after a pass.
    ASSERT_TRUE(f.cache->useTexture(Hash + 1, f.frame, use));
    EXPECT_TRUE(use.halfShift);
    f.cache->setReplacementShift(Hash + 1, ReplacementShift::None);
    f.settle();
    ASSERT_TRUE(f.cache->useTexture(Hash + 1, f.frame, use));
    EXPECT_FALSE(use.halfShift);

    // The edits checked in the saved text: default operation, the new path and hash, and Hash's
    // changed operation.
    f.cache->setDefaultOperation(ReplacementOperation::Preload);
    f.cache->setReplacementOperation(Hash, ReplacementOperation::Stream);
    f.cache->removeUnusedEntriesFromDatabase();
    ASSERT_TRUE(f.cache->saveReplacementDatabase());
    const std::string saved = read_text(folder / "pack" / "prism.json");
    EXPECT_NE(saved.find("\"defaultOperation\": \"preload\""), std::string::npos);
    EXPECT_NE(saved.find("\"path\": \"sub/new\""), std::string::npos);
    EXPECT_NE(saved.find("\"prism\": \"" + hashToString(Hash + 2) + "\""), std::string::npos);
    EXPECT_NE(saved.find("\"operation\": \"stream\""), std::string::npos);
    // The save keeps the previous database beside it as prism.json.old.
    EXPECT_FALSE(read_text(folder / "pack" / "prism.json.old").empty());
}

// Unloading forgets the database: a folder without one saves an empty database, never the entries
// of the pack loaded before it. A zip pack cannot be edited.
TEST(TextureCachePacks, OnlyTheLoadedFolderIsEverSaved) {
    TempFolder folder("cache-packs");
    writePackFolder(folder / "full", {{"prism.json", databaseOf({{Hash, "a", "stall"}})}, {"a.png", pngOf(2)}});
    // A pack with no database of its own.
    writePackFolder(folder / "bare", {{"a.png", pngOf(2)}});
    write_bytes(folder / "pack.zip", writePackZip(PackFiles{{"prism.json", databaseOf({{Hash, "a", "stall"}})},
                                                            {"a.png", pngOf(2)}},
                                                  0));
    PackCache f;
    ASSERT_TRUE(f.load({folder / "full"}));
    ASSERT_TRUE(f.load({folder / "bare"}));
    ASSERT_TRUE(f.cache->saveReplacementDatabase());
    // Saving after the bare load writes a database there that does not carry the full pack's hash.
    EXPECT_EQ(read_text(folder / "bare" / "prism.json").find(hashToString(Hash)), std::string::npos);

    // A zip pack is searched like a folder, but edits and saves are refused.
    ASSERT_TRUE(f.load({folder / "pack.zip"}));
    EXPECT_TRUE(f.cache->hasReplacement(Hash));
    EXPECT_FALSE(f.cache->addReplacement(Hash + 1, "a.png", ReplacementShift::Auto));
    EXPECT_FALSE(f.cache->saveReplacementDatabase());
    // Two folders loaded together cannot be saved either.
    ASSERT_TRUE(f.load({folder / "full", folder / "bare"}));
    EXPECT_FALSE(f.cache->saveReplacementDatabase());
    // The full folder holds only its two files, so no save ever wrote into it.
    EXPECT_EQ(folder_entries(folder / "full"), (std::vector<std::string>{"a.png", "prism.json"}));
}

} // namespace
