// Edits of a single folder pack, made in its database and its resolved layer alike, and the
// database they save byte for byte; every edit refused when the map holds anything else.
#include <gtest/gtest.h>

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"
#include "prism/file_system_directory.h"
#include "prism/replacement_database_json.h"
#include "prism/replacement_editing.h"
#include "prism/texture_map.h"

namespace {

using namespace Prism;
using namespace vurk::test;

constexpr const char *PackDatabase = R"({
    "configuration": {"defaultShift": "none", "defaultOperation": "stream", "hashVersion": 5},
    "operationFilters": [{"wildcard": "sub/*", "operation": "stall"}],
    "shiftFilters": [{"wildcard": "*.PNG", "shift": "half"}],
    "textures": [
        {"path": "found", "hashes": {"prism": "00000000000000f1"}},
        {"path": "fixed", "hashes": {"prism": "00000000000000f2"}, "operation": "preload", "shift": "none"},
        {"path": "", "hashes": {"prism": "00000000000000f3"}},
        {"path": "", "hashes": {"prism": "00000000000000f4"}},
        {"path": "missing", "hashes": {"prism": "00000000000000f5"}}
    ]
})";

// A map holding the one folder pack as a load leaves it.
struct EditedPack {
    // Temporary folder that holds the pack's files; every path the fixture writes or resolves lies
    // under it.
    TempFolder folder{"editing"};
    ReplacementMap map;

    // Builds the map as a load of one folder leaves it: the database is parsed, there is one
    // filesystem, layer 0 has its hash map and preload set, there is one directory entry, and
    // singleDirectory is set. Every edit depends on this state, and the last test breaks it to see
    // each edit refused.
    EditedPack() {
        const std::vector<uint8_t> png = writePng(1, 1, 4, testPicture(1, 1));
        const std::string text = PackDatabase;
        // Each entry has its file except these: the pathless f3 is named by its hash, nothing is
        // named for f4 or "missing", and the two images under sub/ exist for the filters and for
        // added entries.
        writePackFolder(folder.path(), {{"prism.json", {text.begin(), text.end()}},
                                        {"found.png", png},
                                        {"fixed.dds", writeDds(ddsDxt1(4, 4))},
                                        {"00000000000000f3.png", png},
                                        {"sub/img.PNG", png},
                                        {"sub/other.png", png}});
        std::string error;
        // A parse failure is reported with the parser's own message, and construction goes on.
        EXPECT_TRUE(parseReplacementDatabase(text, map.database, error)) << error;
        map.fileSystems.push_back(std::make_unique<FileSystemDirectory>(folder.path()));
        // Slots for layer 0 must exist before resolvePaths fills them.
        map.layerHashMaps.resize(1);
        map.preloadPaths.resize(1);
        // Resolves every database entry against layer 0's filesystem. Only entries whose image is
        // found go into the hash map, and preload entries among them go into the preload set.
        map.database.resolvePaths(*map.fileSystems[0], 0, map.layerHashMaps[0], map.preloadPaths[0]);
        map.replacementDirectories.push_back({folder.path(), ""});
        // The flag the edits check; the last test clears it and every edit is refused.
        map.singleDirectory = true;
    }

    // at() throws for a hash the layer did not resolve, so callers use it only for hashes they
    // expect there.
    const ResolvedReplacement &layer(uint64_t hash) const { return map.layerHashMaps[0].at(hash); }
    // Returns a copy of the database entry. For a hash the database lacks, the prism hash text is
    // empty, as the per-hash test relies on.
    ReplacementEntry entry(uint64_t hash) const { return map.database.getReplacement(hash); }
};

TEST(ReplacementEditing, ANewImageIsStoredByItsPathWithoutExtensionAndResolvedByTheFullOne) {
    EditedPack pack;
    ResolvedReplacement replacement;
    // A backslash path with an extension, to show how the stored path and the resolved path each
    // normalize it.
    ASSERT_TRUE(addReplacementEntry(pack.map, 0xabc, "sub\\img.PNG", ReplacementShift::Auto, replacement));
    const ReplacementEntry stored = pack.entry(0xabc);
    // The backslash becomes a slash and the extension is dropped: "sub\img.PNG" is stored as
    // "sub/img".
    EXPECT_EQ(stored.path, "sub/img");
    // The hash is written as sixteen lowercase hex digits, so 0xabc becomes "0000000000000abc".
    EXPECT_EQ(stored.hashes.prism, "0000000000000abc");
    EXPECT_EQ(stored.hashes.rice, "");
    // Auto leaves the operation and shift to the filters and the pack defaults, so neither is
    // written out when saving.
    EXPECT_EQ(stored.operation, ReplacementOperation::Auto);
    EXPECT_EQ(stored.shift, ReplacementShift::Auto);
    EXPECT_EQ(replacement.relativePath, "sub/img.PNG");
    EXPECT_EQ(replacement.layerIndex, 0u);
    EXPECT_EQ(replacement.hash, 0xabcu);
    // The filters see the path with its extension: "sub/*" makes it stall, "*.PNG" half-shifted.
    EXPECT_EQ(replacement.resolvedOperation, ReplacementOperation::Stall);
    EXPECT_EQ(replacement.resolvedShift, ReplacementShift::Half);
    EXPECT_EQ(pack.layer(0xabc).relativePath, "sub/img.PNG");

    // A second image for the same hash replaces the first in both.
    ASSERT_TRUE(addReplacementEntry(pack.map, 0xabc, "found.png", ReplacementShift::None, replacement));
    EXPECT_EQ(pack.entry(0xabc).path, "found");
    // Five parsed entries plus one added: the second add replaced 0xabc's entry instead of
    // appending a seventh.
    EXPECT_EQ(pack.map.database.textures.size(), 6u);
    EXPECT_EQ(pack.layer(0xabc).relativePath, "found.png");
    EXPECT_EQ(pack.layer(0xabc).resolvedShift, ReplacementShift::None);
    // "found.png" matches no operation filter, so the pack default "stream" applies.
    EXPECT_EQ(pack.layer(0xabc).resolvedOperation, ReplacementOperation::Stream);
}

// f1 sets neither value and so follows the new defaults. f2 sets preload and none itself and keeps
// them.
TEST(ReplacementEditing, DefaultsResolveAgainOnlyWhatTheEntriesLeaveToThePack) {
    EditedPack pack;
    // Before the edit, f1's shift comes from defaultShift "none", since "found.png" matches no
    // shift filter.
    ASSERT_EQ(pack.layer(0xf1).resolvedShift, ReplacementShift::None);
    ASSERT_TRUE(setDefaultReplacementShift(pack.map, ReplacementShift::Half));
    ASSERT_TRUE(setDefaultReplacementOperation(pack.map, ReplacementOperation::Stall));
    EXPECT_EQ(pack.map.database.config.defaultShift, ReplacementShift::Half);
    EXPECT_EQ(pack.map.database.config.defaultOperation, ReplacementOperation::Stall);
    EXPECT_EQ(pack.layer(0xf1).resolvedShift, ReplacementShift::Half);
    EXPECT_EQ(pack.layer(0xf1).resolvedOperation, ReplacementOperation::Stall);
    EXPECT_EQ(pack.layer(0xf2).resolvedShift, ReplacementShift::None);
    EXPECT_EQ(pack.layer(0xf2).resolvedOperation, ReplacementOperation::Preload);
}

// EntryEdit tells where an edit landed. It is Layer when the layer resolved the hash, DatabaseOnly
// when only the database holds it, and None when neither does.
TEST(ReplacementEditing, PerHashEditsReachTheLayerOnlyWhereItResolvedTheHash) {
    struct Case {
        const char *what;
        uint64_t hash;
        EntryEdit shiftEdit;
        EntryEdit operationEdit;
    };
    const Case cases[] = {
        {"an entry with its image", 0xf1, EntryEdit::Layer, EntryEdit::Layer},
        {"an entry found by its hash", 0xf3, EntryEdit::Layer, EntryEdit::Layer},
        {"an entry whose image is missing", 0xf5, EntryEdit::DatabaseOnly, EntryEdit::DatabaseOnly},
        {"a hash the database lacks", 0x99, EntryEdit::None, EntryEdit::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EditedPack pack;
        // Counted to prove that an edit changes entries in place and never adds one, not even for
        // an unknown hash.
        const size_t entries = pack.map.database.textures.size();
        EXPECT_EQ(setReplacementEntryShift(pack.map, c.hash, ReplacementShift::Half), c.shiftEdit);
        EXPECT_EQ(setReplacementEntryOperation(pack.map, c.hash, ReplacementOperation::Preload), c.operationEdit);
        EXPECT_EQ(pack.map.database.textures.size(), entries);
        if (c.shiftEdit == EntryEdit::None) {
            // An empty prism hash text shows no entry was created for the unknown hash.
            EXPECT_EQ(pack.map.database.getReplacement(c.hash).hashes.prism, "");
            continue;
        }
        EXPECT_EQ(pack.entry(c.hash).shift, ReplacementShift::Half);
        EXPECT_EQ(pack.entry(c.hash).operation, ReplacementOperation::Preload);
        const auto found = pack.map.layerHashMaps[0].find(c.hash);
        // The layer holds the hash exactly when the edit reported Layer.
        ASSERT_EQ(found != pack.map.layerHashMaps[0].end(), c.shiftEdit == EntryEdit::Layer);
        if (found == pack.map.layerHashMaps[0].end()) continue;
        // Both the entry's own values and the resolved ones change, because an explicit value
        // overrides the filters and defaults.
        EXPECT_EQ(found->second.shift, ReplacementShift::Half);
        EXPECT_EQ(found->second.resolvedShift, ReplacementShift::Half);
        EXPECT_EQ(found->second.operation, ReplacementOperation::Preload);
        EXPECT_EQ(found->second.resolvedOperation, ReplacementOperation::Preload);
    }
}

// Entries without a path stay while their hash named a file; entries with a path stay even when
// the file is missing.
TEST(ReplacementEditing, UnusedEntriesAreDroppedAndTheSavedDatabaseIsExact) {
    EditedPack pack;
    // Drops only f4: it has no path and no file named by its hash. f3 stays through its hash-named
    // file, and f5 stays because it has a path.
    ASSERT_TRUE(removeUnusedReplacementEntries(pack.map));
    ResolvedReplacement replacement;
    ASSERT_TRUE(addReplacementEntry(pack.map, 0x12, "sub\\other.png", ReplacementShift::Half, replacement));
    // f1 was resolved, so the operation edit reaches the layer too.
    ASSERT_TRUE(setReplacementEntryOperation(pack.map, 0xf1, ReplacementOperation::Stall) == EntryEdit::Layer);
    ASSERT_TRUE(saveReplacementPack(pack.map));
    // Expected save: keys in alphabetical order, four-space indent, autoPath,
    // configurationVersion, extraFiles and empty rice hashes added. Auto operation and shift are
    // omitted, f4 is gone, and 0x12 is appended last as "sub/other" with its half shift.
    EXPECT_EQ(read_text(pack.folder / "prism.json"), R"({
    "configuration": {
        "autoPath": "prism",
        "configurationVersion": 3,
        "defaultOperation": "stream",
        "defaultShift": "none",
        "hashVersion": 5
    },
    "extraFiles": [],
    "operationFilters": [
        {
            "operation": "stall",
            "wildcard": "sub/*"
        }
    ],
    "shiftFilters": [
        {
            "shift": "half",
            "wildcard": "*.PNG"
        }
    ],
    "textures": [
        {
            "hashes": {
                "prism": "00000000000000f1",
                "rice": ""
            },
            "operation": "stall",
            "path": "found"
        },
        {
            "hashes": {
                "prism": "00000000000000f2",
                "rice": ""
            },
            "operation": "preload",
            "path": "fixed",
            "shift": "none"
        },
        {
            "hashes": {
                "prism": "00000000000000f3",
                "rice": ""
            },
            "path": ""
        },
        {
            "hashes": {
                "prism": "00000000000000f5",
                "rice": ""
            },
            "path": "missing"
        },
        {
            "hashes": {
                "prism": "0000000000000012",
                "rice": ""
            },
            "path": "sub/other",
            "shift": "half"
        }
    ]
}
)");
    // The file as it stood before the save is kept byte for byte as prism.json.old.
    EXPECT_EQ(read_text(pack.folder / "prism.json.old"), PackDatabase);
    // The saved folder loads back to the edited layer.
    ReplacementDatabase reloaded;
    std::string error;
    ASSERT_TRUE(parseReplacementDatabase(read_text(pack.folder / "prism.json"), reloaded, error)) << error;
    ReplacementHashMap layer;
    ReplacementPathSet preload;
    // Resolved against the same filesystem, so any difference comes only from the saved text.
    reloaded.resolvePaths(*pack.map.fileSystems[0], 0, layer, preload);
    ASSERT_EQ(layer.size(), pack.map.layerHashMaps[0].size());
    for (const auto &[hash, resolved] : pack.map.layerHashMaps[0]) {
        SCOPED_TRACE(hash);
        EXPECT_EQ(layer.at(hash).relativePath, resolved.relativePath);
        EXPECT_EQ(layer.at(hash).resolvedOperation, resolved.resolvedOperation);
        EXPECT_EQ(layer.at(hash).resolvedShift, resolved.resolvedShift);
    }

    // A second save keeps the first as the old one.
    const std::string first = read_text(pack.folder / "prism.json");
    ASSERT_TRUE(setDefaultReplacementShift(pack.map, ReplacementShift::Half));
    ASSERT_TRUE(saveReplacementPack(pack.map));
    EXPECT_EQ(read_text(pack.folder / "prism.json.old"), first);
    EXPECT_NE(read_text(pack.folder / "prism.json"), first);
    // The save leaves no intermediate prism.json.new behind.
    EXPECT_FALSE(std::filesystem::exists(pack.folder / "prism.json.new"));
}

// Every edit, when refused, returns false or EntryEdit::None and changes nothing in the database,
// in the layer or on disk.
TEST(ReplacementEditing, NothingChangesUnlessTheMapHoldsOneFolder) {
    struct Case {
        const char *what;
        size_t layers;
        bool singleDirectory;
    };
    // The first case keeps one resolved layer but clears the flag. The second empties the map
    // entirely.
    const Case cases[] = {{"a zip or two packs", 1, false}, {"nothing loaded", 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EditedPack pack;
        pack.map.singleDirectory = c.singleDirectory;
        if (c.layers == 0) {
            std::vector<std::unique_ptr<Texture>> released;
            // clear hands any textures the map owns over to released, and the hash maps are then
            // cleared so that no layer is left.
            pack.map.clear(released);
            pack.map.layerHashMaps.clear();
        }
        // Serialized before the edits, so any change to the database shows as a difference in
        // text.
        const std::string before = writeReplacementDatabase(pack.map.database);
        // Zero stands for the size when there are no layers at all.
        const size_t resolved = pack.map.layerHashMaps.empty() ? 0 : pack.map.layerHashMaps[0].size();
        ResolvedReplacement replacement;
        EXPECT_FALSE(addReplacementEntry(pack.map, 0x77, "found.png", ReplacementShift::Half, replacement));
        EXPECT_FALSE(setDefaultReplacementShift(pack.map, ReplacementShift::Half));
        EXPECT_FALSE(setDefaultReplacementOperation(pack.map, ReplacementOperation::Preload));
        EXPECT_EQ(setReplacementEntryShift(pack.map, 0xf1, ReplacementShift::Half), EntryEdit::None);
        EXPECT_EQ(setReplacementEntryOperation(pack.map, 0xf1, ReplacementOperation::Stall), EntryEdit::None);
        EXPECT_FALSE(removeUnusedReplacementEntries(pack.map));
        EXPECT_FALSE(saveReplacementPack(pack.map));
        EXPECT_EQ(writeReplacementDatabase(pack.map.database), before);
        EXPECT_EQ(pack.map.layerHashMaps.empty() ? 0 : pack.map.layerHashMaps[0].size(), resolved);
        // Nothing reached disk: prism.json is still the fixture's text, and no .new or .old file
        // exists.
        EXPECT_EQ(read_text(pack.folder / "prism.json"), PackDatabase);
        EXPECT_FALSE(std::filesystem::exists(pack.folder / "prism.json.new"));
        EXPECT_FALSE(std::filesystem::exists(pack.folder / "prism.json.old"));
    }
}

} // namespace
