#include "lattice/retire_queue.h"

#include <algorithm>

namespace lattice {

RetireQueue::QueueId RetireQueue::addQueue() {
    std::lock_guard lock(mutex_);
    const QueueId id = nextId_++;
    queues_.push_back({id, 0, 0});
    return id;
}

void RetireQueue::removeQueue(QueueId queue) {
    std::vector<Entry> due;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(queues_, [queue](const QueueState &state) { return state.id == queue; });
        due = takeDue();
    }
}

uint64_t RetireQueue::noteSubmission(QueueId queue) {
    std::lock_guard lock(mutex_);
    for (QueueState &state : queues_) {
        if (state.id == queue) {
            return ++state.submitted;
        }
    }
    return 0;
}

void RetireQueue::noteCompleted(QueueId queue, uint64_t serial) {
    // The objects die after the lock is let go, so that a destructor may retire in turn.
    std::vector<Entry> due;
    {
        std::lock_guard lock(mutex_);
        for (QueueState &state : queues_) {
            if (state.id == queue) {
                state.completed = std::max(state.completed, std::min(serial, state.submitted));
            }
        }
        due = takeDue();
    }
}

void RetireQueue::retire(RetiredObject object) {
    Entry entry{{}, std::move(object)};
    std::lock_guard lock(mutex_);
    for (const QueueState &state : queues_) {
        if (state.submitted > state.completed) {
            entry.waits.emplace_back(state.id, state.submitted);
        }
    }
    if (entry.waits.empty()) {
        return; // nothing in flight: the entry, and the object with it, goes now
    }
    entries_.push_back(std::move(entry));
}

void RetireQueue::releaseAll() {
    std::vector<Entry> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(entries_);
        for (QueueState &state : queues_) {
            state.completed = state.submitted;
        }
    }
}

size_t RetireQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool RetireQueue::isDue(const Entry &entry) const {
    for (const auto &[queue, serial] : entry.waits) {
        for (const QueueState &state : queues_) {
            if (state.id == queue && state.completed < serial) {
                return false;
            }
        }
    }
    return true;
}

std::vector<RetireQueue::Entry> RetireQueue::takeDue() {
    std::vector<Entry> due;
    auto keep = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (isDue(*it)) {
            due.push_back(std::move(*it));
        } else {
            if (keep != it) *keep = std::move(*it);
            ++keep;
        }
    }
    entries_.erase(keep, entries_.end());
    return due;
}

} // namespace lattice
