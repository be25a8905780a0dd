// The console clock and the timers.
#include <gtest/gtest.h>

#include <thread>

#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "osemu/threads.h"
#include "osemu/timer.h"
#include "support.h"

using namespace osemu_test;

TEST(ConsoleClock, CountsAt46875MHz) {
    struct Case {
        uint64_t ns;
        uint64_t count;
    };
    const Case cases[] = {{999, 0}, {1000, 46}, {1999, 46}, {1000000, 46875}, {1000000000, 46875000},
                          {3600000000000ull, 168750000000ull}};
    for (const auto& c : cases) {
        EXPECT_EQ(osemu::count_from_ns(c.ns), c.count) << c.ns;
    }
    // Back to time in whole microseconds.
    EXPECT_EQ(osemu::ns_from_count(46875), 1000000u);
    EXPECT_EQ(osemu::ns_from_count(47), 1000u);
    EXPECT_EQ(osemu::ns_from_count(46), 0u);

    // The count register follows the host clock at that rate: the counts between two readings lie
    // within the counts of the host-clock spans read just inside and just outside them (give or
    // take the one microsecond that the whole-microsecond steps can add or drop).
    const uint64_t outer0 = osemu::time_since_start_ns();
    const uint64_t c0 = osGetCount();
    const uint64_t inner0 = osemu::time_since_start_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t inner1 = osemu::time_since_start_ns();
    const uint64_t c1 = osGetCount();
    const uint64_t outer1 = osemu::time_since_start_ns();
    EXPECT_GE(c1 - c0 + 48, osemu::count_from_ns(inner1 - inner0));
    EXPECT_LE(c1 - c0, osemu::count_from_ns(outer1 - outer0) + 48);
    EXPECT_GE(c1 - c0 + 48, osemu::count_from_ns(50'000'000));
    EXPECT_GE(osGetTime(), c1);
}

namespace {

uint32_t timer_record(int i) {
    return 0x80050000u + 0x20u * static_cast<uint32_t>(i);
}

// Polls the queue from the start thread (each receive drains the external queue).
bool receive_within(int queue, uint32_t& message, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            if (osRecvMesg(rdram(), queue_record(queue), scratch(queue), 0) != 0) {
                return false;
            }
            message = osemu::rdram_word(rdram(), scratch(queue));
            return true;
        },
        timeout);
}

void prepare(int queues) {
    mark_game_thread();
    set_requeue_flags(true, true, false, false, false, true, true);
    for (int i = 0; i < queues; ++i) {
        osCreateMesgQueue(rdram(), queue_record(i), message_array(i), 8);
    }
    start_timer_thread(rdram());
}

}  // namespace

TEST(Timers, OneShotFiresOnceAndIsNotRearmed) {
    EXPECT_CHILD_OK([] {
        prepare(1);
        osSetTimer(rdram(), timer_record(0), 0, 0, queue_record(0), 0x1234);
        uint32_t message = 0;
        if (!receive_within(0, message, std::chrono::seconds(10)) || message != 0x1234) {
            return std::string("one-shot timer did not fire");
        }
        if (receive_within(0, message, std::chrono::milliseconds(200))) {
            return std::string("one-shot timer fired again");
        }
        return std::string();
    });
}

TEST(Timers, PeriodicFiresEveryIntervalFromTheLastExpiry) {
    EXPECT_CHILD_OK([] {
        prepare(1);
        const uint64_t interval = osemu::count_from_ns(50'000'000);  // 50 ms, far above a receive's delay
        const uint64_t armed = osGetCount();
        osSetTimer(rdram(), timer_record(0), 0, interval, queue_record(0), 7);
        uint64_t previous_value = 0;
        for (int i = 1; i <= 5; ++i) {
            uint32_t message = 0;
            if (!receive_within(0, message, std::chrono::seconds(10)) || message != 7) {
                return "periodic timer stopped after " + std::to_string(i - 1);
            }
            // Expiry k cannot come before k intervals after arming.
            const uint64_t received = osGetCount();
            if (received < armed + static_cast<uint64_t>(i) * interval) {
                return "expiry " + std::to_string(i) + " came early";
            }
            // The next expiry is written before the message is posted: the thread that receives
            // it may re-arm or read the timer at once (the thread sanitizer sees the other order).
            const uint64_t value = osemu::rdram_native64(rdram(), timer_record(0) + osemu::timer_value);
            if (value <= received) {
                return "message " + std::to_string(i) + " came before the next expiry was set";
            }
            if (value < previous_value + interval) {
                return std::string("next expiry is not an interval after the last");
            }
            previous_value = value;
            // Arming another timer passes through the Timer Thread's request queue, which orders
            // this read before its next write of the record (as a game hands records back).
            osSetTimer(rdram(), timer_record(1), osemu::count_from_ns(60'000'000'000), 0, 0, 0);
        }
        return std::string();
    });
}

TEST(Timers, EarlierTimerArmedDuringAWaitFiresFirst) {
    EXPECT_CHILD_OK([] {
        prepare(1);
        osSetTimer(rdram(), timer_record(0), osemu::count_from_ns(600'000'000), 0, queue_record(0), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the timer thread now waits for it
        osSetTimer(rdram(), timer_record(1), osemu::count_from_ns(10'000'000), 0, queue_record(0), 2);
        uint32_t first = 0;
        uint32_t second = 0;
        if (!receive_within(0, first, std::chrono::seconds(10)) || !receive_within(0, second, std::chrono::seconds(10))) {
            return std::string("timers did not fire");
        }
        return first == 2 && second == 1 ? std::string() : std::string("the later timer fired first");
    });
}

namespace {

void idle(uint8_t* rdram, recomp_context*) {
    pause_self(rdram);
}

void timed_waiter(uint8_t* rdram, recomp_context*) {
    create_thread(9, idle, 0);
    osStartThread(rdram, static_cast<int32_t>(thread_record(9)));
    osSetTimer(rdram, timer_record(0), osemu::count_from_ns(30'000'000), 0, queue_record(0), 0x77);
    osRecvMesg(rdram, queue_record(0), scratch(5), osemu::os_mesg_block);
    log("woke with " + std::to_string(osemu::rdram_word(rdram, scratch(5))));
}

}  // namespace

TEST(Timers, WakesABlockedGameThreadThroughTheIdleThread) {
    EXPECT_CHILD_OK([] {
        prepare(1);
        create_thread(1, timed_waiter, 10);
        osStartThread(rdram(), static_cast<int32_t>(thread_record(1)));
        if (!wait_for_log(1)) {
            return std::string("game thread was not woken by its timer");
        }
        return joined_log() == "woke with 119" ? std::string() : "log: " + joined_log();
    });
}
