// Console-library internals that the host stands in for with a fixed answer, and the skip-intro
// hooks that cut the wait on the legal screen and press B on the Expansion Pak notice.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "devices/game_hooks.h"
#include "hook_support.h"

namespace vurk {

using namespace hooks;

namespace {

// The first calls of a stub are worth a line; a game that calls one every frame is not.
constexpr uint32_t kReportedCalls = 3;
constexpr float kLegalScreenEnd = 9.4f;
constexpr uint16_t kButtonB = 0x4000;

std::atomic<bool> g_legal_skip_logged{false};
std::atomic<bool> g_press_b_logged{false};
std::atomic<bool> g_expansion_notice_shown{false};
std::atomic<uint32_t> g_notice_poll_count{0};

void stub_call(std::atomic<uint32_t>& calls, const char* name, recomp_context* ctx, gpr result) {
    if (calls.fetch_add(1, std::memory_order_relaxed) < kReportedCalls)
        std::fprintf(stderr, "[vurk] stub %s called\n", name);
    ctx->r2 = result;
}

// A guest word the hook may read or write: aligned and inside the first 8 MiB.
bool word_ok(uint32_t guest) { return guest % 4 == 0 && rdram_range_ok(sign_extend(guest), 4); }

}  // namespace

void vurk_skip_intro_update(uint8_t* rdram, recomp_context* ctx) {
    if (!links::skip_intro_enabled()) return;
    const uint32_t intro = low32(ctx->r4);
    const uint32_t state = intro + links::symbol_address("Intro_State");
    const uint32_t timer = intro + links::symbol_address("Intro_Timer");
    if (!word_ok(state) || !word_ok(timer) || word_at(rdram, state) != 0) return;
    const float now = std::bit_cast<float>(word_at(rdram, timer));
    if (!(now < kLegalScreenEnd)) return;
    word_at(rdram, timer) = std::bit_cast<uint32_t>(kLegalScreenEnd);
    if (!g_legal_skip_logged.exchange(true)) {
        std::printf("[vurk] skip intro: legal screen skipped (frame %llu)\n",
                    static_cast<unsigned long long>(links::vi_counter()));
        std::fflush(stdout);
    }
}

void vurk_skip_intro_notice(uint8_t*, recomp_context* ctx) {
    const uint32_t text = low32(ctx->r5);
    if (text == 0) return;
    if (text == links::symbol_address("gTextExpansionFound") || text == links::symbol_address("gTextExpansionNotFound"))
        g_expansion_notice_shown = true;
}

void skip_intro_on_overlay(const char* name) {
    if (std::string_view(name) == "k4_intro") g_expansion_notice_shown = false;
}

void skip_intro_press_b(uint16_t& buttons) {
    if (!links::skip_intro_enabled() || !g_expansion_notice_shown.load()) return;
    // Held for two polls and released for two: the game sees a fresh press every four polls.
    const uint32_t poll = g_notice_poll_count.fetch_add(1);
    if (poll % 4 > 1) return;
    buttons |= kButtonB;
    if (!g_press_b_logged.exchange(true)) {
        std::printf("[vurk] skip intro: pressing B on the Expansion Pak notice (frame %llu)\n",
                    static_cast<unsigned long long>(links::vi_counter()));
        std::fflush(stdout);
    }
}

}  // namespace vurk

// The pak internals answer 1, what the Pfs replacements answer without a pak; the rest answer 0.
// No stub touches RDRAM or its arguments.
#define VURK_STUB(name, result)                                    \
    extern "C" void name##_recomp(uint8_t*, recomp_context* ctx) { \
        static std::atomic<uint32_t> calls{0};                     \
        vurk::stub_call(calls, #name, ctx, result);                \
    }
VURK_STUB(__osCheckPackId, 1)
VURK_STUB(__osContAddressCrc, 0)
VURK_STUB(__osContRamRead, 1)
VURK_STUB(__osContRamWrite, 1)
VURK_STUB(__osEnqueueThread, 0)
VURK_STUB(__osPfsRWInode, 1)
VURK_STUB(__osPfsSelectBank, 1)
VURK_STUB(__osPiCreateAccessQueue, 0)
VURK_STUB(__osPopThread, 0)
VURK_STUB(__osRepairPackId, 1)
VURK_STUB(__osSiCreateAccessQueue, 0)
VURK_STUB(__osTimerInterrupt, 0)
VURK_STUB(__osViSwapContext, 0)
#undef VURK_STUB
