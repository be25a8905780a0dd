// The GPU side of a framebuffer's transfers: uploads and readbacks through a FramebufferStorage,
// and the images and sets through which a pool entry's uploaded texels reach a render target.
#pragma once

#include <memory>

#include "prism/framebuffer.h"
#include "prism/render_target.h"

namespace Prism {

// The entry's textures with the set the upload writes them through and the one the draw of the
// changes reads them through; the sets are made and bound on first use. Null members when the
// entry has no textures or a set could not be made.
FramebufferChangesImage framebufferChangesImage(lattice::RenderDevice &device, FramebufferChanges &entry);
// The same for an entry already uploaded, whose sets exist: nothing is made.
FramebufferChangesImage uploadedChangesImage(const FramebufferChanges &entry);

std::unique_ptr<FramebufferTransfer> makeStorageTransfer();

} // namespace Prism
