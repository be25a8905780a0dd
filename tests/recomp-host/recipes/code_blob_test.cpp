// The code blob: chunk table, QVK chunks, the blob laid out behind the ROM head, and every
// failure text of a damaged table or chunk.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/code_rom.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "qvk/qvk.h"
#include "recipes/code_blob.h"
#include "recipes/files.h"
#include "recipes/overlay_recipe.h"
#include "rom/release.h"

namespace vurk {
namespace {

using romgen::CodeRom;
using romgen::CodeRomSpec;

// The US row with a smaller main image, so that most cases pack only a few chunks.
VersionInfo small_release() {
    VersionInfo v = release_table()[0];
    v.main_section_size = 0x28000;
    return v;
}

CodeRomSpec spec_for(const VersionInfo& v, std::size_t image_size) {
    CodeRomSpec spec;
    spec.main_offset = v.main_section_rom_offset;
    spec.table_offset = v.main_image_table_rom_offset;
    spec.main_size = v.main_section_size;
    spec.main_image = romgen::code_like_bytes(image_size, 7);
    spec.methods = {1, 2};
    return spec;
}

std::string blob_error(const VersionInfo& v, const std::vector<std::uint8_t>& rom) {
    std::vector<std::uint8_t> blob;
    std::string error;
    EXPECT_FALSE(check_rom_chunks(v, rom, blob, error));
    return error;
}

TEST(CodeBlob, FullImageOfTheRealLayoutInflatesAndTakesItsOverlays) {
    const VersionInfo& us = release_table()[0];
    CodeRomSpec spec = spec_for(us, us.main_section_size);
    romgen::GenOverlay intro;
    intro.code = {0x3C020000, 0x8C420000, 0x0C000004, 0x00000000, 0x03E00008, 0x00000000};
    intro.relocs = {{1, 0, 0x14}, {2, 4, 0x14}, {3, 8, 0}};
    spec.overlays = {intro, intro};
    const CodeRom rom = romgen::build_code_rom(spec);
    ASSERT_EQ(rom.chunk_rom.size(), 15u);  // 0xE7E10 bytes: 14 whole chunks and a short one

    std::vector<std::uint8_t> blob;
    std::string error;
    ASSERT_TRUE(check_rom_chunks(us, rom.image, blob, error)) << error;
    EXPECT_EQ(blob.size(), std::size_t(0x13B70 + 0xE7E10));
    EXPECT_TRUE(blob == rom.blob);

    // The overlays go behind the blob, each relocated to its own base.
    OverlayRecipe recipe;
    ASSERT_TRUE(parse_overlay_recipe(romgen::overlay_recipe_lines(rom, {"k4_intro", "k4_outro"}), recipe, error))
        << error;
    OverlayExtraction x;
    ASSERT_TRUE(extract_overlays(recipe, rom.image, blob, x, error)) << error;
    const std::size_t first = (blob.size() + 15) / 16 * 16;
    ASSERT_EQ(x.blob.size(), first + 2 * 32);
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), x.blob.begin()));
    EXPECT_EQ(romgen::get_be32(x.blob, first), 0x3C0280C0u);       // lui v0, 0x80C0
    EXPECT_EQ(romgen::get_be32(x.blob, first + 4), 0x8C420014u);   // lw v0, 0x14(v0)
    EXPECT_EQ(romgen::get_be32(x.blob, first + 8), 0x0C300004u);   // jal 0x80C00010
    EXPECT_EQ(romgen::get_be32(x.blob, first + 32), 0x3C0280C8u);  // the second base is 0x80C80000
    EXPECT_EQ(romgen::get_be32(x.blob, first + 40), 0x0C320004u);
    EXPECT_EQ(x.functions, 2u);
    EXPECT_EQ(x.relocations, 6u);
}

TEST(CodeBlob, UncoveredTailIsZeroAndExcessOutputIsDropped) {
    VersionInfo v = small_release();
    // Two chunks cover 0x18000 bytes of a 0x28000-byte image: the rest of the blob stays zero.
    CodeRom rom = romgen::build_code_rom(spec_for(v, 0x18000));
    std::vector<std::uint8_t> blob;
    std::string error;
    ASSERT_TRUE(check_rom_chunks(v, rom.image, blob, error)) << error;
    EXPECT_TRUE(blob == rom.blob);
    EXPECT_EQ(blob.back(), 0);

    // The same ROM for a release whose image ends inside the second chunk: cut, no error.
    v.main_section_size = 0x10010;
    ASSERT_TRUE(check_rom_chunks(v, rom.image, blob, error)) << error;
    ASSERT_EQ(blob.size(), std::size_t(0x13B70 + 0x10010));
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), rom.blob.begin()));
}

TEST(CodeBlob, DamagedTablesAndChunksGiveTheirTexts) {
    const VersionInfo v = small_release();
    const CodeRom good = romgen::build_code_rom(spec_for(v, 0x28000));  // chunks 0..2
    const std::size_t table = v.main_image_table_rom_offset;

    // What the decoder says about the damage, asked directly so the texts cannot drift apart.
    auto decoder_text = [](const std::vector<std::uint8_t>& rom, std::size_t at) {
        std::vector<std::uint8_t> out;
        QvkHeader header;
        std::string error;
        EXPECT_FALSE(qvk_unpack(rom.data() + at, rom.size() - at, out, header, error, true));
        return error;
    };

    struct Case {
        const char* what;
        std::vector<std::uint8_t> rom;
        std::string text;
    };
    std::vector<Case> cases;
    auto with = [&](auto change) {
        std::vector<std::uint8_t> rom = good.image;
        change(rom);
        return rom;
    };
    cases.push_back({"ends inside the first table word", {good.image.begin(), good.image.begin() + table + 7},
                     "the ROM file is too short"});
    cases.push_back({"count 0", with([&](auto& r) { romgen::put_be32(r, table, 0); }),
                     "the ROM's chunk table is not what this version should have (count 0)"});
    cases.push_back({"count 65", with([&](auto& r) { romgen::put_be32(r, table, 65); }),
                     "the ROM's chunk table is not what this version should have (count 65)"});
    // 64 entries claimed, the file ends after the second: the table is refused before it is read.
    cases.push_back({"table cut short", with([&](auto& r) {
                         romgen::put_be32(r, table, 64);
                         r.resize(table + 12);
                     }),
                     "the ROM file is too short"});
    cases.push_back({"chunk 2 past the end", with([&](auto& r) {
                         romgen::put_be32(r, table + 4 + 8, static_cast<std::uint32_t>(r.size() - table));
                     }),
                     "chunk 2 lies outside the ROM"});
    {
        auto rom = with([&](auto& r) { r[good.chunk_rom[0]] = 'X'; });
        cases.push_back({"bad magic", rom, "chunk 0: " + decoder_text(rom, good.chunk_rom[0])});
    }
    {
        // A packed size larger than what is left of the file.
        auto rom = with([&](auto& r) { romgen::put_be32(r, good.chunk_rom[1] + 8, 0x7FFFFFF0); });
        cases.push_back({"packed size", rom, "chunk 1: " + decoder_text(rom, good.chunk_rom[1])});
    }
    // A chunk stating more than its 64 KiB is refused before it is decoded.
    cases.push_back({"stated size over a chunk", with([&](auto& r) { romgen::put_be32(r, good.chunk_rom[1] + 4, 0x5A000000); }),
                     "chunk 1: unpacked size 1509949440 exceeds the 65536 bytes allowed here"});
    for (const auto& c : cases) EXPECT_EQ(blob_error(v, c.rom), c.text) << c.what;
    EXPECT_EQ(cases[5].text, "chunk 0: bad magic");
}

TEST(CodeBlob, HashAndDumpOfAFileInAnyByteOrder) {
    const VersionInfo v = small_release();
    const CodeRom rom = romgen::build_code_rom(spec_for(v, 0x20000));
    romgen::TestInstall dir("blob");
    const auto expected_file = dir.root() / "expected.bin";
    test::write_bytes(expected_file, rom.blob);
    const std::string expected_hash = romgen::tool_hashes(expected_file).xxh3;

    for (auto order : {romgen::ByteOrder::z64, romgen::ByteOrder::v64, romgen::ByteOrder::n64}) {
        const auto path = dir.root() / "game.rom";
        test::write_bytes(path, romgen::in_byte_order(rom.image, order));
        std::string hash, error;
        ASSERT_TRUE(compute_blob_hash(v, path, hash, error)) << error;
        EXPECT_EQ(hash, expected_hash);
        const auto out = dir.root() / "blob.bin";
        ASSERT_TRUE(dump_code_blob(v, path, out, error)) << error;
        EXPECT_TRUE(test::read_bytes(out) == rom.blob);
    }

    std::string hash, error;
    EXPECT_FALSE(compute_blob_hash(v, dir.root() / "missing.z64", hash, error));
    EXPECT_EQ(error, "cannot read " + (dir.root() / "missing.z64").string());
    test::write_bytes(dir.root() / "game.z64", rom.image);
    const auto blocked = dir.root() / "no-such-folder" / "blob.bin";
    EXPECT_FALSE(dump_code_blob(v, dir.root() / "game.z64", blocked, error));
    EXPECT_EQ(error, "cannot write " + blocked.string());
}

TEST(CodeBlob, FileReadAndWriteKeepEveryByte) {
    romgen::TestInstall dir("files");
    const auto path = dir.root() / "data.bin";
    std::vector<std::uint8_t> bytes = romgen::code_like_bytes(200001, 3);
    bytes[5] = '\r';
    bytes[6] = '\n';
    ASSERT_TRUE(write_file(path, bytes.data(), bytes.size()));
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(read_rom_file(path, back));
    EXPECT_TRUE(back == bytes);

    ASSERT_TRUE(write_file(path, nullptr, 0));
    back.assign(3, 1);
    EXPECT_TRUE(read_rom_file(path, back));
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(read_rom_file(dir.root() / "missing", back));
    EXPECT_FALSE(read_rom_file(dir.root(), back));  // a folder is no file
}

}  // namespace
}  // namespace vurk
