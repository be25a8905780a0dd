/*
 * Keeps a fixed ring of SlotCount workloads with three cursors guarded by ringMutex_. The producer
 * fills the slot at the write cursor and advanceCursor commits it; the consumer takes committed
 * slots from the read cursor; releaseSlot moves the released cursor forward once a slot is done. A
 * commit waits while the next write slot is the released one, so the producer never refills a slot
 * still in use. With no consumer running, each commit releases and consumes its own slot at once.
 */
#include "prism/workload_queue.h"

#include "prism/workload.h"

namespace Prism {

namespace {

uint32_t nextSlot(uint32_t cursor) { return (cursor + 1) % WorkloadQueue::SlotCount; }

} // namespace

WorkloadQueue::WorkloadQueue() : slots_(std::make_unique<Workload[]>(SlotCount)) { reset(); }

WorkloadQueue::~WorkloadQueue() { stop(); }

void WorkloadQueue::reset() {
    {
        std::lock_guard lock(ringMutex_);
        readCursor_ = 0;
        writeCursor_ = 0;
        // The released cursor starts one behind slot 0. With a SlotCount of 4, the producer can
        // commit slots 0 and 1, then waits to commit slot 2 until a release.
        releasedCursor_ = SlotCount - 1;
    }
    {
        std::lock_guard lock(idMutex_);
        processedWorkloadId_ = 0;
    }
    lastPresentId_ = 0;
    for (uint32_t i = 0; i < SlotCount; i++) {
        slots_[i].reset();
    }
}

Workload &WorkloadQueue::writeWorkload() { return slots_[writeCursor_]; }

Workload &WorkloadQueue::slot(uint32_t index) { return slots_[index % SlotCount]; }

void WorkloadQueue::advanceCursor() {
    std::unique_lock lock(ringMutex_);
    if (!running_) {
        // No consumer: the committed slot is taken and released as it is committed.
        releasedCursor_ = writeCursor_;
        writeCursor_ = nextSlot(writeCursor_);
        readCursor_ = writeCursor_;
        return;
    }
    slotReleased_.wait(lock, [this] { return nextSlot(writeCursor_) != releasedCursor_ || !running_; });
    writeCursor_ = nextSlot(writeCursor_);
    lock.unlock();
    workloadAvailable_.notify_all();
}

uint32_t WorkloadQueue::previousCursor() const {
    std::lock_guard lock(ringMutex_);
    return writeCursor_ == 0 ? SlotCount - 1 : writeCursor_ - 1;
}

// Points the reader back at the last committed slot so it is processed again; processWorkload does
// not release a repeat workload.
void WorkloadQueue::repeatPreviousWorkload() {
    {
        std::lock_guard lock(ringMutex_);
        readCursor_ = writeCursor_ == 0 ? SlotCount - 1 : writeCursor_ - 1;
    }
    workloadAvailable_.notify_all();
}

void WorkloadQueue::releaseSlot() {
    {
        std::lock_guard lock(ringMutex_);
        releasedCursor_ = nextSlot(releasedCursor_);
    }
    slotReleased_.notify_all();
}

bool WorkloadQueue::takeSlot(uint32_t &index) {
    std::lock_guard lock(ringMutex_);
    if (readCursor_ == writeCursor_) {
        return false;
    }
    index = readCursor_;
    readCursor_ = nextSlot(readCursor_);
    return true;
}

void WorkloadQueue::setRunning(bool running) {
    {
        std::lock_guard lock(ringMutex_);
        running_ = running;
    }
    slotReleased_.notify_all();
    workloadAvailable_.notify_all();
}

uint32_t WorkloadQueue::writeCursor() const {
    std::lock_guard lock(ringMutex_);
    return writeCursor_;
}

uint32_t WorkloadQueue::readCursor() const {
    std::lock_guard lock(ringMutex_);
    return readCursor_;
}

uint32_t WorkloadQueue::releasedCursor() const {
    std::lock_guard lock(ringMutex_);
    return releasedCursor_;
}

} // namespace Prism
