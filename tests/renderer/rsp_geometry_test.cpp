/*
 * Runs display lists through the RSP geometry stage and checks what reaches the workload: vertex
 * slots, transformed vertices, light records, culled faces, drawn areas, depth branches and draw
 * calls. The fixture writes a viewport, an identity projection, a scaled model-view matrix and
 * sixteen vertices to fixed addresses before any test; each test then picks a microcode by its
 * build string, appends commands and walks them from their start. Several tests then call RSP
 * methods directly, relying on what the run left behind: loaded slots, geometry mode and the last
 * framebuffer pair. Workload vertices from earlier runs can remain, so several counts are taken as
 * differences.
 */
#include "display_list_fixture.h"

#include <cstring>
#include <random>

namespace {

using namespace Prism;

// Console addresses of the fixture's data; Lighting is the geometry-mode bit the light test turns
// on.
constexpr uint32_t Viewport = 0x00180000, Projection = 0x00180010, ModelView = 0x00180050;
constexpr uint32_t Vertices = 0x00190000, Lights = 0x001A0000;
constexpr uint32_t Lighting = 0x00020000;

// The constructor only fills memory; nothing runs until a test calls runF3DEX2, runList or run.
class RspGeometry : public DisplayListFixture {
public:
    RSP &rsp() { return *state->rsp; }
    VertexLists &vertices() { return workload().vertices; }

    RspGeometry() {
        // Scale and translate are equal, so after the matrices an x of -1 lands at the left edge
        // and +1 at the right, which the corner vertices below rely on.
        const int16_t scale[4] = {640, 480, 511, 0}, translate[4] = {640, 480, 511, 0};
        dlb_put_viewport(&b, Viewport, scale, translate);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        dlb_put_matrix(&b, Projection, identity);
        // Vertex units of 1/128, so 128 reaches the edge of the viewport.
        const float s = 1.0f / 128.0f;
        const float modelView[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1};
        dlb_put_matrix(&b, ModelView, modelView);
        // Screen corners (0, 0), (320, 0), (0, 240), (320, 240), then 12 more at the centre.
        const int16_t corners[4][2] = {{-128, 128}, {128, 128}, {-128, -128}, {128, -128}};
        // Vertex i sits 16 bytes after vertex i-1 with s = 32i, t = 64i and colour (i, 2, 3, 4);
        // vertex 1 thus carries s 32, t 64 and colour 1, 2, 3, 4, which the texture test reads
        // back.
        for (uint32_t i = 0; i < 16; i++) {
            const int16_t x = i < 4 ? corners[i][0] : 0, y = i < 4 ? corners[i][1] : 0;
            dlb_put_vertex(&b, Vertices + i * 16, x, y, 0, int16_t(i * 32), int16_t(i * 64), uint8_t(i), 2, 3, 4);
        }
    }

    // An F3DEX2 frame: images, viewport, matrices; then what fill adds; then G_ENDDL.
    template <typename Fill>
    void runF3DEX2(Fill fill) {
        // ASSERT_TRUE inside a helper ends only the helper, so the calling test carries on after a
        // failed run.
        useMicrocode("F3DEX2.fifo 2.08");
        const uint32_t start = dlb_here(&b);
        dlb_rdp_color_image(&b, 0, 2, 320, 0x00400000);
        dlb_rdp_depth_image(&b, 0x00500000);
        dlb_f3dex2_viewport(&b, Viewport);
        dlb_f3dex2_matrix(&b, Projection, DLB_F3DEX2_MTX_PROJECTION | DLB_F3DEX2_MTX_LOAD);
        dlb_f3dex2_matrix(&b, ModelView, DLB_F3DEX2_MTX_LOAD);
        fill();
        dlb_f3dex2_end_display_list(&b);
        ASSERT_TRUE(run(start));
    }
    template <typename Fill>
    void runList(const char *build, Fill fill) {
        useMicrocode(build);
        const uint32_t start = dlb_here(&b);
        fill();
        // Ends with the active family's end-of-list opcode, 0xDF from F3DEX2 on and 0xB8 before,
        // read after useMicrocode has set the table.
        dlb_command(&b, (processor.activeGBI->ucode >= GBIUcode::F3DEX2 ? 0xDFu : 0xB8u) << 24, 0);
        ASSERT_TRUE(run(start));
    }
    // The slots of the last n triangles, through the slots' workload vertices.
    std::vector<uint32_t> lastFaces(size_t n, uint32_t base = 0) {
        // Copies the last 3n face indices and subtracts base, turning workload vertex indices back
        // into slots when those slots were loaded in order from base; faceIndices must hold at
        // least 3n entries.
        std::vector<uint32_t> faces(workload().faceIndices.end() - std::ptrdiff_t(n * 3), workload().faceIndices.end());
        for (uint32_t &f : faces) {
            f -= base;
        }
        return faces;
    }
};

// Each case is one raw vertex command; a load fills contiguous workload vertices, its first slot
// mapping to the count before the run and its last to that count plus loaded minus one.
TEST_F(RspGeometry, VertexLoadsStayInsideTheSlots) {
    struct Case {
        const char *build;
        uint32_t w0;
        uint32_t loaded, first;
    };
    const Case cases[] = {
        {"2.0D, 04-01-96 (F3D SDK 2.0E)", 0x04F00040u, 16, 0},        // count 16 at slot 0
        {"F3DEX2.fifo 2.08", 0x01020040u, 32, 0},                   // count 32 ending at 32
        {"F3DEX2.fifo 2.08", 0x0100A000u | (260u << 1 & 0xFE), 0, 0}, // 10 from 250: outside
        {"F3DEX 1.21", 0x04000000u | (4u << 17) | (8u << 10), 8, 4},  // count 8 at slot 4
    };
    for (const Case &c : cases) {
        // Taken per case, since workload vertices from earlier cases remain.
        const uint32_t before = vertices().count();
        runList(c.build, [&] { dlb_command(&b, c.w0, Vertices); });
        EXPECT_EQ(vertices().count() - before, c.loaded) << c.build << " " << std::hex << c.w0;
        if (c.loaded > 0) {
            EXPECT_EQ(rsp().vertexIndices[c.first], before);
            EXPECT_EQ(rsp().vertexIndices[c.first + c.loaded - 1], before + c.loaded - 1);
        }
    }
    // 250 + 10 leaves the slots as they were.
    rsp().setVertex(Vertices, 10, 250);
    EXPECT_FALSE(rsp().slotLoaded(250));
}

// Loads vertices 1 and 2 into slots 0 and 1 with texturing on, then checks the first of them.
TEST_F(RspGeometry, VerticesCarryPositionsColoursAndScaledTextureCoordinates) {
    runF3DEX2([&] {
        dlb_f3dex2_texture(&b, 0x8000, 0xFFFF, 0, 0, 1);
        dlb_f3dex2_vertex(&b, Vertices + 16, 2, 0);
    });
    ASSERT_EQ(vertices().count(), 2u);
    // (s, t) = (32, 64) with scales 0x8000 and 0xFFFF.
    EXPECT_EQ(vertices().texcoords[0], 0.5f);
    EXPECT_EQ(vertices().texcoords[1], 2.0f * 0xFFFF / 65536.0f);
    EXPECT_EQ(std::vector<uint8_t>(vertices().colors.begin(), vertices().colors.begin() + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    // positions keeps the untransformed 128, while corner (128, 128) lands on screen at (320, 0).
    EXPECT_EQ(vertices().positions[0], 128.0f);
    EXPECT_EQ(vertices().screenPositions[0], 320.0f);
    EXPECT_EQ(vertices().screenPositions[1], 0.0f);
    // Lighting is off, so the vertex has no lights; the single model-view load gives one world
    // transform.
    EXPECT_EQ(vertices().lightCounts[0], 0u);
    EXPECT_EQ(workload().worldTransforms.size(), 1u);
}

// The records per set are the light count plus one: F3D's 1 gives 2, F3DEX2's 2 gives 3, and 10
// held at 7 gives 8.
TEST_F(RspGeometry, LightCountsGiveTheirRecords) {
    struct Case {
        const char *build;
        uint8_t index;
        uint32_t value;
        size_t records;
    };
    const Case cases[] = {
        {"2.0D, 04-01-96 (F3D SDK 2.0E)", 0x02, 0x80000040u, 2}, // ((value >> 5) - 1) mod 256 = 1
        {"F3DEX2.fifo 2.08", 2, 48, 3},                           // 48 / 24 = 2
        {"F3DEX2.fifo 2.08", 2, 24 * 10, 8},                      // 10 held at 7
    };
    for (const Case &c : cases) {
        const size_t before = workload().lights.size();
        runList(c.build, [&] {
            const bool f3d = processor.activeGBI->ucode < GBIUcode::F3DEX2;
            if (f3d) {
                dlb_f3d_move_word(&b, c.index, 0, c.value);
                dlb_f3d_set_geometry_mode(&b, Lighting);
                dlb_f3d_vertex(&b, Vertices, 2, 0);
                dlb_f3d_vertex(&b, Vertices, 2, 0); // nothing changed: the same set
            } else {
                dlb_f3dex2_move_word(&b, c.index, 0, c.value);
                dlb_f3dex2_geometry_mode(&b, 0, Lighting);
                dlb_f3dex2_vertex(&b, Vertices, 2, 0);
                dlb_f3dex2_vertex(&b, Vertices, 2, 0);
            }
        });
        // The second vertex load, with nothing changed, reuses the set, so the records grow once
        // and the last vertex points at the set's first record.
        EXPECT_EQ(workload().lights.size() - before, c.records) << c.build << " " << c.value;
        EXPECT_EQ(vertices().lightCounts.back(), c.records);
        EXPECT_EQ(vertices().lightIndices.back(), before);
    }
    // A light record above the eighth is ignored.
    dlb_put_light(&b, Lights, 255, 0, 0, 0, 0, 127);
    // Copied before the run so slot 7 can be compared byte for byte after a load aimed at light 8.
    const RSP::RawLight last = rsp().lights[7];
    runList("F3DEX2.fifo 2.08", [&] {
        dlb_f3dex2_light(&b, Lights, 8);
        dlb_f3dex2_light(&b, Lights, 0);
    });
    EXPECT_EQ(std::memcmp(rsp().lights[7].bytes, last.bytes, 16), 0);
    EXPECT_EQ(rsp().lights[0].bytes[3], 255) << "light 0's red, at console byte 0";
}

// Loads the four corners once, then for each case sets geometry mode and draws directly, flushing
// first and clearing the last pair's drawn area so only this triangle can grow it; face indices
// equal slots because these are the workload's first vertices.
TEST_F(RspGeometry, CullingAndTheDrawnAreas) {
    runF3DEX2([&] { dlb_f3dex2_vertex(&b, Vertices, 4, 0); });
    const uint32_t cullFront = 0x200, cullBack = 0x400;
    struct Case {
        const char *name;
        uint32_t geometry;
        uint32_t a, b, c;
        uint32_t triangles;
        std::vector<uint32_t> faces;
        bool grows;
    };
    const Case cases[] = {
        {"cull both drops it", cullFront | cullBack, 0, 2, 1, 0, {}, false},
        // Reversed, the triangle faces away from the edge test, so it draws no area.
        {"cull front reverses the winding", cullFront, 0, 2, 1, 1, {1, 2, 0}, false},
        {"facing away under back culling keeps its indices", cullBack, 0, 1, 2, 1, {0, 1, 2}, false},
        {"facing the camera", cullBack, 0, 2, 1, 1, {0, 2, 1}, true},
    };
    for (const Case &c : cases) {
        rsp().modifyGeometryMode(0, c.geometry);
        state->flush();
        FramebufferPair &pair = workload().lastPair();
        pair.drawnArea.setEmpty();
        const size_t faces = workload().faceIndices.size();
        const uint32_t count = state->drawState.triangleCount;
        rsp().drawTriangle(c.a, c.b, c.c);
        EXPECT_EQ(state->drawState.triangleCount - count, c.triangles) << c.name;
        const std::vector<uint32_t> added(workload().faceIndices.begin() + std::ptrdiff_t(faces),
                                          workload().faceIndices.end());
        EXPECT_EQ(added, c.faces) << c.name;
        EXPECT_EQ(!workload().lastPair().drawnArea.isNull(), c.grows) << c.name;
        if (c.grows) {
            // Triangle 0, 2, 1 joins corners (0, 0), (320, 0) and (0, 240), so its bounding box is
            // the whole viewport.
            EXPECT_EQ(workload().lastPair().drawnArea, FixedRect(0, 0, 1280, 960)) << c.name;
        }
    }
    // The depth-written area grows only with depth update in the other modes.
    FramebufferPair &pair = workload().lastPair();
    // Cleared so the two draws below show whether a draw marks depth: without other-mode bit 0x20
    // it stays null, with it the same triangle covers the viewport.
    pair.drawnDepthArea.setEmpty();
    rsp().drawTriangle(0, 2, 1);
    EXPECT_TRUE(pair.drawnDepthArea.isNull());
    rsp().setOtherMode(0, 0x20);
    rsp().drawTriangle(0, 2, 1);
    EXPECT_EQ(pair.drawnDepthArea, FixedRect(0, 0, 1280, 960));
}

TEST_F(RspGeometry, SlotsFromBeforeTheFullSyncAreDroppedAndReportedOnce) {
    state->options.developerMode = true;
    runF3DEX2([&] {
        dlb_f3dex2_vertex(&b, Vertices, 4, 0);
        // The full sync ends the frame, so the four slots loaded just before no longer count as
        // loaded.
        dlb_rdp_full_sync(&b);
    });
    testing::internal::CaptureStderr();
    const uint32_t start = dlb_here(&b);
    dlb_f3dex2_triangle(&b, 0, 1, 2);
    dlb_f3dex2_triangle(&b, 0, 2, 1);
    dlb_f3dex2_modify_vertex(&b, 0, 16, 0xFFFFFFFF);
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(start));
    const std::string err = testing::internal::GetCapturedStderr();
    // The full sync emptied the workload's faces and vertices, and the dropped triangles add none.
    EXPECT_EQ(workload().faceIndices.size(), 0u);
    EXPECT_EQ(workload().vertices.count(), 0u);
    // Two triangles and one vertex modify each name slot 0, giving three stale references but a
    // single line on stderr.
    EXPECT_EQ(workload().staleVertexTriangles, 3u);
    EXPECT_EQ(err, "[prism] a triangle names vertex slot 0, not loaded in this frame; dropped\n");
}

// The first triangle uses workload vertices 0, 2 and 1; recolouring slot 0 after that use adds
// workload vertex 4, which the second triangle takes, while the screen change to unused slot 3 is
// made in place.
TEST_F(RspGeometry, ModifyingAUsedVertexGivesItANewWorkloadVertex) {
    runF3DEX2([&] {
        dlb_f3dex2_vertex(&b, Vertices, 4, 0);
        dlb_f3dex2_triangle(&b, 0, 2, 1);
        dlb_f3dex2_modify_vertex(&b, 0, 16, 0x10203040);
        dlb_f3dex2_modify_vertex(&b, 3, 24, 0x00280014); // screen (10, 5) of an unused slot
        dlb_f3dex2_triangle(&b, 0, 2, 1);
    });
    EXPECT_EQ(vertices().count(), 5u);
    EXPECT_EQ(workload().faceIndices, (std::vector<uint32_t>{0, 2, 1, 4, 2, 1}));
    // Colours take four bytes and screen positions four floats per workload vertex, so vertex 4's
    // colour starts at byte 16 and slot 3's x at float 12.
    EXPECT_EQ(std::vector<uint8_t>(vertices().colors.begin() + 16, vertices().colors.end()),
              (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(vertices().colors[0], 0u) << "the first triangle keeps the old vertex";
    EXPECT_EQ(vertices().screenPositions[3 * 4 + 0], 10.0f);
    EXPECT_EQ(vertices().screenPositions[3 * 4 + 1], 5.0f);
    EXPECT_EQ(vertices().modifiedScreen, (std::vector<std::pair<uint32_t, uint32_t>>{{6, 0x00280014}}));
}

// Two triangles drawn between beginVertexTest(3) and endVertexTest; after the flush there are
// three draw calls, the first in mode 1 carrying index 3 and the last in mode 2, and a count of 6.
TEST_F(RspGeometry, VertexTestsCountTheTrianglesBetweenThem) {
    runF3DEX2([&] { dlb_f3dex2_vertex(&b, Vertices, 4, 0); });
    rsp().beginVertexTest(3);
    rsp().drawTriangle(0, 2, 1);
    rsp().drawTriangle(1, 2, 3);
    rsp().endVertexTest();
    state->flush();
    EXPECT_EQ(workload().vertexTestCount, 6u);
    EXPECT_FALSE(state->vertexTestActive);
    const Prism::Projection &projection = workload().lastPair().projections[0];
    ASSERT_EQ(projection.drawCallCount, 3u);
    EXPECT_EQ(projection.drawCalls[0].vertexTestMode, 1u);
    EXPECT_EQ(projection.drawCalls[0].vertexTestIndex, 3u);
    EXPECT_EQ(projection.drawCalls[2].vertexTestMode, 2u);
}

TEST_F(RspGeometry, DepthBranchesCompareTheVertexDepth) {
    runF3DEX2([&] { dlb_f3dex2_vertex(&b, Vertices, 4, 0); });
    // Screen z of a vertex at z 0 is the viewport's translate, 511/1024.
    const uint32_t target = 0x00300000;
    struct Case {
        bool force;
        uint32_t depth;
        bool branches;
    };
    // Against that depth, 600 << 16 branches and 400 << 16 does not; forceBranch makes even a
    // depth of 0 branch.
    for (const Case &c : {Case{false, 600u << 16, true}, Case{false, 400u << 16, false}, Case{true, 0, true}}) {
        state->options.forceBranch = c.force;
        DisplayList *cursor = at(0x00200000);
        rsp().branchZ(target, 0, c.depth, &cursor);
        // A taken branch leaves the cursor one display-list entry before the target.
        EXPECT_EQ(cursor == at(target) - 1, c.branches) << c.depth;
    }
}

// Traced from the cases: F3D reads each index byte as ten times the slot (0x0A, 0x14, 0x1E give 1,
// 2, 3), Wave Race as five times (2, 4, 6), and F3DEX and F3DEX2 as twice (2, 4, 6 give 1, 2, 3).
TEST_F(RspGeometry, FamiliesDecodeTheirTriangles) {
    struct Case {
        const char *build;
        uint32_t w0, w1;
        std::vector<uint32_t> slots;
    };
    const Case cases[] = {
        {"2.0D, 04-01-96 (F3D SDK 2.0E)", 0xBF000000u, 0x000A141Eu, {1, 2, 3}},
        {"SW Version: 2.0D, 04-01-96 (Wave Race)", 0xBF000000u, 0x000A141Eu, {2, 4, 6}},
        {"SW Version: 2.0G, 09-30-96 (GE007)", 0xB1000003u, 0x00000021u, {1, 2, 3}},
        {"SW Version: 2.0G, 09-30-96 (GE007)", 0xB1000003u, 0x00004321u, {1, 2, 3, 3, 4, 0}},
        {"F3DEX 1.21", 0xB1020406u, 0x00080A0Cu, {1, 2, 3, 4, 5, 6}},
        {"F3DEX2.fifo 2.08", 0x07020406u, 0x00080A0Cu, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        runList(c.build, [&] {
            // Sixteen vertices at slot 0 in each family's form.
            switch (processor.activeGBI->ucode) {
            case GBIUcode::F3DWR:
                // F3DWR's count sits at bit 9 and F3DEX's at bit 10; both load 16 vertices from
                // slot 0.
                dlb_command(&b, 0x04000000u | (16u << 9), Vertices);
                break;
            case GBIUcode::F3DEX:
                dlb_command(&b, 0x04000000u | (16u << 10), Vertices);
                break;
            case GBIUcode::F3DEX2:
                dlb_f3dex2_vertex(&b, Vertices, 16, 0);
                break;
            default:
                dlb_f3d_vertex(&b, Vertices, 16, 0);
                break;
            }
            dlb_command(&b, c.w0, c.w1);
        });
        // Slot 0's workload vertex, since each run appends vertices; subtracting it turns faces
        // back into slots.
        const uint32_t base = rsp().vertexIndices[0];
        EXPECT_EQ(lastFaces(c.slots.size() / 3, base), c.slots) << c.build << " " << std::hex << c.w1;
    }
}

} // namespace

namespace {

// Random words through every family's table: the walk ends, or the watchdog stops it.
TEST_F(RspGeometry, RandomWordsEndOrAreStoppedInEveryFamily) {
    const char *builds[] = {"2.0D, 04-01-96 (F3D SDK 2.0E)",
                            "SW Version: 2.0G, 09-30-96 (GE007)",
                            "SW Version: Unknown (PD)",
                            "SW Version: 2.0D, 04-01-96 (Wave Race)",
                            "F3DEX 1.21",
                            "F3DEX2.fifo 2.08",
                            "F3DZEX2.NoN.fifo 2.08J"};
    // A fixed seed, so every run feeds the same words.
    std::mt19937 random(20261214);
    for (const char *build : builds) {
        useMicrocode(build);
        const uint32_t start = 0x00600000;
        // 0x4000 words, 64 KiB of random commands, written from the start address.
        for (uint32_t i = 0; i < 0x4000; i++) {
            dlb_write32(&b, start + i * 4, random());
        }
        // Cleared so the trace holds only this build's walk.
        trace.clear();
        try {
            processor.processDisplayLists(start, at(start));
        } catch (...) {
            // The fixture's watchdog stopped a list that loops; that is an accepted end here.
            EXPECT_EQ(trace.size(), size_t(WalkLimit)) << build;
        }
        EXPECT_FALSE(trace.empty()) << build;
        // Whatever the random words queued must leave no framebuffer pairs after a full sync.
        state->fullSync();
        EXPECT_EQ(workload().pairCount, 0u);
    }
}

// A texture change closes the queued triangles with the texture state they were drawn with.
TEST_F(RspGeometry, QueuedTrianglesKeepTheTextureStateTheyWereDrawnWith) {
    // Texture on with 0x8000 scales, a triangle, texture off, another triangle; the flush must
    // split them into two draw calls, textureOn 1 then 0.
    runF3DEX2([&] {
        dlb_f3dex2_texture(&b, 0x8000, 0x8000, 0, 0, 1);
        dlb_f3dex2_vertex(&b, Vertices, 4, 0);
        dlb_f3dex2_triangle(&b, 0, 2, 1);
        dlb_f3dex2_texture(&b, 0, 0, 0, 0, 0);
        dlb_f3dex2_triangle(&b, 1, 2, 3);
    });
    state->flush();
    const Prism::Projection &projection = workload().lastPair().projections[0];
    ASSERT_EQ(projection.drawCallCount, 2u);
    EXPECT_EQ(projection.drawCalls[0].textureOn, 1u);
    EXPECT_EQ(projection.drawCalls[1].textureOn, 0u);
}

} // namespace
