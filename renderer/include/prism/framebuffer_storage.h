// Moves one console framebuffer's contents between RDRAM and its render targets. An upload puts the
// RDRAM texels (words already swapped to the console's byte order) in a GPU buffer and runs the
// framebuffer-changes pass over them, which also counts the pixels that differ from the last
// upload; a readback converts render-target rows into RDRAM texels in a readback buffer that is
// copied into RDRAM once the GPU is done.
//
// A cycle starts with compact(); within it each upload takes the next upload slot (the last holds
// the framebuffer's current texels), each readback the next readback slot, and copyRowsToRdram
// drains the readbacks in the order they were recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lattice/render_interface.h"
#include "prism/descriptor_sets.h"
#include "prism/render_target.h"

namespace Prism {

struct CommandWorker;
class ShaderLibrary;

struct FbCommonCB {
    uint32_t offset[2];
    uint32_t resolution[2];
    uint32_t fmt;
    uint32_t siz;
    uint32_t ditherPattern;
    uint32_t ditherRandomSeed;
    uint32_t usesHDR;
};
static_assert(sizeof(FbCommonCB) == 36, "FbCommonCB is shared with the framebuffer programs");

struct FramebufferUploadSlot {
    std::unique_ptr<lattice::RenderBuffer> buffer;
    std::unique_ptr<lattice::RenderBuffer> stagingBuffer;
    // Each view remembers the pixel size it was made for.
    std::unique_ptr<lattice::RenderBufferFormattedView> newInputView, currentInputView, outputView;
    uint32_t newInputSiz = 0, currentInputSiz = 0, outputSiz = 0;
    std::unique_ptr<FramebufferChangesDescriptorSet> changesSet;
    uint32_t size = 0;
};

struct FramebufferReadbackSlot {
    std::unique_ptr<FramebufferWriteDescriptorSet> set;
    std::unique_ptr<lattice::RenderBuffer> buffer;
    uint32_t size = 0;
};

class FramebufferStorage {
public:
    FramebufferStorage();
    FramebufferStorage(const FramebufferStorage &) = delete;
    FramebufferStorage &operator=(const FramebufferStorage &) = delete;
    ~FramebufferStorage();

    // Uploads `rows` rows of `width` texels of 4 << siz bits and draws them into the change images.
    // A first upload of the cycle returns width x rows without waiting; a later one submits the
    // worker's list, waits for it and returns the number of pixels that changed.
    uint32_t uploadRdram(CommandWorker &worker, const FramebufferChangesImage &changes, uint32_t width, uint32_t rows,
                         uint32_t siz, uint32_t fmt, const uint8_t *bytes, bool first, const ShaderLibrary &library);
    // Records the conversion of rows [firstRow, lastRow) of the target into RDRAM texels. fmt 5 is
    // the depth framebuffer of a pair.
    void copyFromRenderTarget(CommandWorker &worker, RenderTarget &target, uint32_t width, uint32_t firstRow,
                              uint32_t lastRow, uint32_t siz, uint32_t fmt, uint32_t ditherPattern,
                              uint32_t ditherSeed, const ShaderLibrary &library);
    // Copies the rows of the next recorded readback to `destination`, as the GPU wrote them; false
    // (and nothing copied) when that readback could not be recorded or mapped.
    bool mapRows(uint32_t firstRow, uint32_t lastRow, uint32_t width, uint32_t siz, uint8_t *destination);
    // The same, with every 32-bit word swapped back to RDRAM's host order on the way.
    void copyRowsToRdram(uint32_t firstRow, uint32_t lastRow, uint32_t width, uint32_t siz, uint8_t *rdram);
    void compact();

    std::unique_ptr<lattice::RenderBuffer> counterBuffer;
    std::unique_ptr<lattice::RenderBuffer> counterReadback;
    std::unique_ptr<FramebufferChangesClearDescriptorSet> counterSet;
    std::vector<FramebufferUploadSlot> uploadSlots;
    std::vector<FramebufferReadbackSlot> readbackSlots;
    uint32_t uploadCount = 0;
    uint32_t readbackCount = 0;
    uint32_t mappedCount = 0;

private:
    void resizeSlot(CommandWorker &worker, FramebufferUploadSlot &slot, uint32_t size);
    // The bytes of the next readback's rows, or null (and no slot taken) when none is left.
    const uint8_t *mapNextReadback(uint32_t firstRow, uint32_t lastRow, uint32_t width, uint32_t siz,
                                   uint32_t &length);
};

} // namespace Prism
