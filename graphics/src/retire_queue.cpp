/*
 * Defers the destruction of objects until the GPU work that could still use them has completed.
 * Each registered queue keeps a count of submissions and the highest serial seen completed.
 * Retiring an object stores it in a batch that waits for every queue's latest serial with work in
 * flight, or destroys it at once when nothing is in flight. Noting a completion or removing a
 * queue takes the batches that are now due out under the lock and destroys their objects after it
 * is let go, so a destructor may retire further objects without deadlock.
 */
#include "lattice/retire_queue.h"

#include <algorithm>

namespace lattice {

namespace {

// Objects go in the order they were retired, as they would have been destroyed in place (a view
// before the texture it views).
template <typename Batches>
void destroyInOrder(Batches &batches) {
    for (auto &batch : batches) {
        for (RetiredObject &object : batch.objects) {
            // Moving into a local ends each object within its own iteration, so the order holds
            // even if a destructor retires more objects.
            RetiredObject dying = std::move(object);
        }
    }
}

} // namespace

RetireQueue::~RetireQueue() { releaseAll(); }

RetireQueue::QueueId RetireQueue::addQueue() {
    std::lock_guard lock(mutex_);
    const QueueId id = nextId_++;
    // A queue starts with nothing submitted and nothing completed, so it holds back no batch until
    // noteSubmission is called.
    queues_.push_back({id, 0, 0});
    return id;
}

void RetireQueue::removeQueue(QueueId queue) {
    std::vector<Batch> due;
    {
        std::lock_guard lock(mutex_);
        // A batch still waiting on the removed queue finds no state for it in isDue, so it counts
        // as due and is destroyed below.
        std::erase_if(queues_, [queue](const QueueState &state) { return state.id == queue; });
        due = takeDue();
    }
    destroyInOrder(due);
}

uint64_t RetireQueue::noteSubmission(QueueId queue) {
    std::lock_guard lock(mutex_);
    for (QueueState &state : queues_) {
        if (state.id == queue) {
            // Serials per queue start at 1, so 0 can mean no submission.
            return ++state.submitted;
        }
    }
    // An unknown queue gets 0, a serial that no batch can be made to wait for.
    return 0;
}

void RetireQueue::noteCompleted(QueueId queue, uint64_t serial) {
    // The objects die after the lock is let go, so that a destructor may retire in turn.
    std::vector<Batch> due;
    {
        std::lock_guard lock(mutex_);
        for (QueueState &state : queues_) {
            if (state.id == queue) {
                // Clamped to the submitted count and never lowered: with 5 submitted and 3
                // completed, a report of 7 sets completed to 5, and a later report of 4 leaves it
                // at 5.
                state.completed = std::max(state.completed, std::min(serial, state.submitted));
            }
        }
        due = takeDue();
    }
    destroyInOrder(due);
}

void RetireQueue::retire(RetiredObject object) {
    std::lock_guard lock(mutex_);
    // The last batch is reused only when it waits for exactly the current in-flight serials, so
    // this object is freed no earlier than it would be in a batch of its own.
    if (!batches_.empty() && waitsForCurrentWork(batches_.back())) {
        batches_.back().objects.push_back(std::move(object));
        return;
    }
    Batch batch;
    // Waits are built in queues_ order, the order waitsForCurrentWork compares in.
    for (const QueueState &state : queues_) {
        if (state.submitted > state.completed) {
            batch.waits.emplace_back(state.id, state.submitted);
        }
    }
    if (batch.waits.empty()) {
        // Nothing in flight: the object goes now, once the lock is let go (`object` outlives `lock`).
        return;
    }
    batch.objects.push_back(std::move(object));
    batches_.push_back(std::move(batch));
}

void RetireQueue::releaseAll() {
    std::vector<Batch> all;
    {
        std::lock_guard lock(mutex_);
        // Every batch is destroyed whether or not its work has completed, and completed is raised
        // to submitted so later retires find nothing in flight.
        all.swap(batches_);
        for (QueueState &state : queues_) {
            state.completed = state.submitted;
        }
    }
    destroyInOrder(all);
}

size_t RetireQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const Batch &batch : batches_) {
        count += batch.objects.size();
    }
    return count;
}

bool RetireQueue::isDue(const Batch &batch) const {
    for (const auto &[queue, serial] : batch.waits) {
        for (const QueueState &state : queues_) {
            // A wait on a queue with no state (removed) blocks nothing.
            if (state.id == queue && state.completed < serial) {
                return false;
            }
        }
    }
    return true;
}

bool RetireQueue::waitsForCurrentWork(const Batch &batch) const {
    size_t matched = 0;
    for (const QueueState &state : queues_) {
        if (state.submitted <= state.completed) {
            continue;
        }
        // With queue A at 4 submitted and 2 completed and queue B idle, a batch waiting on (A, 4)
        // matches; once A reaches 5 submitted it no longer does, and a new batch starts.
        if (matched == batch.waits.size() || batch.waits[matched] != std::make_pair(state.id, state.submitted)) {
            return false;
        }
        matched++;
    }
    return matched == batch.waits.size();
}

std::vector<RetireQueue::Batch> RetireQueue::takeDue() {
    std::vector<Batch> due;
    auto keep = batches_.begin();
    for (auto it = batches_.begin(); it != batches_.end(); ++it) {
        if (isDue(*it)) {
            due.push_back(std::move(*it));
        } else {
            // Compacts the kept batches forward in place, so their retire order is preserved.
            if (keep != it) *keep = std::move(*it);
            ++keep;
        }
    }
    batches_.erase(keep, batches_.end());
    return due;
}

} // namespace lattice
