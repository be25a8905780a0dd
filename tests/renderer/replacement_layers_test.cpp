// A list of packs read into layers and installed in the replacement map: which layer holds what,
// the versions and preload sets, the low-mip images a later pack names first, the database kept
// only for a single folder, and nothing of an earlier list left after a new one or an unload.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"
#include "null_device.h"
#include "prism/replacement_layers.h"
#include "prism/texture_map.h"

namespace {

using namespace Prism;
using namespace vurk::test;

// A "prism.json" of entries {path, hash text, operation text} made with the given hash version.
std::vector<uint8_t> databaseOf(const std::vector<std::array<std::string, 3>> &entries, uint32_t hashVersion = 5) {
    // Joins the JSON text by concatenation with no escaping, so paths, hashes and operations must
    // not contain quotes or backslashes. For example {{"a","000000000000000a","preload"}} yields
    // {"configuration": {"hashVersion": 5}, "textures": [{"path": "a", "hashes": {"prism":
    // "000000000000000a"}, "operation": "preload"}]}.
    std::string text = "{\"configuration\": {\"hashVersion\": " + std::to_string(hashVersion) + "}, \"textures\": [";
    for (size_t i = 0; i < entries.size(); i++) {
        // Puts ", " before every entry except the first.
        text += (i ? ", " : "") + std::string("{\"path\": \"") + entries[i][0] + "\", \"hashes\": {\"prism\": \"" +
                entries[i][1] + "\"}, \"operation\": \"" + entries[i][2] + "\"}";
    }
    text += "]}";
    return {text.begin(), text.end()};
}

// A device, a copy queue and a command list from the null rendering backend, so reading layers can
// record uploads without a GPU. Members are initialized in declaration order, each from the one
// before, so they must stay in this order.
struct NullGpu {
    std::shared_ptr<lattice::NullLog> log = std::make_shared<lattice::NullLog>();
    std::unique_ptr<lattice::RenderInterface> renderInterface = lattice::CreateNullInterface(log);
    std::unique_ptr<lattice::RenderDevice> device = renderInterface->createDevice("");
    std::unique_ptr<lattice::RenderCommandQueue> queue =
        device->createCommandQueue(lattice::RenderCommandListType::COPY);
    std::unique_ptr<lattice::RenderCommandList> list = queue->createCommandList();
};

// The result of one read: whether the list opened, the layers, everything printed to stderr, and
// how many upload buffers reading created.
struct Read {
    bool opened = false;
    ReplacementLayers layers;
    std::string messages;
    size_t uploadBuffers = 0;
};

// Captures stderr across both steps, so messages from opening and from reading are both checked.
// Layers are read only after a successful open, with recording bracketed by begin and end on the
// copy list. Upload buffers are counted, then destroyed when the function returns.
Read read(NullGpu &gpu, const std::vector<ReplacementDirectory> &list) {
    Read result;
    testing::internal::CaptureStderr();
    result.opened = openReplacementLayers(list, result.layers);
    if (result.opened) {
        std::vector<std::unique_ptr<lattice::RenderBuffer>> uploadBuffers;
        gpu.list->begin();
        readReplacementLayers(result.layers, gpu.device.get(), gpu.list.get(), uploadBuffers);
        gpu.list->end();
        result.uploadBuffers = uploadBuffers.size();
    }
    result.messages = testing::internal::GetCapturedStderr();
    return result;
}

// Copied and sorted so comparisons do not depend on the set's iteration order.
std::vector<std::string> sorted(const ReplacementPathSet &paths) {
    std::vector<std::string> result(paths.begin(), paths.end());
    std::sort(result.begin(), result.end());
    return result;
}

TEST(ReplacementLayers, EachPackOfTheListBecomesOneLayer) {
    TempFolder folder("layers");
    const std::vector<uint8_t> png = writePng(2, 2, 4, testPicture(2, 2));
    writePackFolder(folder / "base", {{"prism.json", databaseOf({{"a", "000000000000000a", "preload"},
                                                                 {"shared", "000000000000000c", "stream"},
                                                                 {"gone", "000000000000000d", "preload"}})},
                                      {"a.png", png},
                                      {"shared.png", png}});
    // Hash version 2, a DDS image in a subfolder, and "shared" again, this time with stall.
    writePackFolder(folder / "old", {{"prism.json", databaseOf({{"sub/b", "000000000000000b", "preload"},
                                                                {"shared", "000000000000000c", "stall"}},
                                                               2)},
                                     {"sub/b.dds", writeDds(ddsDxt1(4, 4))},
                                     {"shared.png", png}});
    // Hash version 6, above every other version used here.
    writePackFolder(folder / "future", {{"prism.json", databaseOf({{"a", "000000000000000a", "stall"}}, 6)},
                                        {"a.png", png}});
    // A one-byte database, "{", that cannot be parsed.
    writePackFolder(folder / "broken", {{"prism.json", {'{'}}, {"a.png", png}});
    // A folder with an image but no database.
    writePackFolder(folder / "bare", {{"a.png", png}});
    PackFiles zipped = {{"prism.json", databaseOf({{"a", "000000000000000a", "preload"}}, 4)}, {"a.png", png}};
    write_bytes(folder / "pack.zip", writePackZip(zipped, 8));

    // layerVersions gives each layer's hash version, with 0 where no database was read.
    // hashVersions gives the distinct versions in ascending order.
    struct Case {
        const char *what;
        std::vector<std::string> packs;
        std::vector<uint32_t> layerVersions;
        std::vector<uint32_t> hashVersions;
        // Per layer: the hashes it resolved and the paths it preloads.
        std::vector<std::vector<uint64_t>> hashes;
        std::vector<std::vector<std::string>> preloads;
        bool singleDirectory;
        size_t databaseEntries;
        const char *messages;
    };
    const Case cases[] = {
        {"one folder keeps its database", {"base"}, {5}, {5}, {{0xa, 0xc}}, {{"a.png"}}, true, 3, ""},
        {"one zip keeps none", {"pack.zip"}, {4}, {4}, {{0xa}}, {{"a.png"}}, false, 0, ""},
        {"two folders, versions ascending",
         {"base", "old"},
         {5, 2},
         {2, 5},
         {{0xa, 0xc}, {0xb, 0xc}},
         {{"a.png"}, {"sub/b.dds"}},
         false,
         0,
         ""},
        {"a version shared by two layers counts once", {"base", "base"}, {5, 5}, {5}, {{0xa, 0xc}, {0xa, 0xc}},
         {{"a.png"}, {"a.png"}}, false, 0, ""},
        {"a database of a later hash version is ignored", {"future"}, {0}, {}, {{}}, {{}}, true, 0, ""},
        {"a malformed database leaves its layer empty",
         {"broken", "base"},
         {0, 5},
         {5},
         {{}, {0xa, 0xc}},
         {{}, {"a.png"}},
         false,
         0,
         "JSON parsing error: [json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
         "parsing object key - unexpected end of input; expected string literal\n"},
        {"a folder without a database", {"bare"}, {0}, {}, {{}}, {{}}, true, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ReplacementDirectory> list;
        for (const std::string &pack : c.packs) list.push_back({folder / pack, ""});
        NullGpu gpu;
        const Read r = read(gpu, list);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.layers.layerHashVersions, c.layerVersions);
        EXPECT_EQ(r.layers.hashVersions, c.hashVersions);
        // One hash map per pack, including empty ones, so layer indices line up with list
        // positions.
        ASSERT_EQ(r.layers.layerHashMaps.size(), c.packs.size());
        for (size_t layer = 0; layer < c.packs.size(); layer++) {
            std::vector<uint64_t> hashes;
            for (const auto &[hash, replacement] : r.layers.layerHashMaps[layer]) {
                hashes.push_back(hash);
                // Each resolved replacement records the layer that resolved it.
                EXPECT_EQ(replacement.layerIndex, layer);
            }
            std::sort(hashes.begin(), hashes.end());
            EXPECT_EQ(hashes, c.hashes[layer]) << layer;
            EXPECT_EQ(sorted(r.layers.preloadPaths[layer]), c.preloads[layer]) << layer;
        }
        EXPECT_EQ(r.layers.singleDirectory, c.singleDirectory);
        EXPECT_EQ(r.layers.database.textures.size(), c.databaseEntries);
        EXPECT_EQ(r.layers.directories.size(), c.packs.size());
    }
}

TEST(ReplacementLayers, ARefusedListLeavesNoLayer) {
    TempFolder folder("layers");
    writePackFolder(folder / "a", {{"prism.json", databaseOf({{"a", "1", "preload"}})}, {"a.png", {1}}});
    NullGpu gpu;
    // The second folder does not exist, so the whole list is refused, including the valid first
    // pack.
    const Read r = read(gpu, {{folder / "a", ""}, {folder / "missing", ""}});
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.messages, "Failed to identify what type of filesystem the path is.\n");
    // Even the first pack's filesystem is discarded; no partial list remains.
    EXPECT_TRUE(r.layers.fileSystems.empty());
    EXPECT_TRUE(r.layers.layerHashMaps.empty());
    EXPECT_TRUE(r.layers.directories.empty());
}

// Low-mip images are read from the last layer to the first: a name two packs share takes the later
// pack's image, and a refused cache leaves its pack without one.
TEST(ReplacementLayers, LowMipImagesOfALaterPackTakeTheirNamesFirst) {
    TempFolder folder("layers");
    writePackFolder(folder / "first", {{"prism-low-mip-cache.bin", writeLowMipCache({lowMipRgba8("a.png", 4, 4, 1, 1),
                                                                                     lowMipRgba8("b.png", 2, 2, 1, 2)})}});
    writePackFolder(folder / "second", {{"prism-low-mip-cache.bin", writeLowMipCache({lowMipRgba8("a.png", 8, 8, 1, 3)})}});
    std::vector<uint8_t> refused = writeLowMipCache({lowMipRgba8("c.png", 2, 2, 1, 4)});
    // Alters the cache so the loader refuses it, as the message below shows.
    patch32(refused, 4, 9);
    writePackFolder(folder / "refused", {{"prism-low-mip-cache.bin", refused}});

    NullGpu gpu;
    const Read r = read(gpu, {{folder / "first", ""}, {folder / "second", ""}, {folder / "refused", ""}});
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.messages, "Failed to load low mip cache.\n");
    // Two uploads: the second pack's a.png and the first pack's b.png. The first pack's a.png is
    // skipped because the name is already taken.
    EXPECT_EQ(r.uploadBuffers, 2u);
    ASSERT_EQ(r.layers.lowMipTextures.size(), 2u);
    // The later pack's 8x8 a.png wins over the first pack's 4x4 one.
    EXPECT_EQ(r.layers.lowMipTextures.at("a.png").texture->width, 8u);
    EXPECT_EQ(r.layers.lowMipTextures.at("b.png").texture->width, 2u);
    // Four bytes per RGBA8 texel: 8*8*4 + 2*2*4 = 256 + 16 = 272.
    EXPECT_EQ(r.layers.lowMipBytes, 8u * 8 * 4 + 2 * 2 * 4);
}

TEST(ReplacementLayers, InstallingMovesTheLayersAndDroppingLeavesNothing) {
    TempFolder folder("layers");
    writePackFolder(folder / "pack", {{"prism.json", databaseOf({{"a", "000000000000000a", "preload"}})},
                                      {"a.png", writePng(1, 1, 4, testPicture(1, 1))},
                                      {"prism-low-mip-cache.bin", writeLowMipCache({lowMipRgba8("a.png", 4, 4, 1, 1)})}});
    NullGpu gpu;
    Read r = read(gpu, {{folder / "pack", ""}});
    ASSERT_TRUE(r.opened);

    ReplacementMap map;
    // Nonzero starting sizes show that installing adds to the pools instead of overwriting them.
    map.usedTexturePoolSize = 10;
    map.cachedTexturePoolSize = 20;
    installReplacementLayers(r.layers, map);
    EXPECT_EQ(map.replacementDirectories.size(), 1u);
    EXPECT_EQ(map.fileSystems.size(), 1u);
    EXPECT_EQ(map.layerHashMaps.at(0).count(0xa), 1u);
    EXPECT_EQ(map.layerHashVersions, std::vector<uint32_t>{5});
    EXPECT_EQ(map.hashVersions, std::vector<uint32_t>{5});
    EXPECT_EQ(sorted(map.preloadPaths.at(0)), std::vector<std::string>{"a.png"});
    EXPECT_EQ(map.pendingStreams.size(), 1u);
    EXPECT_EQ(map.lowMipTextures.size(), 1u);
    // The 4x4 RGBA8 low-mip image adds 4*4*4 = 64 bytes to each pool.
    EXPECT_EQ(map.usedTexturePoolSize, 10u + 64);
    EXPECT_EQ(map.cachedTexturePoolSize, 20u + 64);
    // A single folder keeps both its database and the flag through installing.
    EXPECT_TRUE(map.singleDirectory);
    EXPECT_EQ(map.database.textures.size(), 1u);
    // The layers were moved into the map, leaving the source's filesystems empty.
    EXPECT_TRUE(r.layers.fileSystems.empty());

    std::vector<std::unique_ptr<Texture>> released;
    // clear runs before the drop and hands the map's one texture over to released. The drop then
    // removes every layer, the database and the flag.
    map.clear(released);
    dropReplacementLayers(map);
    EXPECT_EQ(released.size(), 1u);
    EXPECT_TRUE(map.fileSystems.empty());
    EXPECT_TRUE(map.layerHashMaps.empty());
    EXPECT_TRUE(map.layerHashVersions.empty());
    EXPECT_TRUE(map.preloadPaths.empty());
    EXPECT_TRUE(map.database.textures.empty());
    EXPECT_FALSE(map.singleDirectory);
}

} // namespace
