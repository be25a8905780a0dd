#include "display_list_fixture.h"

namespace {

using namespace Prism;

constexpr uint32_t Background = 0x00300000, Object = 0x00300100, Image = 0x00310000;

class S2dex : public DisplayListFixture {
public:
    S2dex() { useMicrocode("S2DEX2.fifo 2.05"); }
    RDP &rdp() { return *state->rdp; }
    template <typename Fill>
    void runList(Fill fill) {
        const uint32_t start = dlb_here(&b);
        dlb_rdp_color_image(&b, 0, 2, 320, 0x00400000);
        fill();
        dlb_command(&b, 0xDF000000u, 0);
        ASSERT_TRUE(run(start));
        state->flush();
    }
    std::vector<FixedRect> rectangles() {
        std::vector<FixedRect> rects;
        if (workload().pairCount == 0) {
            return rects;
        }
        const FramebufferPair &pair = workload().lastPair();
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            for (uint32_t d = 0; d < pair.projections[p].drawCallCount; d++) {
                rects.push_back(pair.projections[p].drawCalls[d].rect);
            }
        }
        return rects;
    }
};

TEST_F(S2dex, ACopyBackgroundTallerThanTmemIsDrawnInStrips) {
    // 64 x 64 16-bit texels; TMEM holds 16 rows: four strips of 16 rows, one rectangle each.
    DlbBackground bg{};
    bg.imageWidth = 64 * 4;
    bg.imageHeight = 64 * 4;
    bg.frameX = 8 * 4;
    bg.frameY = 4 * 4;
    bg.frameWidth = 64 * 4;
    bg.frameHeight = 64 * 4;
    bg.imageAddress = Image;
    bg.format = 0;
    bg.size = 2;
    bg.scaleY = 16 * 4;
    dlb_put_background(&b, Background, &bg);
    runList([&] {
        dlb_rdp_other_mode(&b, 0x00200000, 0);
        dlb_command(&b, 0x0A000000u, Background);
    });
    std::vector<FixedRect> expected;
    for (int32_t r = 0; r < 256; r += 64) {
        expected.emplace_back(32, 16 + r, (32 + 252) | 3, (16 + r + 60) | 3);
    }
    EXPECT_EQ(rectangles(), expected);
    EXPECT_EQ(rdp().textureImage.address, Image);
    EXPECT_EQ(rdp().textureImage.width, 64u);
    // Tile 7 holds the last strip's load; tile 0 one strip, both with the words of a row.
    EXPECT_EQ(rdp().tiles[7].ult, 192u);
    EXPECT_EQ(rdp().tiles[7].lrt, 252u);
    EXPECT_EQ(rdp().tiles[0].lrt, 60u);
    EXPECT_EQ(rdp().tiles[0].line, 16u);
    EXPECT_EQ(rdp().tiles[7].line, 16u);

    // A TMEM height of 0 holds no strip: nothing is drawn.
    bg.scaleY = 0;
    dlb_put_background(&b, Background, &bg);
    const size_t before = rectangles().size();
    runList([&] { dlb_command(&b, 0x0A000000u, Background); });
    EXPECT_EQ(rectangles().size(), before);
}

TEST_F(S2dex, ARepeatedObjectTextureLoadDoesNothing) {
    // A tile load (type 0x34) under status word 1, flag 1.
    dlb_put_object_texture(&b, Object, 0x00100034u, Image, 0x40, 31, 8, 4, 1, 1);
    runList([&] { dlb_command(&b, 0x05000017u, Object); });
    EXPECT_EQ(rdp().textureImage.address, Image);
    EXPECT_EQ(rdp().textureImage.width, 32u);
    EXPECT_EQ(rdp().tiles[7].address, 0x40u);
    EXPECT_EQ(rdp().tiles[7].lrs, (31u << 14 >> 12) & 0xFFF);
    EXPECT_EQ(state->rsp->objectStatusWords[1], 1u);
    EXPECT_EQ(state->rsp->objectMarker, 0x81u);

    rdp().textureImage.address = 0;
    runList([&] { dlb_command(&b, 0x05000017u, Object); });
    EXPECT_EQ(rdp().textureImage.address, 0u) << "loaded already";

    // Status ids above 12 name no status word.
    dlb_put_object_texture(&b, Object, 0x00100034u, Image, 0x40, 31, 8, 16, 2, 2);
    runList([&] { dlb_command(&b, 0x05000017u, Object); });
    EXPECT_EQ(rdp().textureImage.address, 0u);
}

TEST_F(S2dex, TextureRectanglesNeedTheirHalfWords) {
    runList([&] {
        dlb_command(&b, 0xE4000000u | (40u << 12) | 40u, 0);
        dlb_rdp_env_color(&b, 0xFF0000FF);
    });
    EXPECT_TRUE(rectangles().empty());
    runList([&] { dlb_rdp_tex_rect(&b, 0xE1, 0xF1, 0, 0, 0, 40, 40, 0, 0, 0, 1024, 1024); });
    EXPECT_EQ(rectangles(), (std::vector<FixedRect>{FixedRect(0, 0, 40, 40)}));
    // The move-word of index 8 is not this microcode's.
    runList([&] { dlb_f3dex2_move_word(&b, 8, 0, 0x01000200); });
    EXPECT_EQ(state->rsp->fogMultiplier, 0.0f);
    runList([&] { dlb_f3dex2_move_word(&b, 6, 4 << 2, 0x00123400); });
    EXPECT_EQ(state->rsp->segments[4], 0x00123400u) << "other indices pass";
}

} // namespace

namespace {

// A 64 x 64 16-bit image at scale 1: 17 TMEM words a line, 30 lines a strip, three strips.
TEST_F(S2dex, AScaledBackgroundIsLoadedAndDrawnStripByStrip) {
    DlbBackground bg{};
    bg.imageWidth = 64 * 4;
    bg.imageHeight = 64 * 4;
    bg.frameWidth = 64 * 4;
    bg.frameHeight = 64 * 4;
    bg.imageAddress = Image;
    bg.size = 2;
    bg.scaleX = 1024;
    bg.scaleY = 1024;
    dlb_put_background(&b, Background, &bg);
    runList([&] { dlb_command(&b, 0x09000000u, Background); });
    EXPECT_EQ(rectangles(), (std::vector<FixedRect>{FixedRect(0, 0, 252, 120), FixedRect(0, 120, 252, 240),
                                                    FixedRect(0, 240, 252, 252)}));
    EXPECT_EQ(rdp().tiles[0].line, 17u);
    EXPECT_EQ(rdp().tiles[0].cms, 1u);
    EXPECT_EQ(rdp().tiles[0].masks, 15u);
    // The last strip loads its 4 lines from row 60.
    EXPECT_EQ(rdp().tiles[7].lrs, 256u);
    EXPECT_EQ(rdp().tiles[7].lrt, 15u);
    EXPECT_EQ(rdp().textureImage.address, Image + 60 * 128);

    // A frame wholly outside the scissor draws nothing and opens no object group.
    const size_t before = rectangles().size();
    state->options.framebufferFastPath = true;
    runList([&] {
        dlb_rdp_scissor(&b, 0, 400, 400, 800, 800);
        dlb_command(&b, 0x09000000u, Background);
    });
    EXPECT_EQ(rectangles().size(), before);
    EXPECT_TRUE(workload().objectGroups.empty());
}

} // namespace
