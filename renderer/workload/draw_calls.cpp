// Draw-call assembly: primitives accumulate in the open draw call while no change bit is raised;
// a raised bit closes it (flush) and the draw state is brought up to date from the RSP and RDP
// (updateDrawCall), deriving the texture tiles the next call samples.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "prism/display_list_processor.h"
#include "prism/gbi.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace Prism {

namespace {

// The Change* constants passed here are bit positions, not masks.
bool bitSet(uint32_t mask, uint32_t bit) { return (mask >> bit) & 1; }

// The geometry-mode bit that makes lights with a non-zero k0 point lights.
constexpr uint32_t GeometryPointLighting = 0x00400000;

// Combiner inputs mapped to one id space: 0 COMBINED, 1 TEXEL0, 2 TEXEL1, 3 PRIMITIVE, 4 SHADE,
// 5 ENVIRONMENT, 6 CENTER (alpha: LOD_FRACTION), 7 SCALE (alpha: PRIM_LOD_FRAC), 8 COMBINED_ALPHA
// (alpha: ONE), 9 TEXEL0_ALPHA (alpha: ZERO), 10 TEXEL1_ALPHA, 11 PRIMITIVE_ALPHA, 12 SHADE_ALPHA,
// 13 ENV_ALPHA, 14 LOD_FRACTION, 15 PRIM_LOD_FRAC, 16 NOISE, 17 K4, 18 K5, 19 ONE, 20 ZERO.
uint32_t colorA(uint32_t v) { return v < 6 ? v : (v == 6 ? 19 : (v == 7 ? 16 : 20)); }
// Each mapper passes raw 0 to 5 straight through and sends the rest to the id that slot names, or
// to 20 (ZERO) past the last one: colorA(6) is 19, colorA(7) is 16, colorB(6) is 6 and colorB(7)
// is 17.
uint32_t colorB(uint32_t v) { return v < 6 ? v : (v == 6 ? 6 : (v == 7 ? 17 : 20)); }
// The C field has 5 bits, so it goes through a table: raw 6 becomes 7, raw 7 to 14 become the
// alpha ids 8 to 15, raw 15 becomes 18 (K5), and 16 to 31 read as ZERO.
uint32_t colorC(uint32_t v) {
    static constexpr uint8_t map[16] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
    return v < 16 ? map[v] : 20;
}
// Raw 6 gives 19 (ONE) and raw 7 gives 20 (ZERO).
uint32_t colorD(uint32_t v) { return v < 6 ? v : (v == 6 ? 19 : 20); }
// Alpha A, B and D share one mapping: raw 6 becomes 8 and raw 7 becomes 9, the ids that read ONE
// and ZERO in the alpha column.
uint32_t alphaABD(uint32_t v) { return v < 6 ? v : (v == 6 ? 8 : 9); }
// Alpha C differs from the other alpha slots: raw 0 means LOD_FRACTION (id 6), not COMBINED, raw 6
// gives PRIM_LOD_FRAC (id 7) and raw 7 gives ZERO (id 9).
uint32_t alphaC(uint32_t v) { return v == 0 ? 6 : (v < 6 ? v : (v == 6 ? 7 : 9)); }

struct CycleInputs {
    uint32_t colorA, colorB, colorC, colorD, alphaA, alphaB, alphaC, alphaD;
};

// Cycle 0 reads the upper fields of the two combine words and any other value reads the lower
// ones; all of the second cycle's alpha fields come from c1. For example, cycle 0's color A is
// bits 20 to 23 of c0.
CycleInputs cycleInputs(uint32_t c0, uint32_t c1, int cycle) {
    const auto field = [](uint32_t word, uint32_t pos, uint32_t bits) { return (word >> pos) & ((1u << bits) - 1); };
    if (cycle == 0) {
        return {colorA(field(c0, 20, 4)),   colorB(field(c1, 28, 4)),   colorC(field(c0, 15, 5)),
                colorD(field(c1, 15, 3)),   alphaABD(field(c0, 12, 3)), alphaABD(field(c1, 12, 3)),
                alphaC(field(c0, 9, 3)),    alphaABD(field(c1, 9, 3))};
    }
    return {colorA(field(c0, 5, 4)),    colorB(field(c1, 24, 4)),   colorC(field(c0, 0, 5)),
            colorD(field(c1, 6, 3)),    alphaABD(field(c1, 21, 3)), alphaABD(field(c1, 3, 3)),
            alphaC(field(c1, 18, 3)),   alphaABD(field(c1, 0, 3))};
}

// Color C also matches h + 8, the texel's alpha used as a color. Alpha slots compare against h
// directly, because ids 1 and 2 in that column are the texels' alphas.
bool cycleUsesTexel(const CycleInputs &in, uint32_t h) {
    const auto isTexel = [h](uint32_t id) { return (id == 1 || id == 2) && id == h; };
    return isTexel(in.colorA) || isTexel(in.colorB) || in.colorC == h || in.colorC == h + 8 || in.colorD == h ||
           in.alphaA == h || in.alphaB == h || in.alphaC == h || in.alphaD == h;
}

// Shifts 0 to 10 divide the coordinate (3 gives 0.125); 11 to 15 multiply it by 2^(16 - shift) (15
// gives 2, 11 gives 32).
float shiftFactor(uint32_t shift) {
    return shift <= 10 ? 1.0f / float(1u << shift) : float(1u << (16 - shift));
}

// Texels sampled along one axis: the mask's size, cut to the clamped size when the axis clamps.
uint16_t sampleSize(uint8_t mask, uint8_t cm, uint16_t ul, uint16_t lr) {
    // A mask of 0 sets no wrap limit; otherwise the limit is 2^mask texels, so mask 5 gives 32.
    const uint32_t maskSize = mask == 0 ? 0xFFFF : std::min<uint32_t>(1u << mask, 0xFFFF);
    uint32_t clampSize = 0xFFFF;
    if ((cm & 2) != 0 || mask == 0) {
        // Coordinates carry two fraction bits, so the clamped extent is (lr - ul) / 4 + 1 texels,
        // and at least 1: ul 0 with lr 124 gives 32.
        clampSize = uint32_t(std::max(1, (int32_t(lr) - int32_t(ul) + 4) / 4));
    }
    return uint16_t(std::min(maskSize, clampSize));
}

// Only an axis that both clamps and masks can fail. Example: ul 0, lr 124, mask 5 gives (128 >> 2)
// - 0 = 32 = 1 << 5, a match.
bool axisMatchesMask(uint8_t mask, uint8_t cm, uint16_t ul, uint16_t lr) {
    if ((cm & 2) == 0 || mask == 0) {
        return true;
    }
    return ((int32_t(lr) + 4) >> 2) - (int32_t(ul) >> 2) == (1 << mask);
}

// Mode 0 stays 0, mode 1 stays 1, and every other value becomes 2.
uint32_t samplerMode(uint32_t cm) { return cm == 0 ? 0 : (cm == 1 ? 1 : 2); }

} // namespace

// The cycle type comes from bits 20 and 21 of otherModeH. Type 2 reports only texel 0 and type 3
// reports none. Type 1 checks both cycles, and strict type 0 checks only the second cycle.
// Non-strict type 0 uses a looser test further down.
bool combinerUsesTexel(uint32_t ccL, uint32_t ccH, uint32_t otherModeH, uint32_t texel, bool strict) {
    const uint32_t cycleType = (otherModeH >> 20) & 3;
    if (cycleType == 2) {
        return texel == 0;
    }
    if (strict || cycleType != 0) {
        if (cycleType == 3) {
            return false;
        }
        // Under strict type 0 the search starts at cycle 1, so texel 0 is looked for there as id
        // 2.
        const int firstCycle = cycleType == 1 ? 0 : 1;
        for (int cycle = firstCycle; cycle <= 1; cycle++) {
            // In the second cycle TEXEL0 and TEXEL1 swap meaning.
            const uint32_t h = 1 + (texel ^ uint32_t(cycle == 1));
            if (cycleUsesTexel(cycleInputs(ccL, ccH, cycle), h)) {
                return true;
            }
        }
        return false;
    }
    // Non-strict type 0 never reports texel 1. It reports texel 0 when any second-cycle slot names
    // either texel, as a color, as its alpha used as a color (ids 9 and 10, brought down by 8), or
    // as an alpha.
    if (texel == 1) {
        return false;
    }
    const CycleInputs in = cycleInputs(ccL, ccH, 1);
    for (uint32_t id : {in.colorA, in.colorB, in.colorC, in.colorD}) {
        const uint32_t base = id >= 8 ? id - 8 : id;
        if (base == 1 || base == 2) {
            return true;
        }
    }
    for (uint32_t id : {in.alphaA, in.alphaB, in.alphaC, in.alphaD}) {
        if (id == 1 || id == 2) {
            return true;
        }
    }
    return false;
}

// The DrawState is stamped with the RSP masks, the pending change bits and the next call number,
// then appended to the last framebuffer pair. Afterwards only its per-call accumulators are reset;
// the persistent fields stay, because updateDrawCall rewrites only what a change bit names.
void State::flush() {
    DrawState &draw = drawState;
    if (draw.triangleCount == 0) {
        return;
    }
    Workload &current = workload();
    FramebufferPair &pair = current.lastPair();
    draw.cullBothMask = rsp->cullBothMask;
    draw.shadingSmoothMask = rsp->shadingSmoothMask;
    draw.noN = rsp->noN;
    // changeMask is read here, before updateDrawCall clears it, so the call carries the bits
    // raised since the last update.
    draw.changes = changeMask;
    draw.drawCallIndex = current.drawCallCounter++;
    DrawCall call;
    // Only the DrawState base of the call is assigned; the rest of DrawCall keeps its defaults.
    static_cast<DrawState &>(call) = draw;
    pair.addDrawCall(call);

    // The first call of an active object group records where it landed (pair, projection and
    // call); later calls only raise the count.
    if (objectGroup.key != nullptr) {
        if (objectGroup.count == 0) {
            objectGroup.pairIndex = current.pairCount - 1;
            objectGroup.projectionIndex = lastIndex(pair.projectionCount);
            objectGroup.drawCallIndex = lastIndex(pair.projections[objectGroup.projectionIndex].drawCallCount);
        }
        objectGroup.count++;
    }
    if (lightsPresent) {
        // The light set the call's vertices are lit with, the ambient record last.
        LightSummary &lights = pair.projections[lastIndex(pair.projectionCount)].lights;
        const GBI *gbi = context.processor != nullptr ? context.processor->activeGBI : nullptr;
        // Point lighting needs both the geometry-mode bit and an active GBI that supports it;
        // without a display-list processor, no light is a point light.
        const bool pointLighting = (rsp->geometryMode() & GeometryPointLighting) && gbi != nullptr && gbi->pointLighting;
        for (uint32_t i = 0; i < rsp->lightsCount; i++) {
            lights.addLight(*rsp, i, pointLighting);
        }
        lights.addAmbient(*rsp, rsp->lightsCount);
    }
    // Mode 2 ends vertex testing and mode 1 starts it, neither counting this call. Any other mode
    // while testing is active adds three vertices per triangle, so 10 triangles add 30.
    if (draw.vertexTestMode == 2) {
        vertexTestActive = false;
    } else if (draw.vertexTestMode == 1) {
        vertexTestActive = true;
    } else if (vertexTestActive) {
        current.vertexTestCount += 3 * draw.triangleCount;
    }
    draw.dsdx = draw.dtdy = 0;
    draw.loadIndex = draw.loadCount = 0;
    // The transform index range starts inverted, so the next call's first vertex sets both ends.
    draw.minTransformIndex = 0xFFFF;
    draw.maxTransformIndex = 0;
    draw.triangleCount = 0;
}

// Each raised bit copies the matching RDP or RSP value; colors come from the tops of their stacks.
// Fields whose bit is clear keep their earlier values, and clearing the mask at the end applies
// each bit once.
void State::updateDrawCall() {
    DrawState &draw = drawState;
    const RDP &r = *rdp;
    const uint32_t mask = changeMask;
    if (bitSet(mask, ChangeCombine)) {
        draw.ccL = r.combineL();
        draw.ccH = r.combineH();
    }
    if (bitSet(mask, ChangeOtherMode)) {
        draw.omL = r.otherModeL;
        draw.omH = r.otherModeH;
    }
    RDPParams &params = draw.rdpParams;
    if (bitSet(mask, ChangeGeometryMode)) {
        draw.geometryMode = rsp->geometryMode();
    }
    if (bitSet(mask, ChangePrimColor)) {
        std::memcpy(params.primColor, r.primColor.top().v, sizeof(params.primColor));
        std::memcpy(params.primLOD, r.primLOD.top().v, sizeof(params.primLOD));
    }
    if (bitSet(mask, ChangePrimDepth)) {
        std::memcpy(params.primDepth, r.primDepth.top().v, sizeof(params.primDepth));
    }
    if (bitSet(mask, ChangeEnvColor)) {
        std::memcpy(params.envColor, r.envColor.top().v, sizeof(params.envColor));
    }
    if (bitSet(mask, ChangeFogColor)) {
        std::memcpy(params.fogColor, r.fogColor.top().v, sizeof(params.fogColor));
    }
    if (bitSet(mask, ChangeFillColor)) {
        draw.fillColor = r.fillColor.top();
    }
    if (bitSet(mask, ChangeBlendColor)) {
        std::memcpy(params.blendColor, r.blendColor.top().v, sizeof(params.blendColor));
    }
    if (bitSet(mask, ChangeConvert)) {
        std::memcpy(params.convertK, r.convertK, sizeof(params.convertK));
    }
    if (bitSet(mask, ChangeKey)) {
        std::memcpy(params.keyCenter, r.keyCenter, sizeof(params.keyCenter));
        std::memcpy(params.keyScale, r.keyScale, sizeof(params.keyScale));
    }
    if (bitSet(mask, ChangeScissor)) {
        const RDP::Scissor &scissor = r.scissor.top();
        draw.scissor = scissor.rect;
        draw.scissorMode = scissor.mode;
        draw.scissorOriginLeft = scissor.originLeft;
        draw.scissorOriginRight = scissor.originRight;
    }
    // The tile count depends on the combiner and the other modes, so tiles are derived again when
    // either one, or the texture state, changes. draw.ccL and draw.ccH are set above, before
    // deriveTiles reads them.
    if (bitSet(mask, ChangeCombine) || bitSet(mask, ChangeTexture) || bitSet(mask, ChangeOtherMode)) {
        deriveTiles();
    }

    Workload &current = workload();
    const uint32_t loads = uint32_t(current.loadOperations.size());
    // Loads recorded since the last update join this call, and loadIndex marks the start of the
    // trailing window: with 5 loads at the last update, 8 now and loadCount reset by flush,
    // loadCount becomes 3 and loadIndex becomes 5.
    draw.loadCount += loads - current.loadCountAtLastUpdate;
    draw.loadIndex = loads - draw.loadCount;
    current.loadCountAtLastUpdate = loads;

    if (bitSet(mask, ChangeLights)) {
        // This flag outlives flushes and decides whether flush records a light set.
        lightsPresent = rsp->lightCount > 0;
    }
    if (bitSet(mask, ChangeObjectRenderMode)) {
        draw.objectRenderMode = rsp->objRenderMode;
    }
    if (bitSet(mask, ChangeExtended)) {
        draw.vertexTestMode = rsp->vertexTestMode;
        draw.vertexTestIndex = rsp->vertexTestIndex;
    }
    if (bitSet(mask, ChangeExtendedFlags)) {
        draw.extendedFlags = r.extendedFlags;
    }
    changeMask = 0;
}

// Appends this call's tile slots to the end of the workload's tile lists. With bit 16 of
// otherModeH set, the count is the number of texture levels. Otherwise it is 2 when the combiner
// reads texel 1, 1 when it reads only texel 0, and 0 when it reads neither.
void State::deriveTiles() {
    DrawState &draw = drawState;
    const RDP &r = *rdp;
    if ((r.otherModeH >> 16) & 1) {
        draw.tileCount = draw.textureLevels;
    } else {
        const bool u0 = combinerUsesTexel(draw.ccL, draw.ccH, r.otherModeH, 0, false);
        const bool u1 = combinerUsesTexel(draw.ccL, draw.ccH, r.otherModeH, 1, false);
        draw.tileCount = (u0 || u1) ? (u1 ? 2 : 1) : 0;
    }
    Workload &current = workload();
    draw.tileIndex = uint32_t(current.rdpTiles.size());
    current.rdpTiles.resize(draw.tileIndex + draw.tileCount, RDPTile{});
    current.tileRecords.resize(draw.tileIndex + draw.tileCount, TileRecord{});

    for (uint32_t i = 0; i < draw.tileCount; i++) {
        // Tiles run on from the texture tile and wrap within the eight descriptors, so two tiles
        // from tile 7 use 7 and 0.
        const uint32_t t = (draw.textureTile + i) & 7;
        const TileDescriptor &tile = r.tiles[t];
        TileRecord &record = current.tileRecords[draw.tileIndex + i];
        RDPTile &gpu = current.rdpTiles[draw.tileIndex + i];
        // A tile with a zero line is marked unused, and its GPU slot keeps the default RDPTile.
        if (tile.line == 0) {
            record.used = 0;
            continue;
        }
        record.used = 1;
        record.tile = tile;
        record.reinterpret = record.copySize = record.copyFormat = 0;
        record.tlutMode = r.otherModeH & 0xC000;
        // The area starts inverted, so the first rectangle merged into it replaces it.
        record.sampledArea = FixedRect(0x7FFFFFFF, 0x7FFFFFFF, int32_t(-0x7FFFFFFF - 1), int32_t(-0x7FFFFFFF - 1));
        record.lineTexels = uint16_t(tile.line << (4 - tile.siz + (tile.isRgba32() ? 1 : 0)));
        record.sampleWidth = sampleSize(tile.masks, tile.cms, tile.uls, tile.lrs);
        record.sampleHeight = sampleSize(tile.maskt, tile.cmt, tile.ult, tile.lrt);
        const bool halfTmem = tile.isRgba32() || record.tlutMode != 0;
        const uint64_t bytes = ((uint64_t(record.sampleWidth) << std::min<uint32_t>(tile.siz, 2)) >> 1) +
                               uint64_t(record.sampleHeight - 1) * tile.line * 8;
        record.exceedsTmem = bytes > (halfTmem ? 2048u : 4096u);

        // With texturing off, the tile collapses to its upper-left point and both axes clamp; an
        // axis with a zero mask clamps in any case.
        const bool on = draw.textureOn != 0;
        gpu.fmt = tile.fmt;
        gpu.siz = tile.siz;
        gpu.stride = int32_t(tile.line) * 8;
        gpu.address = int32_t(tile.address) * 8;
        gpu.palette = tile.palette;
        gpu.masks = tile.masks == 0 ? 0 : (1 << tile.masks);
        gpu.maskt = tile.maskt == 0 ? 0 : (1 << tile.maskt);
        gpu.shifts = shiftFactor(tile.shifts);
        gpu.shiftt = shiftFactor(tile.shiftt);
        gpu.uls = float(tile.uls);
        gpu.ult = float(tile.ult);
        gpu.lrs = on ? float(tile.lrs) : gpu.uls;
        gpu.lrt = on ? float(tile.lrt) : gpu.ult;
        gpu.cms = tile.cms | ((tile.masks == 0 || !on) ? 2 : 0);
        gpu.cmt = tile.cmt | ((tile.maskt == 0 || !on) ? 2 : 0);
        gpu.nativeSampler = 0;

        const bool clampMatchesMask = axisMatchesMask(tile.masks, tile.cms, tile.uls, tile.lrs) &&
                                      axisMatchesMask(tile.maskt, tile.cmt, tile.ult, tile.lrt);
        // This is the TMEM range, in 8-byte words, that the copy search uses. Half-TMEM tiles fold
        // their address into the first 256, and the end saturates before 32-bit overflow. A range
        // past the limit (256 for RGBA32, 512 otherwise) is widened to the whole span.
        const uint32_t limit = tile.isRgba32() ? 256 : 512;
        uint32_t start = halfTmem ? tile.address % 256 : tile.address;
        uint32_t end = start + uint32_t(std::min<uint64_t>(bytes / 8, 0xFFFFFFFFu - start));
        if (end > limit) {
            start = 0;
            end = limit;
        }
        TileCopyQuery copy;
        framebufferManager.findTileCopy(copy, start, end, record.lineTexels, tile.siz, tile.fmt, record.tlutMode != 0,
                                        tile.palette);
        record.framebufferData = copy.framebufferData;
        // A tile copy found while GPU copies are enabled takes precedence, and the replacement
        // hash and native sampler are skipped; TLUT modes always count as a reinterpretation.
        if (copy.copyWidth != 0 && options.copyWithGpu) {
            record.fromTileCopy = 1;
            record.texture = copy.tileCopyId;
            record.copyWidth = copy.copyWidth;
            record.copyHeight = copy.copyHeight;
            record.copySize = copy.pixelSize;
            record.copyFormat = copy.pixelFormat;
            record.reinterpret = record.tlutMode != 0 || copy.reinterpret;
            continue;
        }
        record.fromTileCopy = 0;
        record.texture = r.tileReplacementHashes[t];
        // Framebuffer data sampled without a GPU copy marks the last pair as needing a sync,
        // provided a pair exists.
        if (record.framebufferData && current.pairCount > 0) {
            current.lastPair().syncRequired = 1;
        }
        // The native sampler is 1 + 3 * s + t, with 0 meaning none. An s axis in mode 2 with t in
        // mode 0 gives 7.
        if (clampMatchesMask) {
            const uint32_t s = tile.cms | (tile.masks == 0 ? 2 : 0);
            const uint32_t u = tile.cmt | (tile.maskt == 0 ? 2 : 0);
            gpu.nativeSampler = 1 + 3 * samplerMode(s) + samplerMode(u);
        }
    }
}

// Every dropped triangle is counted, but only the first is printed for each State, and only in
// developer mode.
void State::reportStaleVertex(uint32_t slot) {
    workload().staleVertexTriangles++;
    if (options.developerMode && !reportedStaleVertex_) {
        std::fprintf(stderr, "[prism] a triangle names vertex slot %u, not loaded in this frame; dropped\n", slot);
        std::fflush(stderr);
        reportedStaleVertex_ = true;
    }
}

} // namespace Prism
