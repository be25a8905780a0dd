// Opening a list of packs and reading each pack's database, with every message a refused list or
// document prints.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"
#include "prism/replacement_packs.h"

namespace {

using namespace Prism;
using namespace vurk::test;

// Everything one call to openReplacementFileSystems yields: its return value, how many file
// systems the vector holds afterward, the single-directory flag and the text it wrote to stderr.
struct Opened {
    bool result = false;
    size_t layers = 0;
    bool singleDirectory = false;
    std::string messages;
};

// Stderr is captured only around the open call, so messages holds exactly what that call printed;
// layers is the vector's size afterward, so the null entry put in first would count as a layer if
// the call left it there.
Opened open(const std::vector<ReplacementDirectory> &list) {
    std::vector<std::unique_ptr<FileSystem>> fileSystems;
    // What an earlier load left must not survive a failed one.
    fileSystems.push_back(nullptr);
    Opened opened;
    testing::internal::CaptureStderr();
    opened.result = openReplacementFileSystems(list, fileSystems, opened.singleDirectory);
    opened.messages = testing::internal::GetCapturedStderr();
    opened.layers = fileSystems.size();
    return opened;
}

// Builds one path of each kind, then opens each case's list through open() and checks all four
// results, with SCOPED_TRACE naming the failing case.
TEST(ReplacementPacks, OpeningListsOfPacks) {
    TempFolder folder("packs");
    writePackFolder(folder / "a", {{"prism.json", {'{', '}'}}});
    writePackFolder(folder / "b", {{"x.png", {1}}});
    // The zip keeps its prism.json one folder down, under pack/, which is why the one-zip case
    // names "pack" as the folder to open inside it.
    write_bytes(folder / "pack.zip", writePackZip(PackFiles{{"pack/prism.json", {'{', '}'}}}, 8));
    // A regular file with a .zip name but patterned bytes: it is identified, reaches the zip
    // loader and fails there, with a different message from the paths that cannot be identified.
    write_bytes(folder / "text.zip", patternBytes(100, 1));
    std::filesystem::create_directory_symlink(folder / "a", folder / "link-to-folder");
    std::filesystem::create_symlink(folder / "pack.zip", folder / "link-to-zip");
    // A named pipe, neither a folder nor a regular file.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);

    struct Case {
        const char *what;
        std::vector<ReplacementDirectory> list;
        bool result;
        size_t layers;
        bool singleDirectory;
        const char *messages;
    };
    // Read from the expectations: only a single folder, reached directly or through a link, sets
    // singleDirectory; an empty list succeeds with no layers; any refused entry leaves zero
    // layers, even after a first entry opened; a link to a folder is followed, while a link to a
    // zip, a pipe and a 300-character name are all refused as unidentifiable.
    const Case cases[] = {
        {"one folder", {{folder / "a", ""}}, true, 1, true, ""},
        {"one zip", {{folder / "pack.zip", "pack"}}, true, 1, false, ""},
        {"two folders", {{folder / "a", ""}, {folder / "b", ""}}, true, 2, false, ""},
        {"a folder and a zip", {{folder / "a", ""}, {folder / "pack.zip", ""}}, true, 2, false, ""},
        {"a link to a folder", {{folder / "link-to-folder", ""}}, true, 1, true, ""},
        {"nothing", {}, true, 0, false, ""},
        {"a missing second pack", {{folder / "a", ""}, {folder / "missing", ""}}, false, 0, false,
         "Failed to identify what type of filesystem the path is.\n"},
        {"a file that is no zip", {{folder / "text.zip", ""}}, false, 0, false,
         "Failed to load file system as a pack for replacements.\n"},
        {"a link to a zip", {{folder / "link-to-zip", ""}}, false, 0, false,
         "Failed to identify what type of filesystem the path is.\n"},
        {"a pipe", {{folder / "fifo", ""}}, false, 0, false, "Failed to identify what type of filesystem the path is.\n"},
        {"a name too long", {{folder / std::string(300, 'n'), ""}}, false, 0, false,
         "Failed to identify what type of filesystem the path is.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Opened opened = open(c.list);
        EXPECT_EQ(opened.result, c.result);
        EXPECT_EQ(opened.layers, c.layers);
        EXPECT_EQ(opened.singleDirectory, c.singleDirectory);
        EXPECT_EQ(opened.messages, c.messages);
    }
}

// Each case writes its files to its own folder, named by index, opens it as the sole pack and
// reads its database, checking the result, the stderr text and whether the config was overwritten.
TEST(ReplacementPacks, ReadingEachPacksDatabase) {
    TempFolder folder("packs");
    struct Case {
        const char *what;
        PackFiles files;
        bool read;
        const char *messages;
    };
    // A missing or empty prism.json is refused silently; a document that parses to a non-object or
    // stops short is refused with the parser's message after "JSON parsing error: ".
    const Case cases[] = {
        {"a database", {{"prism.json", {'{', '}'}}}, true, ""},
        {"no database", {{"a.png", {1}}}, false, ""},
        {"an empty database", {{"prism.json", {}}}, false, ""},
        {"a document of the wrong shape", {{"prism.json", {'[', ']'}}}, false,
         "JSON parsing error: [json.exception.type_error.302] the document is not an object\n"},
        {"a document cut short", {{"prism.json", {'{'}}}, false,
         "JSON parsing error: [json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
         "parsing object key - unexpected end of input; expected string literal\n"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path pack = folder / std::to_string(index++);
        writePackFolder(pack, c.files);
        // Keeps the path a folder whatever the case wrote, since the open below must succeed in
        // every case, including those with no database.
        std::filesystem::create_directories(pack);
        std::vector<std::unique_ptr<FileSystem>> fileSystems;
        bool single = false;
        ASSERT_TRUE(openReplacementFileSystems({{pack, ""}}, fileSystems, single));
        ReplacementDatabase database;
        // A marker value: a document that is read replaces it, and even an empty object gives 5,
        // while every refused case leaves 77 in place.
        database.config.hashVersion = 77;
        testing::internal::CaptureStderr();
        EXPECT_EQ(readReplacementDatabase(*fileSystems[0], database), c.read);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(database.config.hashVersion, c.read ? 5u : 77u);
    }
}

// Open, read the database, resolve: the same pack as a folder and inside a zip's folder gives the
// same layer.
TEST(ReplacementPacks, AFolderPackAndItsZipFormResolveAlike) {
    TempFolder folder("packs");
    // The size check at the end reads pack[1] as the image, so replacementPack lists the image as
    // its second file.
    const PackFiles pack = replacementPack(0x1234abcd, "tex/checker.png", writePng(2, 2, 4, testPicture(2, 2)), "preload");
    writePackFolder(folder / "folder", pack);
    PackFiles zipped;
    // Puts every file one folder deep, so the zip is opened with "inner" as its folder and the
    // resolved paths still carry no prefix.
    for (const auto &[name, bytes] : pack) zipped.push_back({"inner/" + name, bytes});
    write_bytes(folder / "pack.zip", writePackZip(zipped, 93));
    for (const ReplacementDirectory &directory :
         {ReplacementDirectory{folder / "folder", ""}, ReplacementDirectory{folder / "pack.zip", "inner"}}) {
        SCOPED_TRACE(directory.path.string());
        std::vector<std::unique_ptr<FileSystem>> fileSystems;
        bool single = false;
        ASSERT_TRUE(openReplacementFileSystems({directory}, fileSystems, single));
        ReplacementDatabase database;
        ASSERT_TRUE(readReplacementDatabase(*fileSystems[0], database));
        ReplacementHashMap layer;
        ReplacementPathSet preload;
        database.resolvePaths(*fileSystems[0], 0, layer, preload);
        ASSERT_EQ(layer.size(), 1u);
        EXPECT_EQ(layer.at(0x1234abcd).relativePath, "tex/checker.png");
        EXPECT_EQ(preload, ReplacementPathSet{"tex/checker.png"});
        // Sizes are asked by pack-relative path; in the zip case the lookup goes through the inner
        // folder.
        EXPECT_EQ(fileSystems[0]->getSize("tex/checker.png"), pack[1].second.size());
    }
}

} // namespace
