/*
 * Checks the RSP state the display-list commands act on: reset defaults, the model-view and
 * projection stacks, segment address translation, viewports, clip ratios, matrix insertion, mode
 * stacks, and the F3D/F3DEX2 matrix differences. Every test calls useMicrocode first, because the
 * push, load and projection masks come from the microcode. putMatrix writes a matrix through the
 * builder b and returns its address, so a call can be passed straight to matrix(). Several tests
 * clear a change flag by hand before a call, so that the flag afterwards shows whether that call
 * set it.
 */
#include "display_list_fixture.h"

namespace {

using namespace Prism;

class RspState : public DisplayListFixture {
public:
    RSP &rsp() { return *state->rsp; }
    // The comma expression stores the matrix and yields the address it was stored at.
    uint32_t putMatrix(uint32_t address, const Matrix4 &m) { return dlb_put_matrix(&b, address, m.m), address; }
};

// The w scale is 0, as translationMatrix's w is elsewhere in these tests.
Matrix4 scaled(float s) { return scaleMatrix({s, s, s, 0.0f}); }

TEST_F(RspState, ResetGivesZeroMatricesAndDefaultModes) {
    useMicrocode("F3DEX2.fifo 2.08");
    rsp().reset();
    EXPECT_EQ(rsp().modelViewTop(), Matrix4());
    EXPECT_EQ(rsp().viewProjMatrixStack[0], Matrix4());
    EXPECT_EQ(rsp().modelViewProjMatrix, Matrix4());
    EXPECT_EQ(rsp().geometryMode(), 0x00800000u);
    EXPECT_EQ(rsp().otherModeStack[0].high, 0x00080CFFu);
    EXPECT_EQ(rsp().currentProjectionIndex, -1);
    EXPECT_EQ(rsp().viewportOrigin, RSP::NoOrigin);
    EXPECT_EQ(rsp().extendedViewMatrix, Matrix4::identity());
    // The microcode's constants survive a task reset.
    EXPECT_EQ(rsp().pushMask, 1u);
    EXPECT_EQ(rsp().projMask, 4u);
}

TEST_F(RspState, ModelViewStackHoldsThirtyTwoAndPopsToOne) {
    useMicrocode("F3DEX2.fifo 2.08");
    const uint32_t address = putMatrix(0x00300000, scaled(2.0f));
    // Forty load-and-push calls exceed the 32 entries, testing the cap.
    for (int i = 0; i < 40; i++) {
        rsp().matrix(address, uint8_t(rsp().pushMask | rsp().loadMask));
    }
    EXPECT_EQ(rsp().modelViewMatrixStackSize, 32);
    EXPECT_EQ(rsp().modelViewMatrixStack[31](0, 0), 2.0f);
    // A push at 32 is skipped and the multiply applies to entry 31.
    rsp().matrix(address, uint8_t(rsp().pushMask));
    EXPECT_EQ(rsp().modelViewMatrixStackSize, 32);
    EXPECT_EQ(rsp().modelViewMatrixStack[31](0, 0), 4.0f);
    EXPECT_EQ(rsp().modelViewPhysicalAddressStack[31], address);

    // From 32 entries, popping 29 leaves 3; popping 5 from 3 stops at 1 and still flags the
    // combined matrix as changed.
    rsp().popMatrix(29);
    EXPECT_EQ(rsp().modelViewMatrixStackSize, 3);
    rsp().modelViewProjChanged = 0;
    rsp().popMatrix(5);
    EXPECT_EQ(rsp().modelViewMatrixStackSize, 1);
    EXPECT_EQ(rsp().modelViewProjChanged, 1);
}

TEST_F(RspState, ProjectionLoadsSplitOnlyProjectiveMatrices) {
    useMicrocode("F3DEX2.fifo 2.08");
    const uint8_t load = uint8_t(rsp().projMask | rsp().loadMask | rsp().pushMask);
    struct Case {
        float w;
        bool split;
    };
    // Only a w of 0.5 in the last column is treated as projective and split; w of 0 or 1 leaves
    // the whole matrix as the projection and the view as identity.
    for (const Case &c : {Case{0.5f, true}, Case{0.0f, false}, Case{1.0f, false}}) {
        Matrix4 m = Matrix4::identity();
        m(0, 3) = -0.5f;
        m(2, 3) = 0.25f;
        m(3, 3) = c.w;
        rsp().matrix(putMatrix(0x00300000, m), load);
        EXPECT_EQ(rsp().projectionMatrixStackSize, 1) << "a projection load never pushes";
        EXPECT_EQ(rsp().viewProjMatrixStack[0], m);
        if (c.split) {
            Matrix4 view, projection;
            decomposeProjection(m, view, projection);
            EXPECT_EQ(rsp().viewMatrixStack[0], view);
            EXPECT_EQ(rsp().projMatrixStack[0], projection);
        } else {
            EXPECT_EQ(rsp().viewMatrixStack[0], Matrix4::identity()) << c.w;
            EXPECT_EQ(rsp().projMatrixStack[0], m) << c.w;
        }
    }

    // Multiplying by an affine matrix moves the view part; by the identity neither part moves,
    // but the projection is still marked changed.
    const uint8_t multiply = uint8_t(rsp().projMask);
    rsp().matrix(putMatrix(0x00300000, Matrix4::identity()), uint8_t(multiply | rsp().loadMask));
    rsp().matrix(putMatrix(0x00300040, translationMatrix({1.0f, 2.0f, 3.0f, 0.0f})), multiply);
    // With row vectors the translation lives in row 3, so its y of 2 lands at (3, 1).
    EXPECT_EQ(rsp().viewMatrixStack[0](3, 1), 2.0f);
    EXPECT_EQ(rsp().projMatrixStack[0], Matrix4::identity());
    const Matrix4 viewBefore = rsp().viewMatrixStack[0];
    rsp().projectionChanged = 0;
    rsp().matrix(putMatrix(0x00300080, Matrix4::identity()), multiply);
    EXPECT_EQ(rsp().viewMatrixStack[0], viewBefore);
    EXPECT_EQ(rsp().projMatrixStack[0], Matrix4::identity());
    EXPECT_EQ(rsp().projectionChanged, 1);
}

TEST_F(RspState, SegmentsAndAddressMasks) {
    useMicrocode("F3DEX2.fifo 2.08");
    rsp().setSegment(6, 0x00100000);
    // 0x06 selects segment 6, whose base is added to the offset 0x14; the masked form clears the
    // low three bits, giving 0x10, and the word form keeps 0x14.
    EXPECT_EQ(rsp().fromSegmented(0x06000014), 0x00100014u);
    EXPECT_EQ(rsp().fromSegmentedMasked(0x06000014), 0x00100010u);
    EXPECT_EQ(rsp().fromSegmentedMaskedWord(0x06000014), 0x00100014u);
    EXPECT_EQ(rsp().fromSegmented(0x76000014), 0x00100014u); // bits 28 to 30 are ignored

    rsp().setSegment(0, 0x10);
    // Without extended RDRAM, a high-bit address goes through segment 0: 0x123456 + 0x10 =
    // 0x123466, masked to 0x123460.
    EXPECT_EQ(rsp().fromSegmentedMasked(0x80123456), (0x123456u + 0x10u) & 0x00FFFFF8u);
    state->setExtendedRdram(true);
    // With extended RDRAM the high-bit address is taken directly, without segment base or
    // alignment, and a segment base with the high bit set is treated the same way.
    EXPECT_EQ(rsp().fromSegmentedMasked(0x80123456), 0x00123456u);
    rsp().setSegment(7, 0x80200000);
    EXPECT_EQ(rsp().fromSegmentedMasked(0x07000003), 0x00200003u);
}

TEST_F(RspState, ExtendedAddressesOutsideRdramAreNotRead) {
    useMicrocode("F3DEX2.fifo 2.08");
    state->setExtendedRdram(true);
    rsp().modelViewMatrixStack[0] = Matrix4::identity();
    rsp().viewportChanged = 0;
    testing::internal::CaptureStderr();
    // 0x84000000 maps to 0x04000000; the read of 64 bytes is refused and the call returns 0,
    // leaving the top matrix as it was.
    EXPECT_EQ(rsp().matrix(0x84000000, rsp().loadMask), 0u); // 64 MiB: one past the image
    rsp().setViewport(0xFFFFFFF8);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rsp().modelViewTop(), Matrix4::identity());
    EXPECT_EQ(rsp().viewportChanged, 0);
    // Only the matrix read writes a message; the refused viewport leaves stderr and
    // viewportChanged untouched.
    EXPECT_EQ(err, "[prism] address 0x04000000 (64 bytes) lies outside RDRAM, command skipped\n");
}

TEST_F(RspState, ViewportsAlignToTheColourImage) {
    useMicrocode("F3DEX2.fifo 2.08");
    const int16_t scale[4] = {640, -480, 511, 0}, translate[4] = {640, 480, 511, 0};
    // dlb_put_viewport returns the end of the record, so subtracting its 16 bytes gives its start.
    const uint32_t address = dlb_put_viewport(&b, 0x00300000, scale, translate) - 16;
    state->rdp->colorImage.width = 320;
    rsp().setViewport(address);
    // Values are in quarter units: 640 / 4 = 160, and depth scale 511 becomes 511/1024.
    EXPECT_EQ(rsp().viewportTop().scale[0], 160.0f);
    EXPECT_EQ(rsp().viewportTop().scale[1], -120.0f);
    EXPECT_EQ(rsp().viewportTop().scale[2], 511.0f / 1024.0f);
    EXPECT_EQ(rsp().viewportTop().translate[0], 160.0f);
    EXPECT_EQ(rsp().viewportTop().translate[1], 120.0f);
    rsp().setViewportAligned(address, 0x400, 0, 0);
    // The aligned form shifts translate x by the colour image width, 320.
    EXPECT_EQ(rsp().viewportTop().translate[0], 160.0f + 320.0f);
    EXPECT_EQ(rsp().viewportOriginStack[0], 0x400);
    rsp().setViewportAlign(0x400, 8, -4);
    rsp().setViewport(address);
    // After setViewportAlign the offsets join the quarter units before the divide: (640 + 4·320 +
    // 8)/4 = 482 and (480 − 4)/4 = 119.
    EXPECT_EQ(rsp().viewportTop().translate[0], (640.0f + 1280.0f + 8.0f) / 4.0f);
    EXPECT_EQ(rsp().viewportTop().translate[1], (480.0f - 4.0f) / 4.0f);
}

TEST_F(RspState, ClipRatiosIgnoreIndicesPastTheFour) {
    useMicrocode("F3DEX2.fifo 2.08");
    rsp().setClipRatios(2);
    // A ratio of 2 fills the first entry with +2 and the last with −2.
    EXPECT_EQ(rsp().clipRatio[0], 2);
    EXPECT_EQ(rsp().clipRatio[3], -2);
    EXPECT_EQ(rsp().viewportChanged, 1);
    // Moveword offsets 4 to 28 step through the ratios; 36 would be a fifth one.
    const uint32_t list = dlb_here(&b);
    // Offset 12 writes ratio 1; offsets step by 8 from 4.
    dlb_f3dex2_move_word(&b, 4, 12, 5);
    dlb_f3dex2_move_word(&b, 4, 36, 9);
    dlb_f3dex2_end_display_list(&b);
    const int16_t lightCountBefore = int16_t(rsp().lightCount);
    ASSERT_TRUE(run(list));
    EXPECT_EQ(rsp().clipRatio[1], 5);
    EXPECT_EQ(rsp().clipRatio[0], 2);
    EXPECT_EQ(rsp().clipRatio[2], -2);
    EXPECT_EQ(rsp().clipRatio[3], -2);
    // The unchanged light count shows that offset 36 wrote no neighbouring state.
    EXPECT_EQ(int16_t(rsp().lightCount), lightCountBefore);
}

TEST_F(RspState, InsertMatrixEditsOnlyTheCombinedMatrixForConsoleOffsets) {
    useMicrocode("F3DEX2.fifo 2.08");
    rsp().insertMatrix(0, 0x00020003);     // integer halves of (0,0) and (0,1)
    rsp().insertMatrix(32, 0x80004000);    // fraction halves of the same elements
    // Integer halves 2 and 3 combine with fractions 0x8000 and 0x4000 over 65536: 2.5 and 3.25.
    EXPECT_EQ(rsp().modelViewProjMatrix(0, 0), 2.5f);
    EXPECT_EQ(rsp().modelViewProjMatrix(0, 1), 3.25f);
    EXPECT_EQ(rsp().forcedMatrix, 1);
    const Matrix4 before = rsp().modelViewProjMatrix;
    rsp().insertMatrix(64, 0x00070007);
    rsp().insertMatrix(0xFF7F, 0x00070007);
    // Offsets 64 and 0xFF7F fall outside both halves, so the matrix is unchanged.
    EXPECT_EQ(rsp().modelViewProjMatrix, before);
}

TEST_F(RspState, GeometryAndOtherModeStacks) {
    useMicrocode("F3DEX2.fifo 2.08");
    state->changeMask = 0;
    rsp().modifyGeometryMode(0x00FF0000, 0x0000000F);
    // The first argument keeps bits of the default 0x00800000 and the second ORs in 0xF.
    EXPECT_EQ(rsp().geometryMode(), 0x0080000Fu);
    EXPECT_EQ(state->changeMask, 1u << ChangeGeometryMode);
    for (int i = 0; i < 20; i++) {
        rsp().pushGeometryMode();
    }
    // Twenty pushes stop at 16 entries.
    EXPECT_EQ(rsp().geometryModeStackSize, 16);
    rsp().setOtherModeL(2, 4, 0x30);
    EXPECT_EQ(rsp().otherModeStack[0].low, 0x30u);
    EXPECT_EQ(state->rdp->otherModeL, 0x30u);
    rsp().setOtherModeH(32, 0, 0x12345678); // a whole word: the mask is formed in 64 bits
    EXPECT_EQ(state->rdp->otherModeH, 0x12345678u);
    rsp().pushOtherMode();
    rsp().setOtherMode(1, 2);
    rsp().popOtherMode();
    // The pop restores both RDP other-mode words that were set before the push.
    EXPECT_EQ(state->rdp->otherModeH, 0x12345678u);
    EXPECT_EQ(state->rdp->otherModeL, 0x30u);
}

TEST_F(RspState, F3DForcedMatrixRunsOverTheThreeCommandsAfterIt) {
    useMicrocode("2.0D, 04-01-96 (F3D SDK 2.0E)");
    const uint32_t matrix = 0x00300000;
    putMatrix(matrix, scaled(3.0f));
    const uint32_t list = dlb_here(&b);
    // Move-mem index 0x9E loads the combined matrix and forces it, which skips the next three
    // commands.
    dlb_f3d_move_mem(&b, 0x9E, 64, matrix);
    dlb_f3d_segment(&b, 1, 0x111);
    dlb_f3d_segment(&b, 2, 0x222);
    dlb_f3d_segment(&b, 3, 0x333);
    dlb_f3d_segment(&b, 4, 0x444);
    dlb_f3d_end_display_list(&b);
    ASSERT_TRUE(run(list));
    EXPECT_EQ(rsp().modelViewProjMatrix(1, 1), 3.0f);
    EXPECT_EQ(rsp().forcedMatrix, 1);
    // Segments 1 to 3 are never set; only the fourth segment command runs.
    EXPECT_EQ(rsp().segments[1], 0u);
    EXPECT_EQ(rsp().segments[3], 0u);
    EXPECT_EQ(rsp().segments[4], 0x444u);
    EXPECT_EQ(trace.size(), 3u); // the skipped commands never reach the walk
}

TEST_F(RspState, F3DAndF3DEX2MatrixParametersDiffer) {
    struct Case {
        const char *build;
        bool f3dex2;
    };
    for (const Case &c : {Case{"2.0D, 04-01-96 (F3D SDK 2.0E)", false}, Case{"F3DEX2.fifo 2.08", true}}) {
        useMicrocode(c.build);
        rsp().reset();
        // Reset empties the stack, so one entry is set up by hand before the list runs.
        rsp().modelViewMatrixStackSize = 1;
        const uint32_t matrix = putMatrix(0x00300000, scaled(2.0f));
        const uint32_t list = dlb_here(&b);
        if (c.f3dex2) {
            dlb_f3dex2_matrix(&b, matrix, DLB_F3DEX2_MTX_LOAD | DLB_F3DEX2_MTX_PUSH);
            dlb_f3dex2_matrix(&b, matrix, 0); // multiply without push
            dlb_f3dex2_pop_matrix(&b, 2);
            dlb_f3dex2_end_display_list(&b);
        } else {
            dlb_f3d_matrix(&b, matrix, DLB_F3D_MTX_LOAD | DLB_F3D_MTX_PUSH);
            dlb_f3d_matrix(&b, matrix, 0);
            dlb_f3d_end_display_list(&b);
        }
        ASSERT_TRUE(run(list)) << c.build;
        if (c.f3dex2) {
            // The F3DEX2 pop of two from two entries stops at one, and entry 1 still holds 2·2 =
            // 4.
            EXPECT_EQ(rsp().modelViewMatrixStackSize, 1) << "the pop of two left one entry";
            EXPECT_EQ(rsp().modelViewMatrixStack[1](0, 0), 4.0f);
        } else {
            EXPECT_EQ(rsp().modelViewMatrixStackSize, 2);
            // F3D's load-and-push gives two entries, and the plain multiply doubles the top to 4.
            EXPECT_EQ(rsp().modelViewTop()(0, 0), 4.0f);
        }
    }
}

} // namespace
