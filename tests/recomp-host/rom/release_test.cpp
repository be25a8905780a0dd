// The release table's lookups, the release values file, game symbols and the recipe check.
#include <gtest/gtest.h>

#include <set>

#include "fixtures/test_install.h"
#include "rom/recipe.h"
#include "rom/release.h"
#include "rom/symbols.h"

namespace vurk {
namespace {

using romgen::TestInstall;

// find_version compares the whole string, case included, against each row's id and game id. An
// upper-case id, a bare region, an empty string or a trailing blank finds nothing. The table holds
// exactly two rows, US first.
TEST(ReleaseTable, FindVersionTakesIdsAndGameIdsExactly) {
    const auto rows = release_table();
    ASSERT_EQ(rows.size(), 2u);
    const struct {
        const char* name;
        const VersionInfo* row;
    } cases[] = {
        {"vurk2", &rows[0]},        {"vurk2.n64.us", &rows[0]}, {"vurk2_eu", &rows[1]},
        {"vurk2.n64.eu", &rows[1]}, {"VURK2", nullptr},         {"us", nullptr},
        {"", nullptr},              {"vurk2 ", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(find_version(c.name), c.row) << c.name;
}

// Every symbol's slot equals its index, and find_game_symbol maps its name back to that slot.
// Names must be unique, and an unknown name gives -1.
TEST(GameSymbols, TableAndAddressesAgree) {
    const auto table = game_symbol_table();
    ASSERT_EQ(table.size(), static_cast<std::size_t>(game_symbol_count));
    std::set<std::string> names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].slot, static_cast<int>(i));
        EXPECT_EQ(find_game_symbol(table[i].name), table[i].slot);
        names.insert(table[i].name);
    }
    EXPECT_EQ(names.size(), table.size()) << "symbol names must be unique";
    EXPECT_EQ(find_game_symbol("gskater"), -1);
    EXPECT_EQ(find_game_symbol("GameEntry"), static_cast<int>(GameSymbol::GameEntry));

    // Only the code classes "us" and "eu" have address tables; "jp" has none.
    EXPECT_EQ(symbol_addresses_for_class("jp"), nullptr);
    const GameSymbolAddresses* us = symbol_addresses_for_class("us");
    const GameSymbolAddresses* eu = symbol_addresses_for_class("eu");
    ASSERT_TRUE(us && eu);
    // Each release's code class must have a table whose GameEntry and Boot_Entry slots agree with
    // the row's own game_entry_address and entry_address.
    for (const VersionInfo& row : release_table()) {
        const GameSymbolAddresses* a = symbol_addresses_for_class(row.code_class);
        ASSERT_NE(a, nullptr) << row.id;
        EXPECT_EQ((*a)[GameSymbol::GameEntry], row.game_entry_address) << row.id;
        EXPECT_EQ((*a)[GameSymbol::Boot_Entry], row.entry_address) << row.id;
    }
    // Slots past the game addresses are structure offsets, shared by both classes.
    for (int s = static_cast<int>(GameSymbol::View_Frustum); s < game_symbol_count; ++s) {
        // Each such slot must hold the same value in both classes and stay below 0x10000.
        EXPECT_EQ(us->slot[s], eu->slot[s]) << s;
        EXPECT_LT(us->slot[s], 0x10000u) << s;
    }
}

// load_release_values lowercases hex digests and accepts CRLF endings and no spaces around the
// equals sign. It reads xxh3 as hex and size as decimal, and returns one message per rejected
// line.
TEST(ReleaseValues, FilledFromTheFileAndBadLinesNamed) {
    TestInstall install("relvals");
    const std::string sha(40, 'A');
    install.write_release_values(
        "# dump values\n"
        "\n"
        "vurk2.sha1 = " + sha + "\n"
        "vurk2.md5=0123456789abcdef0123456789ABCDEF\r\n"
        "vurk2.xxh3 = 00000000DEADBEEF\n"
        "vurk2.size = 16777216\n"
        "vurk2_eu.xxh3 = 123\n"            // 3: too short
        "vurk3.sha1 = " + sha + "\n"       // unknown release
        "vurk2.crc = 1\n"                  // unknown field
        "vurk2_eu.size = 12x\n"            // not a number
        "just text\n"
        "vurk2_eu.sha1 =\n");              // empty: stays unknown, no complaint
    // Rejected lines are a 3-digit xxh3, an unknown release id, an unknown field name, a size with
    // trailing letters and a line without an equals sign. The empty eu sha1 is skipped silently.
    const auto problems = load_release_values(install.resources() / release_values_file_name);
    const VersionInfo& us = release_table()[0];
    const VersionInfo& eu = release_table()[1];
    EXPECT_EQ(std::string(us.sha1), std::string(40, 'a'));
    EXPECT_STREQ(us.md5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(us.rom_xxh3, 0xDEADBEEFull);
    EXPECT_EQ(us.rom_size, 16777216u);
    // The EU row got no accepted value, so its fields stay unknown: zero numbers and an empty
    // SHA-1.
    EXPECT_EQ(eu.rom_xxh3, 0u);
    EXPECT_EQ(eu.rom_size, 0u);
    EXPECT_STREQ(eu.sha1, "");

    ASSERT_EQ(problems.size(), 5u);
    // Positions count every line of the file from 1, comment and blank lines included, so the
    // too-short xxh3 is the seventh line.
    const char* expected[] = {":7: ignoring vurk2_eu.xxh3 = 123", ":8: ignoring vurk3.sha1",
                              ":9: ignoring vurk2.crc", ":10: ignoring vurk2_eu.size",
                              ":11: ignoring just text"};
    for (std::size_t i = 0; i < problems.size(); ++i) {
        // Each message must start with "[vurk] "; rfind from position 0 tests for that prefix
        // only.
        EXPECT_EQ(problems[i].rfind("[vurk] ", 0), 0u) << problems[i];
        EXPECT_NE(problems[i].find(expected[i]), std::string::npos) << problems[i];
    }

    // Loading again starts from nothing: values the new file lacks are unknown again.
    install.write_release_values("vurk2_eu.size = 8\n");
    // A reload first clears all values, so the US row loses everything the first file gave it.
    EXPECT_TRUE(load_release_values(install.resources() / release_values_file_name).empty());
    EXPECT_EQ(us.rom_xxh3, 0u);
    EXPECT_STREQ(us.sha1, "");
    EXPECT_EQ(eu.rom_size, 8u);

    // A file that cannot be opened yields exactly one message, which names the file.
    const auto missing = load_release_values(install.resources() / "nothing.txt");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_NE(missing[0].find("nothing.txt"), std::string::npos);
}

// read_recipe_value takes the first line whose trimmed key equals the key exactly, case included.
// It trims spaces, tabs and CR from both ends of the value, keeps inner equals signs, and gives an
// empty string when nothing matches. A line without an equals sign is skipped, and a leading #
// does not make a comment.
TEST(Recipe, ReadRecipeValueGrammar) {
    const struct {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"xxh3.vurk2 = 0123456789abcdef  \r\n", "xxh3.vurk2", "0123456789abcdef"},
        {"  xxh3.vurk2\t=\tv=w \n", "xxh3.vurk2", "v=w"},
        {"xxh3.vurk2 =\n", "xxh3.vurk2", ""},
        {"XXH3.VURK2 = 1\n", "xxh3.vurk2", ""},
        {"xxh3.vurk2 = first\nxxh3.vurk2 = second\n", "xxh3.vurk2", "first"},
        {"no equals here\n\n#k = v\n", "#k", "v"},
        {"a = 1\nb = 2", "b", "2"},
        {"", "a", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(read_recipe_value(c.text, c.key), c.value) << c.text;
    // trim_recipe_text drops only trailing whitespace, CR included; the leading CR and blanks
    // stay.
    EXPECT_EQ(trim_recipe_text("\r  x \t\r "), "\r  x");
}

// version_is_runnable needs a complete recipe folder for the release's code class that names the
// release's id, unless a user-named game library stands in. class_recipe_exists needs the folder
// to be complete but does not care which release it names.
TEST(Recipe, RunnableNeedsACompleteFolderNamingTheRelease) {
    TestInstall install("recipe");
    const VersionInfo& us = release_table()[0];
    const VersionInfo& eu = release_table()[1];
    // With no resources folder and no library, no release can run.
    set_resources_folder({}, false);
    EXPECT_FALSE(version_is_runnable(us));

    set_resources_folder(install.resources(), false);
    EXPECT_FALSE(version_is_runnable(us));
    EXPECT_FALSE(class_recipe_exists("us"));

    install.add_recipe("us", {"vurk2"});
    EXPECT_TRUE(version_is_runnable(us));
    EXPECT_TRUE(class_recipe_exists("us"));
    EXPECT_FALSE(version_is_runnable(eu));

    // A folder whose blob.txt does not name the release, or lacks a file, builds nothing.
    install.add_recipe("eu", {"vurk2"});
    EXPECT_FALSE(version_is_runnable(eu));
    // Removing one file makes the US recipe incomplete, so both the release check and the class
    // check fail.
    std::filesystem::remove(install.resources() / "classes" / "us" / "overlays.txt");
    EXPECT_FALSE(version_is_runnable(us));
    EXPECT_FALSE(class_recipe_exists("us"));
    EXPECT_TRUE(class_recipe_exists("eu"));

    // A game library named by the user stands in for every recipe.
    set_resources_folder({}, true);
    EXPECT_TRUE(version_is_runnable(us));
    EXPECT_TRUE(version_is_runnable(eu));
    // ...but not for a release that is switched off.
    VersionInfo disabled = us;
    disabled.disabled = 1;
    EXPECT_FALSE(version_is_runnable(disabled));
}

// describe_runnable_versions lists runnable releases as "\n  <name>, SHA-1 <sha1>" lines in table
// order, whatever order the recipes were added in. It is empty when none can run.
TEST(Recipe, DescribeRunnableVersionsListsInTableOrder) {
    TestInstall install("describe");
    set_resources_folder(install.resources(), false);
    EXPECT_EQ(describe_runnable_versions(), "");

    // The SHA-1 in each listed line comes from these loaded release values.
    install.write_release_values("vurk2.sha1 = " + std::string(40, '1') + "\nvurk2_eu.sha1 = " +
                                 std::string(40, '2') + "\n");
    ASSERT_TRUE(load_release_values(install.resources() / release_values_file_name).empty());
    install.add_recipe("eu", {"vurk2_eu"});
    EXPECT_EQ(describe_runnable_versions(), "\n  Zandrel (Europe), SHA-1 " + std::string(40, '2'));
    install.add_recipe("us", {"vurk2"});
    EXPECT_EQ(describe_runnable_versions(), "\n  Zandrel (USA), SHA-1 " + std::string(40, '1') +
                                                "\n  Zandrel (Europe), SHA-1 " + std::string(40, '2'));
}

}  // namespace
}  // namespace vurk
