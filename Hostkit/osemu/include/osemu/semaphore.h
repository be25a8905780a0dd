#pragma once
// A counting semaphore that spins briefly before it sleeps in the kernel, so that quick
// hand-overs between threads stay out of the kernel.

#include <cstdint>
#include <memory>

namespace osemu {

class Semaphore {
public:
    explicit Semaphore(int64_t initial_count = 0);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal(int64_t count = 1);
    void wait();
    bool try_wait();
    // False when the time-out passed first.
    bool wait_for_us(int64_t timeout_us);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace osemu
