// The full sync: the workload between two full syncs is finished, uploaded, matched against the
// presets and handed to the workload queue, and the next slot is prepared.
#include "prism/full_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <xxhash.h>

#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/display_list_processor.h"
#include "prism/present_queue.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/shader_cache.h"
#include "prism/shader_library.h"
#include "prism/state.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"
#include "prism/user_configuration.h"
#include "prism/vi.h"
#include "prism/workload.h"

namespace Prism {

namespace {

// Extracts count bits starting at position; count must stay below 32. For example,
// bits(0x00300000, 20, 2) is 3.
uint32_t bits(uint32_t word, uint32_t position, uint32_t count) { return (word >> position) & ((1u << count) - 1); }

// These are the values of the two-bit cycle-type field at bits 20-21 of otherModeH.
enum CycleType : uint32_t { OneCycle = 0, TwoCycle = 1, Copy = 2, Fill = 3 };

const char *const HorizontalClampMessage =
    "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher value than the right "
    "coordinate. Only one column of pixels can be used.";
const char *const VerticalClampMessage =
    "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher value than the bottom "
    "coordinate. Only one row of pixels can be used.";
const char *const TmemMessage =
    "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a big mask or big clamp "
    "coordinates. Unable to provide a fast path for texture sampling.";
const char *const BlenderMessage =
    "Unable to provide a fast rendering path for blender with non-standard behavior. The render mode might not be "
    "intentional.";

// Holds the four two-bit blender selectors of one cycle. A cycle is a pass-through when a or b is
// 3, or when b is 0 and p equals m. It is standard when b is 0 and p differs from m. Anything else
// is non-standard. It reads memory when p or m is 1.
struct BlenderCycle {
    uint32_t p, a, m, b;
    bool passThrough() const { return a == 3 || b == 3 || (b == 0 && p == m); }
    bool standard() const { return b == 0 && p != m; }
    bool nonStandard() const { return !passThrough() && !standard(); }
    bool readsMemory() const { return p == 1 || m == 1; }
};

// The first cycle's selectors sit two bits above the second's: p, a, m and b are at bits 30, 26,
// 22 and 18 for cycle 0, and at 28, 24, 20 and 16 for cycle 1.
BlenderCycle blenderCycle(uint32_t otherModeL, uint32_t cycle) {
    const uint32_t shift = cycle == 0 ? 2 : 0;
    return {bits(otherModeL, 28 + shift, 2), bits(otherModeL, 24 + shift, 2), bits(otherModeL, 20 + shift, 2),
            bits(otherModeL, 16 + shift, 2)};
}

// The measured sampled range of one axis of a tile: [min, max) texels from the tile's origin.
struct SampledRange {
    int64_t min, max;
};

// ul is in quarter texels and is truncated to whole texels. Example: low 0, high 64, factor 1, ul
// 8, lr 260, cm 2, mask 5. That gives [-2, 62), clamped to [0, min(62, 63)) = [0, 62), then capped
// by the mask at 32, for a result of [0, 32).
SampledRange sampledRange(int32_t low, int32_t high, float factor, uint16_t ul, uint16_t lr, uint8_t cm,
                          uint8_t mask) {
    SampledRange range;
    if (low <= high) {
        range.min = int64_t(std::trunc(float(low) * factor)) - ul / 4;
        range.max = int64_t(std::ceil(float(high) * factor)) - ul / 4;
    } else {
        // An inverted area counts as sampling the whole 32-bit range.
        range.min = INT32_MIN;
        range.max = INT32_MAX;
    }
    if ((cm & 2) != 0 || mask == 0) {
        range.min = std::max<int64_t>(range.min, 0);
        range.max = std::min<int64_t>(range.max, (int32_t(lr) - int32_t(ul) + 3) >> 2);
    }
    if (mask != 0) {
        const int64_t size = int64_t(1) << mask;
        // When wrapping reaches below the origin, the whole mask period is sampled.
        range.max = range.min < 0 ? size : std::min(size, range.max);
    }
    return range;
}

// Shifts up to 10 divide by 2^shift; larger shifts multiply by 2^(16 - shift), so 15 gives 2 and
// 11 gives 32.
float shiftFactor(uint32_t shift) { return shift <= 10 ? 1.0f / float(1u << shift) : float(1u << (16 - shift)); }

bool exceedsTmem(const TileRecord &record) {
    const TileDescriptor &tile = record.tile;
    const bool halfTmem = tile.isRgba32() || record.tlutMode != 0;
    const uint64_t bytes = ((uint64_t(record.sampleWidth) << std::min<uint32_t>(tile.siz, 2)) >> 1) +
                           uint64_t(record.sampleHeight - 1) * tile.line * 8;
    return bytes > (halfTmem ? 2048u : 4096u);
}

// Messages longer than 255 characters are truncated by snprintf.
std::string tileMessage(const char *format, uint32_t tile) {
    char text[256];
    std::snprintf(text, sizeof(text), format, tile);
    return text;
}

void addMessage(Workload &workload, WorkloadMessage::Kind kind, std::string text, uint32_t a, uint32_t b = 0,
                uint32_t c = 0) {
    WorkloadMessage message;
    message.kind = kind;
    message.text = std::move(text);
    message.values[0] = a;
    message.values[1] = b;
    message.values[2] = c;
    workload.messages.push_back(std::move(message));
}

} // namespace

// One-cycle mode has one active blender cycle, two-cycle mode has two, and copy and fill have
// none. When otherModeL bit 14 is clear, one cycle fewer counts. With no active cycle, the default
// analysis is returned unchanged.
BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH) {
    const uint32_t cycleType = bits(otherModeH, 20, 2);
    int32_t active = cycleType == OneCycle ? 1 : (cycleType == TwoCycle ? 2 : 0);
    if (bits(otherModeL, 14, 1) == 0) {
        active = std::max(active - 1, 0);
    }
    BlenderAnalysis result;
    const BlenderCycle first = blenderCycle(otherModeL, 0);
    const BlenderCycle second = blenderCycle(otherModeL, 1);
    if (active == 1) {
        // A single cycle is slow only when it both reads memory and is non-standard.
        result.fastBlender = !first.nonStandard() || !first.readsMemory();
    } else if (active == 2) {
        // Two cycles are slow when the first reads memory without being a pass-through, or when
        // the second reads memory and is non-standard. Only then can blendMode 1 or 2 be chosen,
        // and only for the two patterns where both cycles have m set to 1.
        result.fastBlender = !(first.readsMemory() && !first.passThrough()) &&
                             !(second.readsMemory() && second.nonStandard());
        if (!result.fastBlender) {
            const bool bothMemory = first.m == 1 && second.m == 1;
            if (bothMemory && first.a == 0 && second.a == 0 && first.p == 0 && second.p == 0 && first.b == 0 &&
                second.b == 0) {
                result.blendMode = 1;
            } else if (bothMemory && second.b == 0 && first.b == 0 && second.p == 0 && first.p != 1) {
                result.blendMode = 2;
            }
        }
    }
    return result;
}

// When otherModeL bits 10-11 are 3, both depth biases become 0.02. Otherwise, when bits 4-5 are 0,
// selfLight is set to 1 and the light group mask is cleared.
MaterialDescription defaultMaterial(uint32_t otherModeL) {
    MaterialDescription material;
    material.uvDetailScale = 1.0f;
    material.reflectionFresnelFactor = 1.0f;
    std::fill(std::begin(material.specularColor), std::end(material.specularColor), 0.5f);
    material.specularExponent = 5.0f;
    material.solidAlphaMultiplier = 1.0f;
    material.shadowAlphaMultiplier = 1.0f;
    material.shadowRayBias = 1.0f;
    material.lightGroupMaskBits = 0xFFFFFFFFu;
    if (bits(otherModeL, 10, 2) == 3) {
        material.depthOrderBias = material.depthDecalBias = 0.02f;
    } else if (bits(otherModeL, 4, 2) == 0) {
        std::fill(std::begin(material.selfLight), std::end(material.selfLight), 1.0f);
        material.lightGroupMaskBits = 0;
    }
    return material;
}

// The counter is incremented first, so each stamped workload gets a new id one past the previous
// one.
void State::stampWorkload(Workload &workload, bool repeat) {
    workloadIdCounter++;
    workload.workloadId = workloadIdCounter;
    workload.presentId = presentIdCounter;
    workload.repeat = repeat;
    workload.debugger = inspector.frameDebugger;
    workload.settings = settings;
}

// Only records with used equal to 1 are checked. An axis clamps when its mode has bit 1 set or its
// mask is zero.
void State::checkTextureTiles(Workload &workload) {
    for (uint32_t i = 0; i < workload.tileRecords.size(); i++) {
        TileRecord &record = workload.tileRecords[i];
        if (record.used != 1) {
            continue;
        }
        const TileDescriptor &tile = record.tile;
        const bool clampS = (tile.cms & 2) != 0 || tile.masks == 0;
        const bool clampT = (tile.cmt & 2) != 0 || tile.maskt == 0;
        if (options.developerMode) {
            if (clampS && tile.uls > tile.lrs) {
                addMessage(workload, WorkloadMessage::TextureTile, tileMessage(HorizontalClampMessage, i), i);
            }
            if (clampT && tile.ult > tile.lrt) {
                addMessage(workload, WorkloadMessage::TextureTile, tileMessage(VerticalClampMessage, i), i);
            }
        }
        // For tile copies and TMEM overflows, the extent actually sampled is measured on both
        // axes.
        if (record.fromTileCopy || record.exceedsTmem) {
            const FixedRect &area = record.sampledArea;
            const SampledRange s = sampledRange(area.ulx, area.lrx, shiftFactor(tile.shifts), tile.uls, tile.lrs,
                                                tile.cms, tile.masks);
            const SampledRange t = sampledRange(area.uly, area.lry, shiftFactor(tile.shiftt), tile.ult, tile.lrt,
                                                tile.cmt, tile.maskt);
            if (record.fromTileCopy) {
                // A copy that covers the sampled extent serves the tile and clears the TMEM
                // overflow. A smaller copy is dropped, and the tile falls back to TMEM.
                if (s.max > record.copyWidth || t.max > record.copyHeight) {
                    // The copy is smaller than what the tile samples: TMEM it is.
                    record.fromTileCopy = 0;
                } else {
                    record.exceedsTmem = 0;
                }
            }
            // Only when a dimension exceeds 4096 is the sample size cut to the measured maximum,
            // clamped to 0 to 65535. The overflow is then recomputed and may clear.
            if (record.exceedsTmem && (record.sampleWidth > 4096 || record.sampleHeight > 4096)) {
                record.sampleWidth = uint16_t(std::clamp<int64_t>(s.max, 0, 0xFFFF));
                record.sampleHeight = uint16_t(std::clamp<int64_t>(t.max, 0, 0xFFFF));
                record.exceedsTmem = exceedsTmem(record);
            }
        }
        if (options.developerMode && record.exceedsTmem) {
            addMessage(workload, WorkloadMessage::TextureTile, tileMessage(TmemMessage, i), i);
        }
    }
}

// Walks pairs, projections and draws in order. Each draw gets the start of its indices in the
// lists, derived render flags, and one entry appended to rdpParams and renderParams, so a draw's
// position is the same in both lists.
void State::describeDrawCalls(Workload &workload) {
    const UserConfiguration defaults;
    const UserConfiguration &user = context.userConfiguration != nullptr ? *context.userConfiguration : defaults;
    const bool threePointFiltering = user.threePointFiltering;
    const int32_t upscale2D = int32_t(user.upscale2D);
    const bool highPrecisionColor = context.shaderLibrary != nullptr && context.shaderLibrary->usesHDR;
    uint32_t faceIndex = uint32_t(workload.uploadRanges[ListFaceIndices].start);
    uint32_t rawVertex = uint32_t(workload.uploadRanges[ListRawPositions].start / 4);

    for (uint32_t j = 0; j < workload.pairCount; j++) {
        FramebufferPair &pair = workload.pairs[j];
        for (uint32_t k = 0; k < pair.projectionCount; k++) {
            Projection &projection = pair.projections[k];
            for (uint32_t n = 0; n < projection.drawCallCount; n++) {
                DrawCall &call = projection.drawCalls[n];
                call.interpolationEnabled = true;
                call.highlightColor = 0;
                if (projection.hasTransform()) {
                    call.faceIndicesStart = faceIndex;
                    // Transformed draws take three face indices per triangle, so a draw with 10
                    // triangles moves the next draw's start by 30.
                    faceIndex += 3 * call.triangleCount;
                } else {
                    call.rawVertexStart = rawVertex;
                    rawVertex += 3 * call.triangleCount;
                }
                const uint32_t cycleType = bits(call.omH, 20, 2);
                const uint32_t extended = call.extendedFlags;
                const BlenderAnalysis blender = analyzeBlender(call.omL, call.omH);
                if (options.developerMode && !blender.fastBlender && blender.blendMode == 0) {
                    addMessage(workload, WorkloadMessage::Blender, BlenderMessage, j, k, n);
                }
                const bool rectangle = projection.type == Projection::Rectangle;
                // The flag bits are laid out as follows: 0 rectangle, 1-3 geometry, 4 filter, 5-6
                // blendMode, 7 varying samplers, 8 TMEM overflow, 9-16 sampler modes, 17-18 texel
                // use, 19-26 native samplers, 27 upscale, 28 LOD, 29 HDR, and 30-31 the sample
                // count shift.
                uint32_t flags = rectangle ? 1u : 0u;
                const uint32_t filterMode = bits(extended, 1, 2);
                // Bit 4 is set when the extended filter mode is 2, when it is 1 and omH bits 12-13
                // are 2, or when three-point filtering is off.
                if (filterMode == 2 || (filterMode == 1 && bits(call.omH, 12, 2) == 2) || !threePointFiltering) {
                    flags |= 1u << 4;
                }
                const bool strict = cycleType == OneCycle;
                flags |= uint32_t(combinerUsesTexel(call.ccL, call.ccH, call.omH, 0, strict)) << 17;
                flags |= uint32_t(combinerUsesTexel(call.ccL, call.ccH, call.omH, 1, strict)) << 18;
                flags |= blender.blendMode << 5;
                flags |= uint32_t(highPrecisionColor) << 29;
                flags |= (sampleCountShift & 3) << 30;
                const bool textureLod = bits(call.omH, 16, 1) != 0;
                // The LOD bit needs omH bit 16, plus either the scaleLod option or extended bit 3.
                if (textureLod && (options.scaleLod || bits(extended, 3, 1) != 0)) {
                    flags |= 1u << 28;
                }
                // Triangles always upscale. Rectangles upscale when upscale2D is 2 or extended bit
                // 0 is set; with upscale2D 1, they upscale only when dsdx or dtdy is not ±1024.
                // dsdx 2048 therefore upscales.
                bool upscale = !rectangle || upscale2D == 2 || bits(extended, 0, 1) != 0;
                if (!upscale && upscale2D == 1) {
                    const bool oneToOne = std::abs(int32_t(call.dsdx)) == 1024 && std::abs(int32_t(call.dtdy)) == 1024;
                    upscale = !oneToOne;
                }
                flags |= uint32_t(upscale) << 27;
                // Draws without a transform always get bits 1 and 3 and never bit 2.
                if (projection.hasTransform()) {
                    flags |= uint32_t(call.noN != 0) << 1;
                    flags |= uint32_t((call.geometryMode & call.cullBothMask) != 0) << 2;
                    flags |= uint32_t((call.geometryMode & call.shadingSmoothMask) != 0) << 3;
                } else {
                    flags |= (1u << 1) | (1u << 3);
                }

                // Tiles: TMEM overflow, framebuffer reads, and the samplers of the first two.
                const uint32_t first = call.tileIndex;
                for (uint32_t t = first; t < first + call.tileCount && t < workload.tileRecords.size(); t++) {
                    const TileRecord &record = workload.tileRecords[t];
                    if (record.exceedsTmem) {
                        flags |= 1u << 8;
                    }
                    // A tile that reads framebuffer data without a tile copy to serve it marks the
                    // whole pair for sync.
                    if (record.framebufferData && !record.fromTileCopy) {
                        pair.syncRequired = 1;
                    }
                }
                if (call.tileCount > 0 && first + call.tileCount <= workload.rdpTiles.size()) {
                    const RDPTile *tiles = &workload.rdpTiles[first];
                    // A single tile serves both samplers.
                    const RDPTile *samplers[2] = {&tiles[0], call.tileCount > 1 ? &tiles[1] : &tiles[0]};
                    bool fixedSamplers = true;
                    // With LOD, the second sampler is the first. If any tile in the chain differs
                    // from tile 0 in cms, cmt, fmt or siz, bit 7 is set instead of the sampler
                    // fields.
                    if (textureLod && call.tileCount >= 2) {
                        samplers[1] = samplers[0];
                        for (uint32_t t = 1; t < call.tileCount; t++) {
                            if (tiles[t].cms != tiles[0].cms || tiles[t].cmt != tiles[0].cmt ||
                                tiles[t].fmt != tiles[0].fmt || tiles[t].siz != tiles[0].siz) {
                                fixedSamplers = false;
                            }
                        }
                    }
                    if (fixedSamplers) {
                        flags |= uint32_t(samplers[0]->cms & 3) << 9 | uint32_t(samplers[0]->cmt & 3) << 11;
                        flags |= uint32_t(samplers[1]->cms & 3) << 13 | uint32_t(samplers[1]->cmt & 3) << 15;
                        flags |= (samplers[0]->nativeSampler & 15) << 19 | (samplers[1]->nativeSampler & 15) << 23;
                    } else {
                        flags |= 1u << 7;
                    }
                }
                call.renderParams = {call.ccL, call.ccH, call.omL, call.omH, flags};
                // Fill-cycle draws are not submitted to the shader cache.
                if (context.shaderCache != nullptr && cycleType != Fill) {
                    context.shaderCache->submit(call.renderParams);
                }
                workload.rdpParams.push_back(call.rdpParams);
                workload.renderParams.push_back(call.renderParams);
            }
        }
    }
}

// gpuTiles is grown and the lists are counted even when the uploaders are missing. Uploader 0
// takes the lists and uploader 2 the transforms.
void State::uploadWorkload(Workload &workload) {
    growTo(workload.gpuTiles, workload.tileRecords.size());
    workload.countLists();
    CommandWorker *worker = context.framebufferGraphicsWorker;
    if (worker == nullptr || context.bufferUploaders[0] == nullptr || context.bufferUploaders[2] == nullptr) {
        return;
    }
    workload.uploadLists(*context.bufferUploaders[0], *worker);
    workload.ensureProcessBuffers(*worker->device);
    workload.uploadTransforms(*context.bufferUploaders[2], *worker);
}

// The cursors are shared by reference across pairs, so each load and tile record is handled once.
// A draw's loads are executed on the RDP before its tiles are dumped, so TMEM holds what that draw
// saw.
void State::replayTileLoads(Workload &workload, FramebufferPair &pair, uint32_t &loadCursor, uint32_t &tileCursor) {
    const uint32_t loadCount = uint32_t(workload.loadOperations.size());
    const uint32_t tileCount = uint32_t(workload.tileRecords.size());
    for (uint32_t k = 0; k < pair.projectionCount; k++) {
        const Projection &projection = pair.projections[k];
        for (uint32_t n = 0; n < projection.drawCallCount; n++) {
            const DrawCall &call = projection.drawCalls[n];
            for (; loadCursor < std::min(call.loadIndex + call.loadCount, loadCount); loadCursor++) {
                rdp->executeLoad(workload.loadOperations[loadCursor]);
            }
            for (; tileCursor < std::min(call.tileIndex + call.tileCount, tileCount); tileCursor++) {
                TileRecord &record = workload.tileRecords[tileCursor];
                if (!record.used) {
                    continue;
                }
                // Tile copies are never dumped; only those flagged for reinterpretation are turned
                // into new textures.
                if (record.fromTileCopy) {
                    if (record.reinterpret) {
                        reinterpretTileCopy(pair, call, record);
                    }
                    continue;
                }
                // There are three dump paths: a known texture is queued again, a TMEM overflow
                // hashes the whole of TMEM, and otherwise the texture is dumped from the recorded
                // loads.
                if (record.texture != 0) {
                    textureDumper.queueTexture(context.textureCache, workload.sequence, record.sampleWidth,
                                               record.sampleHeight, record.texture);
                } else if (record.exceedsTmem) {
                    record.texture = textureDumper.hashTMEMRange(rdp->tmem, context.textureCache, workload.sequence, 0,
                                                                 TMEMSize, record.sampleWidth, record.sampleHeight);
                } else {
                    TextureDumpSource source;
                    source.rdram = rdram;
                    source.rdramSize = rdramSize;
                    source.tmem = rdp->tmem;
                    source.loadRecords = rdp->loadRecords;
                    record.texture =
                        textureDumper.dumpLoadedTexture(source, record.tile, context.textureCache, workload.sequence,
                                                        record.sampleWidth, record.sampleHeight, record.tlutMode);
                }
            }
        }
    }
}

void State::reinterpretTileCopy(FramebufferPair &pair, const DrawCall &call, TileRecord &record) {
    const TileDescriptor &tile = record.tile;
    // What the reinterpretation is keyed by; hashed whole, so it starts zeroed.
    struct Key {
        uint64_t paletteHash;
        uint64_t sourceId;
        int32_t texelShift[2];
        uint32_t texelMask[2];
        uint8_t pixelSize;
        uint8_t pixelFormat;
        uint8_t scaleLeftX;
        uint8_t reserved[5];
    } key;
    static_assert(sizeof(Key) == 40, "the key has no padding");
    std::memset(&key, 0, sizeof(key));
    // The defaults are a full mask, no shift, and scaleLeftX 1.
    key.texelMask[0] = key.texelMask[1] = 0xFFFFFFFFu;
    key.scaleLeftX = 1;
    const int32_t dsdx = call.dsdx;
    // step is the whole-texel part of dsdx. The wide-copy case needs a copy wider than the tile's
    // pixel size, a positive whole dsdx whose step is a power of two of at least 2, and a
    // whole-texel uls. dsdx 4096 gives step 4 and mask 0xFFFFFFFC; uls 20 then gives shift 5 % 4 =
    // 1.
    const uint32_t step = uint32_t(dsdx) >> 10 & 0x3F;
    if (record.copySize > tile.siz && (dsdx & 0x3FF) == 0 && dsdx > 0 && step >= 2 && (step & (step - 1)) == 0 &&
        (tile.uls & 3) == 0) {
        // A wider copy read every m-th texel: the texels of one source pixel, from its column.
        const uint32_t k = record.copySize - tile.siz;
        key.texelMask[0] = 0u - step;
        key.texelShift[0] = int32_t((tile.uls / 4) % step);
        // With k = 1 and uls 4, 2 >= 1, so scaleLeftX is cleared.
        if (options.reinterpretFixUls && (1u << k) >= uint32_t(tile.uls / 4)) {
            key.scaleLeftX = 0;
        }
    }
    // For siz 0 the palette hash covers 256 bytes at 2048 + 128 * palette, so palette 3 starts at
    // 2432; otherwise it covers the 2048 bytes from 2048.
    if (record.tlutMode != 0) {
        key.paletteHash = tile.siz == 0
                              ? textureDumper.hashTMEMRange(rdp->tmem, context.textureCache, workload().sequence,
                                                            2048 + 128 * tile.palette, 256, 0, 0)
                              : textureDumper.hashTMEMRange(rdp->tmem, context.textureCache, workload().sequence, 2048,
                                                            2048, 0, 0);
    }
    key.pixelSize = tile.siz;
    key.pixelFormat = tile.fmt;
    key.sourceId = record.texture;
    // Equal keys reuse the cached texture id, and no new operation is queued.
    const uint64_t hash = XXH3_64bits(&key, sizeof(key));
    auto cached = framebufferManager.reinterpretCache.find(hash);
    if (cached != framebufferManager.reinterpretCache.end()) {
        record.texture = cached->second;
        return;
    }
    // On a miss, a texture of the copy's size is acquired, the reinterpret operation runs before
    // the pair, and the id is cached under the hash.
    const uint64_t id = framebufferManager.acquireTileCopyTexture(record.copyWidth, record.copyHeight);
    FramebufferOperation operation;
    framebufferManager.makeReinterpretOperation(operation, record.texture, record.copySize, record.copyFormat, id,
                                                tile.siz, tile.fmt, key.scaleLeftX != 0, key.texelShift,
                                                key.texelMask, key.paletteHash, record.tlutMode);
    pair.operationsBefore.push_back(operation);
    framebufferManager.reinterpretCache[hash] = id;
    record.texture = id;
}

// The cursors are copies, handed by reference to replayTileLoads so that they carry on from one
// pair to the next.
void State::replayWorkloadLoads(Workload &workload, uint32_t loadCursor, uint32_t tileCursor) {
    for (uint32_t j = 0; j < workload.pairCount; j++) {
        replayTileLoads(workload, workload.pairs[j], loadCursor, tileCursor);
    }
    // Loads after the last draw still reach the mirror, so it always matches the whole list.
    for (; loadCursor < workload.loadOperations.size(); loadCursor++) {
        rdp->executeLoad(workload.loadOperations[loadCursor]);
    }
}

// The enabled lights of every enabled preset are added first. Each draw then starts from the
// default material, and every matching preset is applied in match order, so later matches
// overwrite attributes and interpolationEnabled. materials gets one entry per draw, in the same
// order as renderParams.
void State::applyPresets(Workload &workload) {
    for (const auto &[name, preset] : lightPresets) {
        if (!preset.enabled) {
            continue;
        }
        for (const auto &[lightName, light] : preset.lights) {
            if (light.enabled) {
                workload.presetLights.push_back(light.description);
            }
        }
    }
    const std::span<const TileRecord> tiles(workload.tileRecords);
    for (uint32_t j = 0; j < workload.pairCount; j++) {
        FramebufferPair &pair = workload.pairs[j];
        for (uint32_t k = 0; k < pair.projectionCount; k++) {
            Projection &projection = pair.projections[k];
            for (uint32_t n = 0; n < projection.drawCallCount; n++) {
                DrawCall &call = projection.drawCalls[n];
                MaterialDescription material = defaultMaterial(call.omL);
                // With no draw-call presets, matching is skipped and the default material is kept.
                if (!drawCallPresets.empty()) {
                    const DrawCallKey key = makeDrawCallKey(call, tiles);
                    for (const PresetMatchCache::Match &match :
                         presetMatchCache.match(drawCallPresets, key, materialPresets)) {
                        const PresetMaterial &preset = presetMatchCache.materials[match.materialIndex];
                        applyMaterialAttributes(preset.description, material);
                        call.interpolationEnabled = preset.interpolationEnabled;
                        addLinkedLights(workload, call, preset);
                    }
                }
                call.material = material;
                workload.materials.push_back(material);
            }
        }
    }
}

// The linked preset's lights are scaled by lightScale and moved by the translation row of the
// draw's world matrix; the translation stays at the origin when the index has no matrix. Each
// light is then tinted by the draw's prim and env colours.
void State::addLinkedLights(Workload &workload, const DrawCall &call, const PresetMaterial &preset) {
    if (preset.lightPresetName.empty()) {
        return;
    }
    const PresetLights *lights = lightPresets.find(preset.lightPresetName);
    if (lights == nullptr) {
        return;
    }
    float translation[3] = {};
    if (call.maxTransformIndex < workload.worldTransforms.size()) {
        const Matrix4 &world = workload.worldTransforms[call.maxTransformIndex];
        for (int c = 0; c < 3; c++) {
            translation[c] = world(3, c);
        }
    }
    // A tint t scales each channel by 1 + t * (c - 1); t 0.5 with c 0.2 gives 0.6. The alpha
    // attenuation scales the radius the same way. Values of zero or below leave the light
    // unchanged.
    const auto tint = [](LightDescription &light, const float (&color)[4], float colorTint, float alphaAttenuation) {
        if (colorTint > 0) {
            for (int c = 0; c < 3; c++) {
                const float scale = 1.0f + colorTint * (color[c] - 1.0f);
                light.diffuseColor[c] *= scale;
                light.specularColor[c] *= scale;
            }
        }
        if (alphaAttenuation > 0) {
            light.attenuationRadius *= 1.0f + alphaAttenuation * (color[3] - 1.0f);
        }
    };
    for (const auto &[name, entry] : lights->lights) {
        if (!entry.enabled) {
            continue;
        }
        LightDescription light = entry.description;
        for (int c = 0; c < 3; c++) {
            light.position[c] = preset.lightScale * light.position[c] + translation[c];
        }
        light.attenuationRadius *= preset.lightScale;
        tint(light, call.rdpParams.primColor, preset.lightPrimColorTint, preset.lightPrimAlphaAttenuation);
        tint(light, call.rdpParams.envColor, preset.lightEnvColorTint, preset.lightEnvAlphaAttenuation);
        workload.presetLights.push_back(light);
    }
}

// Used when the workload is not rendered here. Both uploader threads are waited on before any copy
// is recorded. The barriers, copies and post barriers of both are all recorded while execution
// lives.
void State::recordListCopies() {
    CommandWorker *worker = context.framebufferGraphicsWorker;
    if (worker == nullptr || context.bufferUploaders[0] == nullptr || context.bufferUploaders[2] == nullptr) {
        return;
    }
    BufferUploader &lists = *context.bufferUploaders[0];
    BufferUploader &transforms = *context.bufferUploaders[2];
    lists.wait();
    transforms.wait();
    CommandWorkerExecution execution(*worker);
    lists.recordPreCopyBarriers(*worker);
    transforms.recordPreCopyBarriers(*worker);
    lists.recordCopies(*worker);
    transforms.recordCopies(*worker);
    lists.recordPostCopyBarriers(*worker);
    transforms.recordPostCopyBarriers(*worker);
}

namespace {

// What "Present Early" shows once the workload is committed: walking its pairs from the last, the
// first presentable one (colour images already seen skipped) that one of the VI history's slots
// shows, in slot order, with its width and pixel size; that slot's VI, or none.
const VI *presentEarlyVi(const Workload &workload, const VIHistory &history) {
    // Only the last pair for each colour address is considered, because earlier pairs with the
    // same address are skipped.
    std::vector<uint32_t> seen;
    // Counts down from pairCount - 1 to 0; with no pairs the body never runs.
    for (uint32_t j = workload.pairCount; j-- > 0;) {
        const FramebufferPair &pair = workload.pairs[j];
        if (std::find(seen.begin(), seen.end(), pair.colorAddress) != seen.end()) {
            continue;
        }
        seen.push_back(pair.colorAddress);
        if (!pair.isPresentable()) {
            continue;
        }
        for (const VIHistory::Slot &slot : history.slots) {
            // A slot no visible VI filled yet shows nothing.
            if (slot.vi.isVisible() && slot.vi.framebufferAddress() == pair.colorAddress &&
                slot.width == pair.colorWidth && slot.vi.pixelSizeCode() == pair.colorSize) {
                return &slot.vi;
            }
        }
    }
    return nullptr;
}

} // namespace

// The order matters. The pending pair is submitted first. Tiles are checked before draws are
// described, because draw flags read exceedsTmem and fromTileCopy. Presets follow
// describeDrawCalls. The workload is stamped and committed before the early present and before the
// slot is reset.
void State::fullSync() {
    flush();
    submitFramebufferPair(5);
    Workload &current = workload();

    if (hasPendingFramebufferWork()) {
        // Pending work with no pair yet gets one made from the RDP's current colour image and
        // depth address.
        if (current.pairCount == 0) {
            current.addFramebufferPair(rdp->colorImage.address, rdp->colorImage.fmt, rdp->colorImage.siz,
                                       rdp->colorImage.width, rdp->depthAddress);
        }
        movePendingToPair(current.lastPair());
    }
    current.ditherNoiseStrength = ditherNoiseStrength;
    current.texcoordWrapPeriod[0] = texcoordWrapPeriod[0];
    current.texcoordWrapPeriod[1] = texcoordWrapPeriod[1];
    // Rendering to RAM below already reads the settings the workload is stamped with.
    current.settings = settings;

    checkTextureTiles(current);
    describeDrawCalls(current);
    uploadWorkload(current);

    // An override of 0xFF means none; any other value chooses directly, with nonzero meaning
    // render to RAM.
    const bool renderToRam = renderToRamOverride != 0xFF ? renderToRamOverride != 0 : options.renderToRam;
    // Replay starts at the first load operation and tile record of this workload's upload ranges.
    const uint32_t loadCursor = uint32_t(current.uploadRanges[ListLoadOperations].start);
    const uint32_t tileCursor = uint32_t(current.uploadRanges[ListTileRecords].start);
    current.markUploaded();
    // Rendering now needs the uber pipelines, so their creation is waited on.
    if (context.shaderCache != nullptr && context.shaderCache->uberPipelines() != nullptr) {
        context.shaderCache->uberPipelines()->waitForPipelineCreation();
    }

    // The workload is either rendered at once or has only its loads replayed, with the list copies
    // recorded for later rendering.
    if (renderToRam && canRenderHere()) {
        renderWorkloadNow(current, loadCursor, tileCursor);
    } else {
        replayWorkloadLoads(current, loadCursor, tileCursor);
        recordListCopies();
    }
    // Eviction is keyed to the current sequence; evicted hashes are also dropped from the
    // inspector and the dumper.
    if (TextureCache *cache = context.textureCache) {
        cache->waitForUploads();
        if (cache->evict(workloadSequence, evictedTextures)) {
            for (uint64_t hash : evictedTextures) {
                inspectorTextureHashes.erase(hash);
            }
            textureDumper.forgetHashes(evictedTextures);
        }
    }

    // A rate the game set wins; otherwise unknown. The VI history's estimate is not used yet:
    // with it the demo's run stops producing frame dumps, which needs its own look.
    current.gameFrameRate = gameFrameRate == 0xFFFF ? 0 : gameFrameRate;
    const VIHistory::Slot &shown = viHistory.currentSlot();
    // The video size is set only while the shown VI is visible; otherwise the workload's fields
    // are left as they are.
    if (shown.vi.isVisible()) {
        const ViewRectangle view = shown.vi.viewRectangle();
        current.videoWidth = view.width;
        current.videoHeight = view.height;
    }

    displayListTimer.end();
    displayListTimer.log();
    screenUpdateTimer.log();
    screenUpdateTimer.clear();
    // The queue's write cursor is recorded before advanceCursor moves it.
    lastWorkloadCursor = context.workloadQueue->writeCursor();

    applyPresets(current);

    // What "Present Early" shows is found before the commit, after which the workload thread owns
    // the workload; the present follows the commit, so that it carries this workload's id.
    std::optional<VI> earlyVi;
    PresentQueue *presents = context.presentQueue;
    if (options.presentEarly && presents != nullptr && !presents->skipFramebufferLookup.load()) {
        if (const VI *vi = presentEarlyVi(current, viHistory)) {
            earlyVi = *vi;
        }
    }
    // Stamping happens last, right before the sink sees the workload and the queue cursor
    // advances.
    stampWorkload(current, false);
    if (workloadSink != nullptr) {
        workloadSink(workloadSinkUser, current);
    }
    context.workloadQueue->advanceCursor();
    displayListTimer.clear();
    displayListTimer.start();
    if (earlyVi) {
        updateScreen(*earlyVi, true);
    }

    // The next slot is reset with the current sequence, and the sequence then increments, so each
    // workload gets its own number.
    workload().resetWith(workloadSequence);
    workloadSequence++;
    framebufferManager.resetTileCopies();
    framebufferManager.resetFramebufferUsage();
    if (context.processor != nullptr) {
        clearExtendedOpcode();
    }
    resetForNextWorkload();
    rsp->forgetVertices();
    reportedStaleVertex_ = false;
}

} // namespace Prism
