/*
 * Keeps a moodycamel LightweightSemaphore behind impl_, and each method forwards to it.
 */
#include "osemu/semaphore.h"

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace osemu {

struct Semaphore::Impl {
    moodycamel::LightweightSemaphore sema;
    // The second argument lets a wait spin up to 10000 times before it blocks.
    explicit Impl(int64_t initial) : sema(static_cast<moodycamel::LightweightSemaphore::ssize_t>(initial), 10000) {}
};

Semaphore::Semaphore(int64_t initial_count) : impl_(std::make_unique<Impl>(initial_count)) {}
Semaphore::~Semaphore() = default;

void Semaphore::signal(int64_t count) {
    impl_->sema.signal(static_cast<moodycamel::LightweightSemaphore::ssize_t>(count));
}
void Semaphore::wait() {
    impl_->sema.wait();
}
bool Semaphore::try_wait() {
    return impl_->sema.tryWait();
}
// The timeout is in microseconds; returns false when it runs out with no signal.
bool Semaphore::wait_for_us(int64_t timeout_us) {
    return impl_->sema.wait(timeout_us);
}

}  // namespace osemu
