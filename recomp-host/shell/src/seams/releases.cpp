/*
 * Reports no runnable versions: the list is always empty.
 */
#include "shell/seams/releases.h"

namespace vurk::seam {

std::vector<const VersionInfo*> runnable_versions() { return {}; }

}  // namespace vurk::seam
