#pragma once
// The two error exits of the runtime.

#include <string>

namespace osemu {

// The text and a newline on standard error, then the host's message-box callback.
void message_box(const std::string& text);

}  // namespace osemu

// Ends the process at once with the status, without the process's exit handlers.
[[noreturn]] void quick_exit_with_status(const char* file, int line, const char* function, int status);
