// A pack's database: reading with its defaults, the written document byte for byte, the hash
// index, wildcards and the effective operation and shift, and the save's files.
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/temp_folder.h"
#include "prism/replacement_database_json.h"

namespace {

using namespace Prism;
using vurk::test::TempFolder;

// Fails the current test, with the parser's message, if the text does not parse, but returns the
// database either way.
ReplacementDatabase parse(const std::string &text) {
    ReplacementDatabase database;
    std::string error;
    EXPECT_TRUE(parseReplacementDatabase(text, database, error)) << error;
    return database;
}

// An entry with only a path and a prism hash text set; operation and shift default to Auto, as in
// an entry that names neither.
ReplacementEntry entry(const std::string &path, const std::string &prism,
                       ReplacementOperation operation = ReplacementOperation::Auto,
                       ReplacementShift shift = ReplacementShift::Auto) {
    ReplacementEntry result;
    result.path = path;
    result.hashes.prism = prism;
    result.operation = operation;
    result.shift = shift;
    return result;
}

// Which defaults apply depends on what the document holds. With no configuration object at all,
// shift is Half and hashVersion 5. An object without configurationVersion is read like version 2:
// shift None and hashVersion 1. Version 3 gives Half.
TEST(ReplacementDatabase, ConfigurationDefaultsByWhatTheDocumentHolds) {
    struct Case {
        const char *document;
        ReplacementAutoPath autoPath;
        ReplacementOperation operation;
        ReplacementShift shift;
        uint32_t hashVersion;
    };
    const Case cases[] = {
        {"{}", ReplacementAutoPath::Prism, ReplacementOperation::Stream, ReplacementShift::Half, 5},
        {R"({"configuration": {}})", ReplacementAutoPath::Prism, ReplacementOperation::Stream, ReplacementShift::None, 1},
        {R"({"configuration": {"configurationVersion": 3}})", ReplacementAutoPath::Prism, ReplacementOperation::Stream,
         ReplacementShift::Half, 1},
        {R"({"configuration": {"configurationVersion": 2}})", ReplacementAutoPath::Prism, ReplacementOperation::Stream,
         ReplacementShift::None, 1},
        {R"({"configuration": {"autoPath": "rice", "defaultOperation": "stall", "defaultShift": "auto", "hashVersion": 4}})",
         ReplacementAutoPath::Rice, ReplacementOperation::Stall, ReplacementShift::Auto, 4},
        // Texts are exact: anything else, a number included, is the table's first value.
        {R"({"configuration": {"autoPath": "RICE", "defaultOperation": "Stream", "defaultShift": 1}})",
         ReplacementAutoPath::Prism, ReplacementOperation::Preload, ReplacementShift::None, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        const ReplacementDatabase database = parse(c.document);
        EXPECT_EQ(database.config.autoPath, c.autoPath);
        EXPECT_EQ(database.config.defaultOperation, c.operation);
        EXPECT_EQ(database.config.defaultShift, c.shift);
        EXPECT_EQ(database.config.hashVersion, c.hashVersion);
        // Every document reads back at configurationVersion 3, including those that gave 2 or
        // nothing.
        EXPECT_EQ(database.config.configurationVersion, 3u);
    }
}

// A prismv1 hash is read into prism when prism is absent; when both are present, prism wins.
// Unknown keys are ignored. A backslash in a wildcard becomes a slash, and filters that name no
// value get Stream or Half.
TEST(ReplacementDatabase, EntriesFiltersAndTheHashIndex) {
    const ReplacementDatabase database = parse(R"({
        "textures": [
            {"path": "a", "hashes": {"prismv1": "00000000000000aa", "rice": "r1"}, "operation": "preload"},
            {"hashes": {"prism": "00000000000000bb", "prismv1": "ignored"}, "shift": "none", "unknown": 1},
            {"path": "c", "hashes": {"prism": "00000000000000AA"}},
            {"path": "nohash"}
        ],
        "operationFilters": [{"wildcard": "ui\\*"}],
        "shiftFilters": [{"wildcard": "x"}],
        "extraFiles": ["readme.txt"]
    })");
    ASSERT_EQ(database.textures.size(), 4u);
    EXPECT_EQ(database.textures[0].hashes.prism, "00000000000000aa");
    EXPECT_EQ(database.textures[0].hashes.rice, "r1");
    EXPECT_EQ(database.textures[0].operation, ReplacementOperation::Preload);
    EXPECT_EQ(database.textures[0].shift, ReplacementShift::Auto);
    EXPECT_EQ(database.textures[1].hashes.prism, "00000000000000bb");
    EXPECT_EQ(database.textures[1].shift, ReplacementShift::None);
    EXPECT_EQ(database.operationFilters[0].wildcard, "ui/*");
    EXPECT_EQ(database.operationFilters[0].operation, ReplacementOperation::Stream);
    EXPECT_EQ(database.shiftFilters[0].shift, ReplacementShift::Half);
    EXPECT_EQ(database.extraFiles, std::vector<std::string>{"readme.txt"});
    // Two entries parse to 0xaa: the later one is indexed; an empty hash is not indexed.
    EXPECT_EQ(database.tmemHashToIndex.size(), 2u);
    EXPECT_EQ(database.tmemHashToIndex.at(0xaa), 2u);
    // The text lookup accepts a 0x prefix and upper case.
    EXPECT_EQ(database.getReplacement("0xAA").path, "c");
    // A hash with no entry yields a default entry: empty hash text, Auto operation, Auto shift.
    const ReplacementEntry absent = database.getReplacement(uint64_t(0x1234));
    EXPECT_TRUE(absent.hashes.prism.empty());
    EXPECT_EQ(absent.operation, ReplacementOperation::Auto);
    EXPECT_EQ(absent.shift, ReplacementShift::Auto);
}

// Each refusal gives the json library's message, with the library's error name where the text is
// the parser's own. A comment after the object is refused, as is a number given as a string.
TEST(ReplacementDatabase, RefusedDocumentsAndTheirMessages) {
    struct Case {
        const char *document;
        const char *message;
    };
    const Case cases[] = {
        {"{", "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing object "
              "key - unexpected end of input; expected string literal"},
        {"[]", "[json.exception.type_error.302] the document is not an object"},
        {R"({"configuration": 3})", "[json.exception.type_error.302] \"configuration\" is not an object"},
        {R"({"configuration": {"hashVersion": "5"}})", "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"textures": {}})", "[json.exception.type_error.302] type must be array, but is object"},
        {R"({"textures": [3]})", "[json.exception.type_error.302] a texture entry is not an object"},
        {R"({"textures": [{"path": 3}]})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"textures": [{"hashes": []}]})", "[json.exception.type_error.302] \"hashes\" is not an object"},
        {R"({"operationFilters": [1]})", "[json.exception.type_error.302] an operation filter is not an object"},
        {R"({"shiftFilters": ["x"]})", "[json.exception.type_error.302] a shift filter is not an object"},
        {R"({"extraFiles": [1]})", "[json.exception.type_error.302] type must be string, but is number"},
        {"{} // comment", "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing "
                          "value - invalid literal; last read: '{} /'; expected end of input"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        ReplacementDatabase database;
        database.textures.push_back(entry("kept", "1"));
        std::string error;
        EXPECT_FALSE(parseReplacementDatabase(c.document, database, error));
        EXPECT_EQ(error, c.message);
        // On failure, the database passed in keeps the entry it already held.
        EXPECT_EQ(database.textures.size(), 1u);
    }
}

// Keys are written sorted, with four-space indents and a closing newline. Unknown keys are
// dropped, the version is written as 3, backslashes become slashes, and empty arrays are kept. A
// texture entry omits an Auto operation or shift but always writes both hashes, the prismv1 value
// appearing under "prism".
TEST(ReplacementDatabase, WritesTheDocumentByteForByte) {
    ReplacementDatabase database = parse(R"({
        "configuration": {"configurationVersion": 1, "defaultOperation": "preload", "hashVersion": 2, "extra": 0},
        "textures": [
            {"path": "tex/a", "hashes": {"prismv1": "000000000000001a"}, "operation": "auto", "shift": "auto"},
            {"path": "", "hashes": {"prism": "", "rice": "r"}, "operation": "preload", "shift": "none"}
        ],
        "shiftFilters": [{"wildcard": "ui\\hud\\*", "shift": "none"}],
        "unknown": true
    })");
    EXPECT_EQ(writeReplacementDatabase(database), R"({
    "configuration": {
        "autoPath": "prism",
        "configurationVersion": 3,
        "defaultOperation": "preload",
        "defaultShift": "none",
        "hashVersion": 2
    },
    "extraFiles": [],
    "operationFilters": [],
    "shiftFilters": [
        {
            "shift": "none",
            "wildcard": "ui/hud/*"
        }
    ],
    "textures": [
        {
            "hashes": {
                "prism": "000000000000001a",
                "rice": ""
            },
            "path": "tex/a"
        },
        {
            "hashes": {
                "prism": "",
                "rice": "r"
            },
            "operation": "preload",
            "path": "",
            "shift": "none"
        }
    ]
}
)");
    // What was written reads back as it was.
    const ReplacementDatabase again = parse(writeReplacementDatabase(database));
    // Writing what was read back must give the same text, so the written form is stable.
    EXPECT_EQ(writeReplacementDatabase(again), writeReplacementDatabase(database));
}

// addReplacement returns the entry's index. "1" parses to the same hash as "0000000000000001", so
// the third call replaces entry 0 in place rather than appending.
TEST(ReplacementDatabase, EditingKeepsTheIndexWithTheEntries) {
    ReplacementDatabase database;
    EXPECT_EQ(database.addReplacement(entry("a", "0000000000000001")), 0u);
    EXPECT_EQ(database.addReplacement(entry("b", "0000000000000002")), 1u);
    EXPECT_EQ(database.addReplacement(entry("a2", "1", ReplacementOperation::Stall)), 0u);
    EXPECT_EQ(database.textures[0].path, "a2");
    EXPECT_EQ(database.textures[0].operation, ReplacementOperation::Stall);

    // Moves entry 1 from hash 2 to hash 3: key 2 leaves the index and key 3 points at index 1.
    database.changeReplacementHash("2", entry("b", "0000000000000003"));
    EXPECT_FALSE(database.tmemHashToIndex.contains(2));
    EXPECT_EQ(database.tmemHashToIndex.at(3), 1u);
    database.changeReplacementHash("3", entry("b3", "3"));
    EXPECT_EQ(database.tmemHashToIndex.at(3), 1u);
    EXPECT_EQ(database.textures[1].path, "b3");
    // A hash with no entry changes nothing; no entry is added and hash 4 is not indexed.
    database.changeReplacementHash("99", entry("none", "4"));
    EXPECT_EQ(database.textures.size(), 2u);
    EXPECT_FALSE(database.tmemHashToIndex.contains(4));
}

// Hash texts are zero-padded lower-case hex, 16 digits for a 64-bit value and 8 for a 32-bit one.
// Parsing accepts a 0x prefix and leading spaces, and stops at the first character that is not hex
// ("1g" gives 1, "zz" gives 0). A text longer than 16 digits gives all ones.
TEST(ReplacementDatabase, HashTexts) {
    EXPECT_EQ(hashToString(uint64_t(26)), "000000000000001a");
    EXPECT_EQ(hashToString(uint32_t(26)), "0000001a");
    struct Case {
        const char *text;
        uint64_t value;
    };
    for (const Case &c : {Case{"0x1A", 26}, Case{"1a", 26}, Case{"", 0}, Case{"  1g", 1}, Case{"zz", 0},
                          Case{"ffffffffffffffffff", ~0ull}}) {
        EXPECT_EQ(hashFromString(c.text), c.value) << c.text;
    }
}

// "*" matches any run of characters, slashes and the empty run included, while "?" matches exactly
// one. Matching is case-sensitive and must cover the whole text: "a*b" fails on "abc". An empty
// pattern matches only empty text.
TEST(ReplacementDatabase, Wildcards) {
    struct Case {
        const char *text;
        const char *pattern;
        bool matches;
    };
    const Case cases[] = {
        {"a/b.png", "*", true},   {"a/b.png", "a/?.png", true}, {"a/b.png", "A/*", false}, {"", "", true},
        {"", "**", true},         {"", "*a", false},            {"x", "", false},          {"abcbc", "a*bc", true},
        {"abc", "a*b", false},    {"a*c", "a*c", true},         {"ui/x/y.png", "ui/*", true}, {"abc", "???", true},
        {"ab", "???", false},
    };
    for (const Case &c : cases) EXPECT_EQ(wildcardMatch(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
}

// With both filters matching "ui/x.png", the later one, Preload, wins. An operation that is not
// Auto passes through unchanged, and a shift no filter matches falls back to defaultShift.
TEST(ReplacementDatabase, EffectiveOperationAndShift) {
    ReplacementDatabase database;
    database.config.defaultShift = ReplacementShift::None;
    database.operationFilters = {{"*", ReplacementOperation::Stall}, {"ui/*", ReplacementOperation::Preload}};
    database.shiftFilters = {{"ui/*", ReplacementShift::Auto}};
    EXPECT_EQ(database.resolveOperation("ui/x.png", ReplacementOperation::Auto), ReplacementOperation::Preload);
    EXPECT_EQ(database.resolveOperation("y.png", ReplacementOperation::Auto), ReplacementOperation::Stall);
    EXPECT_EQ(database.resolveOperation("ui/x.png", ReplacementOperation::Stream), ReplacementOperation::Stream);
    EXPECT_EQ(database.resolveShift("y.png", ReplacementShift::Auto), ReplacementShift::None);
    // A filter that is itself Auto yields Auto: the value is not resolved twice.
    EXPECT_EQ(database.resolveShift("ui/x.png", ReplacementShift::Auto), ReplacementShift::Auto);
    EXPECT_EQ(database.resolveShift("ui/x.png", ReplacementShift::Half), ReplacementShift::Half);

    ReplacementHashMap layer;
    layer[1] = {0, 1, "ui/a.png", ReplacementOperation::Stall, ReplacementOperation::Auto, ReplacementShift::Auto,
                ReplacementShift::Auto};
    layer[2] = {0, 2, "b.png", ReplacementOperation::Stall, ReplacementOperation::Stream, ReplacementShift::Half,
                ReplacementShift::Half};
    database.operationFilters.clear();
    database.config.defaultOperation = ReplacementOperation::Preload;
    database.config.defaultShift = ReplacementShift::Half;
    database.resolveOperations(layer);
    database.resolveShifts(layer);
    EXPECT_EQ(layer[1].resolvedOperation, ReplacementOperation::Preload);
    EXPECT_EQ(layer[2].resolvedOperation, ReplacementOperation::Stream);
    EXPECT_EQ(layer[1].resolvedShift, ReplacementShift::Auto);
    EXPECT_EQ(layer[2].resolvedShift, ReplacementShift::Half);
}

TEST(ReplacementDatabase, SavingKeepsTheFormerDatabase) {
    TempFolder folder("pack");
    ReplacementDatabase first;
    first.addReplacement(entry("one", "1"));
    ASSERT_TRUE(saveReplacementDatabase(folder.path(), first));
    EXPECT_EQ(vurk::test::folder_entries(folder.path()), std::vector<std::string>{"prism.json"});
    ReplacementDatabase second = first;
    second.addReplacement(entry("two", "2"));
    ASSERT_TRUE(saveReplacementDatabase(folder.path(), second));
    EXPECT_EQ(vurk::test::folder_entries(folder.path()), (std::vector<std::string>{"prism.json", "prism.json.old"}));
    EXPECT_EQ(vurk::test::read_text(folder / "prism.json"), writeReplacementDatabase(second));
    EXPECT_EQ(vurk::test::read_text(folder / "prism.json.old"), writeReplacementDatabase(first));

    // A text that is not UTF-8 cannot be written: nothing is renamed and the database stays.
    ReplacementDatabase broken = second;
    broken.addReplacement(entry("bad\xFF", "5"));
    testing::internal::CaptureStderr();
    // Fails before anything is renamed: prism.json still holds the second database, and the error
    // goes to stderr.
    EXPECT_FALSE(saveReplacementDatabase(folder.path(), broken));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JSON writing error: [json.exception.type_error.316] invalid UTF-8 byte at index 3: 0xFF\n");
    EXPECT_EQ(vurk::test::read_text(folder / "prism.json"), writeReplacementDatabase(second));
    std::ostringstream stream;
    testing::internal::CaptureStderr();
    // Writing to a stream fails in the same way and leaves the stream empty.
    EXPECT_FALSE(writeReplacementDatabase(broken, stream));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_TRUE(stream.str().empty());

    // A folder that cannot take the new file keeps what it had and says why.
    testing::internal::CaptureStderr();
    // A folder that does not exist fails with the system's error text on stderr.
    EXPECT_FALSE(saveReplacementDatabase(folder / "missing", second));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No such file or directory\n");
}

} // namespace
