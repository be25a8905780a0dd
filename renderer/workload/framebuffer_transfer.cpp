/*
 * Builds the descriptor sets that bind a framebuffer's change images, and offers
 * FramebufferStorage through the FramebufferTransfer interface. upload checks that the bytes cover
 * the rows, prepares the change images, and hands both to the storage. readback starts a copy from
 * a render target and remembers its rows. nextMappedRange returns those rows in the same order,
 * copied into a buffer owned by the transfer. restart compacts the storage and drops any pending
 * readbacks.
 */
#include "prism/framebuffer_transfer.h"

#include <vector>

#include "prism/command_worker.h"
#include "prism/descriptor_sets.h"
#include "prism/framebuffer_storage.h"
#include "prism/workload.h"

namespace Prism {

using namespace lattice;

// Returns an empty image when either texture is missing. The upload and draw sets are made once
// and kept on the entry.
FramebufferChangesImage framebufferChangesImage(RenderDevice &device, FramebufferChanges &entry) {
    if (entry.valueTexture == nullptr || entry.maskTexture == nullptr) {
        return {};
    }
    RenderTexture *values = entry.valueTexture.get();
    RenderTexture *changeMask = entry.maskTexture.get();
    if (entry.uploadSet == nullptr) {
        // Only the descriptor set outlives this block; the wrapper's slot names are used just to
        // fill it. If no set was created, the entry's set stays null and the next call tries
        // again.
        FramebufferChangesBufferDescriptorSet upload(&device);
        if (RenderDescriptorSet *set = upload.descriptorSet.get()) {
            // The changes pass writes one kind of value; the other slot names the same image.
            set->setTexture(upload.gOutputChangeColor, values, RenderTextureLayout::GENERAL);
            set->setTexture(upload.gOutputChangeDepth, values, RenderTextureLayout::GENERAL);
            set->setTexture(upload.gOutputChangeBoolean, changeMask, RenderTextureLayout::GENERAL);
        }
        entry.uploadSet = std::move(upload.descriptorSet);
    }
    // The draw set names the same two images, in SHADER_READ layout, with values bound to both the
    // colour and the depth slot.
    if (entry.drawSet == nullptr) {
        FramebufferChangesDrawDescriptorSet draw(&device);
        if (RenderDescriptorSet *set = draw.descriptorSet.get()) {
            set->setTexture(draw.gColor, values, RenderTextureLayout::SHADER_READ);
            set->setTexture(draw.gDepth, values, RenderTextureLayout::SHADER_READ);
            set->setTexture(draw.gBoolean, changeMask, RenderTextureLayout::SHADER_READ);
        }
        entry.drawSet = std::move(draw.descriptorSet);
    }
    return uploadedChangesImage(entry);
}

// Wraps what the entry already holds and creates nothing.
FramebufferChangesImage uploadedChangesImage(const FramebufferChanges &entry) {
    return {entry.valueTexture.get(), entry.maskTexture.get(), entry.uploadSet.get(), entry.drawSet.get()};
}

namespace {

class StorageTransfer final : public FramebufferTransfer {
public:
    void upload(CommandWorker *worker, FramebufferChanges *entry, uint32_t width, uint32_t rows, uint8_t pixelSize,
                uint8_t pixelFormat, const uint8_t *bytes, uint32_t size, bool fullUpload,
                const ShaderLibrary *shaderLibrary) override {
        // The input must hold every row; rowByteOffset(width, rows, pixelSize) is the byte count
        // required. The changed-pixel count from the storage is discarded.
        if (worker == nullptr || worker->device == nullptr || entry == nullptr || shaderLibrary == nullptr ||
            size < rowByteOffset(width, rows, pixelSize)) {
            return;
        }
        const FramebufferChangesImage image = framebufferChangesImage(*worker->device, *entry);
        storage_.uploadRdram(*worker, image, width, rows, pixelSize, pixelFormat, bytes, fullUpload, *shaderLibrary);
    }

    void readback(CommandWorker *worker, RenderTarget *target, uint32_t width, uint32_t firstRow, uint32_t lastRow,
                  uint8_t pixelSize, uint8_t pixelFormat, uint32_t ditherPattern, uint32_t ditherRandomSeed,
                  const ShaderLibrary *shaderLibrary) override {
        if (worker == nullptr || target == nullptr || shaderLibrary == nullptr) {
            return;
        }
        // The storage takes a slot only for a readback it could start; the rows go with it so
        // that the mapped ranges are found in the same order.
        const uint32_t before = storage_.readbackCount;
        storage_.copyFromRenderTarget(*worker, *target, width, firstRow, lastRow, pixelSize, pixelFormat,
                                      ditherPattern, ditherRandomSeed, *shaderLibrary);
        if (storage_.readbackCount != before) {
            readbacks_.push_back({firstRow, lastRow, width, pixelSize});
        }
    }

    // The size must equal the byte length of the next readback's rows. On a mismatch, null is
    // returned, but the entry is still consumed. The returned bytes stay valid until the next
    // call, which reuses bytes_.
    const uint8_t *nextMappedRange(uint32_t size) override {
        if (mapped_ >= readbacks_.size()) {
            return nullptr;
        }
        const Rows rows = readbacks_[mapped_++];
        const uint32_t length = rowByteOffset(rows.width, rows.lastRow - rows.firstRow, rows.siz);
        if (length != size) {
            return nullptr;
        }
        bytes_.resize(length);
        if (!storage_.mapRows(rows.firstRow, rows.lastRow, rows.width, rows.siz, bytes_.data())) {
            return nullptr;
        }
        return bytes_.data();
    }

    // Must follow the consumption of the round's readbacks; unread ranges are dropped.
    void restart() override {
        storage_.compact();
        readbacks_.clear();
        mapped_ = 0;
    }

private:
    struct Rows {
        uint32_t firstRow, lastRow, width, siz;
    };
    FramebufferStorage storage_;
    std::vector<Rows> readbacks_;
    // This is the index of the next entry in readbacks_ that nextMappedRange will return.
    size_t mapped_ = 0;
    std::vector<uint8_t> bytes_;
};

} // namespace

std::unique_ptr<FramebufferTransfer> makeStorageTransfer() { return std::make_unique<StorageTransfer>(); }

} // namespace Prism
