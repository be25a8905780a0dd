// The console-library stubs and the skip-intro hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "devices/game_hooks.h"
#include "devices/host_links.h"
#include "guest.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using vurk::test::context;
using vurk::test::GuestMemory;

// The stubs are called interleaved, four rounds each, so a counter shared between stubs would
// silence the later ones early.
TEST(Stubs, EachReportsItsFirstThreeCallsAndSetsItsFixedResult) {
    // One row: the stub, the name it prints and the r2 value it must leave.
    struct Stub {
        void (*function)(uint8_t*, recomp_context*);
        const char* name;
        gpr result;
    };
    const Stub stubs[] = {
        {__osCheckPackId_recomp, "__osCheckPackId", 1},
        {__osContAddressCrc_recomp, "__osContAddressCrc", 0},
        {__osContRamRead_recomp, "__osContRamRead", 1},
        {__osContRamWrite_recomp, "__osContRamWrite", 1},
        {__osEnqueueThread_recomp, "__osEnqueueThread", 0},
        {__osPfsRWInode_recomp, "__osPfsRWInode", 1},
        {__osPfsSelectBank_recomp, "__osPfsSelectBank", 1},
        {__osPiCreateAccessQueue_recomp, "__osPiCreateAccessQueue", 0},
        {__osPopThread_recomp, "__osPopThread", 0},
        {__osRepairPackId_recomp, "__osRepairPackId", 1},
        {__osSiCreateAccessQueue_recomp, "__osSiCreateAccessQueue", 0},
        {__osTimerInterrupt_recomp, "__osTimerInterrupt", 0},
        {__osViSwapContext_recomp, "__osViSwapContext", 0},
    };
    // Each stub's counter is its own: all thirteen print on their first call.
    for (int call = 1; call <= 4; ++call) {
        for (const Stub& stub : stubs) {
            SCOPED_TRACE(std::string(stub.name) + " call " + std::to_string(call));
            // Argument values picked so that any change to a register other than r2 shows in the
            // memcmp below.
            recomp_context ctx = context(0x80001000, 0x80002000, 3, 4);
            const recomp_context before = ctx;
            CaptureStderr();
            // Passing nullptr as RDRAM means a stub that reads or writes guest memory fails the
            // test at once.
            stub.function(nullptr, &ctx);  // no RDRAM: a stub that touched it would crash here
            // Calls 1–3 print one line each; call 4 prints nothing.
            EXPECT_EQ(GetCapturedStderr(), call <= 3 ? "[vurk] stub " + std::string(stub.name) + " called\n" : "");
            EXPECT_EQ(ctx.r2, stub.result);
            // r2 is put back so the byte compare checks that every other field of the context is
            // untouched.
            ctx.r2 = before.r2;
            EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
        }
    }
}

namespace {

// kFound and kNotFound are text addresses the hooks compare against; kIntro is an intro object,
// with kTimer and kState as its field offsets.
constexpr uint32_t kFound = 0x80200000, kNotFound = 0x80200040;
constexpr uint32_t kIntro = 0x80300000, kTimer = 0x24, kState = 0x30;
// Globals the host links return; tests flip them between calls.
bool g_skip = true;
uint64_t g_vi = 0;

// Resolves the four names the hooks look up; any other name gives 0.
uint32_t symbol(const char* name) {
    const std::string n = name;
    if (n == "gTextExpansionFound") return kFound;
    if (n == "gTextExpansionNotFound") return kNotFound;
    if (n == "Intro_Timer") return kTimer;
    if (n == "Intro_State") return kState;
    return 0;
}
bool skip_intro() { return g_skip; }
uint64_t vi() { return g_vi; }

// Wires the three host links for each test; g_skip is set again because it keeps its value from
// earlier tests.
struct SkipIntro {
    GuestMemory m;
    SkipIntro() {
        vurk::DeviceHostLinks links;
        links.symbol_address = symbol;
        links.skip_intro_enabled = skip_intro;
        links.vi_counter = vi;
        vurk::set_device_host_links(links);
        g_skip = true;
    }
    ~SkipIntro() { vurk::set_device_host_links({}); }

    // The text address goes in the second argument register.
    void show_text(uint32_t text) {
        recomp_context ctx = context(0, text);
        vurk::vurk_skip_intro_notice(m.rdram(), &ctx);
    }
    // Each poll starts from buttons 0x0001 and may only add bit 0x4000 (B); the result is one
    // letter per poll, 'B' or '.'.
    std::string polls(int count) {
        std::string pressed;
        for (int i = 0; i < count; ++i) {
            uint16_t buttons = 0x0001;
            vurk::skip_intro_press_b(buttons);
            EXPECT_EQ(buttons & ~0x4000, 0x0001);
            pressed += buttons & 0x4000 ? 'B' : '.';
        }
        return pressed;
    }
    // Writes the timer's float bits and the state into the intro object, runs the update hook on
    // it and returns the timer read back.
    float update(float timer, uint32_t state = 0) {
        m.word(kIntro + kTimer) = std::bit_cast<uint32_t>(timer);
        m.word(kIntro + kState) = state;
        recomp_context ctx = context(kIntro);
        vurk::vurk_skip_intro_update(m.rdram(), &ctx);
        return std::bit_cast<float>(m.word(kIntro + kTimer));
    }
};

}  // namespace

TEST(SkipIntro, PressesBTwoPollsInFourFromTheNoticeUntilTheIntroOverlayLoads) {
    SkipIntro s;
    EXPECT_EQ(s.polls(2), "..") << "nothing before a notice";
    // 0x80200004 is neither notice address, so no pressing starts.
    s.show_text(0x80200004);
    EXPECT_EQ(s.polls(2), "..") << "another text is no notice";

    // 77 is the frame number the log line below must carry.
    g_vi = 77;
    s.show_text(kNotFound);
    // With skip intro off nothing is pressed, but the notice is kept: the polls after it is turned
    // back on still press.
    g_skip = false;
    EXPECT_EQ(s.polls(2), "..") << "skip intro off";
    g_skip = true;
    CaptureStdout();
    // Two polls pressed, two released, repeating.
    EXPECT_EQ(s.polls(8), "BB..BB..");
    EXPECT_EQ(GetCapturedStdout(), "[vurk] skip intro: pressing B on the Expansion Pak notice (frame 77)\n");

    // A load of any other overlay leaves the pressing on, and the pattern continues in phase.
    vurk::skip_intro_on_overlay("k4_title");
    CaptureStdout();
    EXPECT_EQ(s.polls(4), "BB..");
    EXPECT_EQ(GetCapturedStdout(), "") << "the line appears once";

    // Showing kFound after the notice does not end the pressing by itself; only the intro overlay
    // load below does.
    s.show_text(kFound);  // the notice text was the last one set, and still the intro stops it
    vurk::skip_intro_on_overlay("k4_intro");
    EXPECT_EQ(s.polls(4), "....");
}

// Only a timer below 9.4 is raised, only with skip on and state 0, and the log line appears once.
TEST(SkipIntro, LegalScreenTimerJumpsTo9Point4OnlyWhileTheIntroWaits) {
    SkipIntro s;
    g_vi = 12;
    g_skip = false;
    EXPECT_EQ(s.update(1.0f), 1.0f) << "skip intro off";
    g_skip = true;
    // State 1 means the intro is past waiting, so the timer is kept.
    EXPECT_EQ(s.update(2.0f, 1), 2.0f) << "the intro has moved on";

    CaptureStdout();
    EXPECT_EQ(s.update(9.4f), 9.4f);
    EXPECT_EQ(s.update(12.0f), 12.0f);
    EXPECT_EQ(GetCapturedStdout(), "") << "a timer at 9.4 or above is left alone";

    CaptureStdout();
    EXPECT_EQ(s.m.word(kIntro + kTimer), std::bit_cast<uint32_t>(12.0f));
    // 0x41166666 is the bit pattern of 9.4f; bits are compared because float equality would hide a
    // near miss.
    EXPECT_EQ(std::bit_cast<uint32_t>(s.update(3.0f)), 0x41166666u);
    // A negative timer is raised to 9.4 as well, with no second log line.
    EXPECT_EQ(std::bit_cast<uint32_t>(s.update(-1.0f)), 0x41166666u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] skip intro: legal screen skipped (frame 12)\n");

    // A NaN timer is not raised to 9.4 and comes back as NaN.
    EXPECT_TRUE(std::isnan(s.update(std::nanf(""))));

    // An intro object whose fields lie outside RDRAM is left alone rather than followed.
    const std::vector<uint8_t> before = s.m.raw();
    // Fields at +0x24 and +0x30 from 0x807FFFF0 land at 0x80800014 and 0x80800020, past
    // 0x80800000, and RAM must stay unchanged.
    recomp_context ctx = context(0x807FFFF0);
    vurk::vurk_skip_intro_update(s.m.rdram(), &ctx);
    EXPECT_TRUE(s.m.raw() == before);
}
