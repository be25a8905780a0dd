#include "platform/console.h"

#include <fcntl.h>

namespace vurk::platform {

void init_platform_console() {
    // Nothing to attach or convert: the standard streams are the terminal's (or where they were
    // redirected), text is UTF-8 already, and the timer and DPI settings have no counterpart.
    // SDL picks its own audio driver; tests choose one through SDL_AUDIODRIVER themselves.
}

bool std_handle_usable(int fd) {
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

std::vector<std::string> utf8_argv(int argc, char** argv) {
    std::vector<std::string> arguments;
    if (argv == nullptr || argc <= 0) {
        return arguments;
    }
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return arguments;
}

}  // namespace vurk::platform
