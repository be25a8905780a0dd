#include "qvk/qvk.h"
#include "fixtures/qvk_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace vurk;
using vurk::testing::qvk_block;
using vurk::testing::qvk_pack;
using vurk::testing::QvkEncodeOptions;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }
std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

struct Result {
    bool ok;
    std::vector<uint8_t> out;
    QvkHeader header;
    std::string error;
};

Result unpack(const std::vector<uint8_t>& block, bool check_crc = true) {
    Result r{};
    r.ok = qvk_unpack(block.data(), block.size(), r.out, r.header, r.error, check_crc);
    return r;
}

// Text with repeats at short and long distances, so every match form is used.
std::vector<uint8_t> game_like_data(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> d;
    while (d.size() < n) {
        const int kind = rng() % 4;
        if (kind == 0 || d.size() < 16) {
            for (int k = 0; k < 20; ++k) d.push_back(uint8_t(rng()));
        } else {
            const size_t back = 1 + rng() % std::min<size_t>(d.size(), kind == 1 ? 200 : 3000);
            const size_t len = 2 + rng() % (kind == 3 ? 300 : 9);
            for (size_t k = 0; k < len; ++k) d.push_back(d[d.size() - back]);
        }
    }
    d.resize(n);
    return d;
}

}  // namespace

TEST(Qvk, Crc16IsTheArcCrc) {
    const auto check = text("123456789");
    EXPECT_EQ(qvk_crc16(check.data(), check.size()), 0xBB3D);
    EXPECT_EQ(qvk_crc16(nullptr, 0), 0);
    EXPECT_EQ(qvk_mirror_bits(0b1101, 4), 0b1011u);
    EXPECT_EQ(qvk_mirror_bits(5, 0), 0u);
}

// Streams worked out bit by bit on paper, independent of the test encoder.
TEST(Qvk, HandWorkedStreamsDecode) {
    struct Case {
        const char* what;
        int method;
        std::vector<uint8_t> stream;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // skip 2 bits; literal, literal; end code 1111, byte 0, bit 0 in a new bit byte.
        {"method 2 literals", 2, bytes({0x0F, 0x41, 0x42, 0x00, 0x00}), "AB"},
        // literals A B; 1 0 c=0 d=0: match of 4; offset: bit 0 then byte 1 -> distance 2.
        {"method 2 match", 2, bytes({0x08, 0x41, 0x42, 0x78, 0x01, 0x00}), "ABABAB"},
        // tables {0:1,1:1} {0:1} {0:1,1:1}, two runs: literal run 1 ("A"), match distance 1
        // length 3, literal run 0. The literal sits after the fourth bit word.
        {"method 1 run and match", 1, bytes({0x88, 0x88, 0x10, 0x22, 0x42, 0x00, 0xA0, 0x00, 0x41}), "AAAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto expected = text(c.expected);
        for (bool qvk_magic : {true, false}) {
            const auto r = unpack(qvk_block(c.method, c.stream, uint32_t(expected.size()),
                                            qvk_crc16(expected.data(), expected.size()), qvk_magic));
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.expected);
            EXPECT_TRUE(r.header.packed_crc_ok);
            EXPECT_TRUE(r.header.unpacked_crc_ok);
        }
    }
}

TEST(Qvk, EncoderAndDecoderRoundTrip) {
    const auto data = game_like_data(100000, 7);
    const std::vector<QvkEncodeOptions> variants = {
        {2, true, 0, false}, {2, false, 0, false}, {1, true, 0, false}, {1, true, 500, false}, {1, true, 500, true}};
    for (const auto& o : variants) {
        SCOPED_TRACE("method " + std::to_string(o.method) + " chunk " + std::to_string(o.matches_per_chunk));
        const auto block = qvk_pack(data, o);
        EXPECT_LT(block.size(), data.size());
        const auto r = unpack(block);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_GE(r.out.size(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), r.out.begin()));
        EXPECT_EQ(r.header.method, o.method);
        EXPECT_EQ(r.header.unpacked_size, data.size());
        EXPECT_TRUE(r.header.unpacked_crc_ok);
    }
}

TEST(Qvk, HeaderAndStreamFaults) {
    const auto good2 = qvk_pack(text("hello hello hello"), {2});
    auto with = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    std::vector<uint8_t> short_header(17, 'Q');
    auto oversized = good2;
    oversized.resize(18);
    oversized[8] = oversized[9] = oversized[10] = 0, oversized[11] = 1;
    // Method 2 whose end code comes after one literal, but the header wants 5 bytes.
    const auto early_end = qvk_block(2, bytes({0x1E, 0x41, 0x00, 0x00}), 5, 0);
    // Method 1 table count 0 in the first chunk: the table is empty.
    const auto empty_table = qvk_block(1, bytes({0x00, 0x00, 0x00, 0x00}), 4, 0);
    // Method 2 match of 2 at distance 1 with nothing decoded yet.
    const auto before_start = qvk_block(2, bytes({0x30, 0x00}), 4, 0);
    // Method 2 literal run of 12 with only 2 stream bytes behind it.
    const auto long_run = qvk_block(2, bytes({0x2E, 0x00}), 12, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"17 bytes", short_header, "short header"},
        {"magic", with(good2, 0, 'X'), "bad magic"},
        {"packed size", oversized, "packed size exceeds input"},
        {"method 0", with(good2, 3, 0), "unknown method 0"},
        {"early end", early_end, "short output"},
        {"empty table", empty_table, "Huffman decode error"},
        {"match before start", before_start, "match before start"},
        {"literal run", long_run, "method 2 literal run past end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = unpack(c.block);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(Qvk, CrcFlagsOnlyWhenAskedAndMismatchIsNoFailure) {
    auto block = qvk_pack(text("abcabcabcabc"), {2});
    auto r = unpack(block, false);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.header.packed_crc_ok);
    EXPECT_FALSE(r.header.unpacked_crc_ok);
    block[12] ^= 0xFF;  // stated CRC of the unpacked data
    r = unpack(block, true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.header.packed_crc_ok);
    EXPECT_FALSE(r.header.unpacked_crc_ok);
}

TEST(Qvk, StreamsThatNeverEndAreStopped) {
    // A long run of one byte packs into a few bytes per 263 output bytes; with the stated size
    // lowered to 1 the decoder must stop soon after the margin instead of decoding it all.
    const auto data = std::vector<uint8_t>(400000, 0x55);
    auto block2 = qvk_pack(data, {2});
    block2[4] = block2[5] = block2[6] = 0, block2[7] = 1;
    const auto r = unpack(block2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "runaway method-2 stream");
    EXPECT_LE(r.out.size(), 1u + 65536u + 300u);

    // Method 1: a match-only chunk that repeats from one byte, stated size 1.
    auto block = qvk_pack(data, {1});
    block[4] = block[5] = block[6] = 0, block[7] = 1;
    const auto r1 = unpack(block);
    EXPECT_FALSE(r1.ok);
    EXPECT_EQ(r1.error, "runaway method-1 stream");
}

TEST(Qvk, AStatedSizeOverTheCallersLimitIsRefusedBeforeDecoding) {
    // A few kilobytes of one repeated byte state 400000 bytes: a caller with less room refuses
    // the block from its header alone, and one with exactly that room decodes it.
    const auto data = std::vector<uint8_t>(400000, 0x55);
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        const auto block = qvk_pack(data, {method});
        ASSERT_LT(block.size(), 20000u);
        struct Case {
            size_t limit;
            bool ok;
        };
        for (const Case c : {Case{65536, false}, Case{399999, false}, Case{400000, true}}) {
            std::vector<uint8_t> out(5, 1);
            QvkHeader header{};
            std::string error;
            EXPECT_EQ(qvk_unpack(block.data(), block.size(), out, header, error, true, c.limit), c.ok) << c.limit;
            EXPECT_EQ(header.unpacked_size, 400000u);
            if (c.ok) {
                EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
            } else {
                EXPECT_EQ(error, "unpacked size 400000 exceeds the " + std::to_string(c.limit) + " bytes allowed here");
                EXPECT_TRUE(out.empty());
                EXPECT_FALSE(header.packed_crc_ok);  // refused before the stream was looked at
            }
        }
    }
}
