// The ring of four workload slots between the State, which fills the slot at the write cursor,
// and the workload thread, which renders committed slots in ring order. The write cursor never
// steps onto the slot released last, so the workload rendered last stays intact for a repeat.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Prism {

struct Workload;

class WorkloadQueue {
public:
    static constexpr uint32_t SlotCount = 4;

    // Read cursor 0, write cursor 0, released cursor 3, every slot reset.
    WorkloadQueue();
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue &) = delete;
    WorkloadQueue &operator=(const WorkloadQueue &) = delete;

    void reset();

    // The slot being filled; only the State's thread touches it until it is committed.
    Workload &writeWorkload();
    Workload &slot(uint32_t index);

    // Commits the slot at the write cursor: waits while the next slot is the one released last,
    // then moves the write cursor there. While the queue is not running nothing renders the
    // slots, so each commit counts as taken and released at once.
    void advanceCursor();
    // The slot committed last.
    uint32_t previousCursor() const;
    // The workload thread is done with the slot it took last.
    void releaseSlot();
    // The workload thread's side: the next committed slot, when one is waiting.
    bool takeSlot(uint32_t &index);

    // Set once a workload thread takes the slots; clearing it ends every wait.
    void setRunning(bool running);
    bool running() const { return running_.load(); }

    uint32_t writeCursor() const;
    uint32_t readCursor() const;
    uint32_t releasedCursor() const;

private:
    std::unique_ptr<Workload[]> slots_;
    mutable std::mutex ringMutex_;
    std::condition_variable slotReleased_;
    uint32_t readCursor_ = 0;
    uint32_t writeCursor_ = 0;
    uint32_t releasedCursor_ = SlotCount - 1;
    std::atomic<bool> running_{false};
};

} // namespace Prism
