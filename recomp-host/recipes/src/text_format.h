#pragma once
// Inside the room only: the overlay texts are formatted into a fixed 512-byte buffer, so a line
// or message never grows past 511 characters whatever a recipe names.
#include <cstdarg>
#include <cstdio>
#include <string>

namespace vurk {

[[gnu::format(printf, 1, 2)]] inline std::string format_line(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buffer);
}

}  // namespace vurk
