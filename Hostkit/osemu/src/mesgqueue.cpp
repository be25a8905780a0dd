// Message queues. Only the running game thread touches the rings and their waiter lists; host
// threads reach them through the external queue, which game threads drain before every queue
// operation of their own.
#include "osemu/mesgqueue.h"

#include <vector>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "osemu/rdram.h"
#include "osemu/threads.h"
#include "immortal.h"

namespace {

using osemu::rdram_sword;
using osemu::rdram_word;

struct QueuedMessage {
    uint32_t queue;
    uint32_t message;
    bool jam;
    // Held for a later try, instead of dropped, when the target queue is full.
    bool requeue;
};

moodycamel::BlockingConcurrentQueue<QueuedMessage>& external_queue() {
    static osemu::Immortal<moodycamel::BlockingConcurrentQueue<QueuedMessage>> queue;
    return queue.value;
}
// Made before main so that producers may post before the console OS starts.
[[maybe_unused]] const auto& external_queue_made = external_queue();

// Messages whose queue was full, in arrival order, retried before anything newer is delivered.
// They are kept here rather than pushed back onto the external queue: that queue takes from the
// busiest, then the newest producer first, so a message pushed back by the idle thread would be
// taken again at once, ahead of a completion that another thread posted earlier (a game waiting
// for that completion then waits for ever, while the idle thread spins). Only the running game
// thread touches the list, as with the rings.
std::vector<QueuedMessage>& held_messages() {
    static osemu::Immortal<std::vector<QueuedMessage>> held;
    return held.value;
}
// How long the idle thread sleeps before it retries held messages when nothing new arrives.
constexpr int64_t held_retry_us = 1000;

uint8_t requeue_mask = 0;

int32_t& valid_count(uint8_t* rdram, uint32_t q) {
    return rdram_sword(rdram, q + osemu::mesgq_valid_count);
}
int32_t& first(uint8_t* rdram, uint32_t q) {
    return rdram_sword(rdram, q + osemu::mesgq_first);
}
int32_t capacity(uint8_t* rdram, uint32_t q) {
    return rdram_sword(rdram, q + osemu::mesgq_capacity);
}
bool is_full(uint8_t* rdram, uint32_t q) {
    return valid_count(rdram, q) >= capacity(rdram, q);
}
bool is_empty(uint8_t* rdram, uint32_t q) {
    return valid_count(rdram, q) == 0;
}
uint32_t& slot(uint8_t* rdram, uint32_t q, int32_t index) {
    return rdram_word(rdram, rdram_word(rdram, q + osemu::mesgq_msg_array) + 4u * static_cast<uint32_t>(index));
}
int32_t waiters(uint32_t q, uint32_t list) {
    return static_cast<int32_t>(q + list);
}

void wake_first_waiter(uint8_t* rdram, uint32_t q, uint32_t list) {
    if (!thread_queue_empty(rdram, waiters(q, list))) {
        add_to_run_queue(rdram, thread_queue_pop(rdram, waiters(q, list)));
    }
}

int32_t send_or_jam(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag, bool jam) {
    if (!is_game_thread()) {
        post_external_message(queue, message, jam, false);
        return 0;
    }
    drain_external_messages(rdram);
    const bool sent = mesg_queue_send(rdram, queue, message, jam, flag == osemu::os_mesg_block);
    check_run_queue(rdram);
    return sent ? 0 : -1;
}

}  // namespace

void osCreateMesgQueue(uint8_t* rdram, uint32_t queue, uint32_t msg_array, int32_t capacity) {
    rdram_word(rdram, queue + osemu::mesgq_recv_waiters) = 0;
    rdram_word(rdram, queue + osemu::mesgq_send_waiters) = 0;
    rdram_sword(rdram, queue + osemu::mesgq_valid_count) = 0;
    rdram_sword(rdram, queue + osemu::mesgq_first) = 0;
    rdram_sword(rdram, queue + osemu::mesgq_capacity) = capacity;
    rdram_word(rdram, queue + osemu::mesgq_msg_array) = msg_array;
}

bool mesg_queue_send(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam, bool block) {
    if (is_full(rdram, queue)) {
        if (!block) {
            return false;
        }
        while (is_full(rdram, queue)) {
            thread_queue_insert(rdram, waiters(queue, osemu::mesgq_send_waiters), thread_self());
            yield_self(rdram);
        }
    }
    const int32_t cap = capacity(rdram, queue);
    if (jam) {
        first(rdram, queue) = (first(rdram, queue) + cap - 1) % cap;
        slot(rdram, queue, first(rdram, queue)) = message;
    } else {
        slot(rdram, queue, (first(rdram, queue) + valid_count(rdram, queue)) % cap) = message;
    }
    valid_count(rdram, queue) += 1;
    wake_first_waiter(rdram, queue, osemu::mesgq_recv_waiters);
    return true;
}

bool mesg_queue_recv(uint8_t* rdram, uint32_t queue, uint32_t out, bool block) {
    if (is_empty(rdram, queue)) {
        if (!block) {
            return false;
        }
        while (is_empty(rdram, queue)) {
            thread_queue_insert(rdram, waiters(queue, osemu::mesgq_recv_waiters), thread_self());
            yield_self(rdram);
        }
    }
    if (out != 0) {
        rdram_word(rdram, out) = slot(rdram, queue, first(rdram, queue));
    }
    first(rdram, queue) = (first(rdram, queue) + 1) % capacity(rdram, queue);
    valid_count(rdram, queue) -= 1;
    wake_first_waiter(rdram, queue, osemu::mesgq_send_waiters);
    return true;
}

int32_t osSendMesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag) {
    return send_or_jam(rdram, queue, message, flag, false);
}

int32_t osJamMesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag) {
    return send_or_jam(rdram, queue, message, flag, true);
}

int32_t osRecvMesg(uint8_t* rdram, uint32_t queue, uint32_t out, int32_t flag) {
    drain_external_messages(rdram);
    const bool received = mesg_queue_recv(rdram, queue, out, flag == osemu::os_mesg_block);
    check_run_queue(rdram);
    return received ? 0 : -1;
}

void set_requeue_flags(bool timer, bool sp, bool si, bool ai, bool vi, bool pi, bool dp) {
    const bool flags[] = {timer, sp, si, ai, vi, pi, dp};
    uint8_t mask = 0;
    for (int i = 0; i < 7; ++i) {
        mask |= static_cast<uint8_t>(flags[i] ? 1u << i : 0u);
    }
    requeue_mask = mask;
}

void enqueue_external_message(uint32_t queue, uint32_t message, bool jam, osemu::MessageSource source) {
    post_external_message(queue, message, jam, (requeue_mask >> static_cast<int>(source)) & 1);
}

void post_external_message(uint32_t queue, uint32_t message, bool jam, bool requeue) {
    external_queue().enqueue(QueuedMessage{queue, message, jam, requeue});
}

namespace {

// Delivers one message; a failure with the requeue flag set is held behind the others.
void deliver(uint8_t* rdram, const QueuedMessage& m) {
    if (!mesg_queue_send(rdram, m.queue, m.message, m.jam, false) && m.requeue) {
        held_messages().push_back(m);
    }
}

// Retries the held messages in their order; those that still find their queue full stay.
void retry_held(uint8_t* rdram) {
    std::vector<QueuedMessage>& held = held_messages();
    if (held.empty()) {
        return;
    }
    std::vector<QueuedMessage> waiting = std::move(held);
    held.clear();
    for (const QueuedMessage& m : waiting) {
        deliver(rdram, m);
    }
}

}  // namespace

void drain_external_messages(uint8_t* rdram) {
    retry_held(rdram);
    QueuedMessage m;
    while (external_queue().try_dequeue(m)) {
        deliver(rdram, m);
    }
}

void wait_for_external_message(uint8_t* rdram) {
    // Sleeps until a message arrives. While messages are held it wakes now and then to retry them,
    // since a receive can make room without any new message; delivering one of them also ends
    // the wait, so that the caller hands over to the thread it may have woken.
    std::vector<QueuedMessage>& held = held_messages();
    QueuedMessage m;
    while (!held.empty()) {
        if (external_queue().wait_dequeue_timed(m, held_retry_us)) {
            retry_held(rdram);
            deliver(rdram, m);
            return;
        }
        const size_t before = held.size();
        retry_held(rdram);
        if (held.size() < before) {
            return;
        }
    }
    external_queue().wait_dequeue(m);
    deliver(rdram, m);
}

extern "C" void pause_self(uint8_t* rdram) {
    while (true) {
        wait_for_external_message(rdram);
        check_run_queue(rdram);
    }
}
