#pragma once
// The switches read on every event and frame, without copying the settings record.
#include <atomic>

namespace vurk::flags {
extern std::atomic<bool> verbose;
extern std::atomic<bool> no_keyboard;
extern std::atomic<bool> no_pads;
extern std::atomic<bool> no_pak;
extern std::atomic<bool> rumble_pak;
}  // namespace vurk::flags
