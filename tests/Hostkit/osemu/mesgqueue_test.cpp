// Message queues in RDRAM, blocking through the scheduler, and the external message queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "osemu/threads.h"
#include "support.h"

using namespace osemu_test;

namespace {

uint32_t word(uint32_t guest) {
    return osemu::rdram_word(rdram(), guest);
}

void make_queue(int i, int32_t capacity) {
    osCreateMesgQueue(rdram(), queue_record(i), message_array(i), capacity);
}

int32_t recv(int i, uint32_t out = scratch(0)) {
    return osRecvMesg(rdram(), queue_record(i), out, 0);
}

}  // namespace

// The ring operations need no other thread: the caller is a game-flagged thread without a record.
TEST(MessageQueues, RingSendJamReceive) {
    EXPECT_CHILD_OK([] {
        mark_game_thread();
        uint8_t* mem = rdram();
        make_queue(0, 4);
        for (uint32_t m = 1; m <= 4; ++m) {
            if (osSendMesg(mem, queue_record(0), m, 0) != 0) {
                return std::string("send into a queue with room failed");
            }
        }
        if (osSendMesg(mem, queue_record(0), 5, 0) != -1 || osJamMesg(mem, queue_record(0), 5, 0) != -1) {
            return std::string("full queue accepted a message");
        }
        // Out = 0 consumes the oldest without storing it.
        osemu::rdram_word(mem, scratch(0)) = 0xDEAD;
        if (osRecvMesg(mem, queue_record(0), 0, 0) != 0 || word(scratch(0)) != 0xDEAD) {
            return std::string("discarding receive failed or stored");
        }
        // A jam goes before the oldest and is received first.
        if (osJamMesg(mem, queue_record(0), 9, 0) != 0) {
            return std::string("jam with room failed");
        }
        std::vector<uint32_t> got;
        while (recv(0) == 0) {
            got.push_back(word(scratch(0)));
        }
        if (got != std::vector<uint32_t>{9, 2, 3, 4}) {
            return std::string("wrong receive order");
        }
        // Capacity 0 is full and empty at once.
        make_queue(1, 0);
        if (osSendMesg(mem, queue_record(1), 1, 0) != -1 || recv(1) != -1) {
            return std::string("capacity 0 queue accepted or gave a message");
        }
        return std::string();
    });
}

namespace {

void idle(uint8_t* rdram, recomp_context*) {
    pause_self(rdram);
}

void receiver(uint8_t* rdram, recomp_context* ctx) {
    osRecvMesg(rdram, queue_record(0), scratch(static_cast<int>(ctx->r4)), osemu::os_mesg_block);
    log("r" + std::to_string(ctx->r4) + "=" + std::to_string(word(scratch(static_cast<int>(ctx->r4)))));
}

void sender(uint8_t* rdram, recomp_context* ctx) {
    osSendMesg(rdram, queue_record(1), static_cast<uint32_t>(ctx->r4), osemu::os_mesg_block);
    log("s" + std::to_string(ctx->r4));
}

// Receivers 2 (prio 20), 3 (prio 30) and 4 (prio 30) block in that order on an empty queue: the
// most urgent is woken first, and among equals the one that blocked last. Sender 5 blocks on a
// full queue until main receives.
void blocking_main(uint8_t* rdram, recomp_context*) {
    create_thread(9, idle, 0);
    osStartThread(rdram, static_cast<int32_t>(thread_record(9)));
    make_queue(0, 1);
    make_queue(1, 1);
    const int prios[] = {20, 30, 30};
    for (int i = 0; i < 3; ++i) {
        create_thread(2 + i, receiver, prios[i], static_cast<uint32_t>(2 + i));
        osStartThread(rdram, static_cast<int32_t>(thread_record(2 + i)));  // runs at once, blocks
    }
    for (uint32_t m = 100; m < 103; ++m) {
        osSendMesg(rdram, queue_record(0), m, osemu::os_mesg_block);
    }
    log("sent");

    osSendMesg(rdram, queue_record(1), 7, 0);
    create_thread(5, sender, 20, 8);
    osStartThread(rdram, static_cast<int32_t>(thread_record(5)));
    log("sender blocked");
    for (int i = 0; i < 2; ++i) {
        osRecvMesg(rdram, queue_record(1), scratch(20), osemu::os_mesg_block);
        log("main got " + std::to_string(word(scratch(20))));
    }
}

}  // namespace

TEST(MessageQueues, BlockingSendAndReceive) {
    EXPECT_CHILD_OK([] {
        mark_game_thread();
        create_thread(1, blocking_main, 10);
        osStartThread(rdram(), static_cast<int32_t>(thread_record(1)));
        const std::vector<std::string> expected = {"r4=100", "r3=101",     "r2=102",     "sent",
                                                   "sender blocked", "s8", "main got 7", "main got 8"};
        if (!wait_for_log(expected.size())) {
            return "timed out: " + joined_log();
        }
        return log_lines() == expected ? std::string() : "order: " + joined_log();
    });
}

TEST(ExternalQueue, RequeueFollowsTheSource) {
    EXPECT_CHILD_OK([] {
        mark_game_thread();
        // The host's choices: timer, SP and DP held; SI, AI, VI and PI dropped.
        set_requeue_flags(true, true, false, false, false, false, true);
        make_queue(0, 1);
        osSendMesg(rdram(), queue_record(0), 1, 0);
        enqueue_external_message(queue_record(0), 44, false, osemu::MessageSource::VI);
        enqueue_external_message(queue_record(0), 55, false, osemu::MessageSource::Timer);
        std::vector<uint32_t> got;
        for (int i = 0; i < 4; ++i) {
            if (recv(0) == 0) {
                got.push_back(word(scratch(0)));
            }
        }
        if (got != std::vector<uint32_t>{1, 55}) {
            return std::string("expected the first message, then the held timer message only");
        }
        // A send from a host thread returns at once and arrives, without requeue, at the next drain.
        int32_t host_result = -2;
        std::thread([&] { host_result = osSendMesg(rdram(), queue_record(0), 66, osemu::os_mesg_block); }).join();
        if (host_result != 0) {
            return std::string("host send did not return 0");
        }
        if (word(queue_record(0) + osemu::mesgq_valid_count) != 0 || recv(0) != 0 || word(scratch(0)) != 66) {
            return std::string("host message not delivered by the drain");
        }
        return std::string();
    });
}

namespace {

// Two held messages arrive while the queue holds one: the second is retried (by this thread's
// drain, then by the idle thread) until a receive makes room. Main waits on a second queue that
// the test fills from outside.
void held_waiter(uint8_t* rdram, recomp_context*) {
    create_thread(9, idle, 0);
    osStartThread(rdram, static_cast<int32_t>(thread_record(9)));
    make_queue(0, 1);
    make_queue(1, 1);
    enqueue_external_message(queue_record(0), 1, false, osemu::MessageSource::Timer);
    enqueue_external_message(queue_record(0), 2, false, osemu::MessageSource::Timer);
    // A receive that finds nothing still drains: 1 is delivered and 2 held. Only game threads
    // read the rings, so this thread reports what queue 0 holds.
    osRecvMesg(rdram, queue_record(1), 0, 0);
    log("waiting with " + std::to_string(word(queue_record(0) + osemu::mesgq_valid_count)));
    osRecvMesg(rdram, queue_record(1), 0, osemu::os_mesg_block);
    for (int i = 0; i < 2; ++i) {
        osRecvMesg(rdram, queue_record(0), scratch(1), osemu::os_mesg_block);
        log("got " + std::to_string(word(scratch(1))));
    }
}

}  // namespace

TEST(ExternalQueue, IdleThreadDeliversAndRetriesHeldMessages) {
    EXPECT_CHILD_OK([] {
        mark_game_thread();
        set_requeue_flags(true, false, false, false, false, false, false);
        create_thread(1, held_waiter, 10);
        osStartThread(rdram(), static_cast<int32_t>(thread_record(1)));
        if (!wait_for_log(1) || log_lines()[0] != "waiting with 1") {
            return "first message not delivered: " + joined_log();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the idle thread retry
        post_external_message(queue_record(1), 0, false, false);
        if (!wait_for_log(3)) {
            return "timed out: " + joined_log();
        }
        return joined_log() == "waiting with 1,got 1,got 2" ? std::string() : "log: " + joined_log();
    });
}

// A held message must neither keep the idle thread busy nor be taken again ahead of what other
// threads post: the wait sleeps until the completion comes, delivers it, and the held message
// follows once a receive has made room.
TEST(ExternalQueue, HeldMessageWaitsBesideLaterCompletions) {
    EXPECT_CHILD_OK([] {
        mark_game_thread();
        set_requeue_flags(true, false, false, false, false, false, false);
        make_queue(0, 1);
        make_queue(1, 1);
        osSendMesg(rdram(), queue_record(0), 1, 0);
        enqueue_external_message(queue_record(0), 2, false, osemu::MessageSource::Timer);
        wait_for_external_message(rdram());  // finds queue 0 full and holds the message

        std::atomic<bool> posted{false};
        std::thread completion([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            posted = true;
            post_external_message(queue_record(1), 7, false, false);
        });
        wait_for_external_message(rdram());
        const bool woken_by_completion = posted;
        completion.join();
        if (!woken_by_completion) {
            return std::string("the wait returned before anything arrived");
        }
        if (recv(1) != 0 || word(scratch(0)) != 7) {
            return std::string("the completion was not delivered");
        }
        if (recv(0) != 0 || word(scratch(0)) != 1) {
            return std::string("queue 0 lost its first message");
        }
        // The receive drained first, while the queue was still full; the next drain delivers.
        drain_external_messages(rdram());
        if (recv(0) != 0 || word(scratch(0)) != 2) {
            return std::string("the held message did not follow once there was room");
        }
        return std::string();
    });
}
