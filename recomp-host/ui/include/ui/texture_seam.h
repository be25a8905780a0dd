// The two texture makers the menu's LoadTexture uses, in the shape of the texture cache's own.
// Until the texture cache provides them, raw RGBA8 pixels are uploaded here and encoded images
// (DDS, PNG) make no texture.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lattice/render_interface.h"

namespace vurkui::texture_seam {

struct ReplacementTexture {
    std::unique_ptr<lattice::RenderTexture> texture;
    uint32_t width = 0, height = 0;
};

// Creates an R8G8B8A8 texture and an upload buffer with the pixels, and records the copy into
// `list`. The upload buffer must live until the list has executed.
bool setRGBA32(ReplacementTexture &record, lattice::RenderDevice *device, lattice::RenderCommandList *list,
               const uint8_t *pixels, uint64_t byteSize, uint32_t width, uint32_t height, uint32_t rowPitch,
               std::unique_ptr<lattice::RenderBuffer> &uploadBuffer);

// DDS or PNG bytes; null for anything else.
std::unique_ptr<ReplacementTexture> decodeReplacementTexture(lattice::RenderDevice *device,
                                                             lattice::RenderCommandList *list,
                                                             const std::vector<uint8_t> &bytes,
                                                             std::unique_ptr<lattice::RenderBuffer> &uploadBuffer);

} // namespace vurkui::texture_seam
