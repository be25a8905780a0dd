// Closing framebuffer pairs registers the framebuffers they drew; texture loads that read drawn
// rows close the pair and, with "Copy with GPU", queue a tile copy for the next pair; before a
// display list, framebuffers the game's CPU rewrote are patched or dropped.
#include <cstring>

#include "display_list_fixture.h"

namespace {

using namespace Prism;

// RDRAM addresses of the colour and depth images the pairs draw to.
constexpr uint32_t Color = 0x00300000;
constexpr uint32_t Depth = 0x00400000;
constexpr uint32_t Row = 640; // a 16-bit row of 320 pixels

class FramebufferPairs : public DisplayListFixture {
public:
    FramebufferPairs() { useMicrocode("F3DEX2.fifo 2.08"); }
    RDP &rdp() { return *state->rdp; }
    FramebufferManager &manager() { return state->framebufferManager; }

    // A 16-bit 320-wide colour pair with rows [0, rows) drawn.
    FramebufferPair &drawnPair(uint32_t color, uint32_t rows, uint32_t depth = 0) {
        workload().addFramebufferPair(color, 0, 2, 320, depth);
        FramebufferPair &pair = workload().lastPair();
        pair.drawnArea = FixedRect(0, 0, 320 << 2, int32_t(rows << 2));
        pair.drawCallCount = 1;
        return pair;
    }
};

TEST_F(FramebufferPairs, ClosingAPairRegistersItsColourAndDepthFramebuffersOnce) {
    FramebufferPair &pair = drawnPair(Color, 20, Depth);
    pair.writesDepth = 1;
    pair.drawnDepthArea = FixedRect(0, 0, 320 << 2, 20 << 2);
    pair.ditherCounts[3] = 2;
    // Two pending operations and one discard, all of which closing the pair moves into it.
    state->pendingFramebufferOperations.resize(2);
    state->pendingFramebufferDiscards.push_back(0x00500000);
    state->displayListAddress = 0x1230;
    state->submitFramebufferPair(3);

    EXPECT_EQ(pair.reason, 3u);
    EXPECT_EQ(pair.operationsBefore.size(), 2u);
    EXPECT_EQ(pair.discards, std::vector<uint32_t>{0x00500000});
    EXPECT_FALSE(state->hasPendingFramebufferWork());
    EXPECT_EQ(pair.displayListAddress, 0x1230u);
    EXPECT_EQ(workload().submittedPairCount, 1u);
    EXPECT_EQ(rdp().colorImageChanged, 1);
    EXPECT_EQ(rdp().depthImageChanged, 1);
    EXPECT_EQ(pair.colorChanged, 1) << "a framebuffer seen the first time has a new width";
    EXPECT_EQ(pair.syncRequired, 1);

    const Framebuffer *color = manager().find(Color);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->height, 20u);
    // 20 drawn rows of 640 bytes, 12800 bytes.
    EXPECT_EQ(color->rdramBytes, 20 * Row);
    EXPECT_EQ(color->stamp, 1u);
    // Pattern 3 wins because its count is the only one set.
    EXPECT_EQ(color->dominantDitherPattern(), 3u);
    const Framebuffer *depth = manager().find(Depth);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->pixelFormat, Framebuffer::DepthFormat);
    EXPECT_EQ(depth->stamp, 1u) << "both framebuffers of a pair share its stamp";
    EXPECT_EQ(depth->rdramBytes, 20 * Row);
    EXPECT_TRUE(depth->usedAsDepth);

    // A second submit with new pending work neither reopens the pair nor takes that work. It also
    // stamps nothing, so the next stamp is still 2.
    state->pendingFramebufferOperations.resize(1);
    state->submitFramebufferPair(5);
    EXPECT_EQ(pair.reason, 3u) << "a closed pair stays closed";
    EXPECT_EQ(pair.operationsBefore.size(), 2u);
    EXPECT_EQ(manager().nextStamp(), 2u);
}

TEST_F(FramebufferPairs, WhatAPairDrewDecidesTheBytesItRegisters) {
    struct Case {
        const char *name;
        FixedRect area;
        uint32_t expectedBytes; // 0: nothing registered
    };
    // A bottom edge of (9<<2)+1 is 37 quarter rows, which rounds up to 10 rows. A one-row area
    // with a right edge of 401 rounds up to 101 pixels, 202 bytes. An empty area registers
    // nothing.
    const Case cases[] = {
        {"rows 0 to 9", FixedRect(0, 0, 320 << 2, 10 << 2), 10 * Row},
        {"a part row is a row", FixedRect(0, 0, 16 << 2, (9 << 2) + 1), 10 * Row},
        {"a single row measures its width from the area's right edge", FixedRect(0, 0, (100 << 2) + 1, 1 << 2), 202},
        {"nothing drawn", FixedRect(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no framebuffer at Color, so find reports only what this case's
        // close registered.
        manager().destroyFramebuffers({Color});
        workload().addFramebufferPair(Color, 0, 2, 320, 0);
        workload().lastPair().drawnArea = c.area;
        workload().lastPair().drawCallCount = 1;
        state->submitFramebufferPair(3);
        const Framebuffer *fb = manager().find(Color);
        EXPECT_EQ(fb == nullptr ? 0 : fb->rdramBytes, c.expectedBytes);
    }
}

TEST_F(FramebufferPairs, AFillOnlyPairIntoTheNextPairsDepthImageIsMarkedAsItsDepthClear) {
    FramebufferPair &clear = drawnPair(Depth, 240);
    state->submitFramebufferPair(3);
    FramebufferPair &scene = drawnPair(Color, 240, Depth);
    scene.readsDepth = scene.writesDepth = 1;
    scene.drawnDepthArea = scene.drawnArea;
    state->submitFramebufferPair(5);
    // Bit 0 of the first pair's flags marks it as the depth clear: it only filled Depth, and the
    // next pair used Depth as its depth image.
    EXPECT_EQ(clear.flags & 1, 1);
    EXPECT_EQ(manager().find(Depth)->pixelFormat, Framebuffer::DepthFormat);

    state->fullSync();
    FramebufferPair &drawn = drawnPair(Depth, 240);
    // Same images and order as above, but this pair no longer counts as fills only, so the flag
    // must stay clear.
    drawn.fillRectanglesOnly = 0;
    state->submitFramebufferPair(3);
    FramebufferPair &next = drawnPair(Color, 240, Depth);
    next.readsDepth = 1;
    state->submitFramebufferPair(5);
    EXPECT_EQ(drawn.flags & 1, 0) << "a pair that drew more than fills";
}

TEST_F(FramebufferPairs, AClosedPairThatDrewNothingOpensAgainForTheNextImage) {
    workload().addFramebufferPair(Color, 0, 2, 320, 0);
    state->submitFramebufferPair(3);
    // The closed pair drew nothing, so adding a pair returns false, and the last pair is that same
    // one, now aimed at Depth.
    EXPECT_FALSE(workload().addFramebufferPair(Depth, 0, 2, 320, 0)) << "reused";
    workload().lastPair().drawnArea = FixedRect(0, 0, 320 << 2, 4 << 2);
    state->submitFramebufferPair(3);
    EXPECT_EQ(workload().lastPair().reason, 3u);
    // Once that pair has drawn rows, closing it registers a framebuffer at Depth.
    EXPECT_NE(manager().find(Depth), nullptr);
}

TEST_F(FramebufferPairs, ALoadOfDrawnRowsClosesThePairWithReasonOneAndQueuesATileCopy) {
    struct Case {
        const char *name;
        bool copyWithGpu;
        uint8_t colorSize;
        bool copied;
    };
    // Only a 16-bit colour image with copyWithGpu set produces a tile copy; every case still
    // closes the pair.
    for (const Case c : {Case{"16-bit colour, copy with GPU", true, 2, true},
                         Case{"without copy with GPU", false, 2, false},
                         Case{"4-bit colour", true, 0, false}}) {
        SCOPED_TRACE(c.name);
        state->options.copyWithGpu = c.copyWithGpu;
        // Clears what the previous case left: its framebuffer and its TMEM ranges.
        manager().destroyFramebuffers({Color});
        manager().tmemRanges.clear();
        workload().addFramebufferPair(Color, 0, c.colorSize, 320, 0);
        FramebufferPair &pair = workload().lastPair();
        pair.drawnArea = FixedRect(0, 0, 320 << 2, 20 << 2);
        pair.drawCallCount = 1;

        // One row of 32 texels from row 5 of the colour image into TMEM word 0.
        rdp().setTextureImage(0, c.colorSize, 320, Color);
        rdp().setTile(7, 0, c.colorSize, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        const uint16_t right = uint16_t((c.colorSize == 2 ? 31 : 63) << 2);
        // Row 5 lies inside the drawn rows 0 to 19, so the load reads drawn pixels and closes the
        // pair with reason 1.
        rdp().loadTile(7, 0, 5 << 2, right, 5 << 2);
        EXPECT_EQ(pair.reason, 1u);
        ASSERT_NE(manager().find(Color), nullptr) << "the closed pair registered its framebuffer";

        if (!c.copied) {
            EXPECT_TRUE(state->pendingFramebufferOperations.empty());
            // With copyWithGpu but a 4-bit image, a TMEM range is still recorded, flagged as
            // overlapping a framebuffer but with no valid region. Without copyWithGpu, no range is
            // recorded.
            EXPECT_EQ(manager().tmemRanges.size(), c.copyWithGpu ? 1u : 0u);
            if (c.copyWithGpu) {
                EXPECT_FALSE(manager().tmemRanges.front().region.isValid());
                EXPECT_TRUE(manager().tmemRanges.front().overlapsFramebuffer);
            }
            state->fullSync();
            continue;
        }
        ASSERT_EQ(state->pendingFramebufferOperations.size(), 1u);
        const FramebufferOperation &copy = state->pendingFramebufferOperations[0];
        EXPECT_EQ(copy.type, FramebufferOperation::CreateTileCopy);
        EXPECT_EQ(copy.address, Color);
        // The region is in pixels with exclusive right and bottom edges: columns 0 to 31 of row 5.
        EXPECT_EQ(copy.region.left, 0u);
        EXPECT_EQ(copy.region.top, 5u);
        EXPECT_EQ(copy.region.right, 32u);
        EXPECT_EQ(copy.region.bottom, 6u);
        ASSERT_EQ(manager().tmemRanges.size(), 1u);
        const TmemRange &range = manager().tmemRanges.front();
        // 32 texels of 2 bytes fill 64 bytes, eight 8-byte TMEM words, so the range ends at 8.
        EXPECT_EQ(range.start, 0u);
        EXPECT_EQ(range.end, 8u);
        EXPECT_EQ(range.tileCopyId, copy.tileCopyId);
        EXPECT_TRUE(range.overlapsFramebuffer);

        TileCopyQuery query;
        manager().findTileCopy(query, 0, 8, 32, 2, 0, false, 0);
        EXPECT_EQ(query.tileCopyId, copy.tileCopyId);
        EXPECT_EQ(query.copyWidth, 32u);
        EXPECT_EQ(query.copyHeight, 1u);
        EXPECT_FALSE(query.reinterpret);

        // Loading the same rows again finds the copy already queued and queues no second one.
        rdp().loadTile(7, 0, 5 << 2, right, 5 << 2);
        EXPECT_EQ(state->pendingFramebufferOperations.size(), 1u) << "the same region takes the cached copy";
        EXPECT_EQ(manager().tmemRanges.front().tileCopyId, copy.tileCopyId);

        // The copy runs before the next pair's draws.
        drawnPair(Color + 240 * Row, 10);
        state->submitFramebufferPair(3);
        ASSERT_EQ(workload().lastPair().operationsBefore.size(), 1u);
        EXPECT_EQ(workload().lastPair().operationsBefore[0].tileCopyId, copy.tileCopyId);
        state->fullSync();
    }
}

TEST_F(FramebufferPairs, FramebuffersTheCpuRewroteArePatchedOrDropped) {
    drawnPair(Color, 240);
    state->submitFramebufferPair(3);
    Framebuffer &fb = *manager().find(Color);
    ASSERT_EQ(fb.rdramBytes, 240 * Row);
    // Hashing and the upload below set the baseline that later reloads compare RDRAM against.
    manager().hashUsedFramebuffers(rdram, RdramSize);
    fb.uploadRdram(nullptr, nullptr, rdram + Color, 0, 240, 0, true, nullptr); // what the GPU holds

    std::memset(rdram + Color, 0x11, 20);
    // With the check flag off, the reload does nothing even though 20 bytes changed.
    state->checkRdramFramebuffers = false;
    state->reloadModifiedFramebuffers();
    EXPECT_FALSE(state->hasPendingFramebufferWork()) << "not armed";

    FramebufferOperation earlier;
    earlier.type = FramebufferOperation::CreateTileCopy;
    state->pendingFramebufferOperations.push_back(earlier);
    state->checkRdramFramebuffers = true;
    // When armed, the reload clears the flag, appends a WriteChanges for Color after the pending
    // tile copy, and uploads only the 20 changed bytes.
    state->reloadModifiedFramebuffers();
    EXPECT_FALSE(state->checkRdramFramebuffers);
    ASSERT_EQ(state->pendingFramebufferOperations.size(), 2u) << "the pending tile copy stays";
    EXPECT_EQ(state->pendingFramebufferOperations[1].type, FramebufferOperation::WriteChanges);
    EXPECT_EQ(state->pendingFramebufferOperations[1].address, Color);
    EXPECT_EQ(fb.uploadedBytes, 20);
    EXPECT_NE(workload().rdramSnapshot.findRange(0, Color), nullptr) << "the bytes as the pair drew over them";

    // Half the image, 240 * 640 / 2 = 76800 bytes, now differs.
    std::memset(rdram + Color, 0x22, 240 * Row / 2);
    state->checkRdramFramebuffers = true;
    state->reloadModifiedFramebuffers();
    // A change this large discards the framebuffer rather than patching it: its address joins the
    // pending discards and the manager drops it.
    EXPECT_EQ(state->pendingFramebufferDiscards, std::vector<uint32_t>{Color});
    EXPECT_EQ(manager().find(Color), nullptr) << "rewritten by half: built afresh from RDRAM at its next use";
    EXPECT_TRUE(state->changedFramebuffers.empty());
}

// Colour images a display list placed past the end of RDRAM, with extended addresses: one whose
// first 100 rows are the last bytes of RDRAM, one wholly beyond. RDRAM is followed by address
// space without access, so any read past its end ends the test.
TEST_F(FramebufferPairs, ColourImagesPastTheEndOfRdramAreReadOnlyWithinIt) {
    constexpr uint8_t Extended = 0xC8;
    constexpr uint32_t SetExtendedRdram = 44;
    // Starts 100 rows before the end of RDRAM, so rows 100 to 239 lie past it.
    const uint32_t straddling = RdramSize - 100 * Row;
    const uint32_t beyond = 0x7FF00000;
    const uint32_t list = dlb_here(&b);
    dlb_extended_control(&b, 0xE0, 1, Extended);
    // With SetExtendedRdram on, each image address below carries the top bit, while find later
    // looks the images up without it.
    dlb_extended(&b, Extended, SetExtendedRdram, 1);
    for (const uint32_t image : {straddling, beyond}) {
        dlb_rdp_color_image(&b, 0, 2, 320, 0x80000000u | image);
        dlb_rdp_fill_rect(&b, 0, 0, 320 << 2, 240 << 2);
    }
    // A draw into another image closes the second pair.
    dlb_rdp_color_image(&b, 0, 2, 320, Color);
    dlb_rdp_fill_rect(&b, 0, 0, 4, 4);
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(list));
    for (const uint32_t image : {straddling, beyond}) {
        const Framebuffer *fb = manager().find(image);
        ASSERT_NE(fb, nullptr) << std::hex << image;
        // Registration counts all 240 drawn rows, even those lying outside RDRAM.
        EXPECT_EQ(fb->rdramBytes, 240 * Row);
    }

    // The render-to-RAM priming, then the reload before the next list: hashes, the snapshot and
    // the uploads read only what lies in RDRAM, and nothing is uploaded from beyond it.
    manager().hashUsedFramebuffers(rdram, RdramSize);
    Framebuffer &partial = *manager().find(straddling);
    const uint64_t primed = partial.rdramHash;
    // The last 8 bytes of RDRAM fall within the straddling image's in-RDRAM rows.
    std::memset(rdram + RdramSize - 8, 0x5A, 8);
    state->checkRdramFramebuffers = true;
    state->reloadModifiedFramebuffers();
    EXPECT_NE(partial.rdramHash, primed) << "a CPU write to the part in RDRAM is still seen";
    // The straddling image's upload takes its 100 rows in RDRAM; a first upload counts every pixel
    // it wrote, over a quarter of the image, which drops it. The image outside RDRAM uploads nothing.
    EXPECT_EQ(state->pendingFramebufferOperations.size(), 0u);
    EXPECT_EQ(manager().find(straddling), nullptr);
    EXPECT_NE(manager().find(beyond), nullptr);
    const RdramSnapshot &snapshot = workload().rdramSnapshot;
    // At the current pair count, the snapshot for the straddling image holds only its 100 in-RDRAM
    // rows, ending with the bytes written above.
    const RdramSnapshotRange *inside = snapshot.findRange(workload().pairCount, straddling);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->length, 100 * Row);
    EXPECT_EQ(snapshot.rangeData(*inside)[100 * Row - 1], 0x5A);
    const RdramSnapshotRange *outside = snapshot.findRange(workload().pairCount, beyond);
    ASSERT_NE(outside, nullptr);
    // The image beyond RDRAM still gets a snapshot range, but of length 0.
    EXPECT_EQ(outside->length, 0u);
}

TEST_F(FramebufferPairs, ABackgroundReadFromADrawnFramebufferCanBeCopied) {
    drawnPair(Color, 240);
    state->submitFramebufferPair(3);
    struct Case {
        const char *name;
        bool copyWithGpu;
        uint32_t image;
        bool copied;
    };
    // A registered, drawn framebuffer read with copyWithGpu set yields a copy. Without the option,
    // or from an address past the 240 drawn rows, it does not.
    for (const Case c : {Case{"from the framebuffer", true, Color, true},
                         Case{"without copy with GPU", false, Color, false},
                         Case{"from elsewhere", true, Color + 240 * Row, false}}) {
        SCOPED_TRACE(c.name);
        state->options.copyWithGpu = c.copyWithGpu;
        rdp().setTextureImage(0, 2, 320, c.image);
        rdp().setTile(7, 0, 2, 80, 0, 0, 0, 0, 0, 0, 0, 0);
        // The background covers columns 0 to 319 and rows 0 to 99, given in quarter pixels.
        EXPECT_EQ(rdp().checkBackgroundTileCopy(7, 0, 0, 319 << 2, 99 << 2), c.copied);
    }

    // A background over rows the open pair drew closes it, and then reads what it drew.
    state->options.copyWithGpu = true;
    // An open pair 300 rows on, with rows 0 to 9 drawn and not yet closed.
    FramebufferPair &open = drawnPair(Color + 300 * Row, 10);
    rdp().setTextureImage(0, 2, 320, Color + 300 * Row);
    // Rows 0 to 9 overlap what the open pair drew, so the check closes the pair with reason 1 and
    // copies from it.
    EXPECT_TRUE(rdp().checkBackgroundTileCopy(7, 0, 0, 319 << 2, 9 << 2));
    EXPECT_EQ(open.reason, 1u);
}

} // namespace
