/*
 * Keeps, under one mutex, the saves whose last write failed, with at most one entry per save and
 * the newest last. A generation counter is bumped on every change to that list, so readers can
 * poll save_status_generation for news without taking the lock.
 */
#include "recomp/save_status.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace recomp {
namespace {

struct SaveStatus {
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> failures;  // oldest first
    std::atomic<uint64_t> generation{0};
};

SaveStatus& status() {
    static SaveStatus s;
    return s;
}

// Drops the save's standing failure; true when it had one.
bool forget(SaveStatus& s, const std::string& save) {
    const auto it = std::find_if(s.failures.begin(), s.failures.end(), [&](const auto& f) { return f.first == save; });
    if (it == s.failures.end()) return false;
    s.failures.erase(it);
    return true;
}

}  // namespace

void report_save_failure(const std::string& save, const std::string& text) {
    SaveStatus& s = status();
    std::lock_guard guard(s.lock);
    // A repeat failure moves the save to the end with its new text.
    forget(s, save);
    s.failures.emplace_back(save, text);
    s.generation.fetch_add(1, std::memory_order_release);
}

void report_save_landed(const std::string& save) {
    SaveStatus& s = status();
    std::lock_guard guard(s.lock);
    // A success for a save with no standing failure changes nothing, so the generation stays.
    if (forget(s, save)) s.generation.fetch_add(1, std::memory_order_release);
}

std::string save_failure_text() {
    SaveStatus& s = status();
    std::lock_guard guard(s.lock);
    // Shows the most recent failure, or empty text when none stands.
    return s.failures.empty() ? std::string() : s.failures.back().second;
}

uint64_t save_status_generation() { return status().generation.load(std::memory_order_acquire); }

}  // namespace recomp
