/*
 * Keeps one framebuffer record per RDRAM colour-image address, with its extent, per-frame usage
 * and RDRAM hash, and turns framebuffers whose RDRAM bytes changed into WriteChanges operations
 * backed by uploaded change images. hashUsedFramebuffers stores hashes for the framebuffers used
 * in a frame, and checkRdramChanges later compares against them to find CPU writes. A second list
 * of TMEM ranges remembers which texture-memory words came from framebuffer pixels.
 * collectTileCopies adds ranges at the front, markTmemRange cuts them as other loads overwrite
 * TMEM, and findTileCopy scans from the front and takes the first range that covers a lookup.
 * Tile-copy textures are keyed by id and tagged with a generation, so acquireTileCopyTexture can
 * reuse those idle since the last resetTileCopies.
 */
#include "prism/framebuffer_manager.h"

#include <algorithm>
#include <cmath>

#include <xxhash.h>

#include "lattice/render_interface.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_transfer.h"
#include "prism/rdram_snapshot.h"
#include "prism/shader_library.h"

namespace Prism {

namespace {

// What the preparation of a copy allocates: sizes rounded up to multiples of 32.
uint32_t roundedTo32(uint32_t x) { return x == 0 ? 0 : ((x - 1) & ~31u) + 32; }

// How many of the `bytes` bytes from address lie in RDRAM. A colour image can be set anywhere a
// display list names (an extended address reaches 2 GiB, a 24-bit one 16 MiB): only what RDRAM
// holds is read.
uint32_t bytesInRdram(uint32_t address, uint64_t bytes, uint32_t rdramSize) {
    // Every RDRAM read below is clipped by this, so a framebuffer lying past RDRAM reads nothing.
    // For example, address 0x7FFF00, bytes 0x400 and rdramSize 0x800000 give 0x100, and any
    // address at or past rdramSize gives 0.
    return address >= rdramSize ? 0 : uint32_t(std::min<uint64_t>(bytes, rdramSize - address));
}

} // namespace

// Hashes the region's raw object bytes as one block, so every field counts toward the key.
uint64_t tileCopyKeyHash(const TileCopyRegion &region) { return XXH3_64bits(&region, sizeof(region)); }

// Unrecognised type values map to "Unknown" rather than failing.
const char *framebufferOperationLabel(uint32_t type) {
    switch (type) {
    case FramebufferOperation::WriteChanges:
        return "WriteChanges";
    case FramebufferOperation::CreateTileCopy:
        return "CreateTileCopy";
    case FramebufferOperation::ReinterpretTile:
        return "ReinterpretTile";
    default:
        return "Unknown";
    }
}

TileCopyTexture::TileCopyTexture() = default;
TileCopyTexture::~TileCopyTexture() = default;

FramebufferManager::FramebufferManager() = default;
FramebufferManager::~FramebufferManager() = default;

// try_emplace keeps an existing record, so its hash, stamp and GPU state persist across calls.
// Only the geometry is refreshed here.
Framebuffer &FramebufferManager::getOrCreate(uint32_t address, uint8_t pixelSize, uint32_t width, uint32_t height) {
    Framebuffer &fb = framebuffers.try_emplace(address).first->second;
    if (fb.transfer == nullptr) {
        // Its GPU objects are made on the first upload or readback, by the thread that records it.
        fb.transfer = makeStorageTransfer();
    }
    // Both flags are recomputed on every call, so they describe only the difference from the
    // previous call for this address.
    fb.widthChanged = fb.width != width;
    fb.sizeChanged = fb.pixelSize != pixelSize;
    // A new width or pixel size changes the row layout, so the rows seen before no longer apply.
    // The height restarts from this call's value and no rows count as loaded.
    if (fb.widthChanged || fb.sizeChanged) {
        fb.usedHeight = height;
        fb.loadedRows = 0;
    } else {
        // With the same layout the height only grows. After resetFramebufferUsage sets usedHeight
        // to 0, this becomes the largest height used since that reset.
        fb.usedHeight = std::max(fb.usedHeight, height);
    }
    fb.height = fb.usedHeight;
    fb.pixelSize = pixelSize;
    fb.width = width;
    fb.address = address;
    // One past the last byte the framebuffer covers. For instance, if bytesPerRow(320) gives 640
    // and the height is 240, addressEnd = address + 153600.
    fb.addressEnd = address + fb.bytesPerRow(width) * fb.height;
    return fb;
}

Framebuffer *FramebufferManager::find(uint32_t address) {
    const auto it = framebuffers.find(address);
    return it == framebuffers.end() ? nullptr : &it->second;
}

// Returns nullptr when nothing overlaps. Because the comparison is >=, a framebuffer with an equal
// stamp that is visited later replaces the earlier one.
Framebuffer *FramebufferManager::findNewestInRange(uint32_t start, uint32_t end) {
    Framebuffer *newest = nullptr;
    for (auto &[address, fb] : framebuffers) {
        if (fb.overlaps(start, end) && (newest == nullptr || fb.stamp >= newest->stamp)) {
            newest = &fb;
        }
    }
    return newest;
}

// except may be null, in which case every overlapping framebuffer is flagged. The flag is only
// ever set here, never cleared.
void FramebufferManager::markOverlapped(const Framebuffer *except, uint32_t start, uint32_t end) {
    for (auto &[address, fb] : framebuffers) {
        if (&fb != except && fb.overlaps(start, end)) {
            fb.overwritten = true;
        }
    }
}

// A usedHeight of 0 makes hashUsedFramebuffers skip the framebuffer, and lets the next getOrCreate
// start its height from scratch. Dither counts restart as well, so dominantDitherPattern reflects
// only later draws.
void FramebufferManager::resetFramebufferUsage() {
    for (auto &[address, fb] : framebuffers) {
        fb.usedHeight = 0;
        std::fill(std::begin(fb.ditherCounts), std::end(fb.ditherCounts), 0);
    }
}

// Framebuffers not used since the last reset keep their older hash.
void FramebufferManager::hashUsedFramebuffers(const uint8_t *rdram, uint32_t rdramSize) {
    for (auto &[address, fb] : framebuffers) {
        if (fb.usedHeight != 0 && fb.rdramBytes != 0) {
            fb.rdramHash = XXH3_64bits(rdram + fb.address, bytesInRdram(fb.address, fb.rdramBytes, rdramSize));
        }
    }
}

// Every framebuffer is compared, used or not, and out holds only those whose bytes differ. With
// storeHash false the old hash stays, so the same change is reported again on the next call.
void FramebufferManager::checkRdramChanges(const uint8_t *rdram, uint32_t rdramSize, std::vector<Framebuffer *> &out,
                                           bool storeHash) {
    out.clear();
    for (auto &[address, fb] : framebuffers) {
        const uint64_t hash = XXH3_64bits(rdram + fb.address, bytesInRdram(fb.address, fb.rdramBytes, rdramSize));
        if (hash == fb.rdramHash) {
            continue;
        }
        out.push_back(&fb);
        if (storeHash) {
            fb.rdramHash = hash;
        }
    }
}

// Each framebuffer's rdramBytes span, clipped to RDRAM, is recorded under pairIndex so later
// preparation can read the bytes as they were now.
void FramebufferManager::recordRdramRanges(RdramSnapshot &snapshot, const uint8_t *rdram, uint32_t rdramSize,
                                           int32_t pairIndex) {
    for (auto &[address, fb] : framebuffers) {
        snapshot.addRange(uint32_t(pairIndex), fb.address, rdram + fb.address,
                          bytesInRdram(fb.address, fb.rdramBytes, rdramSize));
    }
}

// Unlike recordRdramRanges, this spans width times height rows. It adds nothing when the
// framebuffer starts past RDRAM.
void FramebufferManager::recordRowsToLoad(RdramSnapshot &snapshot, const Framebuffer &fb, const uint8_t *rdram,
                                          uint32_t rdramSize, int32_t pairIndex) const {
    const uint32_t bytes = bytesInRdram(fb.address, uint64_t(fb.bytesPerRow(fb.width)) * fb.height, rdramSize);
    if (bytes != 0) {
        snapshot.addRange(uint32_t(pairIndex), fb.address, rdram + fb.address, bytes);
    }
}

void FramebufferManager::uploadChanged(CommandWorker *worker, Framebuffer *const *list, size_t count,
                                       FramebufferChangePool &pool, const uint8_t *rdram, uint32_t rdramSize,
                                       bool dropLarge,
                                       std::vector<FramebufferOperation> &operations, std::vector<uint32_t> &dropList,
                                       const ShaderLibrary *shaderLibrary) {
    // operations is rebuilt on each call, but dropList is only appended to, so the caller decides
    // when to empty it.
    operations.clear();
    lattice::RenderDevice *device = worker != nullptr ? worker->device : nullptr;
    // The change images use the HDR format only when a shader library is given and uses HDR.
    const uint8_t colorFormat = shaderLibrary != nullptr && shaderLibrary->usesHDR ? 1 : 0;
    for (size_t i = 0; i < count; i++) {
        Framebuffer &fb = *list[i];
        // Rows past the end of RDRAM hold nothing the CPU could have changed: the upload takes the
        // whole rows RDRAM holds, and the rows below keep what the target drew.
        const uint32_t rowBytes = fb.bytesPerRow(fb.width);
        // Only whole rows are uploaded. For example, rowBytes 640, height 240, address 0x7FE000
        // and rdramSize 0x800000 leave 8192 bytes, which is 12 rows.
        const uint32_t rows =
            rowBytes == 0 ? 0
                          : std::min<uint32_t>(fb.height, bytesInRdram(fb.address, uint64_t(rowBytes) * fb.height,
                                                                       rdramSize) / rowBytes);
        if (rows == 0) {
            continue;
        }
        // worker may be null, in which case a null device is passed to the pool. Depth
        // framebuffers get a depth-typed change image.
        FramebufferChanges *entry =
            pool.acquire(device, fb.pixelFormat == Framebuffer::DepthFormat, fb.width, fb.height, colorFormat);
        const uint32_t pixels =
            fb.uploadRdram(worker, entry, rdram + fb.address, 0, rows, fb.pixelFormat, false, shaderLibrary);
        // The number of pixels shifted by pixelSize and halved gives bytes. At pixelSize 2, 1000
        // pixels count as 2000 bytes; at pixelSize 0 they count as 500.
        const int64_t uploaded = int64_t(fb.uploadedBytes) + ((int64_t(pixels) << fb.pixelSize) >> 1);
        // The running total is held at INT32_MAX rather than wrapping.
        fb.uploadedBytes = int32_t(std::min<int64_t>(uploaded, INT32_MAX));
        // Once the bytes uploaded reach a quarter of rdramBytes, the address is queued for
        // dropping and no WriteChanges is emitted for it, though its change entry was already
        // taken from the pool.
        if (dropLarge && uint32_t(fb.uploadedBytes) >= (fb.rdramBytes >> 2)) {
            dropList.push_back(fb.address);
            continue;
        }
        FramebufferOperation operation;
        operation.type = FramebufferOperation::WriteChanges;
        operation.address = fb.address;
        operation.changesId = entry->id;
        operations.push_back(operation);
    }
}

// Addresses with no record are ignored. Pointers earlier obtained from find or findNewestInRange
// for erased records must not be used afterwards.
void FramebufferManager::destroyFramebuffers(const std::vector<uint32_t> &addresses) {
    for (uint32_t address : addresses) {
        framebuffers.erase(address);
    }
}

bool FramebufferManager::tileCopyRegion(const Framebuffer &fb, uint32_t start, uint32_t end, uint32_t lineWidth,
                                        uint32_t rows, TileCopyRegion &out) const {
    // A 4-bit framebuffer has no whole bytes per pixel to place a load by.
    if (fb.pixelSize == 0) {
        return false;
    }
    const uint32_t bpr = fb.bytesPerRow(fb.width);
    // Bytes per pixel: pixelSize 1 gives 1, 2 gives 2 and 3 gives 4.
    const uint32_t bpp = (1u << fb.pixelSize) >> 1;
    if (bpr == 0) {
        return false;
    }
    uint64_t a = start;
    // A start before the framebuffer is moved forward by whole rows, keeping its column. With
    // address 0x1000, bpr 640 and start 0xF00, a becomes 0x1180, which is 384 bytes into row 0.
    if (a < fb.address) {
        a += uint64_t(fb.address - a + bpr - 1) / bpr * bpr;
    }
    if (a >= fb.addressEnd || end <= a) {
        return false;
    }
    const uint32_t off = uint32_t(a - fb.address);
    // last is the clipped end offset. rowsAvailable rounds up, so a partial last row still counts.
    const uint32_t last = std::min(fb.addressEnd, end) - fb.address;
    const uint32_t rowsAvailable = (last + bpr - 1) / bpr;
    // A load that starts mid-pixel cannot be mapped to a rectangle.
    if (off % bpp != 0) {
        return false;
    }
    const uint32_t row = off / bpr;
    const uint32_t column = (off % bpr) / bpp;
    const uint32_t shift = fb.pixelSize == 0 ? 1 : 0;
    const uint32_t left = column << shift;
    // Without a line width the copy runs to the end of the row. From the example, 16-bit pixels
    // with off 384 give column 192 and right = (640-384)/2 + 192 = 320.
    uint64_t right = lineWidth != 0 ? uint64_t(left) + lineWidth : uint64_t(((bpr - off % bpr) / bpp) + column) << shift;
    uint64_t bottom;
    if (rows != 0) {
        bottom = uint64_t(row) + rows;
    } else {
        // Without a row count, the height comes from the byte span, with at least one row.
        const uint64_t span = uint64_t(end) - a;
        const uint64_t n = span < bpr ? 1 : span / bpr;
        bottom = row + n;
        // A span that starts mid-row and covers several rows is not a rectangle of this
        // framebuffer, so it is rejected.
        if (off % bpr != 0 && n > 1) {
            return false;
        }
    }
    right = std::min<uint64_t>(right, fb.width);
    // The bottom is clipped to both the framebuffer height and the rows that the clipped byte
    // range reaches.
    bottom = std::min<uint64_t>({bottom, fb.height, rowsAvailable});
    if (bottom <= row || right <= left) {
        return false;
    }
    out = TileCopyRegion();
    out.address = fb.address;
    out.pixelSize = fb.pixelSize;
    out.pixelFormat = fb.pixelFormat;
    out.left = left;
    out.top = row;
    out.right = uint32_t(right);
    out.bottom = uint32_t(bottom);
    // The stored width is the TMEM line width when one was given, and may exceed the clipped right
    // - left.
    out.width = lineWidth != 0 ? lineWidth : out.right - out.left;
    out.ditherPattern = fb.dominantDitherPattern();
    return true;
}

void FramebufferManager::collectTileCopies(uint32_t fbAddress, uint32_t tmemAddress, uint32_t words, uint32_t mask,
                                           bool rgba32Split, bool overlapsFramebuffer, std::vector<TmemRange *> *out) {
    if (out != nullptr) {
        out->clear();
    }
    // Zero words records nothing and leaves out empty.
    if (words == 0) {
        return;
    }
    // mask + 1 is the wrap size. For example, mask 255, tmemAddress 250 and words 10 give a
    // wrapped range [base, base+4) and a main range [base+250, base+256).
    const uint32_t size = mask + 1;
    const uint32_t s = tmemAddress & mask;
    const uint64_t e = uint64_t(s) + words;
    for (uint32_t base : {0u, 256u}) {
        // The second pass at 256 runs only for split RGBA32 loads, mirroring the same span into
        // the upper half.
        if (base == 256 && !rgba32Split) {
            break;
        }
        TmemRange range;
        range.region.address = fbAddress;
        range.overlapsFramebuffer = overlapsFramebuffer;
        if (e > size) {
            // The words past the end wrap to the start, as the write did; the wrapped part holds
            // the load's tail, not the region's origin, so it only marks framebuffer data.
            TmemRange wrapped = range;
            wrapped.region = TileCopyRegion();
            wrapped.start = base;
            wrapped.end = base + uint32_t(std::min<uint64_t>(words - (size - s), s));
            if (wrapped.end > wrapped.start) {
                tmemRanges.push_front(wrapped);
            }
        }
        range.start = base + s;
        range.end = base + uint32_t(std::min<uint64_t>(e, size));
        tmemRanges.push_front(range);
        // out receives the main range of each pass so the caller can fill in its region. Wrapped
        // pieces are not included.
        if (out != nullptr) {
            out->push_back(&tmemRanges.front());
        }
    }
}

// Removes or trims recorded ranges that a new TMEM write covers. A wrapping write is split: mask
// 511, tmemAddress 500 and words 20 first clear [500,512) through the recursive call, which does
// not wrap again, and then clear [0,8).
void FramebufferManager::markTmemRange(uint32_t tmemAddress, uint32_t words, uint32_t mask) {
    const uint32_t size = mask + 1;
    uint32_t s = tmemAddress & mask;
    uint64_t e = uint64_t(s) + words;
    if (e > size) {
        markTmemRange(s, size - s, mask);
        e = std::min<uint64_t>(words - (size - s), s);
        s = 0;
    }
    for (auto it = tmemRanges.begin(); it != tmemRanges.end();) {
        TmemRange &entry = *it;
        if (!(entry.start < e && entry.end > s)) {
            ++it;
            continue;
        }
        // Ranges wholly inside the write are dropped.
        if (entry.start >= s && entry.end <= e) {
            it = tmemRanges.erase(it);
            continue;
        }
        // A partly covered range keeps only its overlap flag, because its pixels no longer start
        // at the region's origin.
        entry.region = TileCopyRegion();
        // A range covering the write's head keeps its tail, and one covering the write's tail
        // keeps its head. A range straddling the write is cut in two, and the piece pushed to the
        // back starts at e, so this loop skips it.
        if (entry.start > s) {
            entry.start = uint32_t(e);
        } else if (entry.end < e) {
            entry.end = s;
        } else {
            if (entry.end > e) {
                TmemRange rest = entry;
                rest.start = uint32_t(e);
                tmemRanges.push_back(rest);
            }
            entry.end = s;
        }
        // Trimming can leave an empty range; for example, a range starting exactly at s and ending
        // past e ends up with end == start.
        if (entry.start == entry.end) {
            it = tmemRanges.erase(it);
        } else {
            ++it;
        }
    }
}

// Regions are kept; only the markers that feed framebufferData are reset.
void FramebufferManager::clearTmemOverlapFlags() {
    for (TmemRange &range : tmemRanges) {
        range.overlapsFramebuffer = false;
    }
}

TileCopyQuery &FramebufferManager::findTileCopy(TileCopyQuery &out, uint32_t start, uint32_t end, uint32_t lineWidth,
                                                uint8_t pixelSize, uint8_t pixelFormat, bool checkPalette,
                                                uint8_t paletteIndex) const {
    // Scanning from the front means ranges added later by collectTileCopies win. framebufferData
    // is set by any flagged range met before a match.
    out = TileCopyQuery();
    const bool isRgba32 = pixelSize == 3 && pixelFormat == 0;
    for (const TmemRange &entry : tmemRanges) {
        if (!out.framebufferData && entry.overlapsFramebuffer && entry.end > start && entry.start < end) {
            out.framebufferData = true;
        }
        const TileCopyRegion &region = entry.region;
        // A candidate must hold a valid region and cover the whole lookup [start, end).
        if (!region.isValid() || entry.start > start || entry.end < end) {
            continue;
        }
        bool reinterpret;
        // Between two 16-bit formats, reading colour as depth or depth as colour needs no
        // reinterpretation. Otherwise an 8-bit source or a format change does.
        if (pixelSize == 2 && region.pixelSize == 2) {
            const bool colorDepth = (pixelFormat == 0 && region.pixelFormat == Framebuffer::DepthFormat) ||
                                    (pixelFormat == Framebuffer::DepthFormat && region.pixelFormat == 0);
            reinterpret = !(pixelFormat == region.pixelFormat || colorDepth);
        } else {
            reinterpret = region.pixelSize == 1 || pixelFormat != region.pixelFormat;
        }
        uint32_t copyWidth = region.right - region.left;
        uint32_t lw = region.width;
        // The first covering candidate decides the result. If its line width cannot be matched,
        // the search ends with no tile copy and later entries are not tried.
        if (lw != lineWidth || region.pixelSize != pixelSize) {
            // Wider source pixels read as narrower ones: a 16-bit region of width 160 read at 8
            // bits with lineWidth 320 gives k = 1, 160 << 1 = 320, and the copy width doubles.
            if (lw < lineWidth && region.pixelSize > pixelSize) {
                const uint32_t k = region.pixelSize - pixelSize;
                if ((uint64_t(lw) << k) != lineWidth) {
                    return out;
                }
                copyWidth <<= k;
                reinterpret = true;
            } else if (lw > lineWidth && region.pixelSize < pixelSize) {
                const uint32_t k = pixelSize - region.pixelSize;
                if ((uint64_t(lineWidth) << k) != lw) {
                    return out;
                }
                copyWidth >>= k;
                lw >>= k;
                reinterpret = true;
            } else {
                return out;
            }
        }
        // An RGBA32 lookup also needs the same tile copy recorded at start+256 to end+256 for the
        // upper half.
        if (isRgba32) {
            const bool twin = std::any_of(tmemRanges.begin(), tmemRanges.end(), [&](const TmemRange &other) {
                return &other != &entry && other.tileCopyId == entry.tileCopyId && other.start == start + 256 &&
                       other.end == end + 256;
            });
            if (!twin) {
                return out;
            }
        }
        out.tileCopyId = entry.tileCopyId;
        out.copyWidth = copyWidth;
        out.copyHeight = region.bottom - region.top;
        out.lineWidth = lw;
        out.pixelSize = region.pixelSize;
        out.pixelFormat = region.pixelFormat;
        out.reinterpret = reinterpret;
        return out;
    }
    // The palette area is checked only when no tile copy matched and no framebuffer data has been
    // seen yet.
    if (!checkPalette || out.framebufferData) {
        return out;
    }
    uint32_t paletteStart;
    uint32_t paletteEnd;
    // The palette span is the RGBA32 upper half, or all of [256,512) for any size other than
    // 4-bit, or for 4-bit a 16-word bank. With paletteIndex 3 that bank is [304,320).
    if (isRgba32) {
        paletteStart = start + 256;
        paletteEnd = end + 256;
    } else if (pixelSize != 0) {
        paletteStart = 256;
        paletteEnd = 512;
    } else {
        paletteStart = 256 + 16u * paletteIndex;
        paletteEnd = paletteStart + 16;
    }
    out.framebufferData = std::any_of(tmemRanges.begin(), tmemRanges.end(), [&](const TmemRange &entry) {
        return entry.overlapsFramebuffer && entry.start < paletteEnd && entry.end > paletteStart;
    });
    return out;
}

uint64_t FramebufferManager::acquireTileCopyTexture(uint32_t width, uint32_t height) {
    // Compared with what the preparation allocates: the scaled size rounded up to 32.
    const auto scaled = [](uint32_t x, float scale) {
        // For example, width 100 at scale 2.0 gives 200, which rounds up to 224. Each scaled size
        // is held within 1 to 16384 before rounding.
        const long v = std::lround(double(x) * scale);
        return roundedTo32(uint32_t(std::clamp<long>(v, 1, 16384)));
    };
    const uint32_t w = scaled(width, tileCopyScale[0]);
    const uint32_t h = scaled(height, tileCopyScale[1]);
    uint64_t largest = 0;
    TileCopyTexture *taken = nullptr;
    for (auto &[id, entry] : tileCopyTextures) {
        largest = std::max(largest, id);
        // Only a texture not claimed in the current generation, with exactly matching allocated
        // sizes, is reused. The first such entry found wins.
        if (taken == nullptr && entry.generation != tileCopyGeneration_ && entry.allocatedWidth == w &&
            entry.allocatedHeight == h) {
            taken = &entry;
        }
    }
    if (taken == nullptr) {
        // Otherwise a new id is one past the largest id present, so ids are not reused while their
        // texture is still held.
        const uint64_t id = largest + 1;
        taken = &tileCopyTextures.try_emplace(id).first->second;
        taken->id = id;
    }
    // The unscaled request is stored here; prepareTileCopy overwrites width and height with the
    // scaled extent.
    taken->width = width;
    taken->height = height;
    taken->generation = tileCopyGeneration_;
    return taken->id;
}

FramebufferOperation &FramebufferManager::makeTileCopyOperation(FramebufferOperation &out, uint64_t tileCopyId,
                                                                const TileCopyRegion &region) const {
    // Every field not set below keeps its default from the fresh object.
    out = FramebufferOperation();
    out.type = FramebufferOperation::CreateTileCopy;
    out.address = region.address;
    out.tileCopyId = tileCopyId;
    out.region = region;
    return out;
}

FramebufferOperation &FramebufferManager::makeReinterpretOperation(FramebufferOperation &out, uint64_t sourceId,
                                                                   uint8_t srcSize, uint8_t srcFormat,
                                                                   uint64_t destinationId, uint8_t dstSize,
                                                                   uint8_t dstFormat, bool scaleLeftX,
                                                                   const int32_t texelShift[2],
                                                                   const uint32_t texelMask[2], uint64_t paletteHash,
                                                                   uint32_t paletteFormat) const {
    out = FramebufferOperation();
    out.type = FramebufferOperation::ReinterpretTile;
    out.sourceTileCopyId = sourceId;
    out.srcPixelSize = srcSize;
    out.srcPixelFormat = srcFormat;
    out.destinationTileCopyId = destinationId;
    out.dstPixelSize = dstSize;
    out.dstPixelFormat = dstFormat;
    out.scaleLeftX = scaleLeftX ? 1 : 0;
    out.texelShift[0] = texelShift[0];
    out.texelShift[1] = texelShift[1];
    out.texelMask[0] = texelMask[0];
    out.texelMask[1] = texelMask[1];
    out.paletteHash = paletteHash;
    out.paletteFormat = paletteFormat;
    return out;
}

// Advancing the generation makes every tile-copy texture reusable by acquireTileCopyTexture. The
// pool and cache are emptied in the same step.
void FramebufferManager::resetTileCopies() {
    changePool.releaseAll();
    reinterpretCache.clear();
    tileCopyGeneration_++;
    freeStaleTileCopyTextures();
}

void FramebufferManager::freeStaleTileCopyTextures() {
    // Nothing is freed while the count is within TileCopyTextureLimit.
    if (tileCopyTextures.size() <= TileCopyTextureLimit) {
        return;
    }
    std::vector<std::pair<uint64_t, uint64_t>> stale; // (generation, id)
    for (const auto &[id, entry] : tileCopyTextures) {
        // Only textures idle for at least TileCopyRetireAge generations are candidates, so younger
        // ones stay even if the count remains over the limit.
        if (entry.generation + TileCopyRetireAge <= tileCopyGeneration_) {
            stale.emplace_back(entry.generation, id);
        }
    }
    // Sorting by (generation, id) frees the longest-idle textures first.
    std::sort(stale.begin(), stale.end());
    for (const auto &[generation, id] : stale) {
        if (tileCopyTextures.size() <= TileCopyTextureLimit) {
            break;
        }
        tileCopyTextures.erase(id);
    }
}

void FramebufferManager::clearTileCopyTextures() { tileCopyTextures.clear(); }

} // namespace Prism
