/*
 * Builds and resets a workload's records: vertex lists and framebuffer pairs, where each pair
 * holds projections and each projection holds draw calls. Pairs, projections, draw calls and
 * transform entries live in vectors grown with growTo. A separate count marks the live prefix, so
 * storage past the count is kept and reset when reused instead of being freed. Draws are added to
 * the last projection of the last pair, which also collects depth use, dither modes and whether
 * only fill rectangles were drawn. clearFrame returns the whole workload to empty for the next
 * frame.
 */
#include "prism/workload.h"

#include <algorithm>
#include <cstring>

namespace Prism {

// Size codes 0 and 1 both use an 8-bit format; codes above 3 give UNKNOWN.
lattice::RenderFormat pixelSizeFormat(uint32_t siz) {
    switch (siz) {
    case 0:
    case 1:
        return lattice::RenderFormat::R8_UINT;
    case 2:
        return lattice::RenderFormat::R16_UINT;
    case 3:
        return lattice::RenderFormat::R32_UINT;
    default:
        return lattice::RenderFormat::UNKNOWN;
    }
}

void TransformList::append(const TransformListEntry &entry) {
    // The vector only grows and may be longer than count; entries past count are old data.
    growTo(entries, size_t(count) + 1);
    entries[count] = entry;
    count++;
}

// Only the lights are cleared; drawCalls keeps its storage, and reset empties it logically by
// zeroing drawCallCount.
void Projection::clearDrawCalls() { lights.clear(); }

void Projection::reset() {
    type = None;
    transformIndex = 0;
    drawCallCount = 0;
    sceneLights.count = 0;
    flag = 0;
    area.setEmpty();
    clearDrawCalls();
}

void Projection::addDrawCall(const DrawCall &call) {
    growTo(drawCalls, size_t(drawCallCount) + 1);
    drawCalls[drawCallCount] = call;
    drawCallCount++;
    // A null scissor adds nothing; a zero-width one still marks its line.
    if (!call.scissor.isNull()) {
        area.merge(call.scissor);
    }
}

void FramebufferPair::reset() {
    flags = 0;
    reason = 0;
    displayListAddress = 0;
    displayListCounter = 0;
    projectionCount = 0;
    projectionReserved = 0;
    drawCallCount = 0;
    readsDepth = 0;
    writesDepth = 0;
    syncRequired = 0;
    // Starts true; addDrawCall ANDs it, so it stays 1 only while every draw is a fill-cycle
    // rectangle.
    fillRectanglesOnly = 1;
    std::memset(ditherCounts, 0, sizeof(ditherCounts));
    scissorArea.setEmpty();
    drawnArea.setEmpty();
    drawnDepthArea.setEmpty();
    discards.clear();
    operationsBefore.clear();
    operationsAfter.clear();
}

bool FramebufferPair::lastProjectionMatches(uint32_t transformIndex, uint32_t type, uint32_t &index) const {
    // index is written before the empty check, so the caller receives it whether or not a match is
    // found.
    index = lastIndex(projectionCount);
    if (projectionCount == 0) {
        return false;
    }
    const Projection &last = projections[index];
    return last.transformIndex == transformIndex && last.type == type;
}

uint32_t FramebufferPair::addProjection(uint32_t transformIndex, uint32_t type) {
    // The count grows before the vector so that growTo sees the new size. Reset clears any data
    // left from an earlier frame in a reused slot.
    projectionCount++;
    growTo(projections, projectionCount);
    Projection &projection = projections[projectionCount - 1];
    projection.reset();
    projection.transformIndex = transformIndex;
    projection.type = type;
    return projectionCount - 1;
}

void FramebufferPair::addDrawCall(const DrawCall &call) {
    // Requires at least one projection, since the call goes to the last one.
    Projection &projection = projections[lastIndex(projectionCount)];
    projection.addDrawCall(call);
    // Bit 4 of omL marks a depth read and bit 5 a depth write, and a single draw sets each flag
    // for the pair. Cycle type 3 in omH bits 20 and 21 is the fill cycle.
    readsDepth |= (call.omL >> 4) & 1;
    writesDepth |= (call.omL >> 5) & 1;
    const bool fillCycle = ((call.omH >> 20) & 3) == 3;
    fillRectanglesOnly = fillRectanglesOnly && projection.type == Projection::Rectangle && fillCycle;
    drawCallCount++;
    // Counts draws per dither mode, taken from omH bits 6 and 7.
    ditherCounts[(call.omH >> 6) & 3]++;
}

bool FramebufferPair::isPresentable() const {
    // Only a pair with exactly one draw call can be judged not presentable.
    if (drawCallCount != 1) {
        return true;
    }
    for (uint32_t p = 0; p < projectionCount; p++) {
        const Projection &projection = projections[p];
        if (projection.type != Projection::Rectangle || projection.drawCallCount == 0) {
            continue;
        }
        const DrawCall &call = projection.drawCalls[0];
        // A lone rectangle that only blends the blend colour over memory is not a picture. The
        // blender runs one cycle in 1-cycle mode, two in 2-cycle mode and none in copy or fill.
        const uint32_t cycleType = (call.omH >> 20) & 3;
        // Cycle type 0 gives 1 blender cycle, type 1 gives 2, and types 2 and 3 give none; with
        // none, neither test below can match.
        const uint32_t activeCycles = cycleType == 0 ? 1 : (cycleType == 1 ? 2 : 0);
        const bool firstCycle = activeCycles >= 1 && (call.omL & 0x0CCC0000u) == 0x0C840000u;
        const bool secondCycle = activeCycles == 2 && (call.omL & 0x03330000u) == 0x03210000u;
        if (firstCycle || secondCycle) {
            return false;
        }
    }
    return true;
}

bool Workload::addFramebufferPair(uint32_t colorAddress, uint8_t colorFormat, uint8_t colorSize, uint16_t colorWidth,
                                  uint32_t depthAddress) {
    bool added = false;
    // A reusable last pair is reset and refilled in place instead of appending a new one. The
    // function returns true only when a new slot was added.
    if (pairCount > 0 && pairs[pairCount - 1].isReusable()) {
        pairs[pairCount - 1].reset();
        // A closed pair that drew nothing opens again, so it is closed (and registered) again.
        submittedPairCount = std::min(submittedPairCount, pairCount - 1);
    } else {
        pairCount++;
        growTo(pairs, pairCount);
        pairs[pairCount - 1].reset();
        added = true;
    }
    FramebufferPair &pair = pairs[pairCount - 1];
    pair.colorAddress = colorAddress;
    pair.colorFormat = colorFormat;
    pair.colorSize = colorSize;
    pair.colorWidth = colorWidth;
    pair.depthAddress = depthAddress;
    return added;
}

namespace {

// Appends a copy of the width-wide group at element n, so vertex n of a three-wide list copies
// entries 3n to 3n+2.
template <typename T>
void appendAgain(std::vector<T> &list, uint32_t n, uint32_t width) {
    for (uint32_t i = 0; i < width; i++) {
        list.push_back(list[size_t(n) * width + i]);
    }
}

} // namespace

// Returns the value count() had before the copies, and copies all 13 per-vertex lists so they stay
// aligned.
uint32_t VertexLists::duplicate(uint32_t n) {
    const uint32_t copy = count();
    appendAgain(positions, n, 3);
    appendAgain(positionDeltas, n, 3);
    appendAgain(texcoords, n, 2);
    appendAgain(texcoordDeltas, n, 2);
    appendAgain(colors, n, 4);
    appendAgain(projectionIndices, n, 1);
    appendAgain(worldIndices, n, 1);
    appendAgain(fogIndices, n, 1);
    appendAgain(lightIndices, n, 1);
    appendAgain(lightCounts, n, 1);
    appendAgain(lookAtIndices, n, 1);
    appendAgain(clipPositions, n, 4);
    appendAgain(screenPositions, n, 4);
    return copy;
}

void VertexLists::clear() {
    positions.clear();
    positionDeltas.clear();
    texcoords.clear();
    texcoordDeltas.clear();
    colors.clear();
    projectionIndices.clear();
    worldIndices.clear();
    fogIndices.clear();
    lightIndices.clear();
    lightCounts.clear();
    lookAtIndices.clear();
    clipPositions.clear();
    screenPositions.clear();
    modifiedScreen.clear();
}

void Workload::clearFrame() {
    viewTransforms.clear();
    projTransforms.clear();
    viewProjTransforms.clear();
    viewProjTransformGroups.clear();
    viewports.clear();
    viewportOrigins.clear();
    clipRatios.clear();
    transformIndicesByAddress.clear();
    worldTransforms.clear();
    worldTransformGroups.clear();
    worldTransformAddresses.clear();
    worldTransformFirstVertices.clear();
    worldTransformSegmentedAddresses.clear();
    transformGroups.clear();
    gpuTiles.clear();
    vertices.clear();
    faceIndices.clear();
    lights.clear();
    fogs.clear();
    lookAts.clear();
    rawPositions.clear();
    rawTexcoords.clear();
    rawColors.clear();
    rdpTiles.clear();
    tileRecords.clear();
    loadOperations.clear();
    loadCountAtLastUpdate = 0;
    staleVertexTriangles = 0;
    // Every projection in each live pair is reset, including those past projectionCount, so reused
    // slots start empty.
    for (uint32_t i = 0; i < pairCount; i++) {
        pairs[i].reset();
        for (Projection &projection : pairs[i].projections) {
            projection.reset();
        }
    }
    pairCount = 0;
    submittedPairCount = 0;
    messages.clear();
    objectGroups.clear();
    drawCallCounter = 0;
    vertexTestCount = 0;
}

} // namespace Prism
