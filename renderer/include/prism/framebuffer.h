// One console framebuffer as the renderer knows it: where it lies in RDRAM, how much of it the
// workload uses, and what moves its pixels between RDRAM and its render target. Beside it, the
// pool of scratch textures through which RDRAM bytes reach a target.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "prism/fixed_rect.h"

namespace lattice {
class RenderDevice;
class RenderTexture;
class RenderDescriptorSet;
} // namespace lattice

namespace Prism {

class RdramSnapshot;
class RenderTarget;
class ShaderLibrary;
struct CommandWorker;

// Scratch textures holding one upload of RDRAM bytes: the values and a per-pixel changed mask.
struct FramebufferChanges {
    uint64_t id = 0;
    uint32_t depth = 0;
    uint32_t width = 0; // multiples of 32
    uint32_t height = 0;
    // Rows the last upload wrote from row 0; a draw of the changes covers no more.
    uint32_t rows = 0;
    std::unique_ptr<lattice::RenderTexture> valueTexture;
    std::unique_ptr<lattice::RenderTexture> maskTexture;
    // Made on the first upload into the entry: the draw of the changes reads the textures through
    // the first, the upload writes them through the second.
    std::unique_ptr<lattice::RenderDescriptorSet> drawSet;
    std::unique_ptr<lattice::RenderDescriptorSet> uploadSet;
    bool inUse = false;

    FramebufferChanges();
    ~FramebufferChanges();
    FramebufferChanges(const FramebufferChanges &) = delete;
    FramebufferChanges &operator=(const FramebufferChanges &) = delete;
};

class FramebufferChangePool {
public:
    uint64_t nextId = 1;
    std::map<uint64_t, FramebufferChanges> entries;

    FramebufferChangePool();
    ~FramebufferChangePool();
    FramebufferChangePool(const FramebufferChangePool &) = delete;
    FramebufferChangePool &operator=(const FramebufferChangePool &) = delete;

    // A free entry of this kind and size rounded up to 32, or a new one; it stays in use until
    // released. Without a device the entry has no textures (the recording-free bookkeeping).
    FramebufferChanges *acquire(lattice::RenderDevice *device, bool depth, uint32_t width, uint32_t height,
                                uint8_t colorFormat);
    FramebufferChanges *find(uint64_t id);
    void release(uint64_t id);
    void releaseAll();
};

// The GPU side of a framebuffer's transfers, filled by the framebuffer renderer: it writes
// uploaded bytes into a pool entry's textures and reads rendered rows back in RDRAM's format.
class FramebufferTransfer {
public:
    virtual ~FramebufferTransfer() = default;
    // Records the write of `size` console-order bytes of `rows` rows into the entry's textures,
    // marking as changed what differs from the previous upload (everything when fullUpload).
    virtual void upload(CommandWorker *worker, FramebufferChanges *entry, uint32_t width, uint32_t rows,
                        uint8_t pixelSize, uint8_t pixelFormat, const uint8_t *bytes, uint32_t size, bool fullUpload,
                        const ShaderLibrary *shaderLibrary) = 0;
    // Records the conversion of rows [firstRow, lastRow) of the target and their copy into a
    // readback buffer at byte offset firstRow x bytes per row.
    virtual void readback(CommandWorker *worker, RenderTarget *target, uint32_t width, uint32_t firstRow,
                          uint32_t lastRow, uint8_t pixelSize, uint8_t pixelFormat, uint32_t ditherPattern,
                          uint32_t ditherRandomSeed, const ShaderLibrary *shaderLibrary) = 0;
    // The next `size` bytes read back, once the recorded commands have run; null when none.
    virtual const uint8_t *nextMappedRange(uint32_t size) = 0;
    // Before a pass draws into the framebuffer, or once the uploads recorded so far have run:
    // only the latest upload stays as the base of the next comparison, and the readbacks start
    // again.
    virtual void restart() {}
};

class Framebuffer {
public:
    enum Content : uint32_t { NoContent = 0, ColorContent = 1, DepthContent = 2 };
    static constexpr uint8_t DepthFormat = 5;

    uint32_t address = 0;
    uint32_t addressEnd = 0;
    uint8_t pixelSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t usedHeight = 0;
    uint32_t loadedRows = 0;
    std::unique_ptr<FramebufferTransfer> transfer;
    std::vector<uint8_t> swappedBytes;
    FixedRect dirtyRect;
    uint8_t pixelFormat = 0;
    uint32_t gpuContent = NoContent;
    uint64_t stamp = 0;
    int32_t uploadedBytes = 0;
    uint32_t rdramBytes = 0;
    uint64_t rdramHash = 0;
    int32_t ditherCounts[4] = {};
    std::unordered_map<uint64_t, uint64_t> tileCopyCache;
    uint64_t tileCopyCacheGeneration = 0;
    uint64_t tileCopyCacheStamp = 0;
    bool widthChanged = false;
    bool sizeChanged = false;
    bool overwritten = false;
    bool presentMatch = false;
    bool usedAsDepth = false;

    Framebuffer();
    ~Framebuffer();
    Framebuffer(const Framebuffer &) = delete;
    Framebuffer &operator=(const Framebuffer &) = delete;

    uint32_t bytesPerRow(uint32_t rowWidth) const { return (rowWidth << pixelSize) / 2; }
    bool overlaps(uint32_t start, uint32_t end) const { return start < addressEnd && address < end; }
    void resetGpuContent();
    // The newest contents are in the other kind of target.
    bool isDifferentFormat(uint32_t kind) const { return gpuContent != NoContent && gpuContent != kind; }
    uint32_t dominantDitherPattern() const;
    void clearChangeFlags() { widthChanged = sizeChanged = overwritten = false; }
    void addDitherCounts(const int32_t counts[4]);

    // Takes rows of RDRAM bytes (starting at firstRow's bytes) in console byte order and hands
    // them to the GPU side. Answers the pixels written: every pixel for a full or first upload,
    // else the pixels that differ from the previous upload.
    uint32_t uploadRdram(CommandWorker *worker, FramebufferChanges *entry, const uint8_t *bytes, uint32_t firstRow,
                         uint32_t rows, uint8_t format, bool fullUpload, const ShaderLibrary *shaderLibrary);
    // A full upload into a pool entry of the right kind and size; null when nothing was written.
    FramebufferChanges *copyRdramToRenderTarget(CommandWorker *worker, FramebufferChangePool &pool, uint32_t kind,
                                                uint8_t format, const uint8_t *bytes, uint32_t firstRow, uint32_t rows,
                                                const ShaderLibrary *shaderLibrary);
    // The same from the bytes the workload's snapshot holds for this framebuffer at that pair.
    FramebufferChanges *copyFromSnapshot(CommandWorker *worker, const RdramSnapshot &snapshot,
                                         FramebufferChangePool &pool, uint32_t kind, uint8_t format, int32_t pairIndex,
                                         uint32_t firstRow, uint32_t rows, const ShaderLibrary *shaderLibrary);
    void copyRenderTargetToReadback(CommandWorker *worker, RenderTarget *target, uint32_t rowWidth, uint32_t firstRow,
                                    uint32_t lastRow, uint8_t format, uint32_t ditherRandomSeed,
                                    const ShaderLibrary *shaderLibrary);
    // After the recorded readback ran: writes rows [firstRow, lastRow) into RDRAM at this
    // framebuffer's start (rdram points at address), keeping the other bytes of a partial word.
    void copyRowsToRdram(uint8_t *rdram, uint32_t rowWidth, uint32_t firstRow, uint32_t lastRow);

private:
    bool uploadedOnce_ = false;
};

} // namespace Prism
