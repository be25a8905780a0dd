// "vurk --blob-hash" and "--dump-blob" as a player runs them: a copy of the host beside its own
// resources folder, a ROM in the game's code layout registered through the release values file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "fixtures/code_rom.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "rom/release.h"

namespace vurk {
namespace {

using romgen::RunResult;
using romgen::TestInstall;
using ::testing::EndsWith;

// Each test gets a fresh install whose layout offsets come from the first release_table row, the
// same row the host reads, so the host finds the chunk table where the builder put it.
class BlobCli : public ::testing::Test {
protected:
    TestInstall install{"blob-cli"};
    std::filesystem::path vurk;
    romgen::CodeRom rom;
    // The hash that write_code_recipe records for the generated ROM; the first test checks it
    // against the xxh3 of rom.blob.
    std::string recipe_hash;

    std::filesystem::path file(const char* name) const { return install.root() / name; }

    void SetUp() override {
        const VersionInfo& us = release_table()[0];
        romgen::CodeRomSpec spec;
        spec.main_offset = us.main_section_rom_offset;
        spec.table_offset = us.main_image_table_rom_offset;
        spec.main_size = us.main_section_size;
        // The image fills the whole main section, so the expected blob has no zero tail; seed 11
        // makes the bytes the same on every run.
        spec.main_image = romgen::code_like_bytes(us.main_section_size, 11);
        // Chunk i uses methods[i % 2], so the chunks alternate between methods 2 and 1 and both
        // decoder paths run.
        spec.methods = {2, 1};
        rom = romgen::build_code_rom(spec);
        vurk = install.install_program(VURK_BINARY);
        recipe_hash = romgen::write_code_recipe(install.resources(), "us", "vurk2", rom, "# no overlays\n");
    }

    // Writes the image and makes it the registered dump of the US release.
    void register_rom(const char* name, const std::vector<std::uint8_t>& image) {
        // Calling this again with the same name replaces both the file and the values, so each
        // damaged case below is registered on its own.
        test::write_bytes(file(name), image);
        install.write_release_values(TestInstall::release_values_for("vurk2", file(name)));
    }

    // Extra arguments such as --dump-blob go after the ROM path; the config path points into the
    // install root, which gives every run the same settings location.
    RunResult blob_hash(const char* name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--config", file("config").string(), "--blob-hash", file(name).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return romgen::run_program(vurk, args);
    }
};

TEST_F(BlobCli, PrintsTheHashAndDumpsTheBlob) {
    register_rom("us.z64", rom.image);
    // The expected hash comes from the test's own hashing helper over the builder's blob, not from
    // the host.
    test::write_bytes(file("expected.bin"), rom.blob);
    const std::string hash = romgen::tool_hashes(file("expected.bin")).xxh3;
    EXPECT_EQ(hash, recipe_hash);

    const RunResult r = blob_hash("us.z64", {"--dump-blob", file("blob.bin").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Only the end of stdout is checked; the hash line has the form "<hash> vurk2 us".
    EXPECT_THAT(r.out, EndsWith(hash + " vurk2 us\n"));
    EXPECT_TRUE(test::read_bytes(file("blob.bin")) == rom.blob);

    // The folder "missing" does not exist, so the dump cannot be written; the run must fail with
    // exit code 3 and print no hash line.
    const RunResult cannot = blob_hash("us.z64", {"--dump-blob", file("missing/blob.bin").string()});
    EXPECT_EQ(cannot.exit_code, 3);
    EXPECT_THAT(cannot.err, EndsWith("[vurk] cannot write " + file("missing/blob.bin").string() + "\n"));
    EXPECT_EQ(cannot.out.find(" vurk2 us"), std::string::npos);
}

TEST_F(BlobCli, DamagedRegisteredDumpsGiveTheirTexts) {
    const std::size_t table = release_table()[0].main_image_table_rom_offset;
    const struct {
        const char* what;
        std::size_t at;
        std::uint32_t word;
        std::string text;
    } cases[] = {
        {"count", table, 65, "the ROM's chunk table is not what this version should have (count 65)"},
        {"chunk position", table + 4 + 2 * 4, static_cast<std::uint32_t>(rom.image.size() - table),
         "chunk 2 lies outside the ROM"},
        {"chunk magic", rom.chunk_rom[0], 0x58564B02, "chunk 0: bad magic"},  // "XVK", method 2
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so only one word is damaged at a time.
        std::vector<std::uint8_t> image = rom.image;
        romgen::put_be32(image, c.at, c.word);
        register_rom("damaged.z64", image);
        const RunResult r = blob_hash("damaged.z64");
        EXPECT_EQ(r.exit_code, 3) << c.what;
        EXPECT_THAT(r.err, EndsWith("[vurk] --blob-hash: " + c.text + "\n")) << c.what;
        EXPECT_EQ(r.out.find(" vurk2 us"), std::string::npos) << c.what;
    }
}

TEST_F(BlobCli, UnregisteredChangeIsRefusedByTheRomCheck) {
    register_rom("us.z64", rom.image);
    std::vector<std::uint8_t> image = rom.image;
    // The first byte of chunk 0 is changed in a file that is not registered; the expected text is
    // the hash mismatch rather than a chunk-decoding text.
    image[rom.chunk_rom[0]] = 'X';
    test::write_bytes(file("changed.z64"), image);
    const RunResult r = blob_hash("changed.z64");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_THAT(r.err, ::testing::HasSubstr("[vurk] --blob-hash: "));
    EXPECT_THAT(r.err, ::testing::HasSubstr("the hash does not match any known dump"));
}

}  // namespace
}  // namespace vurk
