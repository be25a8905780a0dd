// Reading and identifying ROM files: byte orders, hashes (checked against the system's tools),
// header fields and the match against the release table.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/romgen.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "rom/identify.h"
#include "rom/release.h"

namespace vurk {
namespace {

using romgen::ByteOrder;
using romgen::RomSpec;
using romgen::TestInstall;

// Each case gets its own installation, named "identify", under a temporary root; file() places the
// test ROMs directly in that root.
class Identify : public ::testing::Test {
protected:
    TestInstall install{"identify"};
    std::filesystem::path file(const char* name) const { return install.root() / name; }

    // Registers the console-order file as the US release, the way an installation is filled in.
    void register_us(const std::filesystem::path& z64) {
        // Writes the values derived from this file under the id "vurk2" and loads them back into
        // the release table, so the file becomes the exact US release. An ASSERT failing here ends
        // only this helper, not the calling test.
        install.write_release_values(TestInstall::release_values_for("vurk2", z64));
        ASSERT_TRUE(load_release_values(install.resources() / release_values_file_name).empty());
    }
};

// rom_byte_order looks at the first two bytes only. The three known first pairs give 0, 1 and 3.
// Any other pair gives -1, even the reverse of a known pair such as 0x12 0x40.
TEST_F(Identify, ByteOrderFromTheFirstTwoBytes) {
    const struct {
        std::uint8_t b[2];
        int order;
    } cases[] = {{{0x80, 0x37}, 0}, {{0x37, 0x80}, 1}, {{0x40, 0x12}, 3},
                 {{0x12, 0x40}, -1}, {{0x00, 0x00}, -1}, {{0x80, 0x38}, -1}};
    for (const auto& c : cases) EXPECT_EQ(rom_byte_order(c.b), c.order) << int(c.b[0]) << " " << int(c.b[1]);
}

// One ROM is written in three byte orders. Each copy must give the hashes the system tools compute
// for the console-order (z64) file, and each must match the registered US release.
TEST_F(Identify, HashesMatchTheSystemToolsInEveryByteOrder) {
    const RomSpec spec{.size = 0x40000, .seed = 7};
    romgen::write_rom(file("us.z64"), spec, ByteOrder::z64);
    romgen::write_rom(file("us.v64"), spec, ByteOrder::v64);
    romgen::write_rom(file("us.n64"), spec, ByteOrder::n64);
    const romgen::ToolHashes tools = romgen::tool_hashes(file("us.z64"));
    register_us(file("us.z64"));

    for (const char* name : {"us.z64", "us.v64", "us.n64"}) {
        SCOPED_TRACE(name);
        const RomFileInfo info = identify_rom_file(file(name));
        EXPECT_TRUE(info.read);
        EXPECT_TRUE(info.recognised);
        char xxh3[17];
        // The 64-bit hash is printed as 16 lowercase hex digits, plus the terminator (hence 17
        // bytes), so it can be compared with the tool's text.
        std::snprintf(xxh3, sizeof xxh3, "%016llx", static_cast<unsigned long long>(info.rom_xxh3));
        EXPECT_EQ(xxh3, tools.xxh3);
        EXPECT_EQ(info.sha1, tools.sha1);
        EXPECT_EQ(info.header_name, "VURK2");
        EXPECT_STREQ(info.game_code, "NXKE");
        EXPECT_EQ(info.revision, 0);
        EXPECT_TRUE(info.game_name);
        // exact_release needs the hashes to equal the registered values, while header_release
        // comes from the header fields alone; here both point at row 0.
        EXPECT_EQ(info.exact_release, &release_table()[0]);
        EXPECT_EQ(info.header_release, &release_table()[0]);
    }
}

// A 0x1003-byte (4099-byte) file must hash as if one zero byte were appended to make 0x1004 bytes.
// The tools are given that padded copy.
TEST_F(Identify, OddLengthIsHashedWithZeroPadding) {
    const RomSpec spec{.size = 0x1003, .seed = 3};
    romgen::write_rom(file("odd.z64"), spec);
    auto padded = romgen::build_rom(spec);
    padded.resize(0x1004, 0);
    test::write_bytes(file("padded.z64"), padded);
    const romgen::ToolHashes tools = romgen::tool_hashes(file("padded.z64"));

    const RomFileInfo info = identify_rom_file(file("odd.z64"));
    ASSERT_TRUE(info.recognised);
    EXPECT_EQ(info.sha1, tools.sha1);
    // stoull in base 16 turns the tool's hex text into the number, so the comparison is numeric
    // and leading zeros do not matter.
    EXPECT_EQ(info.rom_xxh3, std::stoull(tools.xxh3, nullptr, 16));
}

// Row 0 is registered from the unchanged file. Each case then rewrites case.z64 and checks which
// matches remain.
TEST_F(Identify, HeaderFieldsAndReleaseMatching) {
    romgen::write_rom(file("us.z64"), RomSpec{.size = 0x8000});
    register_us(file("us.z64"));
    const VersionInfo* us = &release_table()[0];
    const VersionInfo* eu = &release_table()[1];

    const struct {
        const char* label;
        RomSpec spec;
        bool exact;
        const VersionInfo* header;
        bool game_name;
        const char* name;
    } cases[] = {
        {"one changed byte", {.size = 0x8000, .patches = {{0x5000, {0x42}}}}, false, us, true, "VURK2"},
        {"eu header", {.game_code = "NXKP", .size = 0x8000}, false, eu, true, "VURK2"},
        {"revision 1", {.revision = 1, .size = 0x8000}, false, nullptr, true, "VURK2"},
        {"unknown code", {.game_code = "NXKJ", .size = 0x8000}, false, nullptr, true, "VURK2"},
        {"longer name", {.name = "VURK2 DEMO", .size = 0x8000}, false, nullptr, true, "VURK2 DEMO"},
        {"other game", {.name = "OTHER RACER", .game_code = "NORE", .size = 0x8000}, false, nullptr, false,
         "OTHER RACER"},
    };
    // The cases show that one changed byte past the header loses the exact match but keeps the
    // header match. A header match needs name, game code and revision all to fit a row. game_name
    // stays true for "VURK2 DEMO" but not for another game's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        romgen::write_rom(file("case.z64"), c.spec);
        const RomFileInfo info = identify_rom_file(file("case.z64"));
        ASSERT_TRUE(info.recognised);
        EXPECT_EQ(info.exact_release != nullptr, c.exact);
        EXPECT_EQ(info.header_release, c.header);
        EXPECT_EQ(info.game_name, c.game_name);
        EXPECT_EQ(info.header_name, c.name);
        EXPECT_EQ(info.revision, c.spec.revision);
    }
}

TEST_F(Identify, UnknownDumpValuesMatchNothing) {
    // Before the values are filled in, no file (not even one hashing to 0) is an exact release.
    install.write_release_values("vurk2.sha1 =\n");
    // An empty value is not a problem, so the load reports nothing.
    ASSERT_TRUE(load_release_values(install.resources() / release_values_file_name).empty());
    romgen::write_rom(file("us.z64"), RomSpec{.size = 0x8000});
    const RomFileInfo info = identify_rom_file(file("us.z64"));
    EXPECT_TRUE(info.recognised);
    // With the release's hashes unknown, nothing matches exactly, yet the unchanged header still
    // finds row 0.
    EXPECT_EQ(info.exact_release, nullptr);
    EXPECT_EQ(info.header_release, &release_table()[0]);
}

// The s suffix keeps embedded NULs in the literals. Only the trailing run of blanks and NULs is
// dropped: "A B\0C" keeps its inner NUL, and an all-blank field gives an empty name.
TEST_F(Identify, HeaderNameDropsOnlyTrailingBlanksAndNuls) {
    using namespace std::string_literals;
    const struct {
        std::string field;  // 20 bytes
        std::string name;
    } cases[] = {
        {"VURK2               "s, "VURK2"s},
        {"VURK2\0\0 \0 \0         "s, "VURK2"s},
        {"A B\0C               "s, "A B\0C"s},
        {"                    "s, ""s},
        {"ABCDEFGHIJKLMNOPQRST"s, "ABCDEFGHIJKLMNOPQRST"s},
    };
    for (const auto& c : cases) {
        // header_name reads a fixed 20 bytes, so each literal must be exactly that long.
        ASSERT_EQ(c.field.size(), 20u);
        EXPECT_EQ(header_name(reinterpret_cast<const std::uint8_t*>(c.field.data())), c.name);
    }
}

// read means the file was opened and read; recognised also needs it to be a ROM. A 63-byte image,
// text, or a file over rom_size_limit is read but not recognised. A missing path or a folder is
// not read at all.
TEST_F(Identify, FilesThatAreNoRomOrCannotBeRead) {
    auto shortrom = romgen::build_rom(RomSpec{.size = 64});
    shortrom.pop_back();
    test::write_bytes(file("short.z64"), shortrom);
    std::ofstream(file("text.z64")) << "this is a text file, not a cartridge dump\n" << std::string(100, 'x');
    // Too large to read: a sparse file one byte past the limit; exactly the limit is read.
    romgen::write_rom(file("huge.z64"), RomSpec{.size = 64});
    std::filesystem::copy_file(file("huge.z64"), file("limit.z64"));
    // resize_file grows the copies sparsely, so no rom_size_limit bytes of data are written; the
    // 64-byte image stays at their start.
    std::filesystem::resize_file(file("huge.z64"), rom_size_limit + 1);
    std::filesystem::resize_file(file("limit.z64"), rom_size_limit);
    std::filesystem::create_directory(file("folder.z64"));

    const struct {
        const char* name;
        bool read, recognised;
    } cases[] = {
        {"short.z64", true, false}, {"text.z64", true, false},  {"huge.z64", true, false},
        {"limit.z64", true, true},  {"missing.z64", false, false}, {"folder.z64", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RomFileInfo info = identify_rom_file(file(c.name));
        EXPECT_EQ(info.read, c.read);
        EXPECT_EQ(info.recognised, c.recognised);
        // An unrecognised file leaves the hash, SHA-1 and header name empty rather than half
        // filled.
        if (!c.recognised) {
            EXPECT_EQ(info.rom_xxh3, 0u);
            EXPECT_EQ(info.sha1, "");
            EXPECT_EQ(info.header_name, "");
        }
    }
}

}  // namespace
}  // namespace vurk
