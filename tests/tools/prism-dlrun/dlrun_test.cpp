#include <gtest/gtest.h>

#include <xxhash.h>

#include <vector>

#include "dlrun/dlrun.h"
#include "fixtures/dl_builder.h"
#include "fixtures/microcode_segments.h"
#include "fixtures/temp_folder.h"

namespace {

constexpr uint32_t RdramSize = 4u << 20;
constexpr uint32_t Text = 0x00010000, Data = 0x00012000;

struct Frame {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(RdramSize);
    DlbBuilder b{};
    uint32_t start = 0;
    std::string rows;

    Frame() {
        fixtures::writeMicrocodeSegment(rdram.data(), Text, 0x1390, 1);
        fixtures::writeMicrocodeSegment(rdram.data(), Data, 0x420, 2);
        rows = fixtures::microcodeRow(true, 0x1390, XXH3_64bits(rdram.data() + Text, 0x1390), {"F3DEX2.fifo 2.08"}) +
               fixtures::microcodeRow(false, 0x420, XXH3_64bits(rdram.data() + Data, 0x420), {"F3DEX2.fifo 2.08"});
        dlb_init(&b, rdram.data(), RdramSize, 0x00100000);

        const int16_t scale[4] = {640, 480, 511, 0}, translate[4] = {640, 480, 511, 0};
        dlb_put_viewport(&b, 0x00180000, scale, translate);
        const float projection[16] = {1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1.25f, -1, 0, 0, -2.5f, 0};
        dlb_put_matrix(&b, 0x00180010, projection);
        const float modelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, -5, -20, 1};
        dlb_put_matrix(&b, 0x00180050, modelView);

        start = dlb_here(&b);
        dlb_f3dex2_segment(&b, 1, 0x00180000);
        dlb_rdp_color_image(&b, 0, 2, 320, 0x00200000);
        dlb_rdp_depth_image(&b, 0x00280000);
        dlb_f3dex2_viewport(&b, 0x01000000);
        dlb_f3dex2_matrix(&b, 0x01000010, DLB_F3DEX2_MTX_PROJECTION | DLB_F3DEX2_MTX_LOAD);
        dlb_f3dex2_matrix(&b, 0x01000050, DLB_F3DEX2_MTX_LOAD | DLB_F3DEX2_MTX_PUSH);
        dlb_f3dex2_geometry_mode(&b, 0, 0x00000405);
        dlb_rdp_full_sync(&b);
        dlb_f3dex2_end_display_list(&b);
    }
};

TEST(PrismDlrun, AnF3DEX2FrameGivesItsDump) {
    Frame frame;
    vurk::test::TempFolder folder("dlrun");
    vurk::test::write_text(folder / "microcode.txt", frame.rows);
    std::string dump, error;
    ASSERT_TRUE(dlrun::run(frame.rdram, {folder / "microcode.txt", frame.start, Text, Data}, dump, error)) << error;
    // Nothing is drawn, so the images set no pair: a pair opens at the first draw after them.
    EXPECT_EQ(dump, R"(pairs 0
transforms 0
rsp
  segments 1:0x00180000
  geometry 0x00800405 othermode 0x00080CFF 0x00000000
  viewport scale 160 120 0.499023 translate 160 120 0.499023 clip 2 2 -2 -2
  modelview 2 at 0x00180050
    top 1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 10 -5 -20 1
  projection 1 at 0x00180010 perspective
    view 1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 0 0 0 1
    projection 1.5 0 0 0 | 0 2 0 0 | 0 0 -1.25 -1 | 0 0 -2.5 0
    raw 1.5 0 0 0 | 0 2 0 0 | 0 0 -1.25 -1 | 0 0 -2.5 0
)");
}

TEST(PrismDlrun, RefusesWhatCannotRun) {
    Frame frame;
    vurk::test::TempFolder folder("dlrun");
    vurk::test::write_text(folder / "microcode.txt", frame.rows);
    struct Case {
        uint32_t start;
        std::filesystem::path rows;
        const char *error;
    };
    const Case cases[] = {
        {RdramSize, folder / "microcode.txt", "the display list's address must be 8-byte aligned and inside the RDRAM image"},
        {frame.start + 4, folder / "microcode.txt", "the display list's address must be 8-byte aligned and inside the RDRAM image"},
        {frame.start, folder / "missing.txt", "no microcode rows in "},
    };
    for (const Case &c : cases) {
        std::string dump, error;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(dlrun::run(frame.rdram, {c.rows, c.start, Text, Data}, dump, error));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

} // namespace
