// The menu's render interface over the graphics layer: every geometry call of the menu layer is
// one indexed draw into the command list the present step records, with the frame's orthographic
// projection, the scissor and one texture. With 8 samples the menu draws into its own target,
// which end_frame resolves and blends over the framebuffer. Textures and the image queue live
// beside it (menu_textures.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lattice {
class RenderInterface;
class RenderDevice;
class RenderCommandList;
class RenderFramebuffer;
} // namespace lattice
namespace Rml {
class RenderInterface;
}

namespace vurkui {

class RmlRenderInterface_Prism_impl;

class RmlRenderInterface_Prism {
public:
    RmlRenderInterface_Prism();
    ~RmlRenderInterface_Prism();
    RmlRenderInterface_Prism(const RmlRenderInterface_Prism &) = delete;
    RmlRenderInterface_Prism &operator=(const RmlRenderInterface_Prism &) = delete;

    // Builds a new implementation, replacing any previous one.
    void create(lattice::RenderInterface *interface, lattice::RenderDevice *device);
    // Null before create.
    Rml::RenderInterface *rml_interface();
    RmlRenderInterface_Prism_impl *impl() { return impl_.get(); }

    void begin_frame(lattice::RenderCommandList *list, uint32_t width, uint32_t height);
    void end_frame(lattice::RenderCommandList *list, lattice::RenderFramebuffer *framebuffer);

    // Images a document may later name by source; callable from any thread.
    void queue_encoded_image(const std::string &name, const std::vector<uint8_t> &bytes);
    void queue_rgba_image(const std::string &name, const std::vector<uint8_t> &bytes, uint32_t width, uint32_t height);

private:
    std::unique_ptr<RmlRenderInterface_Prism_impl> impl_;
};

} // namespace vurkui
