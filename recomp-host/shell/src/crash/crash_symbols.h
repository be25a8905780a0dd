#pragma once
// The lookup of the crash report in the list of translated functions.
#include <cstdint>

namespace vurk::crash {

// The console address of the translated function whose entry is exactly `entry`, else 0. Safe
// in a signal handler once the list is sorted.
std::uint32_t find_crash_symbol(std::uintptr_t entry);

}  // namespace vurk::crash
