// The host run on the demo cartridge from the demo's own tree, as a player runs it on a dump:
// identification by hash through releases.txt, and the code blob commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "demo_files.h"
#include "elf.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"

namespace {

using demo_test::demo_dir;
using demo_test::demo_rom;
using vurk::romgen::run_program;
using vurk::romgen::RunResult;
using vurk::test::read_bytes;
using vurk::test::read_text;
using ::testing::HasSubstr;

// Runs a host binary's --check-rom on a ROM, with a config folder inside the temporary folder.
class DemoHost : public ::testing::Test {
protected:
    vurk::test::TempFolder temp{"demo-host"};
    const std::filesystem::path demo_host = demo_dir() / "bin" / "vurk";

    // Extra arguments go between the config and --check-rom, so the ROM path is always the last
    // argument.
    RunResult check(const std::filesystem::path& host, const std::filesystem::path& rom, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--config", (temp / "config").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("--check-rom");
        args.push_back(rom.string());
        return run_program(host, args);
    }
    // Writes a copy of the US z64 with one byte set to value and returns the copy's path.
    std::filesystem::path edited(const char* name, std::size_t at, std::uint8_t value) {
        auto rom = read_bytes(demo_rom("us"));
        rom[at] = value;
        vurk::test::write_bytes(temp / name, rom);
        return temp / name;
    }
};

// Each listed byte order must resolve to status 0 and that class's release id; the EU v64 copy is
// not among the cases.
TEST_F(DemoHost, IdentifiesBothDemoRomsInEveryByteOrder) {
    const std::pair<std::string, std::string> cases[] = {
        {"us", "z64"}, {"us", "v64"}, {"us", "n64"}, {"eu", "z64"}, {"eu", "n64"}};
    for (const auto& [code_class, ext] : cases) {
        SCOPED_TRACE(code_class + "." + ext);
        const RunResult r = check(demo_host, demo_rom(code_class, ext));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("[vurk] check-rom " + demo_rom(code_class, ext).string() + ": 0 " +
                                     demo_test::release_id(code_class) + "\n"));
    }
}

TEST_F(DemoHost, EditedCopiesAndTheProductTreeAreNotIdentified) {
    const struct {
        std::filesystem::path rom;
        const char* text;
    } cases[] = {
        {edited("changed.z64", 0x90000, 0x5A), "Its header says Zandrel (USA), but the hash does not match any known dump"},
        {edited("rev1.z64", 0x3F, 1), "header revision 1), but it is not a dump this app knows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom.string());
        const RunResult r = check(demo_host, c.rom);
        // Both edited copies must give exit code 3 and status 5 in the check-rom line.
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_THAT(r.out, HasSubstr("[vurk] check-rom " + c.rom.string() + ": 5\n"));
        EXPECT_THAT(r.out, HasSubstr(c.text));
    }
    // The product's own tree knows no dump values: the demo is a stranger there.
    const RunResult product = check(PRODUCT_HOST, demo_rom("us"), {"--game-lib", "any"});
    EXPECT_EQ(product.exit_code, 3);
    EXPECT_THAT(product.out, HasSubstr("[vurk] check-rom " + demo_rom("us").string() + ": 5\n"));
}

TEST_F(DemoHost, BlobHashIsTheRecipesAndTheDumpIsRomHeadAndMainImage) {
    for (const std::string code_class : {"us", "eu"}) {
        SCOPED_TRACE(code_class);
        const auto dump = temp / ("blob-" + code_class + ".bin");
        const RunResult r = run_program(demo_host, {"--config", (temp / "config").string(), "--blob-hash",
                                                    demo_rom(code_class).string(), "--dump-blob", dump.string()});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::string blob_txt = read_text(demo_test::demo_resources() / "classes" / code_class / "blob.txt");
        // blob.txt holds a line of the form xxh3.<release id> = <16 hex digits>; those digits must
        // appear in the host's output followed by the release id and the class.
        const std::string key = std::string("xxh3.") + demo_test::release_id(code_class) + " = ";
        const auto at = blob_txt.find(key);
        ASSERT_NE(at, std::string::npos);
        const std::string hash = blob_txt.substr(at + key.size(), 16);
        EXPECT_THAT(r.out, HasSubstr(hash + " " + demo_test::release_id(code_class) + " " + code_class));

        const auto rom = read_bytes(demo_rom(code_class));
        const demo::ElfFile elf(demo_dir() / ("main-" + code_class + ".elf"));
        // The expected dump is the ROM's first 0x13B70 bytes, up to the main section size word,
        // followed by main's linked image from the ELF at 0x80016B20, whose length differs between
        // the classes.
        std::vector<std::uint8_t> expected(rom.begin(), rom.begin() + 0x13B70);
        const auto image = elf.image(0x80016B20, code_class == "us" ? 0xE7E10 : 0xE7ED0);
        expected.insert(expected.end(), image.begin(), image.end());
        EXPECT_TRUE(read_bytes(dump) == expected);
    }
}

}  // namespace
