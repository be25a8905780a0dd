// The ROM check's outcomes and the texts that users read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/romgen.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "rom/check.h"
#include "rom/recipe.h"
#include "rom/release.h"

namespace vurk {
namespace {

using romgen::RomSpec;
using romgen::TestInstall;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// No recipe is added in SetUp; each test adds the "us" recipe itself, and
// WithNothingRunnableTheTextSaysSo adds none.
class CheckRom : public ::testing::Test {
protected:
    TestInstall install{"checkrom"};
    std::string us_sha1;

    std::filesystem::path file(const char* name) const { return install.root() / name; }

    // A US dump registered by its values, and the EU release registered but never offered.
    void SetUp() override {
        // Both ROMs are 0x10000 bytes; the EU one differs by game code NXKP and seed.
        romgen::write_rom(file("us.z64"), RomSpec{.size = 0x10000, .seed = 11});
        romgen::write_rom(file("eu.z64"), RomSpec{.game_code = "NXKP", .size = 0x10000, .seed = 12});
        // The system tool's SHA-1 of us.z64 is the value every "This app can run" list must show.
        us_sha1 = romgen::tool_hashes(file("us.z64")).sha1;
        install.write_release_values(TestInstall::release_values_for("vurk2", file("us.z64")) +
                                     TestInstall::release_values_for("vurk2_eu", file("eu.z64")));
        // Loading the release values must return an empty result before any test goes on.
        ASSERT_TRUE(load_release_values(install.resources() / release_values_file_name).empty());
        set_resources_folder(install.resources(), false);
    }
};

TEST_F(CheckRom, RegisteredRunnableDumpIsOk) {
    install.add_recipe("us", {"vurk2"});
    const RomCheckResult r = check_rom(file("us.z64"));
    // An accepted dump has both outcome and detail set to rom_ok, and version points at release
    // table entry 0.
    EXPECT_EQ(r.outcome, rom_ok);
    EXPECT_EQ(r.detail, rom_ok);
    EXPECT_EQ(r.version, &release_table()[0]);
    EXPECT_EQ(r.text, "OK: Zandrel (USA).");
}

TEST_F(CheckRom, KnownReleaseWithoutRecipe) {
    install.add_recipe("us", {"vurk2"});
    // The EU release is registered but has no recipe, so it is refused as unlisted, with no
    // version.
    const RomCheckResult r = check_rom(file("eu.z64"));
    EXPECT_EQ(r.outcome, rom_unlisted_release);
    EXPECT_EQ(r.detail, rom_detail_no_recipe);
    EXPECT_EQ(r.version, nullptr);
    EXPECT_EQ(r.text,
              "\"eu.z64\" is Zandrel (Europe), a known release of the game. This version of the app "
              "cannot build it yet: it has no recipe for that release (support is planned for a later "
              "version).\n\nThis app can run:\n  Zandrel (USA), SHA-1 " + us_sha1);
}

TEST_F(CheckRom, RefusedFilesNameTheReason) {
    install.add_recipe("us", {"vurk2"});
    // Same seed and header as us.z64 but one byte set to 0 at 0x9000, so only the hash differs;
    // this gives outcome 5 with detail 4.
    romgen::write_rom(file("changed.z64"), RomSpec{.size = 0x10000, .seed = 11, .patches = {{0x9000, {0}}}});
    romgen::write_rom(file("rev1.z64"), RomSpec{.revision = 1, .size = 0x10000, .seed = 11});
    // Game code NSRU ends in 'U', which region_name reports as "unknown region".
    romgen::write_rom(file("other.z64"), RomSpec{.name = "SPACE ROCKS", .game_code = "NSRU", .size = 0x10000});
    // 200 bytes of 'n' are not an N64 ROM.
    test::write_bytes(file("notes.z64"), std::vector<std::uint8_t>(200, 'n'));
    // old.z64 is a folder; with or without a trailing separator, the text names only "old.z64".
    std::filesystem::create_directories(file("dumps/old.z64"));
    const std::string changed_sha1 = romgen::tool_hashes(file("changed.z64")).sha1;
    const std::string tail = "\n\nThis app can run:\n  Zandrel (USA), SHA-1 " + us_sha1;

    const struct {
        const char* name;
        std::int32_t outcome, detail;
        std::string text;
    } cases[] = {
        {"changed.z64", 5, 4,
         "\"changed.z64\" looks like Zandrel (\"VURK2\", game code NXKE, USA, header revision 0), but it "
         "is not a dump this app knows: SHA-1 " + changed_sha1 +
             ".\n\nIts header says Zandrel (USA), but the hash does not match any known dump of it: the "
             "file is modified or a bad dump." + tail},
        {"rev1.z64", 5, 4, "header revision 1), but it is not a dump this app knows"},
        {"rev1.z64", 5, 4,
         ".\nIt is a release this app does not know (a modified or damaged dump, or another release)." + tail},
        {"other.z64", 3, 3,
         "\"other.z64\" is an N64 ROM, but not Zandrel. It is \"SPACE ROCKS\" (game code NSRU, unknown "
         "region).\nThis app plays Zandrel for the N64." + tail},
        {"notes.z64", 2, 2,
         "\"notes.z64\" is not an N64 ROM. A cartridge dump is a .z64, .n64 or .v64 file of 8 to 64 MB; "
         "if you have a zip or 7z archive, extract it first."},
        {"missing.z64", 1, 1,
         "The file \"missing.z64\" could not be read. Check that it exists, that you may open it, and "
         "that it is not on a disconnected drive."},
        {"dumps/old.z64", 1, 1, "The file \"old.z64\" could not be read."},
        {"dumps/old.z64/", 1, 1, "The file \"old.z64\" could not be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RomCheckResult r = check_rom(file(c.name));
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.detail, c.detail);
        // No refused file carries a version.
        EXPECT_EQ(r.version, nullptr);
        EXPECT_THAT(r.text, HasSubstr(c.text));
    }
}

TEST_F(CheckRom, WithNothingRunnableTheTextSaysSo) {
    // No recipe at all: the registered dump itself is refused, and says why.
    for (const char* name : {"us.z64", "eu.z64"}) {
        const RomCheckResult r = check_rom(file(name));
        EXPECT_EQ(r.outcome, rom_unlisted_release) << name;
        EXPECT_EQ(r.detail, rom_detail_no_recipe) << name;
        EXPECT_THAT(r.text, EndsWith("\n\nThis app runs no ROM version.")) << name;
    }
}

TEST(RegionName, GameCodeRegions) {
    const struct {
        char code;
        const char* name;
    } cases[] = {{'D', "Germany"}, {'E', "USA"},           {'F', "France"}, {'J', "Japan"},
                 {'P', "Europe"},  {'U', "unknown region"}, {'e', "unknown region"}, {'\0', "unknown region"}};
    // Only the upper-case letters listed have names, so 'e' and '\0' are unknown; the int cast
    // keeps '\0' readable in the failure message.
    for (const auto& c : cases) EXPECT_STREQ(region_name(c.code), c.name) << int(c.code);
}

}  // namespace
}  // namespace vurk
