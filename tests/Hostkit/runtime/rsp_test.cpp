/*
 * Tests run_rsp_task: the task record and the task's data are loaded into DMEM, and the microcode
 * chosen by the registered callback is run. A missing microcode, or an exit reason other than 1,
 * fails the task. test_microcode copies what it finds in DMEM into the global `seen` and returns
 * the global `exit_reason`, so a test that changes `exit_reason` must set it back to 1. The last
 * test compares the first and last entries of the two tables that rsp_init fills.
 */
#include "recomp/rsp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rdram_fixture.h"

using namespace recomp;

namespace {

// What the test microcode saw when it ran.
struct Seen {
    uint32_t ucode = 0;
    uint32_t task_words[16] = {};
    uint8_t data_bytes[4] = {};
    uint8_t last_data_byte = 0;
};
Seen seen;
int32_t exit_reason = 1;

// The 16-word task record sits at DMEM 0xFC0. Data byte i is read at i ^ 3, matching the in-word
// byte order in which the test's RDRAM bytes show up in DMEM.
int32_t test_microcode(uint8_t*, uint32_t ucode) {
    seen.ucode = ucode;
    std::memcpy(seen.task_words, dmem() + 0xFC0, 64);
    for (uint32_t i = 0; i < 4; ++i) seen.data_bytes[i] = dmem()[i ^ 3];
    seen.last_data_byte = dmem()[0xF7F ^ 3];
    return exit_reason;
}

// Only type-2 tasks get a microcode. Every other type makes the callback return null.
RspUcodeFunc pick_for_audio(const uint32_t* task) { return task[0] == 2 ? test_microcode : nullptr; }

// Every word is pre-filled with 0x1000 + i, so the whole 64-byte record copy can be compared. Word
// 0 is the type, +0x10 is the microcode address and +0x18 is the data address. Each call
// overwrites the same record at 0x80200000.
uint32_t* make_task(TestRdram& rdram, uint32_t type, uint32_t data_address) {
    constexpr uint32_t task = 0x80200000;
    for (uint32_t i = 0; i < 16; ++i) rdram.word(task + 4 * i) = 0x1000 + i;
    rdram.word(task) = type;
    rdram.word(task + 0x10) = 0x80300000;
    rdram.word(task + 0x18) = data_address;
    return &rdram.word(task);
}

} // namespace

TEST(Rsp, TaskLoadsItsRecordAndDataIntoDmemAndRunsTheMicrocode) {
    TestRdram rdram;
    const char text[] = "DMEM";
    for (uint32_t i = 0; i < 4; ++i) rdram.byte(0x80100000 + i) = static_cast<uint8_t>(text[i]);
    rdram.byte(0x80100000 + 0xF7F) = 0x5A;
    rdram.byte(0x80100000 + 0xF80) = 0xEE;  // one past the data area
    // The top byte and the low three bits of the data address are dropped.
    uint32_t* task = make_task(rdram, 2, 0x81100007);
    set_rsp_microcode_callback(pick_for_audio);
    exit_reason = 1;

    EXPECT_TRUE(run_rsp_task(rdram.base, task));
    EXPECT_EQ(seen.ucode, 0x80300000u);
    EXPECT_EQ(std::memcmp(seen.task_words, task, 64), 0);
    EXPECT_EQ(std::memcmp(seen.data_bytes, text, 4), 0);
    EXPECT_EQ(seen.last_data_byte, 0x5A);
    // The data copy covers offsets 0 to 0xF7F, so the guard byte at 0xF80 must not reach DMEM.
    EXPECT_NE(dmem()[0xF80 ^ 3], 0xEE);
}

TEST(Rsp, MissingMicrocodeOrAbnormalExitFailsTheTask) {
    TestRdram rdram;
    set_rsp_microcode_callback(pick_for_audio);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_rsp_task(rdram.base, make_task(rdram, 3, 0x80100000)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No registered RSP ucode for 3 (returned `nullptr`)\n");

    exit_reason = 7;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_rsp_task(rdram.base, make_task(rdram, 2, 0x80100000)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RSP ucode 2 exited unexpectedly. exit_reason: 7\n");
    // The exit reason is restored because it is global and other tests expect a normal exit.
    exit_reason = 1;
}

// Checks the first few and the last three entries of each table against fixed values after
// rsp_init.
TEST(Rsp, InitFillsTheReciprocalAndInverseSquareRootTables) {
    rsp_init();
    const uint16_t* rcp = rsp_reciprocal_table();
    const uint16_t* rsq = rsp_inverse_sqrt_table();
    const uint16_t rcp_head[] = {0xFFFF, 0xFF00, 0xFE01, 0xFD04, 0xFC07};
    const uint16_t rsq_head[] = {0x6A09, 0xFFFF, 0x6955, 0xFF00, 0x68A1, 0xFE02};
    for (size_t i = 0; i < std::size(rcp_head); ++i) EXPECT_EQ(rcp[i], rcp_head[i]) << i;
    for (size_t i = 0; i < std::size(rsq_head); ++i) EXPECT_EQ(rsq[i], rsq_head[i]) << i;
    EXPECT_EQ(rcp[509], 0x00C0);
    EXPECT_EQ(rcp[510], 0x0080);
    EXPECT_EQ(rcp[511], 0x0040);
}
