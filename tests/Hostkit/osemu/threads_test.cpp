// Game threads and the one-at-a-time scheduler, over real RDRAM with game-callable test functions.
#include <gtest/gtest.h>

#include <stdexcept>

#include "osemu/rdram.h"
#include "osemu/mesgqueue.h"
#include "osemu/runtime_state.h"
#include "osemu/threads.h"
#include "support.h"

using namespace osemu_test;

namespace {

int32_t rec(int i) {
    return static_cast<int32_t>(thread_record(i));
}

std::string expect_log(const std::vector<std::string>& expected) {
    if (!wait_for_log(expected.size())) {
        return "timed out, log: " + joined_log();
    }
    const auto lines = log_lines();
    if (std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())) != expected) {
        return "unexpected order: " + joined_log();
    }
    return "";
}

// The game's idle thread: keeps the processor when nothing else is runnable.
void idle(uint8_t* rdram, recomp_context*) {
    pause_self(rdram);
}

void logger(uint8_t*, recomp_context* ctx) {
    log("t" + std::to_string(ctx->r4));
}

// Thread 1 starts threads 2 and 3 at its own priority: it keeps running, and of the two, the one
// queued later runs first once thread 1 finishes.
void equal_priority_main(uint8_t* rdram, recomp_context*) {
    log("main");
    create_thread(9, idle, 0);
    osStartThread(rdram, rec(9));
    create_thread(2, logger, 10, 2);
    create_thread(3, logger, 10, 3);
    osStartThread(rdram, rec(2));
    osStartThread(rdram, rec(3));
    log("main end");
}

// A more urgent thread takes over at once.
void higher_priority_main(uint8_t* rdram, recomp_context*) {
    create_thread(9, idle, 0);
    osStartThread(rdram, rec(9));
    create_thread(2, logger, 20, 2);
    osStartThread(rdram, rec(2));
    log("main after start");
}

std::string run_main(recomp_func_t* main_func, const std::vector<std::string>& expected) {
    mark_game_thread();
    create_thread(1, main_func, 10);
    osStartThread(rdram(), rec(1));
    return expect_log(expected);
}

}  // namespace

TEST(GameThreads, HandOverOrder) {
    EXPECT_CHILD_OK([] { return run_main(equal_priority_main, {"main", "main end", "t3", "t2"}); });
    EXPECT_CHILD_OK([] { return run_main(higher_priority_main, {"t2", "main after start"}); });
}

namespace {

// Raising a runnable thread above the caller hands over at once; setting the caller's own
// priority to its current value never reschedules, even with a more urgent thread runnable.
void priority_main(uint8_t* rdram, recomp_context*) {
    create_thread(9, idle, 0);
    osStartThread(rdram, rec(9));
    create_thread(2, logger, 10, 2);
    osStartThread(rdram, rec(2));
    log("started 2");
    osSetThreadPri(rdram, rec(2), 20);
    log("raised 2");

    create_thread(3, logger, 30, 3);
    add_to_run_queue(rdram, rec(3));  // runnable but not yet scheduled, as after a message wake-up
    osSetThreadPri(rdram, 0, 10);
    log("same priority");
    osSetThreadPri(rdram, 0, 5);
    log("lowered self");
}

// Stopping another thread changes nothing; stopping itself lets the next thread run until
// someone starts it again.
void stop_helper(uint8_t* rdram, recomp_context*) {
    log("helper");
    osStartThread(rdram, rec(1));
    log("helper end");
}

void stop_main(uint8_t* rdram, recomp_context*) {
    create_thread(9, idle, 0);
    osStartThread(rdram, rec(9));
    create_thread(2, stop_helper, 5);
    osStartThread(rdram, rec(2));
    osStopThread(rdram, rec(2));
    log("stopped other");
    osStopThread(rdram, 0);
    log("main resumed");
}

}  // namespace

TEST(GameThreads, PriorityChangeAndStop) {
    EXPECT_CHILD_OK([] {
        return run_main(priority_main, {"started 2", "t2", "raised 2", "same priority", "t3", "lowered self"});
    });
    EXPECT_CHILD_OK([] { return run_main(stop_main, {"stopped other", "helper", "main resumed", "helper end"}); });
}

namespace {

void never_runs(uint8_t*, recomp_context*) {
    log("ran");
}

// A thread that destroys itself unwinds: nothing after the call runs, the next thread runs, and
// the thread cleaner ends its OS thread. A created thread destroyed before it ran never runs.
void destroy_main(uint8_t* rdram, recomp_context*) {
    create_thread(9, idle, 0);
    osStartThread(rdram, rec(9));
    create_thread(4, never_runs, 50);
    osDestroyThread(rdram, rec(4));
    create_thread(2, logger, 5, 2);
    osStartThread(rdram, rec(2));
    log("destroying self");
    osDestroyThread(rdram, 0);
    log("after destroy");
}

}  // namespace

TEST(GameThreads, DestructionAndThreadCleaner) {
    EXPECT_CHILD_OK([] {
        start_thread_cleaner();
        std::string failure = run_main(destroy_main, {"destroying self", "t2"});
        if (!failure.empty()) {
            return failure;
        }
        // An ended OS thread leaves the task list by itself; only a join releases it.
        if (!wait_until([] { return !os_thread_named("Game Thread 1") && !os_thread_named("Game Thread 4"); })) {
            return std::string("destroyed threads' OS threads still exist");
        }
        if (!wait_until([] { return game_threads_awaiting_join() == 0; })) {
            return std::to_string(game_threads_awaiting_join()) + " ended game threads were not joined";
        }
        if (osemu::rdram_native64(rdram(), thread_record(1) + osemu::thread_context) != 0 ||
            osemu::rdram_native64(rdram(), thread_record(4) + osemu::thread_context) != 0) {
            return std::string("destroyed threads keep a context");
        }
        if (!os_thread_named("Game Thread 9")) {
            return std::string("idle thread missing");
        }
        const auto lines = log_lines();
        for (const auto& line : lines) {
            if (line == "ran" || line == "after destroy") {
                return "destroyed code ran: " + joined_log();
            }
        }
        // The cleaner notices the quit flag and can be joined.
        recomp::quit_flag = 1;
        join_thread_cleaner();
        return std::string();
    });
}

namespace {

void blocked_receiver(uint8_t* rdram, recomp_context*) {
    log("t3 waits");
    osRecvMesg(rdram, queue_record(0), 0, osemu::os_mesg_block);
    log("t3 woke");
}

// Destroys a thread that waits to run and one blocked on a queue, then hands over through the
// run queue and that message queue: neither destroyed thread may be met again.
void destroy_waiting_main(uint8_t* rdram, recomp_context*) {
    osCreateMesgQueue(rdram, queue_record(0), message_array(0), 4);
    osCreateMesgQueue(rdram, queue_record(1), message_array(1), 4);
    create_thread(9, idle, 0);
    osStartThread(rdram, rec(9));
    create_thread(2, logger, 5, 2);
    osStartThread(rdram, rec(2));  // less urgent: waits in the run queue
    create_thread(3, blocked_receiver, 20);
    osStartThread(rdram, rec(3));  // more urgent: runs, then blocks on queue 0
    osDestroyThread(rdram, rec(2));
    osDestroyThread(rdram, rec(3));
    log("destroyed");
    osSendMesg(rdram, queue_record(0), 1, 0);
    create_thread(4, logger, 5, 4);
    osStartThread(rdram, rec(4));
    osRecvMesg(rdram, queue_record(1), 0, osemu::os_mesg_block);  // t4, then idle, run
    log("main woke");
}

}  // namespace

TEST(GameThreads, DestroyingAThreadThatWaitsToRunOrIsBlocked) {
    EXPECT_CHILD_OK([] {
        start_thread_cleaner();
        std::string failure = run_main(destroy_waiting_main, {"t3 waits", "destroyed", "t4"});
        if (!failure.empty()) {
            return failure;
        }
        post_external_message(queue_record(1), 7, false, false);  // from a host thread, through the idle thread
        if (!wait_for_log(4)) {
            return "main was not woken: " + joined_log();
        }
        if (joined_log() != "t3 waits,destroyed,t4,main woke") {
            return "log: " + joined_log();
        }
        if (!wait_until([] { return game_threads_awaiting_join() == 0; })) {
            return std::string("destroyed threads' OS threads were not joined");
        }
        return std::string();
    });
}

TEST(GameThreadsDeathTest, LastThreadEndingWithNothingRunnable) {
    // The thread entry lets the error leave the OS thread, so the process aborts with its text.
    const auto result = run_in_child([] {
        mark_game_thread();
        create_thread(1, logger, 10, 1);
        osStartThread(rdram(), rec(1));
        wait_for_log(2, std::chrono::seconds(20));
        return std::string("process survived");
    });
    EXPECT_FALSE(result.exited);
    EXPECT_NE(result.output.find("No threads left to run!"), std::string::npos) << result.output;
}

// The boot code runs on the start thread, which has no thread record: asking about "the current
// thread" before any game thread exists reads nothing and changes nothing.
TEST(GameThreads, CurrentThreadQueriesBeforeAnyThreadExists) {
    EXPECT_CHILD_OK([] {
        uint8_t* ram = rdram();
        osSetThreadPri(ram, 0, 40);
        if (osGetThreadId(ram, 0) != 0 || osGetThreadPri(ram, 0) != 0) {
            return std::string("a query without a current thread did not answer 0");
        }
        return std::string();
    });
}

TEST(GameThreads, NamesAndNativePriorities) {
    EXPECT_CHILD_OK([] {
        create_thread(7, logger, 10);
        if (!os_thread_named("Game Thread 7")) {
            return std::string("no OS thread named \"Game Thread 7\"");
        }
        return std::string();
    });
    for (int level = 0; level <= 4; ++level) {
        EXPECT_NO_THROW(set_native_thread_priority(level));
    }
    try {
        set_native_thread_priority(5);
        ADD_FAILURE() << "level 5 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid thread priority!");
    }
}

TEST(ThreadQueues, PriorityOrderRemovalAndRepositioning) {
    // Queue operations on records alone: no game thread runs, so the caller is the start thread.
    uint8_t* mem = rdram();
    const int32_t waiters = static_cast<int32_t>(queue_record(0));
    osemu::rdram_word(mem, queue_record(0)) = 0;
    const int prios[] = {10, 20, 10, 5, 20};
    for (int i = 0; i < 5; ++i) {
        osemu::rdram_sword(mem, thread_record(i) + osemu::thread_priority) = prios[i];
        thread_queue_insert(mem, waiters, rec(i));
        osemu::rdram_half(mem, thread_record(i) + osemu::thread_state) = 1;
    }
    auto order = [&] {
        std::vector<int> ids;
        for (int32_t t = thread_queue_peek(mem, waiters); t != 0;
             t = osemu::rdram_sword(mem, static_cast<uint32_t>(t) + osemu::thread_next)) {
            ids.push_back((static_cast<uint32_t>(t) - thread_record(0)) / 0x200);
        }
        return ids;
    };
    EXPECT_EQ(order(), (std::vector<int>{4, 1, 2, 0, 3}));
    EXPECT_EQ(osemu::rdram_sword(mem, thread_record(2) + osemu::thread_queue), waiters);

    // Lowering a thread that is not at the head moves it; every thread stays once.
    osSetThreadPri(mem, rec(1), 7);
    EXPECT_EQ(order(), (std::vector<int>{4, 2, 0, 1, 3}));

    EXPECT_TRUE(thread_queue_remove(mem, waiters, rec(0)));
    EXPECT_FALSE(thread_queue_remove(mem, waiters, rec(0)));
    EXPECT_FALSE(thread_queue_remove(mem, 0, rec(2)));
    EXPECT_EQ(order(), (std::vector<int>{4, 2, 1, 3}));

    EXPECT_EQ(thread_queue_pop(mem, waiters), rec(4));
    EXPECT_EQ(osemu::rdram_sword(mem, thread_record(4) + osemu::thread_queue), 0);
    EXPECT_EQ(order(), (std::vector<int>{2, 1, 3}));
    EXPECT_FALSE(thread_queue_empty(mem, waiters));
}
