#pragma once
// The two error exits of the runtime.

#include <stdexcept>
#include <string>

namespace osemu {

// Raised on the start thread when the renderer context could not be set up; its text has been
// shown by then.
class renderer_setup_error : public std::runtime_error {
public:
    renderer_setup_error() : std::runtime_error("Failed to initialize the renderer") {}
};

// The text and a newline on standard error, then the host's message-box callback.
void message_box(const std::string& text);

}  // namespace osemu

// Ends the process at once with the status, without the process's exit handlers.
[[noreturn]] void quick_exit_with_status(const char* file, int line, const char* function, int status);
