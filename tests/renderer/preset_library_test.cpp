// The preset library as a container and as a file: reading rules, the document's text form,
// and failures that leave memory and disk as they were.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "preset_test_support.h"
#include "prism/preset_scene.h"

namespace {

using namespace Prism;
using presets_test::readFile;
using presets_test::ScratchFolder;
using presets_test::writeFile;

// Returns names in the library's own iteration order, so the expected vectors below (x, y, z after
// a merge; b after a rename) also pin that order.
std::vector<std::string> names(const PresetSceneLibrary &library) {
    std::vector<std::string> result;
    for (const auto &entry : library) {
        result.push_back(entry.first);
    }
    return result;
}

// An empty library saves as the bare JSON text null, and loading that text succeeds with no
// entries, so the empty case round-trips.
TEST(PresetLibrary, EmptyLibraryIsTheDocumentNullAndLoadsEmpty) {
    ScratchFolder folder;
    PresetSceneLibrary library;
    ASSERT_TRUE(library.save(folder / "empty.json"));
    EXPECT_EQ(readFile(folder / "empty.json"), "null");
    PresetSceneLibrary loaded;
    EXPECT_TRUE(loaded.load(folder / "empty.json"));
    EXPECT_TRUE(loaded.empty());
}

// read takes an already parsed json value, so these cases test only the document's structure; text
// faults are covered in BrokenDocumentsLeaveTheLibraryUnchanged.
TEST(PresetLibrary, ReadingRules) {
    struct Case {
        const char *what;
        const char *document;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"later element of a name wins", R"({"presets":[{"name":"a","tonemapWhite":1},{"name":"a","tonemapWhite":2}]})",
         {"a"}},
        {"empty, missing and non-string names are skipped",
         R"({"presets":[{"name":""},{"tonemapWhite":1},{"name":5},"a",{"name":"b"}]})", {"b"}},
        {"no presets member", R"({"other":[{"name":"a"}]})", {}},
        {"root not an object", R"([{"name":"a"}])", {}},
        {"presets as an object reads its values", R"({"presets":{"x":{"name":"c"}}})", {"c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PresetSceneLibrary library;
        library.read(nlohmann::json::parse(c.document));
        EXPECT_EQ(names(library), c.names);
    }
    // Re-reads the first case to see which duplicate won: the second "a" carries tonemapWhite 2,
    // so 2 rather than 1 shows the later element replaced the earlier one.
    PresetSceneLibrary library;
    library.read(nlohmann::json::parse(cases[0].document));
    EXPECT_EQ(library.find("a")->tonemapWhite, 2.0f);
    EXPECT_FALSE(library.find("a")->enabled) << "a preset object without \"enabled\" loads disabled";
}

// The file ends in trailing text after the object, yet load still returns true. The merge leaves x
// at 1, replaces y's 1 with the file's 7, and adds z.
TEST(PresetLibrary, LoadMergesIntoWhatIsThere) {
    ScratchFolder folder;
    writeFile(folder / "lib.json", R"({"presets":[{"name":"y","tonemapWhite":7},{"name":"z"}]} trailing text)");
    PresetSceneLibrary library;
    library["x"].tonemapWhite = 1;
    library["y"].tonemapWhite = 1;
    ASSERT_TRUE(library.load(folder / "lib.json"));
    EXPECT_EQ(names(library), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(library.find("x")->tonemapWhite, 1.0f);
    EXPECT_EQ(library.find("y")->tonemapWhite, 7.0f);
}

TEST(PresetLibrary, SavesInNameOrderWithTheDocumentsTextForm) {
    ScratchFolder folder;
    PresetSceneLibrary library;
    for (const char *name : {"b", "a", "c"}) {
        // operator[] on its own adds a default preset under the name; inserting b, a, c lets the
        // text checks below show the saved order is by name, not by insertion.
        library[name];
    }
    ASSERT_TRUE(library.save(folder / "lib.json"));
    const std::string text = readFile(folder / "lib.json");
    EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
    EXPECT_LT(text.find("\"b\""), text.find("\"c\""));
    // The 22 characters are "{", a newline, four spaces, "\"presets\": [", a newline, and the
    // first three spaces of the next, eight-space indent.
    EXPECT_EQ(text.substr(0, 22), "{\n    \"presets\": [\n   ") << "four-space indentation";
    EXPECT_EQ(text.back(), '}') << "no newline after the last bracket";
}

// rename carries the preset's values to the new name, and renaming to an empty name leaves the
// library as it was. erase returns the count removed: 1 for a present name, then 0.
TEST(PresetLibrary, ContainerOperations) {
    PresetSceneLibrary library;
    library["a"].tonemapWhite = 3;
    library.rename("a", "b");
    EXPECT_EQ(names(library), std::vector<std::string>{"b"});
    EXPECT_EQ(library.find("b")->tonemapWhite, 3.0f);
    library.rename("b", "");
    EXPECT_EQ(names(library), std::vector<std::string>{"b"}) << "names are never empty";
    EXPECT_EQ(library.erase("b"), 1u);
    EXPECT_EQ(library.erase("b"), 0u);
    library["c"];
    library.clear();
    EXPECT_TRUE(library.empty());
}

// Every document fault gives one line naming the file and keeps the library as it was.
TEST(PresetLibrary, BrokenDocumentsLeaveTheLibraryUnchanged) {
    // Three of these open with a valid "new" preset ahead of the bad one, so an unchanged library
    // shows nothing is merged unless the whole document reads.
    const char *documents[] = {
        R"({"presets":[{"name":"new"}, )",                                         // not JSON
        R"({"presets":[{"name":"new"},{"name":"bad","tonemapWhite":"1"}]})",       // float as string
        R"({"presets":[{"name":"new"},{"name":"bad","ambientBaseColor":[1,2]}]})", // short vector
        R"({"presets":[{"name":"bad","enabled":1}]})",                             // enabled not boolean
        R"({"presets":[{"name":"bad","tonemapWhite":1e39}]})",                     // beyond a float
        "// comment\nnull",                                                         // comments are refused
        "",                                                                         // empty file
    };
    ScratchFolder folder;
    // Each pass overwrites the same file and starts a fresh library holding only "kept" at 4, so
    // any partial merge would show as an extra name or a changed value.
    for (const char *document : documents) {
        SCOPED_TRACE(document);
        writeFile(folder / "broken.json", document);
        PresetSceneLibrary library;
        library["kept"].tonemapWhite = 4;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(library.load(folder / "broken.json"));
        const std::string line = testing::internal::GetCapturedStderr();
        // rfind from position 0 can match only at the start, so this checks the message opens with
        // the fixed prefix and the full path.
        EXPECT_EQ(line.rfind("Error when reading file at " + (folder / "broken.json").string() + ": ", 0), 0u) << line;
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(names(library), std::vector<std::string>{"kept"});
        EXPECT_EQ(library.find("kept")->tonemapWhite, 4.0f);
    }
}

// A file that cannot be opened gets its own message, distinct from the parse-error prefix, and the
// existing entry stays.
TEST(PresetLibrary, MissingFileOnLoad) {
    ScratchFolder folder;
    PresetSceneLibrary library;
    library["kept"];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(library.load(folder / "absent.json"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open file at " + (folder / "absent.json").string() + ".\n");
    EXPECT_EQ(library.size(), 1u);
}

// A save that cannot be made leaves the previous file whole.
TEST(PresetLibrary, FailedSavesKeepTheOldFile) {
    ScratchFolder folder;
    PresetSceneLibrary library;
    library["a"];

    testing::internal::CaptureStderr();
    // The parent folder does not exist; save fails and does not create it.
    EXPECT_FALSE(library.save(folder / "missing" / "lib.json"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to save file to " + (folder / "missing" / "lib.json").string() + ".\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));

    // The temporary cannot be made: a folder stands where it would go.
    writeFile(folder / "lib.json", "previous");
    // A directory with the temporary's name blocks the temporary, so save fails before lib.json is
    // touched and it still reads "previous".
    std::filesystem::create_directory(folder / "lib.json.tmp");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(library.save(folder / "lib.json"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to save file to " + (folder / "lib.json").string() + ".\n");
    EXPECT_EQ(readFile(folder / "lib.json"), "previous");

    // The finished file cannot replace the target: a folder is there.
    std::filesystem::create_directory(folder / "folder.json");
    testing::internal::CaptureStderr();
    // Here the temporary is written but cannot take the target's place. The message changes to
    // "Error when saving", the directory survives, and no .tmp file is left beside it.
    EXPECT_FALSE(library.save(folder / "folder.json"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error when saving file to " + (folder / "folder.json").string() + ".\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "folder.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "folder.json.tmp"));

    // A name the JSON text cannot hold is refused before anything is written.
    library["\xff"];
    testing::internal::CaptureStderr();
    // The failure comes from the serialising step, so the message is the "Error when saving" form
    // and lib.json keeps its old text.
    EXPECT_FALSE(library.save(folder / "lib.json"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error when saving file to " + (folder / "lib.json").string() + ".\n");
    EXPECT_EQ(readFile(folder / "lib.json"), "previous");
}

} // namespace
