/*
 * Tests the display-list processor through DisplayListFixture. Each test picks a microcode with
 * useMicrocode, writes commands with the dlb_ builders at addresses taken from dlb_here, and walks
 * them with run from a start address. It then checks the trace of executed commands and the State
 * the walk leaves behind: return stack, segments, list counter and matrices. Later tests feed raw
 * RDP command ranges straight to processRDPLists to check that a command cut across ranges is
 * rebuilt before it runs. The last test checks the per-slot word counts in the RDP command-length
 * table.
 */
#include <cstdio>
#include <cstring>

#include "display_list_fixture.h"
#include "prism/gbi.h"

namespace {

using namespace Prism;

class Processor : public DisplayListFixture {};

// Only the end command runs; the noop after it is never traced. A traced command is {address, w0,
// w1}, and the walk records the root address and counts one list.
TEST_F(Processor, EndAtTheRootRunsOneCommand) {
    useMicrocode("F3DEX2.fifo 2.08");
    const uint32_t list = dlb_here(&b);
    dlb_f3dex2_end_display_list(&b);
    dlb_f3dex2_noop(&b);
    ASSERT_TRUE(run(list));
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0], (TracedCommand{list, 0xDF000000u, 0}));
    EXPECT_EQ(state->displayListAddress, list);
    EXPECT_EQ(state->displayListCounter, 1u);
}

TEST_F(Processor, CallsReturnAndBranchesDoNot) {
    useMicrocode("F3DEX2.fifo 2.08");
    // inner: noop, end. middle: noop, call inner, end. root: call middle, branch tail, noop.
    const uint32_t inner = dlb_here(&b);
    dlb_f3dex2_noop(&b);
    dlb_f3dex2_end_display_list(&b);
    const uint32_t middle = dlb_here(&b);
    dlb_f3dex2_noop(&b);
    dlb_f3dex2_display_list(&b, inner);
    dlb_f3dex2_end_display_list(&b);
    const uint32_t tail = dlb_here(&b);
    dlb_f3dex2_noop(&b);
    dlb_f3dex2_end_display_list(&b);
    const uint32_t root = dlb_here(&b);
    dlb_f3dex2_display_list(&b, middle);
    dlb_f3dex2_branch_list(&b, tail);
    dlb_f3dex2_noop(&b); // never reached: the branch does not return

    ASSERT_TRUE(run(root));
    std::vector<uint32_t> addresses;
    for (const TracedCommand &command : trace) {
        addresses.push_back(command.address);
    }
    // Commands are 8 bytes each, so middle + 8 is the call to inner and middle + 16 is middle's
    // end after inner returns. The branch at root + 8 moves to tail without pushing, so tail's end
    // finishes the walk and the noop at root + 16 never runs.
    const std::vector<uint32_t> expected = {root,  middle, middle + 8, inner, inner + 8, middle + 16,
                                            root + 8, tail, tail + 8};
    EXPECT_EQ(addresses, expected);
    EXPECT_TRUE(state->returnStack.empty());
}

TEST_F(Processor, SegmentedCallsFollowTheSegmentTable) {
    useMicrocode("F3DEX2.fifo 2.08");
    const uint32_t sub = dlb_here(&b);
    dlb_f3dex2_end_display_list(&b);
    const uint32_t root = dlb_here(&b);
    // Segment 5 is based at sub - 0x40, so the segmented address 0x05000040 resolves to exactly
    // sub. The four traced commands are segment, call, sub's end and root's end.
    dlb_f3dex2_segment(&b, 5, sub - 0x40);
    dlb_f3dex2_display_list(&b, 0x05000040);
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(root));
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[2].address, sub);
}

TEST_F(Processor, AListThatNeverEndsStopsAtTheEndOfRdram) {
    useMicrocode("F3DEX2.fifo 2.08");
    processor.traceCallback = nullptr; // zeros are no-ops to the end
    testing::internal::CaptureStderr();
    // RdramSize - 64 is the 0x03FFFFC0 in the message. Eight zero words run as no-ops until the
    // walk leaves RDRAM; the walk still counts as a list, and run returns true.
    ASSERT_TRUE(run(RdramSize - 64));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[prism] display list at 0x03FFFFC0 left RDRAM, walk ended\n");
    EXPECT_EQ(state->displayListCounter, 1u);

    // No list at all still counts as a list.
    processor.processDisplayLists(0x1000, nullptr);
    EXPECT_EQ(state->displayListCounter, 2u);
    EXPECT_EQ(state->displayListAddress, 0x1000u);
}

// Each family's call: a G_DL that pushes, or the control command's call inside G_SPNOOP.
struct CallCase {
    const char *microcode;
    void (*call)(DlbBuilder *, uint32_t);
    void (*end)(DlbBuilder *);
};

const CallCase callCases[] = {
    {"F3DEX2.fifo 2.08", &dlb_f3dex2_display_list, &dlb_f3dex2_end_display_list},
    {"2.0D, 04-01-96 (F3D SDK 2.0E)", &dlb_f3d_display_list, &dlb_f3d_end_display_list},
    {"S2DEX2.fifo 2.05", &dlb_f3dex2_display_list, &dlb_f3dex2_end_display_list},
    {"F3DEX2.fifo 2.08", [](DlbBuilder *b, uint32_t to) { dlb_extended_control(b, 0xE0, 3, to); },
     &dlb_f3dex2_end_display_list},
    {"2.0D, 04-01-96 (F3D SDK 2.0E)", [](DlbBuilder *b, uint32_t to) { dlb_extended_control(b, 0x00, 3, to); },
     &dlb_f3d_end_display_list},
};

TEST_F(Processor, CallsNestNineteenDeepAndASelfCallEndsItsListOnly) {
    for (const CallCase &c : callCases) {
        SCOPED_TRACE(c.microcode);
        useMicrocode(c.microcode);

        // Nineteen nested calls are followed whole: each list calls the next and ends.
        const uint32_t deepest = dlb_here(&b);
        c.end(&b);
        uint32_t callee = deepest;
        // Builds outward from deepest: each new list calls the previous one, and callee ends as
        // the outermost list.
        for (size_t level = 0; level < State::ReturnStackDepth; level++) {
            const uint32_t list = dlb_here(&b);
            c.call(&b, callee);
            c.end(&b);
            callee = list;
        }
        trace.clear();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(run(callee));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // ReturnStackDepth is 19 per the message below, so 19 calls, 19 ends and deepest's end
        // make 39 traced commands.
        EXPECT_EQ(trace.size(), 2 * State::ReturnStackDepth + 1); // every call, every end, the deepest end

        // A list that calls itself stops at the twentieth call, which pushes nothing.
        const uint32_t selfCalling = dlb_here(&b);
        c.call(&b, selfCalling);
        c.end(&b);
        trace.clear();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(run(selfCalling));
        char line[96];
        std::snprintf(line, sizeof(line), "[prism] display list at 0x%08X calls more than 19 lists deep, walk ended\n",
                      selfCalling);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
        // The 19 pushing calls plus the refused twentieth make 20 traced commands, and the stack
        // is emptied when the walk ends.
        EXPECT_EQ(trace.size(), State::ReturnStackDepth + 1);
        EXPECT_TRUE(state->returnStack.empty());

        // The next list runs from an empty stack: its end ends it, and it says nothing.
        const uint32_t next = dlb_here(&b);
        c.call(&b, deepest);
        c.end(&b);
        trace.clear();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(run(next));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The trace is call, deepest's end, then next's end, which shows no stack entry is left
        // over from the aborted walk.
        EXPECT_EQ(trace.size(), 3u);
    }
}

TEST_F(Processor, ExtendedOpcodeTakesPrecedenceOverTheTable) {
    useMicrocode("F3DEX2.fifo 2.08");
    const uint32_t matrix = 0x00300000;
    const float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    dlb_put_matrix(&b, matrix, m);
    const uint32_t list = dlb_here(&b);
    dlb_f3dex2_matrix(&b, matrix, DLB_F3DEX2_MTX_LOAD); // routed to extended command 0 (no-op)
    dlb_f3dex2_end_display_list(&b);
    // With extendedOpcode at the matrix command's opcode, the command goes to the extended handler
    // instead of the table. The model-view entry (0,0) stays 0, so no load happened.
    processor.extendedOpcode = 0xDA;
    ASSERT_TRUE(run(list));
    EXPECT_EQ(trace.size(), 2u);
    EXPECT_EQ(state->rsp->modelViewTop()(0, 0), 0.0f);

    // Without an extended opcode the same command reaches G_MTX, and opcode 0 reaches slot 0.
    static int slotZeroCalls = 0;
    slotZeroCalls = 0;
    processor.activeGBI->handlers[0] = [](State *, DisplayList **) { slotZeroCalls++; };
    processor.extendedOpcode = 0;
    const uint32_t second = dlb_here(&b);
    dlb_command(&b, 0, 0);
    dlb_f3dex2_matrix(&b, matrix, DLB_F3DEX2_MTX_LOAD);
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(second));
    EXPECT_EQ(slotZeroCalls, 1);
    EXPECT_EQ(state->rsp->modelViewTop()(0, 0), 2.0f);
}

TEST_F(Processor, LoadGBIIdentifiesOncePerPairAndResetsEveryTask) {
    useMicrocode("F3DEX2.fifo 2.08");
    GBI *identified = processor.activeGBI;
    state->rsp->clipRatio[0] = 7;
    // Bits above 23 and the low three bits do not make another pair.
    processor.loadGBI(textAddress(0) | 0x3000005u, dataAddress(0) | 0x7u, true);
    EXPECT_EQ(processor.activeGBI, identified);
    EXPECT_EQ(state->rsp->clipRatio[0], 2); // the task reset ran again
    EXPECT_EQ(processor.lastTextAddress, textAddress(0));

    // An unknown pair fails once, is remembered, and is not identified again while it stays.
    testing::internal::CaptureStderr();
    processor.loadGBI(0x00400000, 0x00401000, true);
    processor.loadGBI(0x00400000, 0x00401000, true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(processor.activeGBI, nullptr);
    const std::string failure = "Unable to find a matching GBI in the current database.";
    EXPECT_NE(err.find(failure), std::string::npos);
    // find and rfind agree only when the message appears exactly once, across two loads of the
    // same unknown pair.
    EXPECT_EQ(err.find(failure), err.rfind(failure));
}

// With no microcode, every run skips its list but still counts it, giving 3. The skip message for
// 0x00200000 appears once across two runs under one pair, and loading a new pair lets the next
// address report again. The segment command never runs, so segment 3 stays 0.
TEST_F(Processor, WithoutMicrocodeAListIsSkippedOncePerPair) {
    const uint32_t list = dlb_here(&b);
    dlb_f3dex2_segment(&b, 3, 0x1000);
    dlb_f3dex2_end_display_list(&b);
    testing::internal::CaptureStderr();
    processor.loadGBI(0x00400000, 0x00401000, true);
    EXPECT_TRUE(run(list));
    EXPECT_TRUE(run(list));
    processor.loadGBI(0x00500000, 0x00501000, true);
    EXPECT_TRUE(run(list + 8));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(state->rsp->segments[3], 0u);
    EXPECT_EQ(state->displayListCounter, 3u);
    const std::string line1 = "[prism] no microcode identified, display list at 0x00200000 skipped\n";
    const std::string line2 = "[prism] no microcode identified, display list at 0x00200008 skipped\n";
    EXPECT_NE(err.find(line1), std::string::npos);
    EXPECT_EQ(err.find(line1), err.rfind(line1));
    EXPECT_NE(err.find(line2), std::string::npos);
}

// A raw triangle with shade, texture and depth: 22 words.
constexpr uint32_t TriangleWords = 22;
// Global because handlers are plain function pointers and cannot capture.
std::vector<std::vector<uint32_t>> rawCalls;

// The slot is the top byte of w0 masked to six bits, so 0xCF gives 0x0F, the 22-word triangle, and
// 0xE7 gives 0x27, one word. Both halves of every word are copied from the cursor onward.
void recordRaw(State *, DisplayList **cursor) {
    const uint32_t slot = ((*cursor)->w0 >> 24) & 0x3F;
    const uint32_t words = slot == 0x0F ? TriangleWords : 1;
    std::vector<uint32_t> call;
    for (uint32_t i = 0; i < words; i++) {
        call.push_back((*cursor)[i].w0);
        call.push_back((*cursor)[i].w1);
    }
    rawCalls.push_back(call);
}

TEST_F(Processor, RawCommandCutAtARangeEndCompletesWithTheNextRange) {
    GBI *record = state->rdp->commandRecord;
    record->handlers[0x0F] = &recordRaw;
    record->handlers[0x27] = &recordRaw; // pipe sync
    rawCalls.clear();

    std::vector<DisplayList> commands(TriangleWords + 1);
    for (uint32_t i = 0; i < TriangleWords; i++) {
        commands[i] = {i == 0 ? 0xCF000000u : 0x1000u + i, 0x2000u + i};
    }
    commands[TriangleWords] = {0xE7000000u, 0};
    // The ranges are 5, 10 and 8 words. After 5 words, 40 bytes are held and 136 are missing;
    // after 15, 120 are held and 56 missing. The third range completes the triangle with 7 words,
    // and its last word is the pipe sync.
    const uint32_t lengths[] = {5, 10, TriangleWords + 1 - 15}; // three ranges; the second is still short
    uint32_t done = 0;
    for (uint32_t length : lengths) {
        processor.processRDPLists(0, commands.data() + done, commands.data() + done + length);
        done += length;
        if (done < TriangleWords) {
            EXPECT_TRUE(rawCalls.empty()) << "the triangle ran before it was whole";
            EXPECT_EQ(state->rdp->partialCommand.bytesHeld, done * 8);
            EXPECT_EQ(state->rdp->partialCommand.bytesMissing, (TriangleWords - done) * 8);
        }
    }
    ASSERT_EQ(rawCalls.size(), 2u);
    ASSERT_EQ(rawCalls[0].size(), 2 * TriangleWords);
    EXPECT_EQ(rawCalls[0][0], 0xCF000000u);
    EXPECT_EQ(rawCalls[0][2 * TriangleWords - 1], 0x2000u + TriangleWords - 1);
    EXPECT_EQ(rawCalls[1][0], 0xE7000000u);
    EXPECT_EQ(state->rdp->partialCommand.bytesMissing, 0u);

    // An empty range leaves a pending command pending.
    processor.processRDPLists(0, commands.data(), commands.data() + 3);
    processor.processRDPLists(0, commands.data() + 3, commands.data() + 3);
    // Three words are held, 24 bytes, and the empty range adds nothing and runs nothing.
    EXPECT_EQ(state->rdp->partialCommand.bytesHeld, 24u);
}

TEST(RawCommandLengths, FollowTheCommandShape) {
    std::vector<uint8_t> rdram(64);
    uint32_t mi = 0;
    // A 64-byte RDRAM is enough, since only the command-length table built by the constructor is
    // read.
    State state(rdram.data(), uint32_t(rdram.size()), &mi, [] {});
    struct Case {
        uint32_t slot, words;
    };
    for (const Case &c : {Case{0x08, 4}, Case{0x09, 6}, Case{0x0A, 12}, Case{0x0C, 12}, Case{0x0F, 22},
                          Case{0x24, 2}, Case{0x25, 2}, Case{0x27, 1}, Case{0x3F, 1}}) {
        // Lengths are in 64-bit command words, indexed by the six-bit slot.
        EXPECT_EQ(state.rdp->commandLengths[c.slot], c.words) << std::hex << c.slot;
    }
}

} // namespace
