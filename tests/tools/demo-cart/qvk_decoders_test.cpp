// The cartridge's own QVK decoders (built natively from the same source) against the host's
// decoder: on the demo's chunks, and on streams that use table reuse and long codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "demo_files.h"
#include "fixtures/qvk_encoder.h"
#include "fixtures/temp_folder.h"
#include "qvk/qvk.h"

extern "C" {
uint32_t Qvk_UnpackMethod1(const uint8_t* block, uint8_t* dst);
uint32_t Qvk_UnpackMethod2(const uint8_t* block, uint8_t* dst);
}

namespace {

// The cartridge's decoder on a block, with slack behind the stream for its look-ahead.
std::vector<uint8_t> cartridge_unpack(std::vector<uint8_t> block, uint32_t size) {
    // Sixteen zero bytes go after the packed stream because the decoders read ahead of what they
    // consume (method 1 loads the word after its current one), so the reads stay inside the
    // vector.
    block.resize(block.size() + 16, 0);
    // The decoders take no capacity. Output past `size` lands in 64 KiB of 0xEE slack rather than
    // outside the buffer.
    std::vector<uint8_t> out(size + 0x10000, 0xEE);
    // Header byte 3 picks the decoder. Every value other than 1 goes to method 2, and each call
    // returns the bytes it wrote.
    const uint32_t n = block[3] == 1 ? Qvk_UnpackMethod1(block.data(), out.data()) : Qvk_UnpackMethod2(block.data(), out.data());
    // The count is capped at the buffer size, so callers can assert that at least the expected
    // bytes came out.
    out.resize(std::min<uint32_t>(n, uint32_t(out.size())));
    return out;
}

TEST(CartridgeQvk, DecodesEveryChunkOfTheDemoRomsLikeTheHost) {
    for (const std::string c : {"us", "eu"}) {
        const auto rom = vurk::test::read_bytes(demo_test::demo_rom(c));
        // Entry i of the table is a big-endian offset at table + 4 + 4*i, counted from the table
        // itself. For example, i = 2 reads bytes table+12 to table+15.
        const uint32_t table = 0x13B74;
        for (uint32_t i = 0; i < 15; ++i) {
            SCOPED_TRACE(c + " chunk " + std::to_string(i));
            const uint32_t at = table + (uint32_t(rom[table + 4 + 4 * i]) << 24 | uint32_t(rom[table + 5 + 4 * i]) << 16 |
                                         uint32_t(rom[table + 6 + 4 * i]) << 8 | rom[table + 7 + 4 * i]);
            std::vector<uint8_t> host;
            vurk::QvkHeader header;
            std::string error;
            // The host decoder gives the reference bytes and the header whose sizes bound the
            // block below.
            ASSERT_TRUE(vurk::qvk_unpack(&rom[at], rom.size() - at, host, header, error, false)) << error;
            // Only the 18 header bytes plus packed_size are handed over, so the chunk that follows
            // in ROM cannot feed the decoder.
            const std::vector<uint8_t> block(rom.begin() + at, rom.begin() + at + 18 + header.packed_size);
            const auto mine = cartridge_unpack(block, header.unpacked_size);
            ASSERT_GE(mine.size(), header.unpacked_size);
            // Only the first unpacked_size bytes are compared, which leaves any overshoot into the
            // slack unchecked.
            EXPECT_TRUE(std::equal(host.begin(), host.begin() + header.unpacked_size, mine.begin()));
        }
    }
}

// Bytes whose matches reach far back only rarely, so method 1's distance table gets long codes.
std::vector<uint8_t> skewed_data() {
    std::vector<uint8_t> d;
    // A xorshift generator with a fixed seed makes the data identical on every run.
    uint32_t x = 2463534242u;
    auto next = [&] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
    for (int i = 0; i < 256; ++i) d.push_back(uint8_t(next()));
    while (d.size() < 60000) {
        const uint32_t r = next();
        // A low byte of zero (about 1 in 256) reaches back 200 to 40199 bytes. Every other case
        // reaches back 1 to 6, which keeps the long distances rare.
        const size_t back = (r & 0xFF) == 0 ? 200 + (r >> 8) % 40000 : 1 + (r >> 8) % 6;
        // A distance beyond the data written so far copies from the start instead.
        const size_t from = d.size() > back ? d.size() - back : 0;
        // Runs are 3 to 18 bytes and copied one byte at a time, so a short distance repeats a
        // pattern; back = 1 repeats the last byte.
        for (size_t k = 0; k < 3 + (r >> 28); ++k) d.push_back(d[from + k]);
        d.push_back(uint8_t(r >> 16));
    }
    return d;
}

TEST(CartridgeQvk, TableReuseAndCodesPastTheFastTableDecodeInBothDecoders) {
    const auto data = skewed_data();
    vurk::testing::QvkEncodeStats stats;
    // The checks below require the packed stream to reuse a table and to hold a code longer than 9
    // bits, otherwise those decoder paths go untested.
    const auto block = vurk::testing::qvk_pack(data, {1, true, 64, true}, &stats);
    EXPECT_GT(stats.table_reuses, 0u);
    EXPECT_GT(stats.longest_code, 9u);
    std::vector<uint8_t> host;
    vurk::QvkHeader header;
    std::string error;
    ASSERT_TRUE(vurk::qvk_unpack(block.data(), block.size(), host, header, error, true)) << error;
    EXPECT_TRUE(header.unpacked_crc_ok);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), host.begin()));
    const auto mine = cartridge_unpack(block, uint32_t(data.size()));
    ASSERT_GE(mine.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mine.begin()));

    // The same data packed with method 2 exercises the other decoder through cartridge_unpack's
    // byte-3 switch.
    const auto block2 = vurk::testing::qvk_pack(data, {2});
    const auto mine2 = cartridge_unpack(block2, uint32_t(data.size()));
    ASSERT_GE(mine2.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mine2.begin()));
}

}  // namespace
