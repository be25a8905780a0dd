/*
 * Checks dlrun::run end to end: an RDRAM image holds two microcode segments and an F3DEX2 display
 * list, a row file names those segments by size and XXH3 hash, and the dump that comes back must
 * match a fixed text exactly. Frame writes the segments, rows, viewport and matrices, then a short
 * list that draws nothing. DemoFrame inherits all of that and builds a second list elsewhere that
 * uses the same viewport and matrices. The third test expects run to fail, with a known error
 * prefix, on a bad list address and on a missing row file.
 */
#include <gtest/gtest.h>

#include <xxhash.h>

#include <vector>

#include "dlrun/dlrun.h"
#include "fixtures/dl_builder.h"
#include "fixtures/microcode_segments.h"
#include "fixtures/temp_folder.h"

namespace {

// 4 MiB of RDRAM; a list address at or past this end is refused.
constexpr uint32_t RdramSize = 4u << 20;
// RDRAM addresses of the microcode text and data segments, passed to run next to the row file.
constexpr uint32_t Text = 0x00010000, Data = 0x00012000;

struct Frame {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(RdramSize);
    DlbBuilder b{};
    uint32_t start = 0;
    std::string rows;

    Frame() {
        // The segment lengths must match the sizes and hashed ranges in the rows below.
        fixtures::writeMicrocodeSegment(rdram.data(), Text, 0x1390, 1);
        fixtures::writeMicrocodeSegment(rdram.data(), Data, 0x420, 2);
        // The rows hash the bytes already written, so they are built only after both segments are
        // in place.
        rows = fixtures::microcodeRow(true, 0x1390, XXH3_64bits(rdram.data() + Text, 0x1390), {"F3DEX2.fifo 2.08"}) +
               fixtures::microcodeRow(false, 0x420, XXH3_64bits(rdram.data() + Data, 0x420), {"F3DEX2.fifo 2.08"});
        // The list's commands are written from 0x00100000, clear of the data at 0x00180000 and
        // above.
        dlb_init(&b, rdram.data(), RdramSize, 0x00100000);

        // The values are in quarter pixels and fixed point: 640 and 480 show in the dump as 160
        // and 120, and 511 as 511/1024 = 0.499023.
        const int16_t scale[4] = {640, 480, 511, 0}, translate[4] = {640, 480, 511, 0};
        // The viewport and matrices sit at the base that segment 1 is given below, so 0x01000010
        // resolves to 0x00180010.
        dlb_put_viewport(&b, 0x00180000, scale, translate);
        const float projection[16] = {1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1.25f, -1, 0, 0, -2.5f, 0};
        dlb_put_matrix(&b, 0x00180010, projection);
        // Row-major with the translation (10, -5, -20) in the last row, as the dump's "top" row
        // shows.
        const float modelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, -5, -20, 1};
        dlb_put_matrix(&b, 0x00180050, modelView);

        // `start` is the first command, taken after the data writes, which do not move the write
        // position.
        start = dlb_here(&b);
        // Segment 1 has to be set before the first segmented address is used.
        dlb_f3dex2_segment(&b, 1, 0x00180000);
        dlb_rdp_color_image(&b, 0, 2, 320, 0x00200000);
        dlb_rdp_depth_image(&b, 0x00280000);
        dlb_f3dex2_viewport(&b, 0x01000000);
        dlb_f3dex2_matrix(&b, 0x01000010, DLB_F3DEX2_MTX_PROJECTION | DLB_F3DEX2_MTX_LOAD);
        // LOAD with PUSH leaves two model-view entries, which is why this dump shows "modelview 2"
        // while DemoFrame's LOAD-only matrix gives 1.
        dlb_f3dex2_matrix(&b, 0x01000050, DLB_F3DEX2_MTX_LOAD | DLB_F3DEX2_MTX_PUSH);
        dlb_f3dex2_geometry_mode(&b, 0, 0x00000405);
        dlb_rdp_full_sync(&b);
        dlb_f3dex2_end_display_list(&b);
    }
};

// The shape of the demo cartridge's frame: a depth clear, viewport and projection, a textured
// quad, lit and shaded triangles, HUD texture rectangles and the full sync.
struct DemoFrame : Frame {
    DemoFrame() {
        // A second list starts at 0x00110000, so the viewport, matrices and rows written by
        // Frame's constructor are reused unchanged.
        dlb_init(&b, rdram.data(), RdramSize, 0x00110000);
        for (uint32_t i = 0; i < 4; i++) {
            // Bit 0 picks x and bit 1 picks y: i = 0..3 gives (-100,100), (100,100), (-100,-100),
            // (100,-100), with texture coordinates 0 or 1024 on the same bits.
            const int16_t x = i & 1 ? 100 : -100, y = i & 2 ? -100 : 100;
            dlb_put_vertex(&b, 0x00181000 + i * 16, x, y, -50, int16_t((i & 1) * 1024), int16_t((i >> 1) * 1024), 255,
                           255, 255, 255);
            // The second quad is half-size and deeper at z = -80, 64 bytes after the first, and is
            // drawn lit.
            dlb_put_vertex(&b, 0x00181040 + i * 16, int16_t(x / 2), int16_t(y / 2), -80, 0, 0, 0, 0, 127, 255);
        }
        // Two lights 16 bytes apart, loaded by index below; the dump counts "lights 2".
        dlb_put_light(&b, 0x00182000, 255, 200, 100, 0, 0, 127);
        dlb_put_light(&b, 0x00182010, 40, 40, 40, 0, 0, 0);

        start = dlb_here(&b);
        dlb_f3dex2_segment(&b, 1, 0x00180000);
        // Depth clear: the depth buffer as a colour image, filled in fill mode.
        dlb_rdp_color_image(&b, 0, 2, 320, 0x00280000);
        // Fill mode with the depth buffer as the colour image clears depth. In the dump this is
        // pair 0 with colour 0x00280000 and no depth image.
        dlb_rdp_other_mode(&b, 0x00300000, 0);
        dlb_rdp_scissor(&b, 0, 0, 0, 1280, 960);
        dlb_rdp_fill_color(&b, 0xFFFCFFFC);
        dlb_rdp_fill_rect(&b, 0, 0, 319 * 4, 239 * 4);
        // Switching the colour image ends pair 0, and the next fill opens pair 1 with depth at
        // 0x00280000.
        dlb_rdp_color_image(&b, 0, 2, 320, 0x00200000);
        dlb_rdp_depth_image(&b, 0x00280000);
        dlb_rdp_fill_color(&b, 0x00010001);
        dlb_rdp_fill_rect(&b, 0, 0, 319 * 4, 239 * 4);
        // The scene: viewport, projection, a textured quad in one cycle with depth.
        dlb_f3dex2_viewport(&b, 0x01000000);
        dlb_f3dex2_matrix(&b, 0x01000010, DLB_F3DEX2_MTX_PROJECTION | DLB_F3DEX2_MTX_LOAD);
        dlb_f3dex2_matrix(&b, 0x01000050, DLB_F3DEX2_MTX_LOAD);
        dlb_f3dex2_geometry_mode(&b, 0, 0x00000405);
        dlb_rdp_other_mode(&b, 0x00000000, 0x00000030);
        dlb_rdp_combine(&b, 0x00127E24, 0xFFFFF3F9); // TEXEL0 * SHADE
        // The texture loads through tile 7 and renders through tile 0.
        dlb_rdp_texture_image(&b, 0, 2, 1, 0x00190000);
        dlb_rdp_set_tile(&b, 7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        dlb_rdp_load_block(&b, 7, 0, 0, 1023, 256);
        dlb_rdp_set_tile(&b, 0, 0, 2, 8, 0, 0, 0, 5, 0, 0, 5, 0);
        // 124 quarter texels is 31 + 1 = 32 texels, the dump's "sample 32x32".
        dlb_rdp_tile_size(&b, 0, 0, 0, 124, 124);
        dlb_f3dex2_texture(&b, 0x8000, 0x8000, 0, 0, 1);
        // Segment address 0x01001000 resolves to the first quad at 0x00181000.
        dlb_f3dex2_vertex(&b, 0x01001000, 4, 0);
        // The two triangles (0,1,2) and (1,3,2) make up the quad, which the dump reports as
        // drawcall 2 with "triangles 2".
        dlb_f3dex2_triangle2(&b, 0, 1, 2, 1, 3, 2);
        // Lit and shaded triangles without texture.
        dlb_f3dex2_texture(&b, 0, 0, 0, 0, 0);
        dlb_rdp_combine(&b, 0x00FFFE04, 0xFFFFF3F8); // SHADE
        dlb_f3dex2_move_word(&b, 2, 0, 24);
        dlb_f3dex2_light(&b, 0x01002000, 0);
        dlb_f3dex2_light(&b, 0x01002010, 1);
        // Adding 0x00020000 to the geometry mode gives the dump's 0x00820405 from this point on.
        dlb_f3dex2_geometry_mode(&b, 0, 0x00020000);
        dlb_f3dex2_vertex(&b, 0x01001040, 4, 0);
        dlb_f3dex2_triangle2(&b, 0, 1, 2, 1, 3, 2);
        // HUD: texture rectangles in copy mode.
        dlb_rdp_pipe_sync(&b);
        dlb_rdp_other_mode(&b, 0x00200000, 0);
        // Corners 16,16 and 47,31 in pixels become 64,64 and 188,124 in quarter pixels, which the
        // dump gives as "rect 64 64 191 127".
        dlb_rdp_tex_rect(&b, 0xE1, 0xF1, 0, 16 * 4, 16 * 4, 47 * 4, 31 * 4, 0, 0, 0, 4096, 1024);
        dlb_rdp_tex_rect(&b, 0xE1, 0xF1, 0, 64 * 4, 16 * 4, 95 * 4, 31 * 4, 0, 0, 0, 4096, 1024);
        dlb_rdp_full_sync(&b);
        dlb_f3dex2_end_display_list(&b);
    }
};

TEST(PrismDlrun, ADemoShapedFrameGivesItsDump) {
    DemoFrame frame;
    vurk::test::TempFolder folder("dlrun");
    vurk::test::write_text(folder / "microcode.txt", frame.rows);
    std::string dump, error;
    // run takes the row file, the list's address and both segment addresses, and fills `dump` or
    // `error`.
    ASSERT_TRUE(dlrun::run(frame.rdram, {folder / "microcode.txt", frame.start, Text, Data}, dump, error)) << error;
    EXPECT_EQ(dump, R"(pairs 2
pair 0 color 0x00280000 fmt 0 siz 2 width 320 depth 0x00000000 projections 1 drawcalls 1 reason 3
  projection 0 rectangle transform 0 drawcalls 1
    drawcall 0 triangles 2 combine 0x00000000 0x00000000 othermode 0x00300000 0x00000000 geometry 0x00800000 texture 0 tile 0 levels 0 tiles 0+0
      rect 0 0 1280 960
  drawn 0 0 1280 960
pair 1 color 0x00200000 fmt 0 siz 2 width 320 depth 0x00280000 projections 3 drawcalls 5 reason 5
  projection 0 rectangle transform 0 drawcalls 1
    drawcall 1 triangles 2 combine 0x00000000 0x00000000 othermode 0x00300000 0x00000000 geometry 0x00800000 texture 0 tile 0 levels 0 tiles 0+0
      rect 0 0 1280 960
  projection 1 perspective transform 0 drawcalls 2
    drawcall 2 triangles 2 combine 0xFC127E24 0xFFFFF3F9 othermode 0x00000000 0x00000030 geometry 0x00800405 texture 1 tile 0 levels 1 tiles 0+1
    drawcall 3 triangles 2 combine 0xFCFFFE04 0xFFFFF3F8 othermode 0x00000000 0x00000030 geometry 0x00820405 texture 0 tile 0 levels 1 tiles 1+0
  projection 2 rectangle transform 0 drawcalls 2
    drawcall 4 triangles 2 combine 0xFCFFFE04 0xFFFFF3F8 othermode 0x00200000 0x00000000 geometry 0x00820405 texture 1 tile 0 levels 1 tiles 1+1
      rect 64 64 191 127
    drawcall 5 triangles 2 combine 0xFCFFFE04 0xFFFFF3F8 othermode 0x00200000 0x00000000 geometry 0x00820405 texture 1 tile 0 levels 1 tiles 1+1
      rect 256 64 383 127
  drawn 0 0 1280 960
tile 0 fmt 0 siz 2 line 8 tmem 0 sample 32x32 native 1
tile 1 fmt 0 siz 2 line 8 tmem 0 sample 32x32 native 1
vertices 8 triangles 4 lights 2 rectangle vertices 24
transforms 1
  transform 0 viewport scale 160 120 0.499023 translate 160 120 0.499023 origin 0x800 clip 2 2 -2 -2
    view 1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 0 0 0 1
    projection 1.5 0 0 0 | 0 2 0 0 | 0 0 -1.25 -1 | 0 0 -2.5 0
    viewprojection 1.5 0 0 0 | 0 2 0 0 | 0 0 -1.25 -1 | 0 0 -2.5 0
rsp
  segments 1:0x00180000
  geometry 0x00820405 othermode 0x00200000 0x00000000
  viewport scale 160 120 0.499023 translate 160 120 0.499023 clip 2 2 -2 -2
  modelview 1 at 0x00180050
    top 1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 10 -5 -20 1
  projection 1 at 0x00180010 perspective
    view 1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 0 0 0 1
    projection 1.5 0 0 0 | 0 2 0 0 | 0 0 -1.25 -1 | 0 0 -2.5 0
    raw 1.5 0 0 0 | 0 2 0 0 | 0 0 -1.25 -1 | 0 0 -2.5 0
)");
}

TEST(PrismDlrun, AnF3DEX2FrameGivesItsDump) {
    Frame frame;
    vurk::test::TempFolder folder("dlrun");
    vurk::test::write_text(folder / "microcode.txt", frame.rows);
    std::string dump, error;
    // The same list and rows are run without DemoFrame's second list.
    ASSERT_TRUE(dlrun::run(frame.rdram, {folder / "microcode.txt", frame.start, Text, Data}, dump, error)) << error;
    // Nothing is drawn, so the images set no pair: a pair opens at the first draw after them.
    EXPECT_EQ(dump, R"(pairs 0
vertices 0 triangles 0 lights 0 rectangle vertices 0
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
    // RdramSize lies past the image and start + 4 breaks the 8-byte alignment. The missing file
    // gives an error that begins with "no microcode rows in " followed by its path.
    const Case cases[] = {
        {RdramSize, folder / "microcode.txt", "the display list's address must be 8-byte aligned and inside the RDRAM image"},
        {frame.start + 4, folder / "microcode.txt", "the display list's address must be 8-byte aligned and inside the RDRAM image"},
        {frame.start, folder / "missing.txt", "no microcode rows in "},
    };
    for (const Case &c : cases) {
        std::string dump, error;
        // stderr is captured so the messages run prints go nowhere.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(dlrun::run(frame.rdram, {c.rows, c.start, Text, Data}, dump, error));
        testing::internal::GetCapturedStderr();
        // rfind at position 0 matches only a prefix, so text that follows, such as a path, does
        // not matter.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

} // namespace
