#pragma once
// Process start-up services: the console, the standard streams and the arguments.

#include <string>
#include <vector>

namespace vurk::platform {

// Prepares the process-wide console state once, on the first thread, before any other thread
// starts. A Linux process already has its terminal's streams and speaks UTF-8, and SDL's own
// audio driver choice is kept, so there is nothing left to change here.
void init_platform_console();

// True when the descriptor (0, 1 or 2 for the standard streams) is open.
bool std_handle_usable(int fd);

// The process arguments as UTF-8 texts. An empty or missing vector gives no arguments.
std::vector<std::string> utf8_argv(int argc, char** argv);

}  // namespace vurk::platform
