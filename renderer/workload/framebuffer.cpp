#include "prism/framebuffer.h"

#include <algorithm>
#include <cstring>

#include "lattice/render_interface.h"
#include "prism/command_worker.h"
#include "prism/rdram_snapshot.h"
#include "prism/shader_library.h"

namespace Prism {

namespace {

uint32_t swapWord(uint32_t v) { return __builtin_bswap32(v); }

// Reverses the bytes of `words` 32-bit words from src into dst, eight at a time where it can.
void swapWords(uint8_t *dst, const uint8_t *src, uint32_t words) {
    uint32_t i = 0;
    for (; i + 8 <= words; i += 8) {
        uint32_t w[8];
        std::memcpy(w, src + i * 4, sizeof(w));
        for (uint32_t &v : w) {
            v = swapWord(v);
        }
        std::memcpy(dst + i * 4, w, sizeof(w));
    }
    for (; i < words; i++) {
        uint32_t v;
        std::memcpy(&v, src + i * 4, 4);
        v = swapWord(v);
        std::memcpy(dst + i * 4, &v, 4);
    }
}

// Pixels of `pixelSize` whose bits differ between a and b over `size` bytes.
uint32_t countChangedPixels(const uint8_t *a, const uint8_t *b, uint32_t size, uint8_t pixelSize) {
    uint32_t changed = 0;
    if (pixelSize == 0) {
        for (uint32_t i = 0; i < size; i++) {
            const uint8_t d = a[i] ^ b[i];
            changed += ((d & 0xF0) != 0) + ((d & 0x0F) != 0);
        }
        return changed;
    }
    const uint32_t bpp = (1u << pixelSize) >> 1;
    for (uint32_t i = 0; i + bpp <= size; i += bpp) {
        changed += std::memcmp(a + i, b + i, bpp) != 0;
    }
    return changed;
}

lattice::RenderFormat colorTargetFormat(uint8_t colorFormat) {
    return colorFormat == 1 ? lattice::RenderFormat::R16G16B16A16_UNORM : lattice::RenderFormat::R8G8B8A8_UNORM;
}

} // namespace

FramebufferChanges::FramebufferChanges() = default;
FramebufferChanges::~FramebufferChanges() = default;

FramebufferChangePool::FramebufferChangePool() = default;
FramebufferChangePool::~FramebufferChangePool() = default;

FramebufferChanges *FramebufferChangePool::acquire(lattice::RenderDevice *device, bool depth, uint32_t width,
                                                   uint32_t height, uint8_t colorFormat) {
    const uint32_t w = roundUpTo32(width);
    const uint32_t h = roundUpTo32(height);
    for (auto &[id, entry] : entries) {
        if (!entry.inUse && (entry.depth != 0) == depth && entry.width == w && entry.height == h) {
            entry.inUse = true;
            return &entry;
        }
    }
    const uint64_t id = nextId++;
    FramebufferChanges &entry = entries.try_emplace(id).first->second;
    entry.id = id;
    entry.depth = depth ? 1 : 0;
    entry.width = w;
    entry.height = h;
    entry.inUse = true;
    if (device != nullptr && w != 0 && h != 0) {
        const lattice::RenderTextureFlags flags = lattice::RenderTextureFlag::STORAGE |
                                                  lattice::RenderTextureFlag::UNORDERED_ACCESS;
        const lattice::RenderFormat valueFormat = depth ? lattice::RenderFormat::R32_FLOAT : colorTargetFormat(colorFormat);
        entry.valueTexture = device->createTexture(lattice::RenderTextureDesc::Texture2D(w, h, 1, valueFormat, flags));
        entry.maskTexture =
            device->createTexture(lattice::RenderTextureDesc::Texture2D(w, h, 1, lattice::RenderFormat::R8_UINT, flags));
    }
    return &entry;
}

FramebufferChanges *FramebufferChangePool::find(uint64_t id) {
    const auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
}

void FramebufferChangePool::release(uint64_t id) {
    if (FramebufferChanges *entry = find(id)) {
        entry->inUse = false;
    }
}

void FramebufferChangePool::releaseAll() {
    for (auto &[id, entry] : entries) {
        entry.inUse = false;
    }
}

Framebuffer::Framebuffer() { dirtyRect.setEmpty(); }
Framebuffer::~Framebuffer() = default;

void Framebuffer::resetGpuContent() {
    gpuContent = NoContent;
    dirtyRect.setEmpty();
}

uint32_t Framebuffer::dominantDitherPattern() const {
    uint32_t best = 0;
    for (uint32_t i = 1; i < 4; i++) {
        if (ditherCounts[i] > ditherCounts[best]) {
            best = i;
        }
    }
    return best;
}

void Framebuffer::addDitherCounts(const int32_t counts[4]) {
    for (uint32_t i = 0; i < 4; i++) {
        ditherCounts[i] += counts[i];
    }
}

uint32_t Framebuffer::uploadRdram(CommandWorker *worker, FramebufferChanges *entry, const uint8_t *bytes,
                                  uint32_t firstRow, uint32_t rows, uint8_t format, bool fullUpload,
                                  const ShaderLibrary *shaderLibrary) {
    (void)firstRow; // the changes always start at row 0 of the entry; the draw places them
    const uint32_t n = rows * bytesPerRow(width);
    if (n == 0) {
        return 0;
    }
    if (swappedBytes.size() < n) {
        swappedBytes.resize(n, 0);
    }
    const uint32_t words = n / 4;
    uint32_t pixels = rows * width;
    if (!fullUpload && uploadedOnce_) {
        // Compared with the previous upload, word by word, before it is overwritten.
        uint8_t block[32];
        uint32_t changed = 0;
        for (uint32_t i = 0; i < words; i += 8) {
            const uint32_t count = std::min(8u, words - i);
            swapWords(block, bytes + i * 4, count);
            changed += countChangedPixels(block, swappedBytes.data() + i * 4, count * 4, pixelSize);
            std::memcpy(swappedBytes.data() + i * 4, block, count * 4);
        }
        pixels = changed;
    } else {
        swapWords(swappedBytes.data(), bytes, words);
    }
    uploadedOnce_ = true;
    if (transfer != nullptr && worker != nullptr) {
        transfer->upload(worker, entry, width, rows, pixelSize, format, swappedBytes.data(), n, fullUpload,
                         shaderLibrary);
    }
    return pixels;
}

FramebufferChanges *Framebuffer::copyRdramToRenderTarget(CommandWorker *worker, FramebufferChangePool &pool,
                                                         uint32_t kind, uint8_t format, const uint8_t *bytes,
                                                         uint32_t firstRow, uint32_t rows,
                                                         const ShaderLibrary *shaderLibrary) {
    lattice::RenderDevice *device = worker != nullptr ? worker->device : nullptr;
    const uint8_t colorFormat = shaderLibrary != nullptr && shaderLibrary->usesHDR ? 1 : 0;
    FramebufferChanges *entry = pool.acquire(device, kind == DepthContent, width, rows, colorFormat);
    if (uploadRdram(worker, entry, bytes, firstRow, rows, format, true, shaderLibrary) == 0) {
        return nullptr;
    }
    return entry;
}

FramebufferChanges *Framebuffer::copyFromSnapshot(CommandWorker *worker, const RdramSnapshot &snapshot,
                                                  FramebufferChangePool &pool, uint32_t kind, uint8_t format,
                                                  int32_t pairIndex, uint32_t firstRow, uint32_t rows,
                                                  const ShaderLibrary *shaderLibrary) {
    const RdramSnapshotRange *range =
        snapshot.findRange(uint32_t(pairIndex), address + firstRow * bytesPerRow(width));
    if (range == nullptr) {
        return nullptr;
    }
    return copyRdramToRenderTarget(worker, pool, kind, format, snapshot.rangeData(*range), firstRow, rows,
                                   shaderLibrary);
}

void Framebuffer::copyRenderTargetToReadback(CommandWorker *worker, RenderTarget *target, uint32_t rowWidth,
                                             uint32_t firstRow, uint32_t lastRow, uint8_t format,
                                             uint32_t ditherRandomSeed, const ShaderLibrary *shaderLibrary) {
    if (transfer != nullptr) {
        transfer->readback(worker, target, rowWidth, firstRow, lastRow, pixelSize, format, dominantDitherPattern(),
                           ditherRandomSeed, shaderLibrary);
    }
}

void Framebuffer::copyRowsToRdram(uint8_t *rdram, uint32_t rowWidth, uint32_t firstRow, uint32_t lastRow) {
    if (transfer == nullptr || lastRow < firstRow) {
        return;
    }
    const uint32_t bpr = bytesPerRow(rowWidth);
    uint8_t *p = rdram + firstRow * bpr;
    const uint32_t len = (lastRow - firstRow) * bpr;
    const uint8_t *source = transfer->nextMappedRange(len);
    if (source == nullptr) {
        return;
    }
    uint8_t saved[4];
    std::memcpy(saved, p, 4);
    if (len > 3) {
        std::memcpy(p, source, len);
        swapWords(p, p, len / 4);
        return;
    }
    // A partial word: the copied bytes go to their console positions, the rest stays.
    for (uint32_t i = 0; i < len; i++) {
        saved[i ^ 3] = source[i];
    }
    std::memcpy(p, saved, 4);
}

} // namespace Prism
