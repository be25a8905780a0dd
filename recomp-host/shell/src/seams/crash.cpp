#include "shell/seams/crash.h"

namespace vurk::seam {

// No handler yet: a crash ends the process the system's default way.
void install_crash_handler(const std::filesystem::path&) {}

}  // namespace vurk::seam
