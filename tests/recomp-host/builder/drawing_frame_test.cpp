// The drawing test game's frame walked by the renderer's display-list state, with its stand-in
// microcode named by a rows file that the product's loader reads, as the game library's tasks
// will be in the host.
#include "game/drawing_frame.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <cstdio>
#include <fstream>

#include "fixtures/dl_builder.h"
#include "fixtures/microcode_segments.h"
#include "prism/display_list_processor.h"
#include "prism/microcode_database.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace {

// The 64 MiB RDRAM the fixture allocates; every address below must fall inside it. The microcode's
// text and data sit 0x1000 apart at 1 MiB, the display list at 2 MiB and the colour image at 3
// MiB.
constexpr uint32_t RdramSize = 64u << 20;
constexpr uint32_t Text = 0x00100000, Data = 0x00101000, List = 0x00200000, Image = 0x00300000;

// What the workload sink copied. Only workloads accumulates; every other field is overwritten by
// each workload and read from pairs[0] alone, so with more than one workload only the last one's
// values remain.
struct Walked {
    uint32_t pairs = 0;
    uint32_t colorAddress = 0;
    uint16_t colorWidth = 0;
    uint32_t drawCalls = 0;
    size_t faceIndices = 0;
    uint32_t workloads = 0;
};

class DrawingFrame : public ::testing::Test {
protected:
    // The microcode bytes are written into RDRAM first, because each row carries the XXH3 hash of
    // the bytes now at Text or Data. There is one text row (true) and one data row (false), both
    // naming the same microcode.
    void SetUp() override {
        rdram = dlb_rdram_create(RdramSize);
        ASSERT_NE(rdram, nullptr);
        drawing_write_microcode(rdram, RdramSize, Text, Data);
        const auto rows = std::filesystem::path(::testing::TempDir()) / "drawing-frame-microcode.txt";
        std::ofstream(rows) << fixtures::microcodeRow(true, DRAWING_UCODE_TEXT_SIZE,
                                                      XXH3_64bits(rdram + Text, DRAWING_UCODE_TEXT_SIZE),
                                                      {"F3DEX2.fifo 2.08"})
                            << fixtures::microcodeRow(false, DRAWING_UCODE_DATA_SIZE,
                                                      XXH3_64bits(rdram + Data, DRAWING_UCODE_DATA_SIZE),
                                                      {"F3DEX2.fifo 2.08"});
        // load must count both rows. The file is deleted at once, so every later identification
        // relies on rows the database kept when it loaded them.
        ASSERT_EQ(Prism::microcodeDatabase().load(rows), 2u);
        std::filesystem::remove(rows);

        state = std::make_unique<Prism::State>(rdram, RdramSize, &mi, [] {});
        Prism::StateContext context;
        context.workloadQueue = &queue;
        context.processor = &processor;
        state->setup(context);
        processor.setup(state.get());
        // The RDP's command record is set only after both setup calls, from the processor's GBI
        // manager.
        state->rdp->commandRecord = processor.gbiManager.getRDP();
        // A lambda without captures, so it can be stored as a plain callback; the Walked it fills
        // is reached through workloadSinkUser.
        state->workloadSink = [](void *user, Prism::Workload &workload) {
            Walked &w = *static_cast<Walked *>(user);
            w.workloads++;
            w.pairs = workload.pairCount;
            w.colorAddress = workload.pairs[0].colorAddress;
            w.colorWidth = workload.pairs[0].colorWidth;
            w.drawCalls = workload.pairs[0].drawCallCount;
            w.faceIndices = workload.faceIndices.size();
        };
        state->workloadSinkUser = &walked;
    }
    void TearDown() override {
        // The database is process-wide, so its rows are cleared here or they would still be
        // present in later tests. The state is reset before the RDRAM it was given is destroyed.
        Prism::microcodeDatabase().clear();
        state.reset();
        dlb_rdram_destroy(rdram);
    }

    // Starts each walk from an empty Walked, writes the frame's commands at List to draw into
    // Image, resets the RSP and loads the microcode at Text and Data again, then runs the list
    // from List.
    void walk(uint32_t frame) {
        walked = Walked{};
        const uint32_t end = drawing_write_frame(rdram, RdramSize, List, Image, frame);
        ASSERT_LE(end, List + 0x800) << "the commands run into the data records";
        state->rsp->reset();
        processor.loadGBI(Text, Data, true);
        ASSERT_NE(processor.activeGBI, nullptr);
        processor.processDisplayLists(List, reinterpret_cast<Prism::DisplayList *>(rdram + List));
    }

    uint8_t *rdram = nullptr;
    uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::DisplayListProcessor processor;
    std::unique_ptr<Prism::State> state;
    Walked walked;
};

// Frames 5 and 6 must each give a single workload with the same number of draw calls.
TEST_F(DrawingFrame, OneWorkloadDrawsTheTrianglesAndRectanglesIntoTheColourImage) {
    walk(5);
    EXPECT_EQ(walked.workloads, 1u);
    EXPECT_EQ(walked.pairs, 1u);
    EXPECT_EQ(walked.colorAddress, Image);
    EXPECT_EQ(walked.colorWidth, DRAWING_WIDTH);
    EXPECT_EQ(walked.faceIndices, 6u) << "two triangles";
    // The clear, the triangles, the moving rectangle and the sixteen frame cells.
    EXPECT_EQ(walked.drawCalls, 19u);
    const uint32_t calls = walked.drawCalls;

    walk(6);
    EXPECT_EQ(walked.workloads, 1u);
    EXPECT_EQ(walked.drawCalls, calls) << "each frame draws the same things";
}

// Over frames 0 to 199 the rectangle keeps at least 16 pixels from both sides of the image, so x +
// DRAWING_RECT_SIZE ≤ DRAWING_WIDTH − 16, and its x changes from each frame to the next.
TEST(DrawingFrameLayout, TheRectangleMovesAndStaysInsideTheImage) {
    for (uint32_t frame = 0; frame < 200; frame++) {
        const uint32_t x = drawing_rect_x(frame);
        EXPECT_GE(x, 16u);
        EXPECT_LE(x + DRAWING_RECT_SIZE, DRAWING_WIDTH - 16u) << frame;
        EXPECT_NE(x, drawing_rect_x(frame + 1)) << frame;
    }
}

} // namespace
