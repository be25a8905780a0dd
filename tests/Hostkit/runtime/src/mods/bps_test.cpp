/*
 * Runs apply_bps_patch over a table of patches against the 8-byte source "ABCDEFGH". Patches are
 * built with BpsWriter or from raw bytes. Each case names the expected result, and successes also
 * give the expected target text. Failed patches must leave the output buffer exactly as it was
 * before the call.
 */
#include "bps_encoder.h"
#include "mods/bps.h"

#include <gtest/gtest.h>

#include <string>

namespace recomp::mods {
namespace {

using test::BpsWriter;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

const std::vector<uint8_t> kSource = bytes_of("ABCDEFGH");

struct BpsCase {
    const char* name;
    std::vector<uint8_t> patch;
    BpsResult result;
    std::string target;  // when the result is Success
};

std::vector<BpsCase> cases() {
    const auto xy = bytes_of("xy");
    const auto ab = bytes_of("ab");
    // The header claims 5 metadata bytes and exactly 5 follow, leaving no room for the 12-byte
    // footer.
    std::vector<uint8_t> metadata_to_end{'B', 'P', 'S', '1'};
    BpsWriter::put_number(metadata_to_end, 8);
    BpsWriter::put_number(metadata_to_end, 8);
    BpsWriter::put_number(metadata_to_end, 5);
    metadata_to_end.insert(metadata_to_end.end(), 5, 0);
    std::vector<uint8_t> huge_action;
    // As an action number, 2^62 decodes to kind 0 with length 2^60 + 1.
    BpsWriter::put_number(huge_action, uint64_t(1) << 62);
    // None of these bytes has the end bit set, and 12 × 7 bits is more than 64.
    const std::vector<uint8_t> overflowing_number(12, 0x7F);
    // A target read of 4 with no data following, so its bytes would have to come from the footer.
    const uint8_t target_read_4[] = {0x8D};
    std::vector<uint8_t> target_read_40;
    // A target read of 40, but only the 12 footer bytes follow.
    BpsWriter::put_number(target_read_40, (39 << 2) | 1);

    // Source copies move a running offset. The first copy starts at 0 + 6 and takes "GH", leaving
    // the offset at 8, and 8 - 4 = 4 then takes "EF". The target copy starts at offset 1 ('b') and
    // copies one byte at a time, so it keeps repeating the byte it just wrote.
    return {
        {"source and target reads", BpsWriter(8, 6).source_read(4).target_read(xy).finish(), BpsResult::Success,
         "ABCDxy"},
        {"source copy forward then backward", BpsWriter(8, 4).source_copy(2, 6).source_copy(2, -4).finish(),
         BpsResult::Success, "GHEF"},
        {"target copy repeats the last byte", BpsWriter(8, 7).target_read(ab).target_copy(5, 1).finish(),
         BpsResult::Success, "abbbbbb"},
        {"declared target size is not checked", BpsWriter(8, 100).source_read(2).finish(), BpsResult::Success,
         "AB"},
        {"empty action list", BpsWriter(8, 0).finish(), BpsResult::Success, ""},
        {"three bytes", bytes_of("BPS"), BpsResult::Malformed, ""},
        {"wrong magic", [] { auto p = BpsWriter(8, 0).finish(); p[3] = '2'; return p; }(), BpsResult::Malformed, ""},
        {"header number cut off", bytes_of(std::string("BPS1") + '\x08'), BpsResult::Malformed, ""},
        {"metadata reaches the end", metadata_to_end, BpsResult::Malformed, ""},
        {"source size one more than the rom", BpsWriter(9, 0).finish(), BpsResult::SourceSizeMismatch, ""},
        {"source read past the source's end", BpsWriter(8, 9).source_read(9).finish(), BpsResult::Malformed, ""},
        {"source copy before the source's start", BpsWriter(8, 1).source_copy(1, -1).finish(),
         BpsResult::Malformed, ""},
        {"source copy past the source's end", BpsWriter(8, 4).source_copy(4, 6).finish(), BpsResult::Malformed,
         ""},
        {"target copy from an empty output", BpsWriter(8, 1).target_copy(1, 0).finish(), BpsResult::Malformed,
         ""},
        {"target read past the patch's end", BpsWriter(8, 40).raw(target_read_40).finish(),
         BpsResult::Malformed, ""},
        {"last action ends inside the footer", BpsWriter(8, 4).raw(target_read_4).finish(), BpsResult::Malformed,
         ""},
        {"action length beyond any image", BpsWriter(8, 0).raw(huge_action).finish(), BpsResult::Malformed, ""},
        {"number overflowing 64 bits", BpsWriter(8, 0).raw(overflowing_number).finish(), BpsResult::Malformed, ""},
        {"source copy offset overflowing", [] {
             // The action with length 1 and kind 2 is the single byte 0x82, followed by the offset
             // 0 as 0x80.
             std::vector<uint8_t> p = BpsWriter(8, 1).source_copy(1, 0).finish();
             p.resize(p.size() - 13);  // drop the offset number and footer
             std::vector<uint8_t> big;
             // 2^64 - 2 is even, so it decodes as a positive step of 2^63 - 1, which cannot be
             // added to any offset.
             BpsWriter::put_number(big, ~uint64_t(0) - 1);
             p.insert(p.end(), big.begin(), big.end());
             p.insert(p.end(), 12, 0);
             return p;
         }(),
         BpsResult::Malformed, ""},
    };
}

TEST(BpsPatch, TableOfPatches) {
    for (const BpsCase& c : cases()) {
        SCOPED_TRACE(c.name);
        // Presetting the output to 0x55 makes any write by a failed patch visible.
        std::vector<uint8_t> output{0x55};
        EXPECT_EQ(apply_bps_patch(kSource, c.patch, output), c.result);
        if (c.result == BpsResult::Success) {
            EXPECT_EQ(std::string(output.begin(), output.end()), c.target);
        } else {
            EXPECT_EQ(output, std::vector<uint8_t>{0x55}) << "a failed patch must leave the output alone";
        }
    }
}

}  // namespace
}  // namespace recomp::mods
