// Behind the door: the application a Renderer owns, for the renderer's own tests and tools that
// check or stage what the door does not show. The host never includes this header.
#pragma once

#include "prism/application.h"
#include "prism/renderer.h"

namespace Prism {

Application &applicationOf(Renderer &renderer);

} // namespace Prism
