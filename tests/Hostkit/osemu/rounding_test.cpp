// A game thread's floating-point state: each starts as a new console thread does, whatever the
// thread that created it had set.
#include <gtest/gtest.h>

#include <cfenv>

#include "osemu/threads.h"
#include "support.h"

using namespace osemu_test;

namespace {

void idle(uint8_t* rdram, recomp_context*) {
    pause_self(rdram);
}

void report_rounding(uint8_t*, recomp_context*) {
    log(std::fegetround() == FE_TONEAREST ? "nearest" : "inherited");
}

// Changes its own rounding mode, then creates a more urgent thread, which runs at once on an OS
// thread created from this one.
void creator(uint8_t* rdram, recomp_context*) {
    std::fesetround(FE_DOWNWARD);
    create_thread(9, idle, 0);
    osStartThread(rdram, static_cast<int32_t>(thread_record(9)));
    create_thread(2, report_rounding, 20);
    osStartThread(rdram, static_cast<int32_t>(thread_record(2)));
    log(std::fegetround() == FE_DOWNWARD ? "own mode kept" : "own mode lost");
}

}  // namespace

TEST(GameThreads, NewThreadStartsRoundingToNearest) {
    EXPECT_CHILD_OK([] {
        mark_game_thread();
        create_thread(1, creator, 10);
        osStartThread(rdram(), static_cast<int32_t>(thread_record(1)));
        if (!wait_for_log(2)) return "timed out, log: " + joined_log();
        const auto lines = log_lines();
        return lines[0] == "nearest" && lines[1] == "own mode kept" ? std::string() : "log: " + joined_log();
    });
}
