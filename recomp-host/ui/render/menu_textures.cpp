// The menu's textures: handles from 2, the reserved white (0) and transparent (1) textures, the
// synchronous upload through the interface's own copy queue, and the image queue.
#include <cstring>

#include "render_impl.h"
#include "ui/texture_seam.h"

namespace vurkui {

using namespace lattice;

// Creates a set from the shared texture layout and binds the texture for shader reads; a null set
// is returned when the device cannot create one.
std::unique_ptr<RenderDescriptorSet> RmlRenderInterface_Prism_impl::make_texture_set(const RenderTexture *texture) {
    auto set = device_->createDescriptorSet(texture_set_layout_->description());
    if (set) set->setTexture(texture_set_layout_->gTexture, texture, RenderTextureLayout::SHADER_READ);
    return set;
}

// Copies tightly packed RGBA8 pixels into a new texture and waits for the copy before returning,
// so the caller's pixels and the staging buffer are free for the next upload.
bool RmlRenderInterface_Prism_impl::upload_rgba(Rml::TextureHandle handle, const uint8_t *pixels, uint32_t width,
                                                uint32_t height) {
    auto texture = device_->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM));
    if (!texture || !copy_list_ || !copy_queue_ || !fence_) return false;
    const uint64_t row = uint64_t(width) * 4;
    // Rows are padded to 256 bytes: width 10 gives a 40-byte row and a 256-byte pitch, so 3 rows
    // need 768 bytes.
    const uint64_t pitch = (row + 255) / 256 * 256;
    const uint64_t needed = pitch * height;
    if (staging_capacity_ < needed) {
        staging_.reset();
        // Grows to one and a half times the need, so slightly larger later uploads reuse the
        // buffer.
        staging_capacity_ = needed * 3 / 2;
        staging_ = device_->createBuffer(RenderBufferDesc::Make(staging_capacity_, RenderHeapType::UPLOAD));
    }
    uint8_t *mapped = staging_ ? static_cast<uint8_t *>(staging_->map()) : nullptr;
    if (!mapped) {
        staging_.reset();
        // A capacity of 0 makes the next call create the buffer again.
        staging_capacity_ = 0;
        return false;
    }
    // When the pitch equals the row (widths that are multiples of 64), one copy suffices;
    // otherwise each row goes to its padded offset.
    if (pitch == row) {
        std::memcpy(mapped, pixels, needed);
    } else {
        for (uint32_t y = 0; y < height; y++) std::memcpy(mapped + y * pitch, pixels + y * row, row);
    }
    staging_->unmap();

    copy_list_->begin();
    RenderTextureBarrier barrier{texture.get(), RenderTextureLayout::COPY_DEST};
    // The only barrier recorded moves the texture to COPY_DEST, and the entry is stored with
    // shader_read false.
    copy_list_->barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    copy_list_->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                                  RenderTextureCopyLocation::PlacedFootprint(staging_.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                             width, height, 1, uint32_t(pitch / 4), 0));
    copy_list_->end();
    const RenderCommandList *lists[] = {copy_list_.get()};
    copy_queue_->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence_.get());
    copy_queue_->waitForCommandFence(fence_.get());

    auto set = make_texture_set(texture.get());
    if (!set) return false;
    // try_emplace leaves an existing entry for the same handle in place.
    textures_.try_emplace(handle, MenuTexture{std::move(texture), std::move(set), false});
    return true;
}

bool RmlRenderInterface_Prism_impl::make_reserved(Rml::TextureHandle handle) {
    // Handle 0 becomes one opaque white pixel, and any other handle one fully transparent black
    // pixel.
    const uint8_t value = handle == 0 ? 255 : 0;
    const uint8_t pixel[4] = {value, value, value, value};
    return upload_rgba(handle, pixel, 1, 1);
}

bool RmlRenderInterface_Prism_impl::GenerateTexture(Rml::TextureHandle &handle, const Rml::byte *source,
                                                    const Rml::Vector2i &dimensions) {
    // Empty or negative sizes return the white handle 0 as a success, with no upload.
    if (dimensions.x <= 0 || dimensions.y <= 0) {
        handle = 0;
        return true;
    }
    // Handles count up and are never reused; one is consumed even if the upload fails.
    handle = Rml::TextureHandle(next_handle_++);
    return upload_rgba(handle, source, uint32_t(dimensions.x), uint32_t(dimensions.y));
}

bool RmlRenderInterface_Prism_impl::LoadTexture(Rml::TextureHandle &handle, Rml::Vector2i &dimensions,
                                                const std::string &source) {
    ImageFromBytes record;
    while (image_queue_.try_dequeue(record)) images_.try_emplace(record.name, std::move(record));
    auto found = images_.find(source);
    if (found == images_.end()) {
        // An unknown source is not an error: it gets the transparent 1x1 texture.
        handle = 1;
        dimensions = {1, 1};
        return true;
    }
    const ImageFromBytes &image = found->second;
    if (!copy_list_ || !copy_queue_ || !fence_) return false;
    // Holds the buffer the recorded copy reads from, so it must live until the fence wait below;
    // it is destroyed on return.
    std::unique_ptr<RenderBuffer> upload;
    std::unique_ptr<texture_seam::ReplacementTexture> made;
    copy_list_->begin();
    // Raw records are read with a pitch of width*4, and kind 0 goes to the decoder; any other kind
    // records nothing and fails after an empty submission.
    if (image.kind == 1) {
        auto record_texture = std::make_unique<texture_seam::ReplacementTexture>();
        if (texture_seam::setRGBA32(*record_texture, device_, copy_list_.get(), image.bytes.data(), image.bytes.size(),
                                    uint32_t(image.width), uint32_t(image.height), uint32_t(image.width) * 4, upload)) {
            made = std::move(record_texture);
        }
    } else if (image.kind == 0) {
        made = texture_seam::decodeReplacementTexture(device_, copy_list_.get(), std::vector<uint8_t>(image.bytes), upload);
    }
    copy_list_->end();
    const RenderCommandList *lists[] = {copy_list_.get()};
    copy_queue_->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence_.get());
    copy_queue_->waitForCommandFence(fence_.get());
    if (!made || !made->texture) return false;
    auto set = make_texture_set(made->texture.get());
    if (!set) return false;
    // Each successful call uploads again and takes a fresh handle, even for a source loaded
    // before.
    handle = Rml::TextureHandle(next_handle_++);
    dimensions = {int(made->width), int(made->height)};
    textures_.try_emplace(handle, MenuTexture{std::move(made->texture), std::move(set), false});
    return true;
}

void RmlRenderInterface_Prism_impl::ReleaseTexture(Rml::TextureHandle handle) {
    // Handles 0 and 1 stay for the renderer's lifetime.
    if (handle >= 2) textures_.erase(handle);
}

namespace texture_seam {

// Records the copy into list without submitting it; uploadBuffer is handed back because the copy
// only runs when the caller executes the list. Width 4, height 2 and rowPitch 16 need a byteSize
// of at least 32.
bool setRGBA32(ReplacementTexture &record, RenderDevice *device, RenderCommandList *list, const uint8_t *pixels,
               uint64_t byteSize, uint32_t width, uint32_t height, uint32_t rowPitch,
               std::unique_ptr<RenderBuffer> &uploadBuffer) {
    // A record whose bytes do not cover its rows makes no texture rather than reading past them.
    if (width == 0 || height == 0 || rowPitch < uint64_t(width) * 4 || byteSize < uint64_t(rowPitch) * height) return false;
    auto texture = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM));
    uploadBuffer = device->createBuffer(RenderBufferDesc::Make(uint64_t(rowPitch) * height, RenderHeapType::UPLOAD));
    void *mapped = uploadBuffer ? uploadBuffer->map() : nullptr;
    if (!texture || !mapped) return false;
    std::memcpy(mapped, pixels, uint64_t(rowPitch) * height);
    uploadBuffer->unmap();
    RenderTextureBarrier barrier{texture.get(), RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                       width, height, 1, rowPitch / 4, 0));
    record.texture = std::move(texture);
    record.width = width;
    record.height = height;
    return true;
}

// Returning null makes LoadTexture fail for every encoded record.
std::unique_ptr<ReplacementTexture> decodeReplacementTexture(RenderDevice *, RenderCommandList *,
                                                             const std::vector<uint8_t> &,
                                                             std::unique_ptr<RenderBuffer> &) {
    // DDS and PNG decoding belong to the texture cache, which fills this in.
    return nullptr;
}

} // namespace texture_seam
} // namespace vurkui
