#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lattice/retire_queue.h"

namespace lattice {
namespace {

// Counts its own destruction, and may retire another object from its destructor as a cache
// entry that owns further GPU objects would.
struct Tracked {
    Tracked(int &destroyed, RetireQueue *queue = nullptr) : destroyed(destroyed), queue(queue) {}
    ~Tracked() {
        destroyed++;
        if (queue != nullptr) queue->retire(std::make_unique<Tracked>(destroyed));
    }
    int &destroyed;
    RetireQueue *queue;
};

TEST(RetireQueueTest, ObjectWaitsForTheLastSubmissionOfEveryBusyQueue) {
    RetireQueue retire;
    const auto direct = retire.addQueue();
    const auto copy = retire.addQueue();
    int destroyed = 0;
    retire.noteSubmission(direct);
    const uint64_t directSerial = retire.noteSubmission(direct);
    const uint64_t copySerial = retire.noteSubmission(copy);
    retire.retire(std::make_unique<Tracked>(destroyed));
    // Work submitted after the release does not hold the object back.
    const uint64_t later = retire.noteSubmission(direct);

    retire.noteCompleted(direct, directSerial - 1);
    retire.noteCompleted(copy, copySerial);
    EXPECT_EQ(destroyed, 0) << "the direct queue's second submission may still use it";
    retire.noteCompleted(direct, directSerial);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(retire.pendingCount(), 0u);
    retire.noteCompleted(direct, later);
}

TEST(RetireQueueTest, IdleQueuesAndRemovedQueuesHoldNothing) {
    RetireQueue retire;
    const auto queue = retire.addQueue();
    int destroyed = 0;
    retire.noteCompleted(queue, retire.noteSubmission(queue));
    retire.retire(std::make_unique<Tracked>(destroyed));
    EXPECT_EQ(destroyed, 1) << "nothing was in flight";

    retire.noteSubmission(queue);
    retire.retire(std::make_unique<Tracked>(destroyed));
    EXPECT_EQ(destroyed, 1);
    retire.removeQueue(queue);
    EXPECT_EQ(destroyed, 2);
}

TEST(RetireQueueTest, DestructorsMayRetireAndReleaseAllEmptiesTheQueue) {
    RetireQueue retire;
    const auto queue = retire.addQueue();
    int destroyed = 0;
    const uint64_t serial = retire.noteSubmission(queue);
    retire.retire(std::make_unique<Tracked>(destroyed, &retire));
    retire.noteSubmission(queue);
    retire.noteCompleted(queue, serial);
    // The first went and retired a second, which waits for the submission still in flight.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(retire.pendingCount(), 1u);
    retire.releaseAll();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(retire.pendingCount(), 0u);
}

// Retired together, destroyed in retirement order: a view released before its texture goes first.
TEST(RetireQueueTest, ObjectsGoInTheOrderTheyWereRetired) {
    struct Named {
        Named(std::vector<int> &order, int id) : order(order), id(id) {}
        ~Named() { order.push_back(id); }
        std::vector<int> &order;
        int id;
    };
    RetireQueue retire;
    const auto queue = retire.addQueue();
    std::vector<int> order;
    const uint64_t first = retire.noteSubmission(queue);
    retire.retire(std::make_unique<Named>(order, 1));
    retire.retire(std::make_unique<Named>(order, 2));
    const uint64_t second = retire.noteSubmission(queue);
    retire.retire(std::make_unique<Named>(order, 3));
    EXPECT_EQ(retire.pendingCount(), 3u);
    retire.noteCompleted(queue, first);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    retire.noteCompleted(queue, second);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace lattice
