// GPU objects that submitted work may still use, kept until that work is known to be done.
//
// Every back end feeds it the same way: each submission takes the next serial of its queue, and a
// fence wait that succeeds tells that its queue has finished up to the serial the fence was
// submitted with (a queue finishes its submissions in order). An object retired now waits for the
// last serial submitted on every queue with work in flight; with nothing in flight it is
// destroyed at once. The renderer's caches release through the device's queue rather than
// destroying in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lattice {

// Owns one object of any kind and destroys it with itself.
class RetiredObject {
public:
    template <typename T>
    RetiredObject(std::unique_ptr<T> object) : holder_(std::make_unique<Holder<T>>(std::move(object))) {}

private:
    struct HolderBase {
        virtual ~HolderBase() = default;
    };
    template <typename T>
    struct Holder : HolderBase {
        explicit Holder(std::unique_ptr<T> object) : object(std::move(object)) {}
        std::unique_ptr<T> object;
    };
    std::unique_ptr<HolderBase> holder_;
};

class RetireQueue {
public:
    using QueueId = uint32_t;

    RetireQueue() = default;
    RetireQueue(const RetireQueue &) = delete;
    RetireQueue &operator=(const RetireQueue &) = delete;
    // Destroys what is left; by then the device has nothing in flight.
    ~RetireQueue();

    QueueId addQueue();
    // A queue goes only once its work is done, so nothing waits for it any more.
    void removeQueue(QueueId queue);
    // The serial of a submission just made on `queue`.
    uint64_t noteSubmission(QueueId queue);
    // `queue` has finished every submission up to `serial`; destroys what no longer waits.
    void noteCompleted(QueueId queue, uint64_t serial);

    void retire(RetiredObject object);
    // Destroys everything still held; for when the device is idle.
    void releaseAll();
    size_t pendingCount() const;

private:
    struct QueueState {
        QueueId id = 0;
        uint64_t submitted = 0;
        uint64_t completed = 0;
    };
    // Objects retired while the same submissions were in flight wait together.
    struct Batch {
        std::vector<std::pair<QueueId, uint64_t>> waits;
        std::vector<RetiredObject> objects;
    };

    bool isDue(const Batch &batch) const;
    // True when `batch` waits for exactly the submissions now in flight.
    bool waitsForCurrentWork(const Batch &batch) const;
    // Moves the batches that no longer wait out of the list, in retirement order.
    std::vector<Batch> takeDue();

    mutable std::mutex mutex_;
    std::vector<QueueState> queues_;
    std::vector<Batch> batches_;
    QueueId nextId_ = 1;
};

} // namespace lattice
