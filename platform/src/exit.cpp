#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace vurk::platform {

void end_process(int status) {
    // Null flushes every open output stream: standard output and error, and files still open.
    std::fflush(nullptr);
    std::_Exit(status);
}

void end_process_now(int status) {
    ::_exit(status);
}

}  // namespace vurk::platform
