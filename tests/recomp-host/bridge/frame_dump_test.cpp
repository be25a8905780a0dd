// The VI frame dump's reading of the VI registers and of RDRAM's console pixels.
#include "bridge/frame_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vurk {
namespace {

// The NTSC LAN1 registers as the runtime latches them: 16-bit, 320 wide, rows 37..511 in half
// lines, no vertical scale.
std::array<uint32_t, 14> lan1() {
    std::array<uint32_t, 14> r{};
    r[0] = 0x311E;
    r[1] = 0x00780280;
    r[2] = 320;
    r[10] = 0x002501FF;
    r[13] = 0;
    return r;
}

TEST(FrameDump, ViRegistersGiveTheShownPicture) {
    struct Case {
        const char* what;
        uint32_t status, width, vstart, yscale;
        uint32_t want_width, want_type, want_height;
        bool dumpable;
    };
    const Case cases[] = {
        {"LAN1", 0x311E, 320, 0x002501FF, 0, 320, 2, 237, true},
        {"scale 0x400 keeps the height", 0x311E, 320, 0x002501FF, 0x400, 320, 2, 237, true},
        {"scale 0x800 doubles it", 0x311F, 640, 0x002501FF, 0x800, 640, 3, 474, true},
        {"a product of 0x100000 or more gives 1024", 0x311E, 320, 0x000003FF, 0x900, 320, 2, 1024, true},
        {"start not below end: 240 rows", 0x311E, 320, 0x01FF0025, 0, 320, 2, 240, true},
        {"width above 1024", 0x311E, 1030, 0x002501FF, 0, 1030, 2, 237, false},
        {"width below 64", 0x311E, 63, 0x002501FF, 0, 63, 2, 237, false},
        {"pixel type 1", 0x3111, 320, 0x002501FF, 0, 320, 1, 237, false},
        {"a blank mode", 0, 0, 0, 0, 0, 0, 240, false},
    };
    for (const Case& c : cases) {
        std::array<uint32_t, 14> r = lan1();
        r[1] = 0x00100000;  // low enough for the largest picture to lie in RDRAM
        r[0] = c.status;
        r[2] = c.width | 0xF000;  // bits above the width are not the width
        r[10] = c.vstart;
        r[13] = c.yscale;
        const ViFrame frame = vi_frame_from_registers(r);
        EXPECT_EQ(frame.origin, 0x00100000u) << c.what;
        EXPECT_EQ(frame.width, c.want_width) << c.what;
        EXPECT_EQ(frame.type, c.want_type) << c.what;
        EXPECT_EQ(frame.height, c.want_height) << c.what;
        EXPECT_EQ(frame.dumpable(), c.dumpable) << c.what;
    }
}

TEST(FrameDump, APictureOutsideRdramIsNotDumpable) {
    struct Case {
        const char* what;
        uint32_t origin;
        bool dumpable;
    };
    // LAN1's picture is 320 x 237 16-bit pixels: 151,680 bytes.
    const Case cases[] = {
        {"the demo's second image", 0x007A5A80, true},
        {"ending at the end of RDRAM", 0x00800000 - 151680, true},
        {"reaching past the end", 0x00800000 - 151678, false},
        {"starting past the end", 0x00900000, false},
        {"a segment bit above the 24 address bits", 0x80780280, true},
    };
    for (const Case& c : cases) {
        std::array<uint32_t, 14> r = lan1();
        r[1] = c.origin;
        EXPECT_EQ(vi_frame_from_registers(r).dumpable(), c.dumpable) << c.what;
    }
}

TEST(FrameDump, TheNotDumpableLineIsSaidOnceWhileTheVideoShowsNothingReadable) {
    UndumpableNotice notice;
    const bool frames[] = {true, false, false, false, true, true, false, false};
    const bool said[] = {false, true, false, false, false, false, true, false};
    for (size_t i = 0; i < std::size(frames); i++) {
        EXPECT_EQ(notice.due(frames[i]), said[i]) << "frame " << i;
    }
}

TEST(FrameDump, ConsolePixelsBecomeRgba8InRdramsByteOrder) {
    std::vector<uint8_t> rdram(0x800000 + 16, 0);
    // Two 16-bit pixels in one console word: RDRAM keeps the word's bytes reversed, so the first
    // pixel is the word's upper half.
    const uint32_t pair = (0xF801u << 16) | 0x07C1u;  // red, then green
    std::memcpy(rdram.data() + 0x100, &pair, 4);
    std::vector<uint32_t> pixels = native_frame_to_rgba(rdram.data(), 0x100, 2, 1, 2);
    ASSERT_EQ(pixels.size(), 2u);
    EXPECT_EQ(pixels[0], 0xFF0000FFu);  // R 255, G 0, B 0, A 255 from the lowest byte up
    EXPECT_EQ(pixels[1], 0xFF00FF00u);
    // Five bits widen as v * 255 / 31: 12 gives 98.
    const uint32_t sky = (uint32_t((12u << 11) | (20u << 6) | (28u << 1) | 1) << 16);
    std::memcpy(rdram.data() + 0x200, &sky, 4);
    EXPECT_EQ(native_frame_to_rgba(rdram.data(), 0x200, 1, 1, 2)[0], 0xFFE6A462u);

    // A 32-bit pixel is one word, red in its top byte; addresses wrap inside 8 MiB.
    const uint32_t word = 0x204060FFu;
    std::memcpy(rdram.data() + 0x40, &word, 4);
    EXPECT_EQ(native_frame_to_rgba(rdram.data(), 0x800040, 1, 1, 4)[0], 0xFF604020u);
}

}  // namespace
}  // namespace vurk
