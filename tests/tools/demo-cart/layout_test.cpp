// The demo cartridge's layout against the host's own tables and readers: symbol addresses, ROM
// head, chunks, code blob, overlays and the determinism of the build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>

#include "cartridge.h"
#include "demo_files.h"
#include "elf.h"
#include "fixtures/temp_folder.h"
#include "qvk/qvk.h"
#include "recipes/code_blob.h"
#include "recipes/overlay_recipe.h"
#include "rom/release.h"
#include "rom/symbols.h"

namespace {

using demo_test::demo_dir;
using demo_test::demo_resources;
using demo_test::demo_rom;
using vurk::test::read_bytes;
using vurk::test::read_text;
using ::testing::HasSubstr;

// Dereferences the lookup directly, so each demo class must have a release entry.
const vurk::VersionInfo& release(const std::string& code_class) {
    return *vurk::find_version(demo_test::release_id(code_class));
}

// Main's linked bytes, at the address and size the release gives.
std::vector<std::uint8_t> main_image(const demo::ElfFile& elf, const vurk::VersionInfo& r) {
    return elf.image(r.main_section_address, r.main_section_size);
}

class DemoClass : public ::testing::TestWithParam<std::string> {};

// Every host symbol slot for the class must hold exactly the address the ELF gives that name, and
// GameEntry must match the release's entry address.
TEST_P(DemoClass, ElfSymbolsAreTheHostTablesAddresses) {
    const std::string c = GetParam();
    const demo::ElfFile elf(demo_dir() / ("main-" + c + ".elf"));
    const vurk::GameSymbolAddresses* table = vurk::symbol_addresses_for_class(c);
    ASSERT_NE(table, nullptr);
    for (const vurk::GameSymbolEntry& e : vurk::game_symbol_table()) {
        const auto s = elf.symbol(e.name);
        ASSERT_TRUE(s) << e.name;
        EXPECT_EQ(s->value, table->slot[std::size_t(e.slot)]) << e.name;
    }
    EXPECT_EQ(elf.symbol("GameEntry")->value, release(c).game_entry_address);

    // The US class alone has the step profile's three words at their fixed addresses.
    const std::pair<const char*, std::uint32_t> step[] = {
        {"gFrameTime", 0x800F8958}, {"gStepChosen", 0x800F5858}, {"gStepTicks", 0x800F585C}};
    for (const auto& [name, address] : step) {
        const auto s = elf.symbol(name);
        ASSERT_TRUE(s) << name;
        if (c == "us")
            EXPECT_EQ(s->value, address) << name;
        else
            EXPECT_NE(s->value, address) << name;
    }
    // For EU, no symbol of any name may sit on those addresses, so nothing in that class lands on
    // the profile words' places.
    if (c == "eu") {
        for (const demo::ElfSymbol& s : elf.symbols())
            for (const auto& [name, address] : step) EXPECT_NE(s.value, address) << s.name << " sits on " << name;
    }
}

TEST_P(DemoClass, RomHeadBootSegmentAndByteOrders) {
    const std::string c = GetParam();
    const auto rom = read_bytes(demo_rom(c));
    // A 4 MiB cartridge.
    ASSERT_EQ(rom.size(), 0x400000u);
    const demo::ElfFile elf(demo_dir() / ("main-" + c + ".elf"));
    EXPECT_EQ(demo::be32(&rom[0]), 0x80371240u);
    EXPECT_EQ(demo::be32(&rom[8]), 0x80000400u);
    // The 20-byte title field at 0x20 is space-padded; the four bytes at 0x3B must read NXKE for
    // US and NXKP for EU.
    EXPECT_EQ(std::string(rom.begin() + 0x20, rom.begin() + 0x34), "VURK2               ");
    EXPECT_EQ(std::string(rom.begin() + 0x3B, rom.begin() + 0x3F), c == "us" ? "NXKE" : "NXKP");
    EXPECT_EQ(rom[0x3F], 0);
    // The boot segment is 0x12B70 bytes copied from ROM 0x1000 and ends at 0x13B70, where the
    // big-endian main section size is stored.
    const auto boot = elf.image(0x80000400, 0x12B70);
    EXPECT_TRUE(std::equal(boot.begin(), boot.end(), rom.begin() + 0x1000));
    EXPECT_EQ(demo::be32(&rom[0x13B70]), release(c).main_section_size);

    const auto v64 = read_bytes(demo_rom(c, "v64"));
    const auto n64 = read_bytes(demo_rom(c, "n64"));
    ASSERT_EQ(v64.size(), rom.size());
    ASSERT_EQ(n64.size(), rom.size());
    // Only one byte of each word is checked: v64 byte i equals z64 byte i + 1 and n64 byte i
    // equals z64 byte i + 3.
    for (std::size_t i = 0; i < rom.size(); i += 4) {
        ASSERT_EQ(v64[i], rom[i + 1]);
        ASSERT_EQ(n64[i], rom[i + 3]);
    }
}

TEST_P(DemoClass, EveryChunkDecodesToTheMainImageAndOneNeedsTheTailCompletion) {
    const std::string c = GetParam();
    const auto rom = read_bytes(demo_rom(c));
    const demo::ElfFile elf(demo_dir() / ("main-" + c + ".elf"));
    const auto image = main_image(elf, release(c));
    // The chunk table follows the size word: a count, then one offset per chunk measured from the
    // table's start.
    const std::uint32_t table = 0x13B74;
    const std::uint32_t count = demo::be32(&rom[table]);
    ASSERT_EQ(count, 15u);
    bool tail = false;
    std::uint32_t end = 0;
    // Chunk i holds main's bytes from i * 0x10000; with 15 chunks the image must span more than
    // 0xE0000 bytes and at most 0xF0000, so only the last chunk can be short.
    for (std::uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        const std::uint32_t at = table + demo::be32(&rom[table + 4 + 4 * i]);
        std::vector<std::uint8_t> out;
        vurk::QvkHeader header;
        std::string error;
        ASSERT_TRUE(vurk::qvk_unpack(&rom[at], rom.size() - at, out, header, error, true)) << error;
        // Methods alternate: even chunks use method 2, odd ones method 1.
        EXPECT_EQ(header.method, i % 2 == 0 ? 2 : 1);
        EXPECT_TRUE(header.packed_crc_ok && header.unpacked_crc_ok);
        const std::size_t from = std::size_t(i) * 0x10000;
        const std::size_t n = std::min<std::size_t>(0x10000, image.size() - from);
        ASSERT_EQ(header.unpacked_size, n);
        EXPECT_TRUE(std::equal(image.begin() + std::ptrdiff_t(from), image.begin() + std::ptrdiff_t(from + n), out.begin()));
        // A chunk occupies an 18-byte header plus its packed bytes; at least one total must not be
        // a multiple of 4, e.g. 18 + 0x1000 = 0x1012 leaves two bytes over.
        tail = tail || (18 + header.packed_size) % 4 != 0;
        end = std::max(end, at + 18 + header.packed_size);
    }
    EXPECT_TRUE(tail) << "no chunk leaves bytes for the boot copy's tail completion";
    // All chunks end below 0x80000, and from the last chunk's end up to 0x80000 every byte is
    // 0xFF.
    EXPECT_LT(end, 0x80000u);
    EXPECT_TRUE(std::all_of(rom.begin() + end, rom.begin() + 0x80000, [](std::uint8_t b) { return b == 0xFF; }));
    // The layout file names the chunk the tail completion works on.
    EXPECT_THAT(read_text(demo_dir() / ("layout-" + c + ".txt")), HasSubstr("tail completion: chunk "));
}

TEST_P(DemoClass, CodeBlobIsRomHeadAndMainImageWithTheRecipesHash) {
    const std::string c = GetParam();
    const auto rom = read_bytes(demo_rom(c));
    const demo::ElfFile elf(demo_dir() / ("main-" + c + ".elf"));
    std::vector<std::uint8_t> blob;
    std::string error;
    ASSERT_TRUE(vurk::check_rom_chunks(release(c), rom, blob, error)) << error;
    // The blob must be the ROM head followed by the main image, the same layout the host's
    // --dump-blob is checked against.
    std::vector<std::uint8_t> expected(rom.begin(), rom.begin() + 0x13B70);
    const auto image = main_image(elf, release(c));
    expected.insert(expected.end(), image.begin(), image.end());
    EXPECT_TRUE(blob == expected);
    char hash[17];
    // Formatted as 16 lowercase hex digits, the form blob.txt stores after xxh3.<release id> = .
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(XXH3_64bits(blob.data(), blob.size())));
    EXPECT_THAT(read_text(demo_resources() / "classes" / c / "blob.txt"),
                HasSubstr("xxh3." + std::string(demo_test::release_id(c)) + " = " + hash + "\n"));
}

TEST_P(DemoClass, OverlayRecipeExtractsTheThreeOverlaysAsLinkedAtTheirFakeBases) {
    const std::string c = GetParam();
    const auto rom = read_bytes(demo_rom(c));
    vurk::OverlayRecipe recipe;
    std::string error;
    ASSERT_TRUE(vurk::parse_overlay_recipe(read_text(demo_resources() / "classes" / c / "overlays.txt"), recipe, error))
        << error;
    ASSERT_NE(recipe.rom_xxh3, 0u);
    std::vector<std::uint8_t> blob;
    ASSERT_TRUE(vurk::check_rom_chunks(release(c), rom, blob, error)) << error;
    vurk::OverlayExtraction ex;
    ASSERT_TRUE(vurk::extract_overlays(recipe, rom, blob, ex, error)) << error;
    for (const char* name : {"\".ovl_menu\"", "\".ovl_intro\"", "\".ovl_results\""}) EXPECT_THAT(ex.sections, HasSubstr(name));
    EXPECT_THAT(ex.sections, HasSubstr("name = \"intro_Update\""));

    const char* stems[] = {"menu", "intro", "results"};
    // Overlay images follow the code blob in ex.blob, each starting on a 16-byte boundary: a blob
    // of 0x1001 bytes would put the first overlay at 0x1010.
    std::size_t at = (blob.size() + 15) / 16 * 16;
    ASSERT_EQ(recipe.overlays.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(stems[i]);
        // The overlays are linked 0x80000 apart from 0x80C00000, and each is compared against its
        // ELF linked at that base.
        const std::uint32_t base = 0x80C00000u + 0x80000u * std::uint32_t(i);
        const demo::ElfFile linked(demo_dir() / ("ovl-" + std::string(stems[i]) + "-" + c + "-fake.elf"));
        const auto expected = linked.image(base, recipe.overlays[i].size);
        ASSERT_GE(ex.blob.size(), at + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ex.blob.begin() + std::ptrdiff_t(at)));
        at += (recipe.overlays[i].size + 15) / 16 * 16;
    }

    // A changed byte in an overlay is a different front end.
    auto changed = rom;
    // Flipping one bit in the intro overlay's code must make extraction fail against the recipe.
    changed[recipe.overlays[1].code_rom + 0x40] ^= 1;
    EXPECT_FALSE(vurk::extract_overlays(recipe, changed, blob, ex, error));
    EXPECT_THAT(error, HasSubstr("not the ones this release was prepared for"));
}

INSTANTIATE_TEST_SUITE_P(Classes, DemoClass, ::testing::Values("us", "eu"));

TEST(DemoTree, ReleaseValuesIdentifyBothRomsAndTheRecipesAreRealFiles) {
    const auto problems = vurk::load_release_values(demo_resources() / "releases.txt");
    EXPECT_TRUE(problems.empty()) << problems.front();
    for (const std::string c : {"us", "eu"}) {
        const auto rom = read_bytes(demo_rom(c));
        // The release values must match each ROM's whole-file XXH3 and its size.
        EXPECT_EQ(release(c).rom_xxh3, XXH3_64bits(rom.data(), rom.size())) << c;
        EXPECT_EQ(release(c).rom_size, rom.size()) << c;
        for (const char* f : {"blob.txt", "overlays.txt", "vurk2.host.toml", "vurk2.host.syms.toml", "vurk2.aspMain.toml"}) {
            const auto path = demo_resources() / "classes" / c / f;
            // symlink_status does not follow links, so a symlinked recipe file fails this check.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << path;
        }
    }
    // The product's own tree still identifies nothing.
    EXPECT_THAT(read_text(std::filesystem::path(PRODUCT_RESOURCES) / "releases.txt"), HasSubstr("vurk2.xxh3 =\n"));
}

// Rebuilds both classes from the same ELFs into a temporary folder and compares some of the
// outputs with the build's own.
TEST(DemoTree, MkdemoWritesTheSameBytesAgain) {
    vurk::test::TempFolder temp("demo-again");
    demo::BuildRequest request;
    request.out_dir = temp.path();
    request.resources = temp / "resources";
    request.host_config = HOST_CONFIG;
    for (const std::string c : {"us", "eu"}) {
        demo::ClassInput in{c, demo_dir() / ("main-" + c + ".elf"), {}};
        // The build inputs are the overlay ELFs without the -fake suffix.
        for (const char* o : {"menu", "intro", "results"}) in.overlay_elfs.push_back(demo_dir() / ("ovl-" + std::string(o) + "-" + c + ".elf"));
        request.classes.push_back(in);
    }
    demo::build_demo(request);
    for (const char* f : {"vurk2-demo-us.z64", "vurk2-demo-eu.n64", "layout-eu.txt"})
        EXPECT_TRUE(read_bytes(temp / f) == read_bytes(demo_dir() / f)) << f;
    // The release values, one overlay recipe and one host symbol file are compared as text.
    for (const char* f : {"releases.txt", "classes/us/overlays.txt", "classes/eu/vurk2.host.syms.toml"})
        EXPECT_EQ(read_text(temp / "resources" / f), read_text(demo_resources() / f)) << f;
}

}  // namespace
