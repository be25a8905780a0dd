// Which file of a pack each database entry resolves to, in folder and zip packs alike.
#include <gtest/gtest.h>

#include <map>

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"
#include "prism/file_system_directory.h"
#include "prism/file_system_zip.h"
#include "prism/replacement_database_json.h"

namespace {

using namespace Prism;
using namespace vurk::test;

// The two outputs resolvePaths fills: hash to resolved replacement, and the pack paths to preload.
struct Resolved {
    ReplacementHashMap map;
    ReplacementPathSet preload;
};

// The same files as a folder pack and as a zip pack; both must resolve alike.
class PackResolution : public ::testing::TestWithParam<bool> {
protected:
    // Parses the document first, failing the test with the parser's error, then writes the files
    // as a zip or a folder by the test parameter and resolves into a fresh Resolved at the given
    // layer; if the file system did not open, the failure is recorded and the result stays empty.
    Resolved resolve(const PackFiles &files, const std::string &document, uint32_t layer = 0) {
        ReplacementDatabase database;
        std::string error;
        EXPECT_TRUE(parseReplacementDatabase(document, database, error)) << error;
        std::unique_ptr<FileSystem> fileSystem;
        if (GetParam()) {
            write_bytes(folder / "pack.zip", writePackZip(files, 8));
            // An empty inner folder opens the archive at its root.
            fileSystem = FileSystemZip::open(folder / "pack.zip", "", error);
        } else {
            writePackFolder(folder / "pack", files);
            fileSystem = std::make_unique<FileSystemDirectory>(folder / "pack");
        }
        Resolved resolved;
        EXPECT_NE(fileSystem, nullptr) << error;
        if (fileSystem != nullptr) database.resolvePaths(*fileSystem, layer, resolved.map, resolved.preload);
        return resolved;
    }
    // Reduces the map to hash and relative path; std::map orders by hash, so comparisons do not
    // depend on the hash map's iteration order.
    std::map<uint64_t, std::string> paths(const Resolved &resolved) {
        std::map<uint64_t, std::string> result;
        for (const auto &[hash, replacement] : resolved.map) result[hash] = replacement.relativePath;
        return result;
    }
    // Built anew for each test, since gtest makes a new fixture object for every test and
    // parameter.
    TempFolder folder{"resolve"};
};

const std::vector<uint8_t> image = {1, 2, 3};

TEST_P(PackResolution, EntriesWithoutAPathAreFoundByTheirHashAnywhere) {
    const PackFiles files = {{"deep/dir/00000000000000AA.PNG", image},
                             {"00000000000000bb.info.png", image},
                             {"00000000000000cc.dds", image},
                             {"x/00000000000000cc.png", image},
                             {"00000000000000dd.jpg", image},
                             {"00000000000000ee.png", image}};
    const Resolved resolved = resolve(files, R"({"textures": [
        {"hashes": {"prism": "00000000000000aa"}},
        {"hashes": {"prism": "00000000000000bb"}},
        {"hashes": {"prism": "00000000000000cc"}},
        {"hashes": {"prism": "00000000000000dd"}},
        {"hashes": {"prism": "00000000000000EE"}}
    ]})");
    const auto found = paths(resolved);
    EXPECT_EQ(found.at(0xaa), "deep/dir/00000000000000AA.PNG");
    EXPECT_EQ(found.at(0xbb), "00000000000000bb.info.png");
    // Two files of one key: the one the walk gives last; either is an image of the hash.
    EXPECT_TRUE(found.at(0xcc) == "00000000000000cc.dds" || found.at(0xcc) == "x/00000000000000cc.png");
    EXPECT_FALSE(found.contains(0xdd));
    // Keys are lower case and the entry's text is taken as it stands.
    EXPECT_FALSE(found.contains(0xee));
    // Only aa, bb and cc resolve.
    EXPECT_EQ(resolved.map.size(), 3u);
}

// With autoPath set to rice, the entries' rice hashes are matched against file names: the name
// ending in #0#2_all resolves entry 1, while GAME#FFFF0000.png gives entry 2 nothing.
TEST_P(PackResolution, RiceNamesAreTheirKeys) {
    const PackFiles files = {{"GAME#ABCD1234#0#2_all.png", image}, {"GAME#FFFF0000.png", image}};
    const Resolved resolved = resolve(files, R"({"configuration": {"autoPath": "rice"}, "textures": [
        {"hashes": {"prism": "1", "rice": "abcd1234#0#2"}},
        {"hashes": {"prism": "2", "rice": "ffff0000"}}
    ]})");
    EXPECT_EQ(paths(resolved), (std::map<uint64_t, std::string>{{1, "GAME#ABCD1234#0#2_all.png"}}));
}

TEST_P(PackResolution, ExplicitPathsTryDdsThenPngExactly) {
    const PackFiles files = {{"tex/a.dds", image}, {"tex/a.png", image}, {"tex/b.png", image},
                             {"tex/c.jpg.png", image}, {"tex/D.png", image}};
    const Resolved resolved = resolve(files, R"({"textures": [
        {"path": "tex/a.png", "hashes": {"prism": "1"}},
        {"path": "tex/a", "hashes": {"prism": "2"}},
        {"path": "tex\\b.PNG", "hashes": {"prism": "3"}},
        {"path": "tex/c.jpg", "hashes": {"prism": "4"}},
        {"path": "tex/d", "hashes": {"prism": "5"}},
        {"path": "tex/missing", "hashes": {"prism": "6"}},
        {"path": "tex/b", "hashes": {"prism": ""}}
    ]})");
    EXPECT_EQ(paths(resolved), (std::map<uint64_t, std::string>{
                                   {1, "tex/a.dds"}, {2, "tex/a.dds"}, {3, "tex/b.png"}, {4, "tex/c.jpg.png"}, {0, "tex/b.png"}}));
}

TEST_P(PackResolution, PathsThatLeaveThePackAreNotRegistered) {
    // Places outside.png in the temp folder itself, beside the pack, so ../outside.png would reach
    // a real file from the folder pack.
    writePackFolder(folder.path(), {{"outside.png", image}});
    const Resolved resolved = resolve({{"in.png", image}}, R"({"textures": [
        {"path": "../outside.png", "hashes": {"prism": "1"}},
        {"path": "in.png", "hashes": {"prism": "2"}}
    ]})");
    EXPECT_EQ(paths(resolved), (std::map<uint64_t, std::string>{{2, "in.png"}}));
}

TEST_P(PackResolution, TheFirstEntryOfAHashWinsAndSetsThePreloads) {
    const PackFiles files = {{"a.png", image}, {"b.png", image}, {"ui/c.png", image}, {"d.png", image}};
    const Resolved resolved = resolve(files, R"({
        "configuration": {"configurationVersion": 3, "defaultOperation": "preload"},
        "operationFilters": [{"wildcard": "ui/*", "operation": "stall"}],
        "shiftFilters": [{"wildcard": "b*", "shift": "none"}],
        "textures": [
            {"path": "a", "hashes": {"prism": "1"}, "operation": "stream"},
            {"path": "b", "hashes": {"prism": "1"}},
            {"path": "b", "hashes": {"prism": "2"}},
            {"path": "ui/c", "hashes": {"prism": "3"}},
            {"path": "d", "hashes": {"prism": "4"}, "operation": "preload", "shift": "half"}
        ]})", 7);
    ASSERT_EQ(resolved.map.size(), 4u);
    const ResolvedReplacement &first = resolved.map.at(1);
    EXPECT_EQ(first.relativePath, "a.png");
    EXPECT_EQ(first.layerIndex, 7u);
    EXPECT_EQ(first.operation, ReplacementOperation::Stream);
    EXPECT_EQ(first.resolvedOperation, ReplacementOperation::Stream);
    EXPECT_EQ(first.resolvedShift, ReplacementShift::Half);
    EXPECT_EQ(resolved.map.at(2).resolvedShift, ReplacementShift::None);
    EXPECT_EQ(resolved.map.at(2).shift, ReplacementShift::Auto);
    EXPECT_EQ(resolved.map.at(3).resolvedOperation, ReplacementOperation::Stall);
    EXPECT_EQ(resolved.preload, (ReplacementPathSet{"b.png", "d.png"}));
}

// Runs every PackResolution test twice: false gives the folder pack and true the zip, named Folder
// and Zip.
INSTANTIATE_TEST_SUITE_P(FolderAndZip, PackResolution, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Zip" : "Folder"; });

// Only .png and .dds are stripped, in any case, and a bare "png" with no dot stays;
// isReplacementExtension takes the leading dot and matches case exactly.
TEST(PackResolutionHelpers, ExtensionsAndCase) {
    EXPECT_EQ(removeReplacementExtension("sub/img.PNG"), "sub/img");
    EXPECT_EQ(removeReplacementExtension("a.dds"), "a");
    EXPECT_EQ(removeReplacementExtension("a.jpg"), "a.jpg");
    EXPECT_EQ(removeReplacementExtension("png"), "png");
    EXPECT_EQ(toLowerCase("AbC#_1"), "abc#_1");
    EXPECT_TRUE(isReplacementExtension(".dds"));
    EXPECT_FALSE(isReplacementExtension(".DDS"));
}

} // namespace
