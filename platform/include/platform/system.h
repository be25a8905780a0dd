#pragma once
// Facts about the machine and the system's own error texts.

#include <ctime>
#include <optional>
#include <string>

namespace vurk::platform {

// The number of hardware threads, 1 when it is unknown.
unsigned hardware_threads();

// Names the calling thread for debuggers and crash reports; the system keeps at most 15 bytes.
void set_current_thread_name(const std::string& name);

// Sets the calling thread's nice value (19 lowest priority, -20 highest); false when the system
// refuses it, as it does for values below the current one without the privilege to raise.
bool set_current_thread_nice(int nice);

// "(error N: <the system's text for N>)".
std::string system_error_text(int error_number);

// The calendar fields of `when` in the local time zone, safe to call from any thread; nothing
// when the system cannot convert it.
std::optional<std::tm> local_time(std::time_t when);

}  // namespace vurk::platform
