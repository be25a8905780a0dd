// The implementation behind RmlRenderInterface_Prism; the textures' half is menu_textures.cpp.
#pragma once

#include <concurrentqueue/concurrentqueue.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lattice/render_interface.h"
#include "prism/descriptor_sets.h"
#include "rml/core.h"

namespace vurkui {

struct UploadBuffer {
    std::unique_ptr<lattice::RenderBuffer> buffer;
    uint32_t capacity = 0;
    uint32_t used = 0;
    uint8_t *mapped = nullptr;
    lattice::RenderBufferFlags usage = lattice::RenderBufferFlag::NONE;
};

// One entry of textures_; members are destroyed in reverse order, so the descriptor set goes
// before the texture it refers to.
struct MenuTexture {
    std::unique_ptr<lattice::RenderTexture> texture;
    std::unique_ptr<lattice::RenderDescriptorSet> set;
    // Stays false for every texture created in menu_textures.cpp.
    bool shader_read = false;
};

// A picture waiting to be loaded by name through LoadTexture.
struct ImageFromBytes {
    int32_t kind = 0; // 0 encoded (DDS or PNG), 1 raw RGBA8
    int32_t width = 0;
    int32_t height = 0;
    // Matched exactly against the source string passed to LoadTexture.
    std::string name;
    // For kind 1, at least height rows of width*4 bytes; shorter data makes the load fail.
    std::vector<uint8_t> bytes;
};

struct MenuSamplerSet : Prism::BuiltinDescriptorSet {
    MenuSamplerSet(const lattice::RenderSampler *sampler, lattice::RenderDevice *device);
    uint32_t gSampler;
};
struct MenuTextureSet : Prism::BuiltinDescriptorSet {
    explicit MenuTextureSet(lattice::RenderDevice *device = nullptr);
    // Binding index that make_texture_set passes to setTexture.
    uint32_t gTexture;
};

// Rml render interface over the lattice device; textures are uploaded synchronously on a separate
// copy queue, and each handle maps to a texture plus its descriptor set.
class RmlRenderInterface_Prism_impl : public Rml::RenderInterfaceCompatibility, public Rml::NonCopyMoveable {
public:
    static constexpr uint32_t InitialVertexBytes = 10240;
    static constexpr uint32_t InitialIndexBytes = 4096;
    // Initial capacity given to image_queue_.
    static constexpr uint32_t ImageQueueRoom = 1024;

    RmlRenderInterface_Prism_impl(lattice::RenderInterface *interface, lattice::RenderDevice *device);
    ~RmlRenderInterface_Prism_impl() override;

    void RenderGeometry(Rml::Vertex *vertices, int num_vertices, int *indices, int num_indices,
                        Rml::TextureHandle texture, const Rml::Vector2f &translation) override;
    // Only stores the flag; the region itself comes from SetScissorRegion.
    void EnableScissorRegion(bool enable) override { scissor_enabled_ = enable; }
    void SetScissorRegion(int x, int y, int width, int height) override;
    bool LoadTexture(Rml::TextureHandle &handle, Rml::Vector2i &dimensions, const std::string &source) override;
    bool GenerateTexture(Rml::TextureHandle &handle, const Rml::byte *source, const Rml::Vector2i &dimensions) override;
    void ReleaseTexture(Rml::TextureHandle handle) override;
    void SetTransform(const Rml::Matrix4f *transform) override;

    void begin_frame(lattice::RenderCommandList *list, uint32_t width, uint32_t height);
    void end_frame(lattice::RenderCommandList *list, lattice::RenderFramebuffer *framebuffer);
    void queue_image(ImageFromBytes record);

    // What tests read.
    uint32_t sample_count() const { return multisampling_.sampleCount; }
    const UploadBuffer &vertex_buffer() const { return vertex_buffer_; }
    const UploadBuffer &index_buffer() const { return index_buffer_; }
    uint64_t staging_capacity() const { return staging_capacity_; }
    uint64_t next_handle() const { return next_handle_; }
    bool has_texture(Rml::TextureHandle handle) const { return textures_.count(handle) != 0; }

private:
    bool upload_rgba(Rml::TextureHandle handle, const uint8_t *pixels, uint32_t width, uint32_t height);
    bool make_reserved(Rml::TextureHandle handle);
    std::unique_ptr<lattice::RenderDescriptorSet> make_texture_set(const lattice::RenderTexture *texture);
    bool grow(UploadBuffer &buffer, uint32_t needed);
    bool make_targets(uint32_t width, uint32_t height);
    void skip_frame(const char *what);

    lattice::RenderInterface *interface_;
    lattice::RenderDevice *device_;
    int32_t scissor_[4] = {};
    bool scissor_enabled_ = false;
    int32_t frame_width_ = 0, frame_height_ = 0;
    lattice::RenderMultisampling multisampling_;
    Rml::Matrix4f projection_, transform_, combined_;
    UploadBuffer vertex_buffer_, index_buffer_;
    std::unique_ptr<lattice::RenderSampler> sampler_;
    std::unique_ptr<lattice::RenderShader> vertex_shader_, pixel_shader_;
    std::unique_ptr<MenuSamplerSet> sampler_set_;
    std::unique_ptr<MenuTextureSet> texture_set_layout_;
    std::unique_ptr<lattice::RenderPipelineLayout> pipeline_layout_;
    std::unique_ptr<lattice::RenderPipeline> pipeline_, ms_pipeline_;
    std::unique_ptr<lattice::RenderTexture> ms_target_, resolve_target_;
    std::unique_ptr<lattice::RenderFramebuffer> ms_framebuffer_;
    std::unique_ptr<lattice::RenderDescriptorSet> resolve_set_;
    std::unique_ptr<lattice::RenderBuffer> triangle_buffer_;
    lattice::RenderInputSlot input_slot_;
    lattice::RenderCommandList *list_ = nullptr;
    std::vector<lattice::RetiredObject> deferred_;
    bool frame_ok_ = false;
    bool skip_logged_ = false;

    // Textures (menu_textures.cpp).
    std::unique_ptr<lattice::RenderCommandQueue> copy_queue_;
    // If copy_list_, copy_queue_ or fence_ is null, every upload fails.
    std::unique_ptr<lattice::RenderCommandList> copy_list_;
    std::unique_ptr<lattice::RenderCommandFence> fence_;
    // Reused across upload_rgba calls; uploads never overlap in it because each one waits on
    // fence_.
    std::unique_ptr<lattice::RenderBuffer> staging_;
    // Size of staging_; it is reset to 0 when staging_ cannot be mapped, so the buffer gets
    // recreated.
    uint64_t staging_capacity_ = 0;
    // Keyed by texture handle; 0 and 1 hold the reserved textures made by make_reserved.
    std::unordered_map<uint64_t, MenuTexture> textures_;
    // Starts at 2 so generated handles never collide with the reserved 0 and 1.
    uint64_t next_handle_ = 2;
    // A lock-free concurrent queue, so records can be enqueued from other threads; LoadTexture
    // drains it into images_ on its own thread.
    moodycamel::ConcurrentQueue<ImageFromBytes> image_queue_{ImageQueueRoom};
    // Records by name; entries remain after loading, so a name can be loaded again.
    std::unordered_map<std::string, ImageFromBytes> images_;
};

} // namespace vurkui
