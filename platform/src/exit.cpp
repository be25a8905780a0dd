#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>

namespace vurk::platform {

void end_process(int status) {
    // Null flushes every open output stream: standard output and error, and files still open.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace vurk::platform
