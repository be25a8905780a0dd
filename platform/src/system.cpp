#include "platform/system.h"

#include <cstring>
#include <thread>

namespace vurk::platform {

unsigned hardware_threads() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

std::string system_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    return "(error " + std::to_string(error_number) + ": " + text + ")";
}

}  // namespace vurk::platform
