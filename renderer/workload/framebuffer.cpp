/*
 * Moves framebuffer contents between RDRAM and GPU render targets. FramebufferChangePool hands out
 * entries, each owning a value texture and a mask texture whose sizes are rounded up to multiples
 * of 32 when a device is given, and reuses idle entries of the same kind and size once they are
 * released. uploadRdram reverses the bytes of each 32-bit word into swappedBytes, can count the
 * pixels changed since the previous upload, and hands the result to the transfer object.
 * copyRdramToRenderTarget and copyFromSnapshot feed it, from live bytes or from a snapshot range.
 * For readback, the transfer reads a target back, and copyRowsToRdram writes the range it maps
 * next into RDRAM.
 */
#include "prism/framebuffer.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lattice/render_interface.h"
#include "prism/command_worker.h"
#include "prism/descriptor_sets.h"
#include "prism/rdram_snapshot.h"
#include "prism/shader_library.h"

namespace Prism {

namespace {

// (x - 1) rounded down to a multiple of 32, plus 32; 0 stays 0.
uint32_t roundedTo32(uint32_t x) { return x == 0 ? 0 : ((x - 1) & ~31u) + 32; }

uint32_t swapWord(uint32_t v) { return __builtin_bswap32(v); }

// Reverses the bytes of `words` 32-bit words from src into dst, eight at a time where it can.
void swapWords(uint8_t *dst, const uint8_t *src, uint32_t words) {
    uint32_t i = 0;
    for (; i + 8 <= words; i += 8) {
        // Words are staged through w, so dst may equal src, as it does when copyRowsToRdram calls
        // this.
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

// Pixels of `pixelSize` that differ in a 32-bit word whose bits differ by d.
uint32_t changedPixels(uint32_t d, uint8_t pixelSize) {
    // Each pixel's bits are folded into one bit and then counted. For d = 0x00010100, sizes 0, 1
    // and 2 each give 2, while size 3 gives 1 because the whole word is one pixel.
    switch (pixelSize) {
    case 0:
        d = (d | (d >> 1) | (d >> 2) | (d >> 3)) & 0x11111111u;
        return uint32_t(__builtin_popcount(d));
    case 1:
        d = (d | (d >> 1) | (d >> 2) | (d >> 3) | (d >> 4) | (d >> 5) | (d >> 6) | (d >> 7)) & 0x01010101u;
        return uint32_t(__builtin_popcount(d));
    case 2:
        return uint32_t((d & 0xFFFF0000u) != 0) + uint32_t((d & 0xFFFFu) != 0);
    default:
        return d != 0 ? 1 : 0;
    }
}

// Stores `words` words of src byte-reversed into dst and answers the pixels in which they differ
// from what dst held; runs of eight equal words cost one comparison.
uint32_t swapAndCountPortable(uint8_t *dst, const uint8_t *src, uint32_t words, uint8_t pixelSize) {
    uint32_t changed = 0;
    uint32_t i = 0;
    for (; i + 8 <= words; i += 8) {
        uint32_t w[8];
        uint32_t old[8];
        std::memcpy(w, src + i * 4, sizeof(w));
        std::memcpy(old, dst + i * 4, sizeof(old));
        uint32_t any = 0;
        for (uint32_t j = 0; j < 8; j++) {
            w[j] = swapWord(w[j]);
            any |= w[j] ^ old[j];
        }
        // An unchanged block is neither counted nor stored; dst already holds those bytes.
        if (any == 0) {
            continue;
        }
        for (uint32_t j = 0; j < 8; j++) {
            changed += changedPixels(old[j] ^ w[j], pixelSize);
        }
        std::memcpy(dst + i * 4, w, sizeof(w));
    }
    // The remaining words, fewer than eight, are compared one at a time.
    for (; i < words; i++) {
        uint32_t v, old;
        std::memcpy(&v, src + i * 4, 4);
        std::memcpy(&old, dst + i * 4, 4);
        v = swapWord(v);
        changed += changedPixels(old ^ v, pixelSize);
        std::memcpy(dst + i * 4, &v, 4);
    }
    return changed;
}

#if defined(__x86_64__)
// The same eight words at a time with one byte shuffle and one comparison: a framebuffer the CPU
// changed in a few places costs about a read of both copies.
__attribute__((target("avx2"))) uint32_t swapAndCountAvx2(uint8_t *dst, const uint8_t *src, uint32_t words,
                                                          uint8_t pixelSize) {
    // The byte shuffle works within each 128-bit half, so the byte-reversing pattern for four
    // words is given twice.
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
    uint32_t changed = 0;
    uint32_t i = 0;
    for (; i + 8 <= words; i += 8) {
        __m256i *to = reinterpret_cast<__m256i *>(dst + size_t(i) * 4);
        const __m256i w =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + size_t(i) * 4)), order);
        const __m256i old = _mm256_loadu_si256(to);
        // When all 32 bytes are equal, the block is left in place.
        if (uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(w, old))) == 0xFFFFFFFFu) {
            continue;
        }
        uint32_t a[8], b[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(a), w);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(b), old);
        for (uint32_t j = 0; j < 8; j++) {
            changed += changedPixels(a[j] ^ b[j], pixelSize);
        }
        _mm256_storeu_si256(to, w);
    }
    // Words after the last full block of eight go through the portable path, which also adds their
    // count.
    return changed + swapAndCountPortable(dst + size_t(i) * 4, src + size_t(i) * 4, words - i, pixelSize);
}
#endif

uint32_t swapAndCount(uint8_t *dst, const uint8_t *src, uint32_t words, uint8_t pixelSize) {
#if defined(__x86_64__)
    // The CPU check runs only on the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        return swapAndCountAvx2(dst, src, words, pixelSize);
    }
#endif
    return swapAndCountPortable(dst, src, words, pixelSize);
}

// Format 1, chosen when the shader library reports HDR, gets 16-bit channels; every other value
// gets 8-bit channels.
lattice::RenderFormat colorTargetFormat(uint8_t colorFormat) {
    return colorFormat == 1 ? lattice::RenderFormat::R16G16B16A16_UNORM : lattice::RenderFormat::R8G8B8A8_UNORM;
}

} // namespace

FramebufferChanges::FramebufferChanges() = default;
FramebufferChanges::~FramebufferChanges() = default;

FramebufferChangePool::FramebufferChangePool() = default;
FramebufferChangePool::~FramebufferChangePool() = default;

// This returns the first idle entry with the same depth flag and rounded size, or else adds one
// under the next id. Sizes round up to a multiple of 32, so 320 stays 320 and 321 becomes 352. The
// entry stays in use until release or releaseAll.
FramebufferChanges *FramebufferChangePool::acquire(lattice::RenderDevice *device, bool depth, uint32_t width,
                                                   uint32_t height, uint8_t colorFormat) {
    const uint32_t w = roundedTo32(width);
    const uint32_t h = roundedTo32(height);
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
    // Textures are made only when there is a device and a non-zero size; the entry is handed out
    // and kept in the pool either way.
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

// Releasing only marks the entry idle, keeping its textures for a later acquire; an unknown id is
// ignored.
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

// Ties go to the lower index, so counts that are all zero give pattern 0.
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

// The return value is the number of pixels uploaded: rows * width on a full or first upload,
// otherwise only the pixels changed since the previous upload. entry->rows is set even when
// nothing is uploaded.
uint32_t Framebuffer::uploadRdram(CommandWorker *worker, FramebufferChanges *entry, const uint8_t *bytes,
                                  uint32_t firstRow, uint32_t rows, uint8_t format, bool fullUpload,
                                  const ShaderLibrary *shaderLibrary) {
    (void)firstRow; // the changes always start at row 0 of the entry; the draw places them
    if (entry != nullptr) {
        entry->rows = rows;
    }
    const uint32_t n = rows * bytesPerRow(width);
    if (n == 0) {
        return 0;
    }
    // swappedBytes only grows, and it keeps the last upload, which the next partial upload is
    // compared against.
    if (swappedBytes.size() < n) {
        swappedBytes.resize(n, 0);
    }
    const uint32_t words = n / 4;
    uint32_t pixels = rows * width;
    if (!fullUpload && uploadedOnce_) {
        // Compared with the previous upload as it is overwritten.
        pixels = swapAndCount(swappedBytes.data(), bytes, words, pixelSize);
    } else {
        swapWords(swappedBytes.data(), bytes, words);
    }
    uploadedOnce_ = true;
    // Without a transfer object or a worker, the bytes are swapped and counted but not sent.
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
    // The upload here is always full, so a zero result, which comes from an empty size, returns no
    // entry.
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
    // The range is looked up in the snapshot for pairIndex, at this framebuffer's address plus
    // firstRow rows.
    const RdramSnapshotRange *range =
        snapshot.findRange(uint32_t(pairIndex), address + firstRow * bytesPerRow(width));
    const uint32_t rowBytes = bytesPerRow(width);
    if (range == nullptr || rowBytes == 0) {
        return nullptr;
    }
    // The framebuffer may have grown past what was copied at that pair: only the copied rows exist.
    rows = std::min(rows, range->length / rowBytes);
    // With 640-byte rows and a 6400-byte range, at most 10 rows are uploaded.
    if (rows == 0) {
        return nullptr;
    }
    return copyRdramToRenderTarget(worker, pool, kind, format, snapshot.rangeData(*range), firstRow, rows,
                                   shaderLibrary);
}

void Framebuffer::copyRenderTargetToReadback(CommandWorker *worker, RenderTarget *target, uint32_t rowWidth,
                                             uint32_t firstRow, uint32_t lastRow, uint8_t format,
                                             uint32_t ditherRandomSeed, const ShaderLibrary *shaderLibrary) {
    if (transfer != nullptr) {
        // The transfer receives the dominant dither pattern of the counts added so far.
        transfer->readback(worker, target, rowWidth, firstRow, lastRow, pixelSize, format, dominantDitherPattern(),
                           ditherRandomSeed, shaderLibrary);
    }
}

// Rows run from firstRow up to, but not including, lastRow, taken from the transfer's next mapped
// range; each 32-bit word is reversed back into console byte order.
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
    // The first word is saved so that a copy shorter than a word can be merged into it.
    std::memcpy(saved, p, 4);
    if (len > 3) {
        std::memcpy(p, source, len);
        swapWords(p, p, len / 4);
        return;
    }
    // A partial word: the copied bytes go to their console positions, the rest stays.
    for (uint32_t i = 0; i < len; i++) {
        // Byte i goes to position i ^ 3 within the word: with len 2, source bytes 0 and 1 land at
        // p[3] and p[2].
        saved[i ^ 3] = source[i];
    }
    std::memcpy(p, saved, 4);
}

} // namespace Prism
