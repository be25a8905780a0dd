/*
 * Tests vurk::zip::Archive against archives built byte by byte with write_zip. The first test
 * reads stored, deflate and Zstandard entries, empty ones included, in both the plain and the
 * zip64 layout. The second checks that lookups are case-sensitive and that backslashes in stored
 * names are looked up with slashes. The third damages single fields of a good archive, found
 * through ZipOffsets, and expects a set error text. Damage is reported either by `Archive::open`
 * or, if the archive still opens, by `read`.
 */
#include "zip/zip_reader.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using vurk::testing::bytes_of;
using vurk::testing::write_zip;
using vurk::testing::ZipInput;
using vurk::zip::Archive;

namespace {

// A fixed, non-constant byte pattern, so compressors have real work and a misplaced byte shows;
// for i = 40, (280 ^ 1) = 281 keeps its low byte, 25.
std::vector<uint8_t> sample(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7) ^ (i >> 5));
    return v;
}

// Overwrites four bytes in place, low byte first, at `at`; the caller must keep at + 4 within the
// vector.
void put32(std::vector<uint8_t>& z, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) z[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(ZipReader, ReadsEveryMethodInBothLayouts) {
    // 70000 bytes is more than 65535; the same payload goes through the stored, deflate and
    // Zstandard readers, so each is compared against identical bytes.
    const auto payload = sample(70000);
    for (bool zip64 : {false, true}) {
        // Methods 0, 8 and 93 cover stored, deflate and Zstandard, plus an empty entry for both
        // deflate and stored.
        const auto zip = write_zip({{"mod.json", bytes_of("{\"id\":\"x\"}"), 0},
                                    {"code/mod_binary.bin", payload, 8},
                                    {"textures/a.dds", payload, 93},
                                    {"empty", {}, 8},
                                    {"empty stored", {}, 0}},
                                   {zip64});
        std::string error;
        auto archive = Archive::open(zip, error);
        ASSERT_TRUE(archive) << error;
        ASSERT_EQ(archive->entries().size(), 5u);
        std::vector<uint8_t> out;
        ASSERT_TRUE(archive->read("mod.json", out, error)) << error;
        EXPECT_EQ(std::string(out.begin(), out.end()), "{\"id\":\"x\"}");
        ASSERT_TRUE(archive->read("code/mod_binary.bin", out, error)) << error;
        EXPECT_EQ(out, payload);
        ASSERT_TRUE(archive->read("textures/a.dds", out, error)) << error;
        EXPECT_EQ(out, payload);
        // Pre-filled so the test proves `read` replaces the contents rather than appending to
        // them.
        out.assign(3, 0xAA);  // what was there before must not survive
        ASSERT_TRUE(archive->read("empty", out, error)) << error;
        EXPECT_TRUE(out.empty());
        // A vector that never held anything has no buffer: an empty stored entry copies nothing
        // into it (the sanitizer build catches a copy through its null pointer).
        std::vector<uint8_t> fresh;
        ASSERT_TRUE(archive->read("empty stored", fresh, error)) << error;
        EXPECT_TRUE(fresh.empty());
    }
}

TEST(ZipReader, NamesAreExactAndBackslashesBecomeSlashes) {
    // "Mod.json" differs from "mod.json" only in case, and the second name is written with a
    // backslash.
    const auto zip = write_zip({{"Mod.json", bytes_of("a")}, {"folder\\mod.json", bytes_of("b")}});
    std::string error;
    auto archive = Archive::open(zip, error);
    ASSERT_TRUE(archive) << error;
    EXPECT_EQ(archive->find("mod.json"), nullptr);
    ASSERT_NE(archive->find("folder/mod.json"), nullptr);
    std::vector<uint8_t> out;
    EXPECT_FALSE(archive->read("missing.bin", out, error));
    EXPECT_EQ(error, "missing.bin is not in the archive");
}

// Each case copies the good archive and damages one field. `opens` says whether the damage should
// already stop `open`, or should only show when the entry is read.
TEST(ZipReader, HostileArchivesGiveErrorsNotCrashes) {
    vurk::testing::ZipOffsets at;
    // The offsets are those of the plain layout: in the end record, +10 is the total entry count
    // and +16 the directory offset. In a central entry, +16 is the CRC, +20 the compressed size,
    // +24 the uncompressed size and +42 the local header offset.
    const auto good = write_zip({{"a.bin", sample(5000), 8}}, {}, &at);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool opens;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"no end record", [](auto& z) { z.resize(10); }, false, "not a zip archive"},
        {"directory past the end", [&](auto& z) { put32(z, at.end_record + 16, 0x7FFFFFF0); }, false,
         "central directory lies outside the archive"},
        {"entry count beyond the directory", [&](auto& z) { z[at.end_record + 10] = 0xF0; }, false,
         "central directory holds fewer entries than it claims"},
        {"local header offset past the end", [&](auto& z) { put32(z, at.central_entries[0] + 42, 0x10000000); },
         true, "local header of a.bin is damaged"},
        {"huge stated size", [&](auto& z) { put32(z, at.central_entries[0] + 24, 0xFFFFFFF0); }, true,
         "a.bin is larger than allowed (4294967280 bytes)"},
        {"compressed size past the end", [&](auto& z) { put32(z, at.central_entries[0] + 20, 0x00FFFFFF); },
         true, "data of a.bin runs past the end of the archive"},
        {"stated size too small", [&](auto& z) { put32(z, at.central_entries[0] + 24, 100); }, true,
         "deflate data is corrupt or of another size than stated"},
        {"checksum", [&](auto& z) { z[at.central_entries[0] + 16] ^= 1; }, true, "checksum of a.bin does not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case, so damage from one case never reaches the next.
        auto zip = good;
        c.damage(zip);
        std::string error;
        auto archive = Archive::open(zip, error);
        ASSERT_EQ(bool(archive), c.opens) << error;
        if (c.opens) {
            std::vector<uint8_t> out;
            // With a limit of 1 MiB (1048576), a stated size of 0xFFFFFFF0 = 4294967280 is refused
            // before any data is read.
            EXPECT_FALSE(archive->read("a.bin", out, error, 1u << 20));
            // A failed read must leave the output empty, not partly filled.
            EXPECT_TRUE(out.empty());
        }
        // Checked on both paths, so the text set by `open` or by `read` must match exactly.
        EXPECT_EQ(error, c.error);
    }
}
