/*
 * Draws RmlUi geometry into a command list supplied by the caller, through the lattice render
 * device. The impl's constructor builds the upload buffers, sampler, shaders, pipeline layout and
 * pipelines. A frame runs begin_frame, then any number of RenderGeometry calls, then end_frame.
 * begin_frame maps both upload buffers and binds shared state. Each RenderGeometry call appends
 * its vertices and indices to the mapped buffers and records one indexed draw. When 8x
 * multisampling is active, end_frame resolves the multisampled target and blends it onto the
 * caller's framebuffer with a full-screen triangle, then unmaps the buffers. frame_ok_ is shared
 * by these calls, so a failure at any step skips the rest of that frame. RmlRenderInterface_Prism
 * forwards each call to the impl once create has run.
 */
#include "ui/render_interface.h"

#include <cstdio>
#include <cstring>

#include "prism/pipeline_layout_builder.h"
#include "render_impl.h"
#include "ui/programs/menuPS.h"
#include "ui/programs/menuVS.h"

namespace vurkui {

using namespace lattice;

namespace {
// The same format is used for the pipelines' target, the sample-count query and the menu's own
// render targets.
constexpr RenderFormat TargetFormat = RenderFormat::B8G8R8A8_UNORM;
// The first 64 bytes hold a 4x4 float matrix and the last 8 hold a two-float translation, as
// RenderGeometry and end_frame fill them.
constexpr uint32_t PushBytes = 72;

// Position floats sit at byte 0, four colour bytes at 8 and UV floats at 12. This matches the
// input elements in makePipeline and the 20-byte stride that RenderGeometry also uses for Rml
// vertices.
struct TriangleVertex {
    float x, y;
    uint8_t r, g, b, a;
    float u, v;
};
static_assert(sizeof(TriangleVertex) == 20);
// The triangle is larger than clip space and covers the whole square from -1 to 1. UVs run from 0
// to 2 over four clip units, so u is 1 at x = 1 and the visible area samples [0,1]. White, opaque
// vertex colour leaves the sampled texel untinted.
constexpr TriangleVertex FullScreenTriangle[3] = {
    {-1, 1, 255, 255, 255, 255, 0, 0},
    {-1, -3, 255, 255, 255, 255, 0, 2},
    {3, 1, 255, 255, 255, 255, 2, 0},
};

// samples is either 1 or 8. Colour blends as src*a + dst*(1-a), and alpha accumulates as srcA +
// dstA*(1-srcA). Culling is off, so triangles of either winding draw.
std::unique_ptr<RenderPipeline> makePipeline(RenderDevice *device, const RenderPipelineLayout *layout,
                                             const RenderShader *vs, const RenderShader *ps, uint32_t samples) {
    static const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
        {"COLOR", 0, 1, RenderFormat::R8G8B8A8_UNORM, 0, 8},
        {"TEXCOORD", 0, 2, RenderFormat::R32G32_FLOAT, 0, 12},
    };
    // The stride of 20 equals sizeof(TriangleVertex).
    static const RenderInputSlot slot{0, 20, RenderInputSlotClassification::PER_VERTEX_DATA};
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.vertexShader = vs;
    desc.pixelShader = ps;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.renderTargetFormat[0] = TargetFormat;
    RenderBlendDesc &blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend::SRC_ALPHA;
    blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOperation::ADD;
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = 0xF;
    desc.renderTargetCount = 1;
    desc.multisampling.sampleCount = samples;
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;
    return device->createGraphicsPipeline(desc);
}
} // namespace

// The sampler set goes at descriptor-set index 0, because it is the first set added to the
// pipeline layout in the impl's constructor.
MenuSamplerSet::MenuSamplerSet(const RenderSampler *sampler, RenderDevice *device) {
    gSampler = addRange(RenderDescriptorRangeType::SAMPLER, 1, sampler);
    finish(device);
}

MenuTextureSet::MenuTextureSet(RenderDevice *device) {
    gTexture = addRange(RenderDescriptorRangeType::TEXTURE, 2);
    finish(device);
}

RmlRenderInterface_Prism_impl::RmlRenderInterface_Prism_impl(RenderInterface *interface, RenderDevice *device)
    : interface_(interface), device_(device) {
    // Only 8x or 1x is chosen. A support mask containing the 8-sample bit (for example 1|2|4|8)
    // gives 8; a mask of 1|2|4 falls back to 1, not 4.
    multisampling_.sampleCount = (device->getSampleCountsSupported(TargetFormat) & 8) != 0 ? 8 : 1;
    // combined_ must be valid before the first SetTransform or begin_frame.
    combined_ = projection_ * transform_;

    // The buffers live on the UPLOAD heap so the CPU can map them each frame; grow replaces them
    // when a frame needs more room.
    vertex_buffer_.capacity = InitialVertexBytes;
    vertex_buffer_.usage = RenderBufferFlag::VERTEX;
    vertex_buffer_.buffer = device->createBuffer(RenderBufferDesc::Make(InitialVertexBytes, RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX));
    index_buffer_.capacity = InitialIndexBytes;
    index_buffer_.usage = RenderBufferFlag::INDEX;
    index_buffer_.buffer = device->createBuffer(RenderBufferDesc::Make(InitialIndexBytes, RenderHeapType::UPLOAD, RenderBufferFlag::INDEX));

    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = samplerDesc.magFilter = RenderFilter::LINEAR;
    samplerDesc.mipmapMode = RenderMipmapMode::LINEAR;
    samplerDesc.addressU = samplerDesc.addressV = samplerDesc.addressW = RenderTextureAddressMode::CLAMP;
    samplerDesc.anisotropyEnabled = false;
    samplerDesc.comparisonEnabled = false;
    samplerDesc.minLOD = 0;
    // maxLOD is the largest float, so no mip level is clamped away.
    samplerDesc.maxLOD = 3.402823466e+38f;
    sampler_ = device->createSampler(samplerDesc);
    // Only SPIR-V is built here; on another format the menu makes no shaders and draws nothing.
    if (interface->getCapabilities().shaderFormat == RenderShaderFormat::SPIRV) {
        vertex_shader_ = device->createShader(menuVSSPIRV, sizeof(menuVSSPIRV), "VSMain", RenderShaderFormat::SPIRV);
        pixel_shader_ = device->createShader(menuPSSPIRV, sizeof(menuPSSPIRV), "PSMain", RenderShaderFormat::SPIRV);
    }

    // The order of addDescriptorSet below fixes the set indices: the sampler set is 0 and the
    // texture set is 1, matching the indices passed to setGraphicsDescriptorSet.
    sampler_set_ = std::make_unique<MenuSamplerSet>(sampler_.get(), device);
    texture_set_layout_ = std::make_unique<MenuTextureSet>();
    Prism::PipelineLayoutBuilder builder;
    builder.begin(false, true);
    RenderPushConstantRange push;
    push.size = PushBytes;
    // The matrix and translation are read only by the vertex stage.
    push.stageFlags = RenderShaderStageFlag::VERTEX;
    builder.addPushConstant(push);
    builder.addDescriptorSet(sampler_set_->description());
    builder.addDescriptorSet(texture_set_layout_->description());
    pipeline_layout_ = device->createPipelineLayout(builder.end());

    // If any of these is missing, pipeline_ stays null, and begin_frame then marks every frame as
    // not drawable.
    if (vertex_shader_ && pixel_shader_ && pipeline_layout_) {
        pipeline_ = makePipeline(device, pipeline_layout_.get(), vertex_shader_.get(), pixel_shader_.get(), 1);
        if (multisampling_.sampleCount == 8) {
            ms_pipeline_ = makePipeline(device, pipeline_layout_.get(), vertex_shader_.get(), pixel_shader_.get(), 8);
        }
    }
    // The resolve set and the triangle exist only in 8x mode. make_targets binds the resolve
    // texture into the set once the targets exist.
    if (multisampling_.sampleCount == 8) {
        resolve_set_ = device->createDescriptorSet(texture_set_layout_->description());
        triangle_buffer_ = device->createBuffer(RenderBufferDesc::Make(sizeof(FullScreenTriangle), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX));
        if (triangle_buffer_) {
            if (void *p = triangle_buffer_->map()) {
                std::memcpy(p, FullScreenTriangle, sizeof(FullScreenTriangle));
                triangle_buffer_->unmap();
            }
        }
    }
    // Geometry draws and the resolve triangle both use this one 20-byte input slot.
    input_slot_.index = 0;
    input_slot_.stride = 20;

    copy_queue_ = device->createCommandQueue(RenderCommandListType::COPY);
    if (copy_queue_) copy_list_ = copy_queue_->createCommandList();
    fence_ = device->createCommandFence();
}

RmlRenderInterface_Prism_impl::~RmlRenderInterface_Prism_impl() {
    images_.clear();
    deferred_.clear();
    fence_.reset();
    staging_.reset();
    copy_list_.reset();
    copy_queue_.reset();
    triangle_buffer_.reset();
    resolve_set_.reset();
    ms_framebuffer_.reset();
    ms_target_.reset();
    resolve_target_.reset();
    ms_pipeline_.reset();
    pipeline_.reset();
    pipeline_layout_.reset();
    texture_set_layout_.reset();
    sampler_set_.reset();
    pixel_shader_.reset();
    vertex_shader_.reset();
    sampler_.reset();
    vertex_buffer_.buffer.reset();
    index_buffer_.buffer.reset();
    textures_.clear();
}

// frame_ok_ is reset to true in begin_frame, so only the first failure in a frame is logged. Later
// failures in the same frame stay silent.
void RmlRenderInterface_Prism_impl::skip_frame(const char *what) {
    if (frame_ok_) std::fprintf(stderr, "[vurk-ui] menu skipped this frame: %s could not be made\n", what);
    frame_ok_ = false;
}

void RmlRenderInterface_Prism_impl::SetScissorRegion(int x, int y, int width, int height) {
    // The region is stored as x, y, width, height. RenderGeometry turns it into edges and applies
    // it only while scissor_enabled_ is set.
    scissor_[0] = x, scissor_[1] = y, scissor_[2] = width, scissor_[3] = height;
}

void RmlRenderInterface_Prism_impl::SetTransform(const Rml::Matrix4f *transform) {
    // A null transform means identity. combined_ is recomputed so the next draw uses projection
    // times transform.
    transform_ = transform ? *transform : Rml::Matrix4f::Identity();
    combined_ = projection_ * transform_;
}

// Builds a single-sample resolve texture and an 8x texture of the same size, plus a framebuffer on
// the 8x one. If a texture fails, ms_framebuffer_ stays null, and begin_frame tries again on the
// next frame even when the size is unchanged.
bool RmlRenderInterface_Prism_impl::make_targets(uint32_t width, uint32_t height) {
    // The frame that drew with the old targets may still be in flight.
    if (ms_framebuffer_) device_->retire(std::move(ms_framebuffer_));
    if (ms_target_) device_->retire(std::move(ms_target_));
    if (resolve_target_) device_->retire(std::move(resolve_target_));
    RenderTextureDesc desc = RenderTextureDesc::Texture2D(width, height, 1, TargetFormat, RenderTextureFlag::RENDER_TARGET);
    resolve_target_ = device_->createTexture(desc);
    // The same desc is reused with only the sample count changed, so both textures share size and
    // format for the resolve.
    desc.multisampling.sampleCount = 8;
    ms_target_ = device_->createTexture(desc);
    if (!resolve_target_ || !ms_target_) return false;
    const RenderTexture *attachments[] = {ms_target_.get()};
    RenderFramebufferDesc fb;
    fb.colorAttachments = attachments;
    fb.colorAttachmentsCount = 1;
    ms_framebuffer_ = device_->createFramebuffer(fb);
    if (!ms_framebuffer_ || !resolve_set_) return false;
    // end_frame samples the resolved image through this set at index 1.
    resolve_set_->setTexture(texture_set_layout_->gTexture, resolve_target_.get(), RenderTextureLayout::SHADER_READ);
    return true;
}

// The framebuffer is not set here in single-sample mode, so draws go to whatever framebuffer the
// caller left bound on the list.
void RmlRenderInterface_Prism_impl::begin_frame(RenderCommandList *list, uint32_t width, uint32_t height) {
    list_ = list;
    frame_ok_ = true;
    bool multisampled = multisampling_.sampleCount == 8;
    // This case is not logged through skip_frame; the frame is simply marked as not drawable.
    if (!pipeline_ || (multisampled && !ms_pipeline_)) {
        // Without shaders (another shader format) the menu has nothing to draw with.
        frame_ok_ = false;
    }
    // Targets are rebuilt only when the frame size changes or no framebuffer exists yet.
    if (frame_ok_ && multisampled && (int32_t(width) != frame_width_ || int32_t(height) != frame_height_ || !ms_framebuffer_)) {
        if (!make_targets(width, height)) skip_frame("the menu's multisampled target");
    }
    frame_width_ = int32_t(width);
    frame_height_ = int32_t(height);
    // Maps pixel coordinates with y pointing down: (0,0) goes to the top-left corner of clip
    // space, and (width/2, height/2) goes to (0,0).
    projection_ = Rml::Matrix4f::ProjectOrtho(0, float(width), float(height), 0, -10000, 10000);
    combined_ = projection_ * transform_;
    // Buffers that grow replaced during the previous frame are dropped here.
    deferred_.clear();
    // Both buffers are tried even if the first fails to map. end_frame unmaps only those that did
    // map.
    for (UploadBuffer *b : {&vertex_buffer_, &index_buffer_}) {
        b->used = 0;
        b->mapped = b->buffer ? static_cast<uint8_t *>(b->buffer->map()) : nullptr;
        if (!b->mapped) skip_frame("an upload buffer");
    }
    // Nothing is bound on a failed frame. RenderGeometry then returns at once, and end_frame skips
    // the resolve.
    if (!frame_ok_) return;
    list->setPipeline(multisampled ? ms_pipeline_.get() : pipeline_.get());
    list->setGraphicsPipelineLayout(pipeline_layout_.get());
    list->setGraphicsDescriptorSet(sampler_set_->descriptorSet.get(), 0);
    if (multisampled) {
        // The target is cleared to transparent black, so the composite in end_frame changes the
        // frame only where the menu drew.
        RenderTextureBarrier barrier{ms_target_.get(), RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list->setFramebuffer(ms_framebuffer_.get());
        list->clearColor(0, RenderColor{0, 0, 0, 0});
    }
}

// The new size is (used + needed) * 1.5; for example, used 1000 and needed 600 gives 2400. Any
// size above UINT32_MAX fails. The old buffer is unmapped and parked in deferred_, because draws
// already recorded this frame still reference it. On failure, the old buffer stays mapped and
// unchanged.
bool RmlRenderInterface_Prism_impl::grow(UploadBuffer &b, uint32_t needed) {
    uint64_t size = uint64_t(b.used) + needed;
    size += size / 2;
    if (size > UINT32_MAX) return false;
    auto replacement = device_->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::UPLOAD, b.usage));
    uint8_t *mapped = replacement ? static_cast<uint8_t *>(replacement->map()) : nullptr;
    if (!mapped) return false;
    if (b.buffer) {
        b.buffer->unmap();
        deferred_.emplace_back(std::move(b.buffer));
    }
    b.buffer = std::move(replacement);
    b.capacity = uint32_t(size);
    // New data starts at offset 0 of the replacement buffer.
    b.used = 0;
    b.mapped = mapped;
    return true;
}

void RmlRenderInterface_Prism_impl::RenderGeometry(Rml::Vertex *vertices, int num_vertices, int *indices,
                                                   int num_indices, Rml::TextureHandle texture,
                                                   const Rml::Vector2f &translation) {
    if (!frame_ok_ || !list_ || num_vertices <= 0 || num_indices <= 0) return;
    // Handles 0 and 1 are built on first use by make_reserved. If that fails, only this draw is
    // dropped.
    if (texture <= 1 && !textures_.count(texture) && !make_reserved(texture)) return;
    auto found = textures_.find(texture);
    // An unknown handle, or an entry without a descriptor set, drops the draw without logging.
    if (found == textures_.end() || !found->second.set) return;
    // Each vertex takes 20 bytes and each index takes 4, matching the R32_UINT index format below.
    uint32_t vertex_bytes = uint32_t(num_vertices) * 20, index_bytes = uint32_t(num_indices) * 4;
    if (uint64_t(vertex_buffer_.used) + vertex_bytes > vertex_buffer_.capacity && !grow(vertex_buffer_, vertex_bytes)) {
        return skip_frame("a grown vertex buffer");
    }
    if (uint64_t(index_buffer_.used) + index_bytes > index_buffer_.capacity && !grow(index_buffer_, index_bytes)) {
        return skip_frame("a grown index buffer");
    }
    uint32_t vertex_offset = vertex_buffer_.used, index_offset = index_buffer_.used;
    std::memcpy(vertex_buffer_.mapped + vertex_offset, vertices, vertex_bytes);
    std::memcpy(index_buffer_.mapped + index_offset, indices, index_bytes);
    vertex_buffer_.used += vertex_bytes;
    index_buffer_.used += index_bytes;

    RenderViewport viewport{0, 0, float(frame_width_), float(frame_height_), 0, 1};
    list_->setViewports(&viewport, 1);
    RenderRect scissor{0, 0, frame_width_, frame_height_};
    // Converts x, y, width, height to left, top, right, bottom: (10, 20, 100, 50) becomes (10, 20,
    // 110, 70).
    if (scissor_enabled_) scissor = {scissor_[0], scissor_[1], scissor_[0] + scissor_[2], scissor_[1] + scissor_[3]};
    list_->setScissors(&scissor, 1);
    // Both views start at this draw's byte offset. Rml's indices, which count from this draw's
    // first vertex, therefore work with a base vertex of 0 in drawIndexedInstanced.
    RenderIndexBufferView indexView{{index_buffer_.buffer.get(), index_offset}, index_bytes, RenderFormat::R32_UINT};
    list_->setIndexBuffer(&indexView);
    RenderVertexBufferView vertexView{{vertex_buffer_.buffer.get(), vertex_offset}, vertex_bytes};
    list_->setVertexBuffers(0, &vertexView, 1, &input_slot_);
    MenuTexture &entry = found->second;
    // Each texture entry is moved to SHADER_READ once. The flag then stays set on that entry
    // across later frames.
    if (!entry.shader_read) {
        RenderTextureBarrier barrier{entry.texture.get(), RenderTextureLayout::SHADER_READ};
        list_->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        entry.shader_read = true;
    }
    list_->setGraphicsDescriptorSet(entry.set.get(), 1);
    uint8_t push[PushBytes];
    std::memcpy(push, combined_.data(), 64);
    std::memcpy(push + 64, &translation, 8);
    list_->setGraphicsPushConstants(0, push, 0, PushBytes);
    list_->drawIndexedInstanced(uint32_t(num_indices), 1, 0, 0, 0);
}

// The resolve pass uses the single-sample pipeline on the caller's framebuffer, with the resolved
// image bound at set 1.
void RmlRenderInterface_Prism_impl::end_frame(RenderCommandList *list, RenderFramebuffer *framebuffer) {
    if (frame_ok_ && multisampling_.sampleCount == 8) {
        RenderTextureBarrier before[] = {{ms_target_.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                         {resolve_target_.get(), RenderTextureLayout::RESOLVE_DEST}};
        // The resolve runs in the copy stage. Afterwards the resolved texture is moved back to
        // SHADER_READ so the triangle can sample it.
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, before, 2);
        list->resolveTexture(resolve_target_.get(), ms_target_.get());
        RenderTextureBarrier after{resolve_target_.get(), RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &after, 1);
        list->setFramebuffer(framebuffer);
        list->setPipeline(pipeline_.get());
        list->setGraphicsPipelineLayout(pipeline_layout_.get());
        list->setGraphicsDescriptorSet(sampler_set_->descriptorSet.get(), 0);
        list->setGraphicsDescriptorSet(resolve_set_.get(), 1);
        // The last geometry draw left the viewport on the whole frame; a frame without geometry
        // set none, and the draw needs one.
        RenderViewport viewport{0, 0, float(frame_width_), float(frame_height_), 0, 1};
        list->setViewports(&viewport, 1);
        RenderRect whole{0, 0, frame_width_, frame_height_};
        list->setScissors(&whole, 1);
        RenderVertexBufferView view{{triangle_buffer_.get(), 0}, sizeof(FullScreenTriangle)};
        list->setVertexBuffers(0, &view, 1, &input_slot_);
        // The zero fill leaves the translation at (0,0), and the identity matrix passes the
        // triangle's clip-space positions through unchanged.
        uint8_t push[PushBytes] = {};
        std::memcpy(push, Rml::Matrix4f::Identity().data(), 64);
        list->setGraphicsPushConstants(0, push, 0, PushBytes);
        list->drawInstanced(3, 1, 0, 0);
    }
    // The buffers are unmapped whether or not the frame succeeded. Clearing list_ makes any
    // RenderGeometry call after this point return early.
    for (UploadBuffer *b : {&vertex_buffer_, &index_buffer_}) {
        if (b->mapped && b->buffer) b->buffer->unmap();
        b->mapped = nullptr;
    }
    list_ = nullptr;
}

void RmlRenderInterface_Prism_impl::queue_image(ImageFromBytes record) { image_queue_.enqueue(std::move(record)); }

RmlRenderInterface_Prism::RmlRenderInterface_Prism() = default;
RmlRenderInterface_Prism::~RmlRenderInterface_Prism() = default;

void RmlRenderInterface_Prism::create(RenderInterface *interface, RenderDevice *device) {
    // The old impl is destroyed before the new one is built, so the two never exist at the same
    // time.
    impl_.reset();
    impl_ = std::make_unique<RmlRenderInterface_Prism_impl>(interface, device);
}

// Returns null until create has run.
Rml::RenderInterface *RmlRenderInterface_Prism::rml_interface() { return impl_ ? impl_->GetAdaptedInterface() : nullptr; }

void RmlRenderInterface_Prism::begin_frame(RenderCommandList *list, uint32_t width, uint32_t height) {
    if (impl_) impl_->begin_frame(list, width, height);
}

void RmlRenderInterface_Prism::end_frame(RenderCommandList *list, RenderFramebuffer *framebuffer) {
    if (impl_) impl_->end_frame(list, framebuffer);
}

void RmlRenderInterface_Prism::queue_encoded_image(const std::string &name, const std::vector<uint8_t> &bytes) {
    // The leading 0 or 1 tags the record kind. Encoded records carry a size of 0, and RGBA records
    // carry their width and height.
    if (impl_) impl_->queue_image({0, 0, 0, name, bytes});
}

void RmlRenderInterface_Prism::queue_rgba_image(const std::string &name, const std::vector<uint8_t> &bytes,
                                                uint32_t width, uint32_t height) {
    if (impl_) impl_->queue_image({1, int32_t(width), int32_t(height), name, bytes});
}

} // namespace vurkui
