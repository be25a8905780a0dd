// TMEM hashing: the exact bytes each hash version feeds, checked against sequences built by hand
// from TMEM ranges, and the digests against the xxhsum tool as an independent oracle.
#include "prism/tmem_hash.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Prism::TileDescriptor;
using Bytes = std::vector<uint8_t>;

// A TMEM whose every byte is distinct from its neighbours, so a wrong range cannot pass.
std::vector<uint8_t> patternTMEM() {
    std::vector<uint8_t> tmem(Prism::TMEMSize);
    for (uint32_t i = 0; i < tmem.size(); i++) {
        // Byte i is i * 7, plus 13 for each 256-byte page, plus 3, cut to 8 bits: byte 0 is 3,
        // byte 1 is 10 and byte 256 is 16. Neighbours differ by 7 within a page and by 20 across a
        // page boundary, never by 0.
        tmem[i] = uint8_t(i * 7 + (i >> 8) * 13 + 3);
    }
    return tmem;
}

// A span copied verbatim from TMEM into the expected bytes. piecesOf does not wrap, so a span that
// crosses the end of TMEM must be written as two Ranges, as in the case that starts at 0xFE0.
struct Range {
    uint32_t address;
    uint32_t size;
};

// These are the twelve shape bytes expected after the texel and palette bytes: width, height, tlut
// and tile.line little-endian, then siz and fmt. The palette number and TMEM address are not among
// them, so they can only show through the ranges.
Bytes shapeBytes(uint16_t width, uint16_t height, uint32_t tlut, const TileDescriptor &tile) {
    return {uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
            uint8_t(tlut), uint8_t(tlut >> 8), uint8_t(tlut >> 16), uint8_t(tlut >> 24),
            uint8_t(tile.line), uint8_t(tile.line >> 8), tile.siz, tile.fmt};
}

// The shape piece always comes last, after the ranges in the order they are listed.
std::vector<Bytes> piecesOf(const std::vector<uint8_t> &tmem, const std::vector<Range> &ranges, const Bytes &shape) {
    std::vector<Bytes> pieces;
    for (const Range &r : ranges) {
        pieces.emplace_back(tmem.begin() + r.address, tmem.begin() + r.address + r.size);
    }
    pieces.push_back(shape);
    return pieces;
}

Bytes flatten(const std::vector<Bytes> &pieces) {
    Bytes all;
    for (const Bytes &p : pieces) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// tile.address and line both count 8-byte TMEM words. For example, tileOf(2, 1, 4, 0xF0) starts at
// byte 0xF0 * 8 = 0x780 with rows 32 bytes apart. Fields that are not passed keep their defaults.
TileDescriptor tileOf(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette = 0) {
    TileDescriptor tile;
    tile.fmt = fmt;
    tile.siz = siz;
    tile.line = line;
    tile.address = tmem;
    tile.palette = palette;
    return tile;
}

struct HashCase {
    const char *name;
    TileDescriptor tile;
    uint16_t width;
    uint16_t height;
    uint32_t tlut;
    uint32_t version;
    std::vector<Range> ranges;
};

void writeIndices(std::vector<uint8_t> &tmem, uint32_t address, const Bytes &values) {
    std::copy(values.begin(), values.end(), tmem.begin() + address);
}

TEST(TMEMHash, FeedsTheBytesOfEachVersion) {
    std::vector<uint8_t> tmem = patternTMEM();
    // CI4, 16x2, one word per row, at word 0: texels [0, 16).
    Bytes ci4(16, 0x12);
    // Every byte of both rows is 0x12 except byte 5, so the nibble indices present are 1, 2, 3 and
    // 5. With palette 3 the base is 0x800 + 3 * 128 = 0x980 at 8 bytes per entry, so v5 expects
    // entries at 0x988, 0x990, 0x998 and 0x9A8.
    ci4[5] = 0x35;
    writeIndices(tmem, 0, ci4);
    // CI8 at byte 0x780 whose span runs past 0x800.
    Bytes ci8(128);
    for (uint32_t i = 0; i < ci8.size(); i++) {
        // The bytes are indices 0 to 63, then 64 copies of 200. The 4-row v5 case reads only these
        // 128 bytes and expects entries 0-63 as one 512-byte run, plus entry 200 at 0x800 + 200 *
        // 8.
        ci8[i] = uint8_t(i < 64 ? i : 200);
    }
    writeIndices(tmem, 0x780, ci8);

    // For tileOf(0, 3, 2, 4), four RGBA32 texels take 8 bytes in each half, and rows sit 16 bytes
    // apart from byte 32. So v1 takes 32..56 and 0x820..0x838 as single spans, while v5 takes each
    // 8-byte row alone.
    const std::vector<HashCase> cases = {
        {"ci4 palette 3 v4: texels, then the palette's 128 bytes", tileOf(2, 0, 1, 0, 3), 16, 2, 0x8000, 4,
         {{0, 16}, {0x980, 128}}},
        {"ci4 palette 3 v5: only entries 1, 2, 3, 5", tileOf(2, 0, 1, 0, 3), 16, 2, 0x8000, 5,
         {{0, 16}, {0x988, 8}, {0x990, 8}, {0x998, 8}, {0x9A8, 8}}},
        {"ci4 palette bits above four are ignored", tileOf(2, 0, 1, 0, 0x13), 16, 2, 0x8000, 4,
         {{0, 16}, {0x980, 128}}},
        {"ci8 v2 runs on into the palette area", tileOf(2, 1, 4, 0xF0), 32, 8, 0x8000, 2,
         {{0x780, 256}, {0x800, 2048}}},
        {"ci8 v1 likewise", tileOf(2, 1, 4, 0xF0), 32, 8, 0x8000, 1, {{0x780, 256}, {0x800, 2048}}},
        {"ci8 v3 wraps at 2048", tileOf(2, 1, 4, 0xF0), 32, 8, 0x8000, 3,
         {{0x780, 128}, {0, 128}, {0x800, 2048}}},
        {"ci8 v5: 64 used entries in one run, then entry 200",
         tileOf(2, 1, 4, 0xF0), 32, 4, 0x8000, 5, {{0x780, 128}, {0x800, 512}, {0x800 + 200 * 8, 8}}},
        {"rgba32 v1: one span in each half", tileOf(0, 3, 2, 4), 4, 2, 0, 1, {{32, 24}, {0x800 + 32, 24}}},
        {"rgba32 v5: rows in each half", tileOf(0, 3, 2, 4), 4, 2, 0, 5,
         {{32, 8}, {48, 8}, {0x800 + 32, 8}, {0x800 + 48, 8}}},
        {"stride equal to row: one span in every version", tileOf(0, 2, 2, 0), 8, 3, 0, 5, {{0, 48}}},
        {"odd row of 12 bytes v3: as stored", tileOf(0, 2, 2, 0), 6, 2, 0, 3, {{0, 12}, {16, 12}}},
        {"odd row of 12 bytes v4: first word, then the other half", tileOf(0, 2, 2, 0), 6, 2, 0, 4,
         {{0, 12}, {16, 8}, {28, 4}}},
        {"odd row of 6 bytes v4: bytes 0-1 then 4-7", tileOf(0, 2, 1, 0), 3, 2, 0, 4, {{0, 6}, {8, 2}, {12, 4}}},
        {"odd row of 3 bytes v4: from the word's other half", tileOf(3, 1, 1, 0), 3, 2, 0, 4, {{0, 3}, {12, 3}}},
        {"a span wraps at 4096 without a palette", tileOf(0, 2, 4, 0x1FC), 16, 2, 0, 5, {{0xFE0, 32}, {0, 32}}},
        {"height 0 reads no texels", tileOf(4, 1, 1, 0), 8, 0, 0, 1, {}},
        {"version 0 hashes like 1", tileOf(0, 2, 4, 0), 4, 2, 0, 0, {{0, 40}}},
    };
    for (const HashCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Range> ranges;
        for (const Range &r : c.ranges) {
            if (r.size > 0) {
                ranges.push_back(r);
            }
        }
        const std::vector<Bytes> expected = piecesOf(tmem, ranges, shapeBytes(c.width, c.height, c.tlut, c.tile));
        const std::vector<Bytes> pieces = Prism::tmemHashPieces(tmem.data(), c.tile, c.width, c.height, c.tlut, c.version);
        // Only the concatenated bytes are compared, so the way tmemHashPieces splits its pieces
        // does not matter.
        EXPECT_EQ(flatten(pieces), flatten(expected));
    }
}

TEST(TMEMHash, FeedsFullyUsedPaletteGroupsAsRuns) {
    std::vector<uint8_t> tmem = patternTMEM();
    Bytes ci4(8);
    for (uint32_t i = 0; i < ci4.size(); i++) {
        // Byte i holds nibbles 2i and 2i + 1, so the 16 texels use all 16 entries of palette 2.
        // The whole 128-byte block at 0x800 + 2 * 128 = 0x900 therefore comes as the single piece
        // between the texels and the shape.
        ci4[i] = uint8_t((2 * i) << 4 | (2 * i + 1));
    }
    writeIndices(tmem, 0, ci4);
    const TileDescriptor tile = tileOf(2, 0, 1, 0, 2);
    const std::vector<Bytes> pieces = Prism::tmemHashPieces(tmem.data(), tile, 16, 1, 0x8000, 5);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[1], Bytes(tmem.begin() + 0x900, tmem.begin() + 0x980));

    Bytes ci8(256);
    for (uint32_t i = 0; i < ci8.size(); i++) {
        // Indices 0-191 fill groups 0-63, 64-127 and 128-191, each giving a 512-byte run. Index 5
        // repeats an entry of the first group. These writes also overwrite the CI4 bytes at
        // address 0.
        ci8[i] = uint8_t(i < 192 ? i : 5);
    }
    writeIndices(tmem, 0, ci8);
    const std::vector<Bytes> ci8Pieces = Prism::tmemHashPieces(tmem.data(), tileOf(2, 1, 32, 0), 256, 1, 0x8000, 5);
    // Texels, three full groups of 64 as runs, nothing of the last group, then the shape.
    ASSERT_EQ(ci8Pieces.size(), 5u);
    EXPECT_EQ(ci8Pieces[1].size(), 512u);
    EXPECT_EQ(ci8Pieces[2].size(), 512u);
    EXPECT_EQ(ci8Pieces[3].size(), 512u);
}

uint64_t xxhsum(const Bytes &bytes) {
    // The process id in the name keeps separate test processes from sharing the file, and the file
    // is removed before its output is parsed.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
        ("vurk-tmem-hash-" + std::to_string(getpid()) + ".bin");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    // -H3 selects XXH3 with 64-bit output. The path is single-quoted for the shell, and stderr is
    // dropped so that only the digest line is read.
    FILE *pipe = popen(("xxhsum -H3 '" + path.string() + "' 2>/dev/null").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        output += buffer;
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0) << output;
    // "XXH3 (path) = <16 hex digits>"
    const size_t equals = output.rfind("= ");
    EXPECT_NE(equals, std::string::npos) << output;
    // The 16 hex digits after the last "= " are parsed in base 16. When that text is missing, the
    // failure is already recorded and 0 is returned.
    return equals == std::string::npos ? 0 : std::stoull(output.substr(equals + 2, 16), nullptr, 16);
}

TEST(TMEMHash, DigestsEqualXxhsumOfTheFedBytes) {
    const std::vector<uint8_t> tmem = patternTMEM();
    struct Input {
        TileDescriptor tile;
        uint16_t width, height;
        uint32_t tlut, version;
    };
    const Input inputs[] = {
        {tileOf(2, 0, 1, 0, 3), 16, 2, 0x8000, 5},
        {tileOf(2, 1, 4, 0xF0), 32, 8, 0x8000, 3},
        {tileOf(0, 3, 2, 4), 4, 2, 0, 5},
        {tileOf(0, 2, 2, 0), 6, 2, 0, 4},
        {tileOf(0, 2, 64, 0), 64, 32, 0, 1},
        // Rows of a whole TMEM each: more bytes than the hash gathers before streaming them.
        {tileOf(0, 2, 0x201, 0), 2048, 3, 0, 5},
    };
    for (const Input &in : inputs) {
        const Bytes fed = flatten(Prism::tmemHashPieces(tmem.data(), in.tile, in.width, in.height, in.tlut, in.version));
        // Both sides hash exactly the same bytes, so equality shows that hashTMEM digests the
        // pieces as one continuous stream, with no trace of where one piece ends and the next
        // begins.
        EXPECT_EQ(Prism::hashTMEM(tmem.data(), in.tile, in.width, in.height, in.tlut, in.version), xxhsum(fed));
    }
}

TEST(TMEMHash, ShapeParametersChangeTheHash) {
    // With every TMEM byte zero, the texel and palette bytes carry no pattern, so each change
    // below must reach the digest through the shape or the amount read.
    const std::vector<uint8_t> tmem(Prism::TMEMSize, 0);
    const TileDescriptor base = tileOf(2, 1, 2, 0);
    const uint64_t reference = Prism::hashTMEM(tmem.data(), base, 16, 4, 0x8000, 5);
    struct Change {
        const char *name;
        TileDescriptor tile;
        uint16_t width, height;
        uint32_t tlut;
    };
    TileDescriptor line = base, siz = base, fmt = base;
    line.line = 3;
    siz.siz = 2;
    fmt.fmt = 4;
    const Change changes[] = {
        {"width", base, 15, 4, 0x8000}, {"height", base, 16, 5, 0x8000}, {"tlut", base, 16, 4, 0xC000},
        {"line", line, 16, 4, 0x8000},  {"siz", siz, 16, 4, 0x8000},     {"fmt", fmt, 16, 4, 0x8000},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(Prism::hashTMEM(tmem.data(), c.tile, c.width, c.height, c.tlut, 5), reference);
    }
}

TEST(TMEMHash, HostileShapesStayInsideTMEM) {
    // Under AddressSanitizer: the largest fields must not read past the 4096 bytes, and a length
    // that overflows 32 bits must still be bounded by the wrap.
    const std::vector<uint8_t> tmem = patternTMEM();
    struct Shape {
        uint16_t height;
        uint32_t version;
    };
    for (const Shape shape : {Shape{0xFFFF, 1}, Shape{0, 1}, Shape{0, 5}, Shape{9, 4}, Shape{9, 6}}) {
        for (uint8_t siz = 0; siz < 4; siz++) {
            for (uint8_t fmt : {uint8_t(0), uint8_t(2)}) {
                SCOPED_TRACE(testing::Message() << "height " << shape.height << " version " << shape.version
                                                << " fmt " << int(fmt) << " siz " << int(siz));
                // Every tile field is at its largest, and width 0xFFFF and a tlut of 1 are passed
                // below.
                const TileDescriptor tile = tileOf(fmt, siz, 0xFFFF, 0xFFFF, 0xFF);
                const Bytes fed = flatten(Prism::tmemHashPieces(tmem.data(), tile, 0xFFFF, shape.height, 1, shape.version));
                // The bound allows two TMEMs of bytes per row, one 2048-byte palette area and the
                // 12 shape bytes.
                EXPECT_LE(fed.size(), size_t(shape.height) * 2 * Prism::TMEMSize + 2048 + 12);
                // At least the 12 shape bytes are fed, plus one texel byte whenever there is a row
                // to read.
                EXPECT_GE(fed.size(), shape.height == 0 ? 12u : 12u + 1);
            }
        }
    }
}

} // namespace
