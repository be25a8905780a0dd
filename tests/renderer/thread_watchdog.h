// Ends the test process with a message when a test that waits on renderer threads has not
// finished in time: a deadlocked thread cannot be unwound, and a hung run tells nobody anything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/exit.h"

class ThreadWatchdog {
public:
    explicit ThreadWatchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(20))
        : what_(std::move(what)), thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!condition_.wait_for(lock, limit, [this] { return disarmed_; })) {
                  std::fprintf(stderr, "watchdog: \"%s\" did not finish within %lld s (a thread is stuck)\n",
                               what_.c_str(), static_cast<long long>(limit.count()));
                  vurk::platform::end_process(1);
              }
          }) {}
    ThreadWatchdog(const ThreadWatchdog &) = delete;
    ThreadWatchdog &operator=(const ThreadWatchdog &) = delete;
    ~ThreadWatchdog() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        condition_.notify_all();
        thread_.join();
    }

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool disarmed_ = false;
    std::thread thread_;
};
