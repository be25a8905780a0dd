/*
 * Drives the RDP state object through the display-list fixture: its register stacks and change
 * bits, how commands decode into fields, when framebuffer pairs open, fill and texture rectangles,
 * and raw RDP lists ending in a full sync. The fixture selects a microcode and hooks the workload
 * sink so that every delivery appends its pair count to fullSyncs. Commands either go through the
 * builder and are walked with run, or are issued by calling RDP methods directly, and the tests
 * then read the RDP, draw state and workload.
 */
#include "display_list_fixture.h"

namespace {

using namespace Prism;

// Each test builds a fresh fixture, so the RDP state, options and workload start anew.
class RdpState : public DisplayListFixture {
public:
    RDP &rdp() { return *state->rdp; }
    std::vector<uint32_t> fullSyncs;

    RdpState() {
        useMicrocode("F3DEX2.fifo 2.08");
        // The lambda captures nothing and recovers the fixture through workloadSinkUser, so both
        // fields must be set together.
        state->workloadSink = [](void *user, Workload &workload) {
            static_cast<RdpState *>(user)->fullSyncs.push_back(workload.pairCount);
        };
        state->workloadSinkUser = this;
    }
    // A list of the commands the builder writes in fill, ending with G_ENDDL.
    template <typename Fill>
    void runList(Fill fill) {
        // The start is taken before filling so run walks exactly the commands written here, and
        // the end command stops the walk; an ASSERT failure returns from runList only, not from
        // the calling test.
        const uint32_t start = dlb_here(&b);
        fill();
        dlb_f3dex2_end_display_list(&b);
        ASSERT_TRUE(run(start));
    }
    const Projection &lastProjection() {
        // Reads the most recent projection of the most recent pair, so it is only meaningful after
        // a draw.
        const FramebufferPair &pair = workload().lastPair();
        return pair.projections[lastIndex(pair.projectionCount)];
    }
};

// Each of the five stacks takes 20 pushes but its index stops at 16, and 20 pops stop it at 1;
// only the 15 pops that move the index raise the change bit, and pushes raise none.
TEST_F(RdpState, RegisterStacksHoldSixteenAndPopsRaiseTheirBit) {
    struct Case {
        void (RDP::*push)();
        void (RDP::*pop)();
        uint32_t bit;
        int32_t (*index)(RDP &);
    };
    const Case cases[] = {
        {&RDP::pushEnvColor, &RDP::popEnvColor, ChangeEnvColor, [](RDP &r) { return r.envColor.index; }},
        {&RDP::pushCombine, &RDP::popCombine, ChangeCombine, [](RDP &r) { return r.combine.index; }},
        {&RDP::pushFillColor, &RDP::popFillColor, ChangeFillColor, [](RDP &r) { return r.fillColor.index; }},
        {&RDP::pushScissor, &RDP::popScissor, ChangeScissor, [](RDP &r) { return r.scissor.index; }},
        {&RDP::pushPrimColor, &RDP::popPrimColor, ChangePrimColor, [](RDP &r) { return r.primColor.index; }},
    };
    rdp().setEnvColor(0xFF000080);
    rdp().setFillColor(0x12345678);
    for (const Case &c : cases) {
        state->changeMask = 0;
        for (int i = 0; i < 20; i++) {
            (rdp().*c.push)();
        }
        EXPECT_EQ(c.index(rdp()), 16);
        EXPECT_EQ(state->changeMask, 0u) << "a push raises no bit";
        int raised = 0;
        for (int i = 0; i < 20; i++) {
            state->changeMask = 0;
            (rdp().*c.pop)();
            // Shifting by the case's bit and keeping the low bit adds one for each pop that raised
            // it.
            raised += (state->changeMask >> c.bit) & 1;
        }
        EXPECT_EQ(c.index(rdp()), 1);
        EXPECT_EQ(raised, 15);
    }
    // Entries 1 to 15 still hold what was set before the pushes: the env colour's first byte 0xFF
    // reads as 1.0, and the fill colour keeps its raw word.
    for (int i = 1; i < 16; i++) {
        EXPECT_EQ(rdp().envColor.entries[i].v[0], 1.0f);
        EXPECT_EQ(rdp().fillColor.entries[i], 0x12345678u);
    }
}

// Each builder command is walked and its fields land in the RDP state: the six convert
// coefficients are stored as given, the primitive colour's green byte 0x80 reads as 128 / 255, and
// a primitive depth of 0xFFFF with delta 65535 reads as 1.0 in both components.
TEST_F(RdpState, HandlersDecodeTheirFields) {
    runList([&] {
        dlb_rdp_convert(&b, 1, 2, 511, 3, 4, 5);
        dlb_rdp_color_image(&b, 0, 2, 320, 0x00400000);
        dlb_rdp_prim_color(&b, 16, 128, 0xFF800000);
        dlb_rdp_prim_depth(&b, 0xFFFF, 65535);
        dlb_rdp_set_tile(&b, 3, 2, 1, 4, 256, 5, 2, 5, 1, 1, 6, 12);
        dlb_rdp_tile_size(&b, 3, 4, 8, 124, 252);
        // The key GB word reads green centre from its first byte, 0x11, and blue scale from its
        // last, 0x44.
        dlb_command(&b, 0xEB000000u, 0x00ABC123u);                 // key R: width 0xABC, centre 0xC1, scale 0x23
        dlb_command(&b, 0xEA000000u, 0x11223344u);                 // key GB
    });
    const int32_t convert[6] = {1, 2, 511, 3, 4, 5};
    EXPECT_EQ(std::vector<int32_t>(rdp().convertK, rdp().convertK + 6), std::vector<int32_t>(convert, convert + 6));
    EXPECT_EQ(rdp().colorImage.width, 320u);
    EXPECT_EQ(rdp().primLOD.top().v[0], 0.5f);
    EXPECT_EQ(rdp().primLOD.top().v[1], 0.5f);
    EXPECT_FLOAT_EQ(rdp().primColor.top().v[1], 128.0f / 255.0f);
    EXPECT_EQ(rdp().primDepth.top().v[0], 1.0f);
    EXPECT_EQ(rdp().primDepth.top().v[1], 1.0f);
    // The set_tile arguments after the tile number map in order to fmt, siz, line, address,
    // palette, cmt, maskt, shiftt, cms, masks and shifts; tile_size sets lrs 124 and lrt 252.
    const TileDescriptor &tile = rdp().tiles[3];
    EXPECT_EQ(tile.fmt, 2);
    EXPECT_EQ(tile.siz, 1);
    EXPECT_EQ(tile.line, 4);
    EXPECT_EQ(tile.address, 256);
    EXPECT_EQ(tile.palette, 5);
    EXPECT_EQ(tile.cmt, 2);
    EXPECT_EQ(tile.maskt, 5);
    EXPECT_EQ(tile.shiftt, 1);
    EXPECT_EQ(tile.cms, 1);
    EXPECT_EQ(tile.masks, 6);
    EXPECT_EQ(tile.shifts, 12);
    EXPECT_EQ(tile.lrs, 124);
    EXPECT_EQ(tile.lrt, 252);
    EXPECT_FLOAT_EQ(rdp().keyCenter[0], float(0xC1) / 255.0f);
    EXPECT_FLOAT_EQ(rdp().keyScale[0], float(0x23) / 255.0f);
    EXPECT_FLOAT_EQ(rdp().keyCenter[1], float(0x11) / 255.0f);
    EXPECT_FLOAT_EQ(rdp().keyScale[2], float(0x44) / 255.0f);
}

// An image change only opens a pair at the next draw, and repeating the same image opens nothing.
TEST_F(RdpState, ImageChangesOpenOnePairAtTheNextDraw) {
    rdp().setColorImage(0, 2, 320, 0x00400000);
    rdp().setDepthImage(0x00500000);
    rdp().fillRect(0, 0, 40, 40);
    ASSERT_EQ(workload().pairCount, 1u);
    // The same image again opens nothing.
    rdp().setColorImage(0, 2, 320, 0x00400000);
    rdp().fillRect(0, 0, 40, 40);
    EXPECT_EQ(workload().pairCount, 1u);
    // Colour then depth before a draw closes the pair once, as a colour change.
    rdp().setColorImage(0, 2, 320, 0x00600000);
    rdp().setDepthImage(0x00700000);
    rdp().fillRect(0, 0, 40, 40);
    ASSERT_EQ(workload().pairCount, 2u);
    // Reason 3 is recorded for the colour-then-depth change.
    EXPECT_EQ(workload().pairs[0].reason, 3u);
    EXPECT_EQ(workload().pairs[1].colorAddress, 0x00600000u);
    EXPECT_EQ(workload().pairs[1].depthAddress, 0x00700000u);
    // An address with bit 31 keeps 24 bits, or 31 with extended RDRAM.
    rdp().setColorImage(0, 2, 320, 0x81000000);
    EXPECT_EQ(rdp().colorImage.address, 0x00000000u);
    state->setExtendedRdram(true);
    rdp().setColorImage(0, 2, 320, 0x81000000);
    EXPECT_EQ(rdp().colorImage.address, 0x01000000u);
}

TEST_F(RdpState, FillRectanglesInFillModeIncludeTheirLowerRightEdge) {
    rdp().setColorImage(0, 2, 320, 0x00400000);
    // The high word 0x00300000 selects fill, cycle type 3 in bits 20-21.
    rdp().setOtherMode(0x00300000, 0);
    rdp().fillRect(0, 0, 319 * 4, 239 * 4);
    // In fill mode the lower-right corner grows by three quarter-pixels to cover its last pixel:
    // 319 x 4 + 3 = 1279 and 239 x 4 + 3 = 959.
    EXPECT_EQ(state->drawState.rect, FixedRect(0, 0, 1279, 959));
    EXPECT_EQ(state->drawState.triangleCount, 2u);
    // Two triangles give six vertices of four floats each, 24 floats.
    EXPECT_EQ(workload().rawPositions.size(), 24u);
    EXPECT_EQ(lastProjection().type, Projection::Rectangle);
    EXPECT_EQ(workload().lastPair().drawnArea, FixedRect(0, 0, 1279, 959));

    // Crossed corners draw nothing and flush nothing.
    rdp().fillRect(40, 40, 20, 60);
    EXPECT_EQ(state->drawState.triangleCount, 2u);
    EXPECT_EQ(workload().lastPair().drawCallCount, 0u);
    // Every rectangle is a draw call of its own.
    rdp().fillRect(0, 0, 40, 40);
    EXPECT_EQ(workload().lastPair().drawCallCount, 1u);
}

// The scissor's right edge is 1280 quarter-pixels; with the option on, a right edge three short is
// moved to it, while one ten short, one starting at the edge or one with the option off keeps its
// value.
TEST_F(RdpState, FixLRWithScissorStretchesRectanglesToTheScissorEdge) {
    struct Case {
        bool option;
        int32_t ulx, lrx;
        int32_t expectedLrx;
    };
    const Case cases[] = {
        {true, 0, 1277, 1280},   // three quarter-pixels short: extended
        {false, 0, 1277, 1277},  // option off
        {true, 1280, 1284, 1284}, // starts at the edge: untouched
        {true, 0, 1270, 1270},   // ten quarter-pixels short: too far
    };
    rdp().setColorImage(0, 2, 320, 0x00400000);
    rdp().setScissor(0, 0, 0, 1280, 960);
    for (const Case &c : cases) {
        state->options.fixRectLRWithScissor = c.option;
        rdp().fillRect(c.ulx, 0, c.lrx, 400);
        EXPECT_EQ(state->drawState.rect.lrx, c.expectedLrx) << c.ulx << " " << c.lrx;
    }
}

TEST_F(RdpState, AlignedRectanglesCarryTheirOrigins) {
    rdp().setColorImage(0, 2, 320, 0x00400000);
    // Offsets that cancel the origin at the image's width leave the geometry where it was.
    RDP::Alignment record = RDP::Alignment::withOrigins(1024, 1024);
    record.leftOffset = record.rightOffset = -320 * 4;
    rdp().fillRectWithAlign(40, 40, 80, 80, record);
    EXPECT_EQ(state->drawState.rect, FixedRect(40, 40, 80, 80));
    EXPECT_EQ(state->drawState.rectOriginLeft, 1024u);
    EXPECT_EQ(state->drawState.rectOriginRight, 1024u);
    // A scissor with the default record is stored unchanged.
    rdp().setScissor(1, 4, 8, 400, 300);
    EXPECT_EQ(rdp().scissor.top().rect, FixedRect(4, 8, 400, 300));
    EXPECT_EQ(rdp().scissor.top().mode, 1u);
}

// The texture rectangle takes one command and two half-word commands, so the trace's second entry
// must be the env colour command that follows them.
TEST_F(RdpState, TextureRectangleConsumesThreeCommandsAndMapsItsCorners) {
    rdp().setColorImage(0, 2, 320, 0x00400000);
    uint32_t after = 0;
    runList([&] {
        dlb_rdp_tex_rect(&b, 0xE1, 0xF1, 0, 40, 40, 80, 60, 2, 32, 64, 1024, 1024);
        after = dlb_here(&b);
        dlb_rdp_env_color(&b, 0x11223344);
    });
    // The walk resumes at the command after the two half-words.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[1].address, after);
    EXPECT_EQ(rdp().envColor.top().v[0], float(0x11) / 255.0f);
    EXPECT_EQ(state->drawState.textureTile, 2u);
    EXPECT_EQ(state->drawState.textureOn, 1u);
    // 10 x 5 pixels at one texel per pixel from (1, 2): corners (1, 2) and (11, 7).
    const std::vector<float> tc(workload().rawTexcoords.end() - 12, workload().rawTexcoords.end());
    // Two triangles of three vertices with two coordinates each make the last twelve floats.
    EXPECT_EQ(tc, (std::vector<float>{1, 2, 11, 2, 1, 7, 11, 7, 11, 2, 1, 7}));

    // Flipped, s runs down and t across: the top-right and bottom-left corners swap.
    rdp().texRect(40, 40, 80, 60, 2, 32, 64, 1024, 1024, true);
    const std::vector<float> flipped(workload().rawTexcoords.end() - 12, workload().rawTexcoords.end());
    // With the flip, t spans the 10-pixel width (2 to 12) and s the 5-pixel height (1 to 6).
    EXPECT_EQ(flipped, (std::vector<float>{1, 2, 1, 12, 6, 2, 6, 12, 1, 12, 6, 2}));
    // Copy mode steps four texels per step: dsdx 4096 gives one texel per pixel.
    rdp().setOtherMode(0x00200000, 0);
    rdp().texRect(40, 40, 80, 60, 2, 0, 0, 4096, 1024, false);
    EXPECT_EQ(state->drawState.dsdx, 1024);
}

// Raw RDP words go through processRDPLists instead of the display-list walk: a raw texture
// rectangle, then two triangles.
TEST_F(RdpState, RawListsDecodeRectanglesAndTrianglesAndRunTheFullSync) {
    rdp().setColorImage(0, 2, 320, 0x00400000);
    const uint32_t start = dlb_here(&b);
    dlb_rdp_tex_rect_raw(&b, 0, 40, 40, 80, 60, 1, 0, 0, 1024, 1024);
    const float x[3] = {10, 30, 40}, y[3] = {10, 50, 30};
    dlb_rdp_triangle(&b, x, y);
    dlb_rdp_triangle(&b, x, y);
    const uint32_t end = dlb_here(&b);
    processor.processRDPLists(start, at(start), at(end));

    const Projection &projection = lastProjection();
    EXPECT_EQ(projection.type, Projection::Triangle);
    EXPECT_EQ(state->drawState.triangleCount, 2u) << "raw triangles share a draw call";
    EXPECT_EQ(state->drawState.textureLevels, 1u);
    const std::vector<float> positions(workload().rawPositions.end() - 12, workload().rawPositions.end());
    // Each triangle vertex is stored as x, y, then z 0 and w 1.
    EXPECT_EQ(positions, (std::vector<float>{10, 10, 0, 1, 30, 50, 0, 1, 40, 30, 0, 1}));
    for (size_t i = workload().rawColors.size() - 12; i < workload().rawColors.size(); i++) {
        EXPECT_EQ(workload().rawColors[i], 0.0f);
    }
    // The drawn area is the union of the rectangle's 40,40 to 80,60 and the triangles' pixel
    // corners times four: x 10 to 40 gives 40 to 160 and y 10 to 50 gives 40 to 200.
    EXPECT_EQ(workload().lastPair().drawnArea, FixedRect(40, 40, 160, 200));

    const uint32_t sync = dlb_here(&b);
    dlb_rdp_full_sync(&b);
    // The extended opcode is set beforehand to show that the full sync resets it to 0.
    processor.extendedOpcode = 0xC8;
    processor.processRDPLists(sync, at(sync), at(dlb_here(&b)));
    // The full sync delivers the one open pair to the sink, raises the DP interrupt and leaves the
    // workload with no pairs.
    EXPECT_EQ(fullSyncs, (std::vector<uint32_t>{1}));
    EXPECT_EQ(miRegister, State::MiInterruptDP);
    EXPECT_EQ(processor.extendedOpcode, 0u);
    EXPECT_EQ(workload().pairCount, 0u);
}

} // namespace
