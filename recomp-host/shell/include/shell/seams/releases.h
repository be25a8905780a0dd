#pragma once
// Seam to the release table: the releases whose code this build can run. The ROM room fills it;
// until then there is none, and start-up stops before reading the settings files.
#include <vector>

namespace vurk {
struct VersionInfo;
}

namespace vurk::seam {

// In table order (US first, then EU).
std::vector<const VersionInfo*> runnable_versions();

}  // namespace vurk::seam
