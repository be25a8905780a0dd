// The low-mip cache file: where each entry's name and mips lie, and every file it refuses.
#include <gtest/gtest.h>

#include "fixtures/pack_generator.h"
#include "prism/low_mip_cache.h"

namespace {

using namespace Prism;
using namespace vurk::test;

// The first entry's mips, 64 and 16 bytes, start at 512 and 1024; the second entry begins at 1024
// + 16 = 1040, its mips rounding up to 1536 and, after 32 bytes, to 2048.
TEST(LowMipCache, EntriesFollowOneAnotherWithMipsOn512ByteBoundaries) {
    LowMipEntry first = lowMipRgba8("tex\\first.png", 4, 4, 2, 1);
    LowMipEntry bc1;
    bc1.name = "b.dds";
    bc1.width = 8, bc1.height = 8, bc1.dxgiFormat = 71;
    // Each mip is a pair of its bytes and its row pitch: 32 bytes at pitch 16, then 8 bytes at
    // pitch 8.
    bc1.mips = {{patternBytes(32, 2), 16}, {patternBytes(8, 3), 8}};
    const std::vector<uint8_t> file = writeLowMipCache({first, bc1});
    std::vector<LowMipCacheEntry> entries;
    std::string error;
    ASSERT_TRUE(parseLowMipCache(file, entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    // Backslashes in a stored name come back as forward slashes.
    EXPECT_EQ(entries[0].name, "tex/first.png");
    EXPECT_EQ(entries[0].renderFormat, 20u);
    ASSERT_EQ(entries[0].mips.size(), 2u);
    EXPECT_EQ(entries[0].mips[0].offset, 512u);
    EXPECT_EQ(entries[0].mips[1].offset, 1024u);
    // The second entry starts right after the first one's last mip (1024 + 16).
    EXPECT_EQ(entries[1].mips[0].offset, 1536u);
    EXPECT_EQ(entries[1].mips[1].offset, 2048u);
    EXPECT_EQ(entries[1].renderFormat, 55u);
    // An empty file is valid and leaves the entry list empty.
    EXPECT_TRUE(parseLowMipCache({}, entries, error));
    EXPECT_TRUE(entries.empty());
}

TEST(LowMipCache, RefusedFilesAndTheirReasons) {
    // One 4x4 entry whose single 64-byte mip starts at 512 makes a 576-byte file, which is why
    // trailing bytes are reported as an entry at byte 576.
    const LowMipEntry good = lowMipRgba8("a.png", 4, 4, 1, 1);
    const std::vector<uint8_t> goodFile = writeLowMipCache({good});
    // Builds a file from a copy of the good entry after one change, so each case differs from the
    // good file in that field only.
    auto changed = [&](auto change) {
        LowMipEntry entry = good;
        change(entry);
        return writeLowMipCache({entry});
    };
    std::vector<uint8_t> trailing = goodFile;
    trailing.insert(trailing.end(), 4, 0);
    // Dropping the last byte leaves mip 0 one byte short.
    const std::vector<uint8_t> cutMip(goodFile.begin(), goodFile.end() - 1);
    std::vector<uint8_t> cutName = goodFile;
    // Keeping 28 + 8 + 3 = 39 bytes ends the file before the entry's tables and name are complete.
    cutName.resize(28 + 8 + 3);
    std::vector<uint8_t> hugeTables = goodFile;
    // The words at bytes 20 and 24 become 16 and 0xFFFFFFF0, whose 32-bit sum wraps to zero; the
    // file must still be refused as passing its end.
    patch32(hugeTables, 20, 16);
    patch32(hugeTables, 24, 0xFFFFFFF0);
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        const char *reason;
    };
    // Pitch cases work on a 64-byte mip of four 16-byte rows: 60 bytes is short, pitch 32 needs
    // more than 64 bytes, and pitches 8 and 0 are narrower than a 16-byte row.
    const Case cases[] = {
        {"bytes after the last entry", trailing, "low mip cache entry at byte 576 is cut short"},
        {"a bad magic", changed([](LowMipEntry &e) { e.magic = "LOMX"; }), "low mip cache entry at byte 0 has no LOMC magic"},
        {"a later version", changed([](LowMipEntry &e) { e.version = 4; }),
         "low mip cache entry at byte 0 has version 4, newer than 3"},
        {"a format without a texture", changed([](LowMipEntry &e) { e.dxgiFormat = 107; }),
         "low mip cache entry at byte 0 has format 107, which is not supported"},
        {"no mips", changed([](LowMipEntry &e) { e.mips.clear(); }),
         "low mip cache entry at byte 0 has a size of 4x4 with 0 mips, which no texture can have"},
        {"a name past the end", cutName, "low mip cache entry at byte 0 has tables or a name that pass the end of the file"},
        {"tables past the end", hugeTables,
         "low mip cache entry at byte 0 has tables or a name that pass the end of the file"},
        {"a mip past the end", cutMip, "low mip cache entry at byte 0 has mip 0 passing the end of the file"},
        {"a mip smaller than its rows", changed([](LowMipEntry &e) { e.mips[0].first.resize(60); }),
         "low mip cache entry at byte 0 has mip 0 of 60 bytes, fewer than its rows need"},
        {"a pitch wider than the mip", changed([](LowMipEntry &e) { e.mips[0].second = 32; }),
         "low mip cache entry at byte 0 has mip 0 of 64 bytes, fewer than its rows need"},
        {"a pitch narrower than a row", changed([](LowMipEntry &e) { e.mips[0].second = 8; }),
         "low mip cache entry at byte 0 has mip 0 with a row pitch of 8 bytes, narrower than its rows"},
        {"no pitch", changed([](LowMipEntry &e) { e.mips[0].second = 0; }),
         "low mip cache entry at byte 0 has mip 0 with a row pitch of 0 bytes, narrower than its rows"},
    };
    // SCOPED_TRACE tags any failure with the case's description; each case gets a fresh entry list
    // and error string.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LowMipCacheEntry> entries;
        std::string error;
        EXPECT_FALSE(parseLowMipCache(c.file, entries, error));
        EXPECT_EQ(error, c.reason);
    }
}

} // namespace
