/*
 * Moves framebuffer contents between RDRAM bytes and GPU buffers. An upload copies RDRAM rows into
 * a slot buffer and runs a compute pass that copies them, on the first upload, or compares them
 * with the previous slot's buffer and counts the changed pixels. A readback runs a compute pass
 * that writes a render target's rows into the newest upload slot, then copies those rows into a
 * readback buffer that is later mapped, word-swapped and copied out. Upload slots are used in
 * order through uploadCount; readback slots are filled through readbackCount and consumed in the
 * same order through mappedCount. compact keeps only the newest upload slot for the next round.
 */
#include "prism/framebuffer_storage.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "prism/command_worker.h"
#include "prism/shader_library.h"
#include "prism/workload.h"

namespace Prism {

using namespace lattice;

namespace {

// Slot buffers are read and written by compute passes through formatted views, so they need both
// flags.
constexpr RenderBufferFlags SlotFlags = RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED;

// Records a barrier for a single buffer at the given stages and access.
void bufferBarrier(RenderCommandList &list, RenderBarrierStages stages, RenderBuffer *buffer,
                   RenderBufferAccess access) {
    const RenderBufferBarrier barrier{buffer, access};
    list.barriers(stages, &barrier, 1, nullptr, 0);
}

// Moves up to two change images into one layout for compute. Null images are left out, and no
// barrier call is made when both are null.
void textureBarriers(RenderCommandList &list, const FramebufferChangesImage &changes, RenderTextureLayout layout) {
    RenderTextureBarrier barriers[2];
    uint32_t count = 0;
    if (changes.values != nullptr) barriers[count++] = {changes.values, layout};
    if (changes.changeMask != nullptr) barriers[count++] = {changes.changeMask, layout};
    if (count != 0) list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, barriers, count);
}

// (re)makes a view of the slot's buffer when it is missing or was made for another pixel size.
RenderBufferFormattedView *viewFor(FramebufferUploadSlot &slot, std::unique_ptr<RenderBufferFormattedView> &view,
                                   uint32_t &viewSiz, uint32_t siz) {
    // When the slot has no buffer, the view and its recorded size are left as they are.
    if ((view == nullptr || viewSiz != siz) && slot.buffer != nullptr) {
        view = slot.buffer->createBufferFormattedView(pixelSizeFormat(siz));
        viewSiz = siz;
    }
    return view.get();
}

// Reverses the byte order of each 32-bit word; words counts 4-byte units, and memcpy keeps the
// accesses unaligned-tolerant. For example, bytes 01 02 03 04 05 06 07 08 come out as 04 03 02 01
// 08 07 06 05.
void swapWordsPortable(const uint8_t *source, uint8_t *destination, uint32_t words) {
    uint32_t i = 0;
    // Two words at a time: reversing eight bytes swaps each word and their order, and the rotation
    // puts the words back in place.
    for (; i + 2 <= words; i += 2) {
        uint64_t pair;
        std::memcpy(&pair, source + size_t(i) * 4, 8);
        pair = __builtin_bswap64(pair);
        pair = (pair >> 32) | (pair << 32);
        std::memcpy(destination + size_t(i) * 4, &pair, 8);
    }
    // An odd last word is swapped on its own.
    if (i < words) {
        uint32_t word;
        std::memcpy(&word, source + size_t(i) * 4, 4);
        word = __builtin_bswap32(word);
        std::memcpy(destination + size_t(i) * 4, &word, 4);
    }
}

#if defined(__x86_64__)
// One byte shuffle per eight words: near the speed of a plain copy.
__attribute__((target("avx2"))) void swapWordsAvx2(const uint8_t *source, uint8_t *destination, uint32_t words) {
    // The byte shuffle works within each 128-bit lane, so the same per-word reversal pattern is
    // repeated for both lanes.
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
    uint32_t i = 0;
    // Each pass handles 32 bytes. The remaining fewer-than-eight words go through the portable
    // path.
    for (; i + 8 <= words; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + size_t(i) * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(destination + size_t(i) * 4), _mm256_shuffle_epi8(v, order));
    }
    swapWordsPortable(source + size_t(i) * 4, destination + size_t(i) * 4, words - i);
}
#endif

void swapWords(const uint8_t *source, uint8_t *destination, uint32_t words) {
#if defined(__x86_64__)
    // As a function-local static, the CPU feature check runs once, on the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        swapWordsAvx2(source, destination, words);
        return;
    }
#endif
    swapWordsPortable(source, destination, words);
}

} // namespace

FramebufferStorage::FramebufferStorage() = default;

// The slots' change sets and counterSet bind counterBuffer, so they are released before it is.
FramebufferStorage::~FramebufferStorage() {
    readbackSlots.clear();
    uploadSlots.clear();
    counterSet.reset();
    counterReadback.reset();
    counterBuffer.reset();
}

// The views, the change set and the staging buffer were all made for the old buffer, so all of
// them are dropped. The new buffer is exactly size bytes. If creation fails, size becomes 0, so
// the next upload's size check tries again.
void FramebufferStorage::resizeSlot(CommandWorker &worker, FramebufferUploadSlot &slot, uint32_t size) {
    slot.changesSet.reset();
    slot.newInputView.reset();
    slot.currentInputView.reset();
    slot.outputView.reset();
    slot.stagingBuffer.reset();
    slot.buffer = worker.device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::DEFAULT, SlotFlags));
    slot.size = slot.buffer != nullptr ? size : 0;
}

// Returns the number of changed pixels; every failure path and every first upload report width *
// rows instead. A compare upload is synchronous: it ends the worker's command list, executes it,
// waits, and begins the list again. Any commands recorded on that list before this call are
// submitted with it.
uint32_t FramebufferStorage::uploadRdram(CommandWorker &worker, const FramebufferChangesImage &changes, uint32_t width,
                                         uint32_t rows, uint32_t siz, uint32_t fmt, const uint8_t *bytes, bool first,
                                         const ShaderLibrary &library) {
    RenderDevice &device = *worker.device;
    // The counter buffer, its readback and the clear set are made together. If either buffer is
    // missing, all three are made again.
    if (counterBuffer == nullptr || counterReadback == nullptr) {
        counterBuffer = device.createBuffer(RenderBufferDesc::Make(4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE));
        counterReadback = device.createBuffer(RenderBufferDesc::Make(4, RenderHeapType::READBACK));
        counterSet = std::make_unique<FramebufferChangesClearDescriptorSet>(&device);
        if (counterSet->descriptorSet != nullptr && counterBuffer != nullptr) {
            counterSet->descriptorSet->setBuffer(counterSet->gOutputCount, counterBuffer.get(), 4);
        }
    }
    // The first upload of a round has no earlier slot to compare with, so it is forced down the
    // copy path.
    first = first || uploadCount == 0;
    // This is the byte offset of row `rows`, i.e. the size of rows 0 to rows - 1.
    const uint32_t bytesNeeded = rowByteOffset(width, rows, siz);
    // Each upload takes the next slot, and the slot before it holds the previous upload. The
    // vector grows one slot at a time.
    if (uploadSlots.size() < uploadCount + 1) {
        uploadSlots.resize(uploadCount + 1);
    }
    FramebufferUploadSlot &slot = uploadSlots[uploadCount];
    // Both references are taken after the resize, so a reallocation cannot leave them dangling.
    FramebufferUploadSlot *previous = first ? nullptr : &uploadSlots[uploadCount - 1];
    uploadCount += 1;

    // Slots only grow; a slot already larger than needed is reused as it is.
    if (slot.size < bytesNeeded || slot.buffer == nullptr) {
        resizeSlot(worker, slot, bytesNeeded);
    }
    // The staging buffer matches the slot's size, which can be larger than this upload needs.
    if (slot.stagingBuffer == nullptr && slot.size != 0) {
        slot.stagingBuffer = device.createBuffer(RenderBufferDesc::Make(slot.size, RenderHeapType::UPLOAD));
    }
    RenderBufferFormattedView *newInput = viewFor(slot, slot.newInputView, slot.newInputSiz, siz);
    if (slot.changesSet == nullptr) {
        slot.changesSet = std::make_unique<FramebufferChangesDescriptorSet>(&device);
    }
    // Nothing to compare or convert without the buffers, the set or the programs: the upload is
    // reported as changing every pixel so that callers do not trust stale contents.
    const BuiltinPipeline &pipeline = first ? library.fbChangesCopy : library.fbChangesCompare;
    if (slot.buffer == nullptr || slot.stagingBuffer == nullptr || newInput == nullptr ||
        slot.changesSet->descriptorSet == nullptr || counterBuffer == nullptr || counterReadback == nullptr ||
        changes.writeSet == nullptr || !pipeline.ready() || !library.fbChangesClear.ready()) {
        return width * rows;
    }
    RenderDescriptorSet &set = *slot.changesSet->descriptorSet;
    // The whole slot is bound as the new input, viewed at this upload's pixel size.
    set.setBuffer(slot.changesSet->gNewInput, slot.buffer.get(), slot.size, nullptr, newInput);
    set.setBuffer(slot.changesSet->gOutputCount, counterBuffer.get(), 4);
    // The previous slot's own new-input view is reused when it was made for the same pixel size.
    // Otherwise a separate currentInputView is made, so the previous slot's new-input view is not
    // replaced.
    if (previous != nullptr && previous->buffer != nullptr) {
        RenderBufferFormattedView *current =
            previous->newInputSiz == siz && previous->newInputView != nullptr
                ? previous->newInputView.get()
                : viewFor(*previous, previous->currentInputView, previous->currentInputSiz, siz);
        set.setBuffer(slot.changesSet->gCurInput, previous->buffer.get(), previous->size, nullptr, current);
    } else {
        // The copy program never reads it, but the binding must name a buffer.
        set.setBuffer(slot.changesSet->gCurInput, slot.buffer.get(), slot.size, nullptr, newInput);
    }

    void *mapped = slot.stagingBuffer->map();
    if (mapped != nullptr) {
        std::memcpy(mapped, bytes, bytesNeeded);
        slot.stagingBuffer->unmap();
    }

    RenderCommandList &list = *worker.commandList;
    // Before a compare, the clear program is dispatched once over counterSet, whose only binding
    // is the counter. A copy never has its count read, so it skips this.
    if (!first) {
        bufferBarrier(list, RenderBarrierStage::COMPUTE, counterBuffer.get(), RenderBufferAccessBit::WRITE);
        list.setPipeline(library.fbChangesClear.pipeline.get());
        list.setComputePipelineLayout(library.fbChangesClear.pipelineLayout.get());
        list.setComputeDescriptorSet(counterSet->descriptorSet.get(), 0);
        list.dispatch(1, 1, 1);
    }
    // The slot is made writable for the copy, then readable for the compute pass that follows.
    bufferBarrier(list, RenderBarrierStage::COPY, slot.buffer.get(), RenderBufferAccessBit::WRITE);
    list.copyBufferRegion({slot.buffer.get(), 0}, {slot.stagingBuffer.get(), 0}, bytesNeeded);
    bufferBarrier(list, RenderBarrierStage::COMPUTE, slot.buffer.get(), RenderBufferAccessBit::READ);

    // The constants are: origin (0, 0), extent width by rows, the format and pixel size, zero
    // dither pattern and seed, and the HDR flag.
    const FbCommonCB constants{{0, 0}, {width, rows}, fmt, siz, 0, 0, uint32_t(library.usesHDR)};
    list.setPipeline(pipeline.pipeline.get());
    list.setComputePipelineLayout(pipeline.pipelineLayout.get());
    list.setComputePushConstants(0, &constants);
    list.setComputeDescriptorSet(slot.changesSet->descriptorSet.get(), 0);
    list.setComputeDescriptorSet(changes.writeSet, 1);
    // The compare pass both reads and writes the counter.
    bufferBarrier(list, RenderBarrierStage::COMPUTE, counterBuffer.get(),
                  RenderBufferAccessBit::READ | RenderBufferAccessBit::WRITE);
    // The change images are in GENERAL for the compute writes and go back to SHADER_READ for later
    // passes.
    textureBarriers(list, changes, RenderTextureLayout::GENERAL);
    // Dispatches 8 by 8 groups, rounded up; 320 by 237 pixels gives 40 by 30 groups.
    list.dispatch((width + 7) / 8, (rows + 7) / 8, 1);
    textureBarriers(list, changes, RenderTextureLayout::SHADER_READ);
    // A copy upload reports every pixel as changed and does not wait for the GPU.
    if (first) {
        return width * rows;
    }
    // The counter is copied to host-visible memory, and the list is submitted and waited on, so
    // the count can be read on the CPU right away.
    bufferBarrier(list, RenderBarrierStage::COPY, counterBuffer.get(), RenderBufferAccessBit::READ);
    list.copyBufferRegion({counterReadback.get(), 0}, {counterBuffer.get(), 0}, 4);
    list.end();
    worker.execute();
    worker.wait();
    list.begin();
    uint32_t changed = 0;
    const RenderRange read{0, 4};
    // Only the 4-byte range is mapped. If mapping fails, 0 is returned.
    const void *count = counterReadback->map(0, &read);
    if (count != nullptr) {
        std::memcpy(&changed, count, 4);
        counterReadback->unmap();
    }
    return changed;
}

// Renders a range of the target's rows into the newest upload slot, in the memory layout selected
// by fmt and siz, and queues their copy into the next readback slot. Nothing is returned; callers
// can see that a readback was recorded because readbackCount grew.
void FramebufferStorage::copyFromRenderTarget(CommandWorker &worker, RenderTarget &target, uint32_t width,
                                              uint32_t firstRow, uint32_t lastRow, uint32_t siz, uint32_t fmt,
                                              uint32_t ditherPattern, uint32_t ditherSeed,
                                              const ShaderLibrary &library) {
    // An empty or inverted row range, or an unusable target, records nothing and takes no readback
    // slot.
    if (lastRow <= firstRow || !target.isUsable()) {
        return;
    }
    RenderDevice &device = *worker.device;
    target.resolve(worker, library);
    // The target's readback set is made once and binds the target's texture and view at that time.
    if (target.readbackSet == nullptr) {
        target.readbackSet = std::make_unique<FramebufferWriteBufferDescriptorSet>(&device);
        if (target.readbackSet->descriptorSet != nullptr) {
            target.readbackSet->descriptorSet->setTexture(target.readbackSet->gInput, target.getTexture(),
                                                          RenderTextureLayout::SHADER_READ, target.getTextureView());
        }
    }
    const FbCommonCB constants{{0, firstRow}, {width, lastRow - firstRow}, fmt, siz, ditherPattern, ditherSeed,
                               uint32_t(library.usesHDR)};
    // fmt 5 selects fbWriteDepth, or fbWriteDepthMS when the target has two or more samples; any
    // other fmt selects fbWriteColor.
    const BuiltinPipeline &pipeline = fmt != 5                               ? library.fbWriteColor
                                      : target.multisampling.sampleCount >= 2 ? library.fbWriteDepthMS
                                                                              : library.fbWriteDepth;
    // A readback before any upload gets one empty slot to write into.
    if (uploadSlots.empty()) {
        uploadSlots.resize(1);
        uploadCount = 1;
    }
    if (readbackSlots.size() < readbackCount + 1) {
        readbackSlots.resize(readbackCount + 1);
    }
    FramebufferReadbackSlot &rb = readbackSlots[readbackCount];
    readbackCount += 1;
    // The buffer must cover rows 0 up to lastRow, because rows are written at their framebuffer
    // offsets, not packed from firstRow.
    const uint32_t bytesNeeded = rowByteOffset(width, lastRow, siz);
    FramebufferUploadSlot *current = &uploadSlots[uploadCount - 1];
    FramebufferUploadSlot *previous = nullptr;
    // When the newest slot is too small and already holds data, a new slot after it takes the
    // data; a slot without a buffer is simply allocated in place.
    if (current->size < bytesNeeded || current->buffer == nullptr) {
        if (current->buffer != nullptr) {
            // The rows outside this readback keep their content: they move into a larger slot.
            previous = current;
            // resize can reallocate the vector, so previous is taken again from its index.
            if (uploadSlots.size() < uploadCount + 1) {
                uploadSlots.resize(uploadCount + 1);
                previous = &uploadSlots[uploadCount - 1];
            }
            current = &uploadSlots[uploadCount];
            uploadCount += 1;
        }
        resizeSlot(worker, *current, bytesNeeded);
    }
    // The output view is made over the current slot at this readback's pixel size.
    RenderBufferFormattedView *output = viewFor(*current, current->outputView, current->outputSiz, siz);
    // Readback buffers only grow.
    if (rb.buffer == nullptr || rb.size < bytesNeeded) {
        rb.buffer = device.createBuffer(RenderBufferDesc::Make(bytesNeeded, RenderHeapType::READBACK));
        rb.size = rb.buffer != nullptr ? bytesNeeded : 0;
    }
    if (rb.set == nullptr) {
        rb.set = std::make_unique<FramebufferWriteDescriptorSet>(&device);
    }
    // If any of these checks fail, readbackCount has already counted this slot.
    if (current->buffer == nullptr || output == nullptr || rb.buffer == nullptr || rb.set->descriptorSet == nullptr ||
        target.readbackSet->descriptorSet == nullptr || !pipeline.ready()) {
        return;
    }
    rb.set->descriptorSet->setBuffer(rb.set->gOutput, current->buffer.get(), current->size, nullptr, output);

    RenderCommandList &list = *worker.commandList;
    // The whole previous buffer goes to the start of the larger one; the dispatch then overwrites
    // the rows being read back.
    if (previous != nullptr && previous->buffer != nullptr) {
        const RenderBufferBarrier barriers[] = {{previous->buffer.get(), RenderBufferAccessBit::READ},
                                                {current->buffer.get(), RenderBufferAccessBit::WRITE}};
        list.barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        list.copyBufferRegion({current->buffer.get(), 0}, {previous->buffer.get(), 0}, previous->size);
    }
    bufferBarrier(list, RenderBarrierStage::COMPUTE, current->buffer.get(), RenderBufferAccessBit::WRITE);
    const RenderTextureBarrier input{target.getTexture(), RenderTextureLayout::SHADER_READ};
    list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &input, 1);
    list.setPipeline(pipeline.pipeline.get());
    list.setComputePipelineLayout(pipeline.pipelineLayout.get());
    list.setComputeDescriptorSet(rb.set->descriptorSet.get(), 0);
    list.setComputeDescriptorSet(target.readbackSet->descriptorSet.get(), 1);
    list.setComputePushConstants(0, &constants);
    // The dispatch covers only the rows firstRow to lastRow, in 8 by 8 groups.
    list.dispatch((width + 7) / 8, (lastRow - firstRow + 7) / 8, 1);
    bufferBarrier(list, RenderBarrierStage::COPY, current->buffer.get(), RenderBufferAccessBit::READ);
    // Only the readback rows are copied, at the same byte offset in both buffers. mapNextReadback
    // finds them with the same offsets.
    const uint32_t offset = rowByteOffset(width, firstRow, siz);
    list.copyBufferRegion({rb.buffer.get(), offset}, {current->buffer.get(), offset},
                          rowByteOffset(width, lastRow - firstRow, siz));
}

// Hands out readback slots in the order they were recorded, returning a pointer to rows firstRow
// to lastRow; the caller must unmap. mappedCount advances before the buffer checks, so a slot that
// fails to map is still used up. length is 0 whenever null is returned.
const uint8_t *FramebufferStorage::mapNextReadback(uint32_t firstRow, uint32_t lastRow, uint32_t width, uint32_t siz,
                                                   uint32_t &length) {
    length = 0;
    if (mappedCount >= readbackCount || mappedCount >= readbackSlots.size() || lastRow <= firstRow) {
        return nullptr;
    }
    FramebufferReadbackSlot &rb = readbackSlots[mappedCount];
    mappedCount += 1;
    const uint32_t begin = rowByteOffset(width, firstRow, siz);
    const uint32_t end = rowByteOffset(width, lastRow, siz);
    if (rb.buffer == nullptr || end > rb.size) {
        return nullptr;
    }
    const RenderRange range{begin, end};
    const uint8_t *mapped = static_cast<const uint8_t *>(rb.buffer->map(0, &range));
    if (mapped == nullptr) {
        return nullptr;
    }
    length = end - begin;
    return mapped + begin;
}

// Copies the next readback's rows into destination, then unmaps; returns false without writing
// when mapping fails.
bool FramebufferStorage::mapRows(uint32_t firstRow, uint32_t lastRow, uint32_t width, uint32_t siz,
                                 uint8_t *destination) {
    uint32_t length = 0;
    const uint8_t *rows = mapNextReadback(firstRow, lastRow, width, siz, length);
    if (rows == nullptr) {
        return false;
    }
    std::memcpy(destination, rows, length);
    readbackSlots[mappedCount - 1].buffer->unmap();
    return true;
}

// Writes the next readback's rows straight into rdram with each whole word byte-swapped. With a
// length of 10, two words are swapped and the last 2 bytes are copied as they are.
void FramebufferStorage::copyRowsToRdram(uint32_t firstRow, uint32_t lastRow, uint32_t width, uint32_t siz,
                                         uint8_t *rdram) {
    uint32_t length = 0;
    const uint8_t *rows = mapNextReadback(firstRow, lastRow, width, siz, length);
    if (rows == nullptr) {
        return;
    }
    // Whole words are swapped as they are copied; a partial last word keeps its bytes in place.
    const uint32_t words = length / 4;
    swapWords(rows, rdram, words);
    std::memcpy(rdram + words * 4, rows + words * 4, length - words * 4);
    readbackSlots[mappedCount - 1].buffer->unmap();
}

// Only the newest upload slot is kept, as slot 0, so the next round's first non-first upload
// compares against it. The swap leaves the old slot 0 at the newest slot's index to be reused, not
// freed. Readback slots stay allocated, but their counts restart.
void FramebufferStorage::compact() {
    if (uploadCount >= 2) {
        std::swap(uploadSlots[uploadCount - 1], uploadSlots[0]);
        uploadCount = 1;
    }
    readbackCount = 0;
    mappedCount = 0;
}

} // namespace Prism
