#pragma once
// Facts about the machine and the system's own error texts.

#include <string>

namespace vurk::platform {

// The number of hardware threads, 1 when it is unknown.
unsigned hardware_threads();

// "(error N: <the system's text for N>)".
std::string system_error_text(int error_number);

}  // namespace vurk::platform
