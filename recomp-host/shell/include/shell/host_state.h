#pragma once
// Process-wide host globals that several parts of the host share. Fields that other threads
// read are atomic or written before those threads start.
#include <atomic>

namespace vurk {

struct VersionInfo;  // a row of the release table

struct HostState {
    double seconds_limit = 0.0;  // "--seconds"; 0 = no limit
    std::atomic<const VersionInfo*> chosen_release{nullptr};
};

HostState& host_state();

}  // namespace vurk
