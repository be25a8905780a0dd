// Fill and texture rectangles and raw RDP triangles: screen-space geometry the RDP queues into
// the open draw call itself, without the RSP's vertex processing.
#include <algorithm>
#include <cmath>

#include "prism/rdp.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace Prism {

namespace {

// Two triangles over the unit square; the rectangle projection places them from the draw state.
constexpr float RectangleCorners[6][4] = {{-1, 1, 0, 1}, {1, 1, 0, 1},   {-1, -1, 0, 1},
                                          {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}};

// Tests bit 21, the upper bit of the cycle field at bits 20–21, so it holds for field values 2 and
// 3; texRectWithAlign treats value 2 alone as copy.
bool copyOrFillCycle(uint32_t otherModeH) { return (otherModeH & (1u << 21)) != 0; }

// One texture coordinate in 10.5 fixed point, `extent` pixels into the rectangle.
int32_t stepCoordinate(int32_t extent, int16_t step, int16_t start) {
    // A step of 1024 advances one texel per pixel: extent 16, step 1024 and start 64 give (65536 +
    // 8192) >> 7 = 576, which is 18.0 texels in 1/32 units.
    return (extent * int32_t(step) * 4 + int32_t(start) * 128) >> 7;
}

} // namespace

// Equal fields return without a flush, so rectangles that share a tile stay in one draw call.
// ChangeTexture is marked after the flush, so the change reaches the next call.
void RDP::setDrawTexture(uint8_t on, uint8_t tile, uint8_t levels) {
    DrawState &draw = state->drawState;
    if (draw.textureOn != on || draw.textureTile != tile || draw.textureLevels != levels) {
        // The geometry queued so far was drawn with the old texture state.
        state->flush();
        draw.textureOn = on;
        draw.textureTile = tile;
        draw.textureLevels = levels;
        state->markChanged(ChangeTexture);
    }
}

// Uses the current rectAlign record.
void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    fillRectWithAlign(ulx, uly, lrx, lry, rectAlign);
}

void RDP::fillRectWithAlign(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const Alignment &record) {
    // Inverted rectangles are dropped before any flush or state change.
    if (lrx < ulx || lry < uly) {
        return;
    }
    // Coordinates are in quarter pixels: ORing 3 moves the lower-right edge to the last quarter of
    // its pixel, so 0x50 becomes 0x53.
    if (copyOrFillCycle(otherModeH)) {
        // Copy and fill cycles include the lower-right edge.
        lrx |= 3;
        lry |= 3;
    }
    // Fill rectangles carry zero texture coordinates and steps and are never flipped.
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, record);
}

void RDP::texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                  int16_t dsdx, int16_t dtdy, bool flip) {
    texRectWithAlign(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlign);
}

void RDP::texRectWithAlign(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                           int16_t dsdx, int16_t dtdy, bool flip, const Alignment &record) {
    // Textured rectangles sample one level of the tile. This may flush before the copy-mode edits
    // below.
    setDrawTexture(1, tile, 1);
    // Cycle field value 2 is copy. Shifting dsdx right by two turns 4096 into 1024, which
    // stepCoordinate reads as one texel per pixel.
    if (((otherModeH >> 20) & 3) == 2) {
        // Copy mode reads four texels per step.
        lrx |= 3;
        lry |= 3;
        dsdx = int16_t(dsdx >> 2);
    }
    drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, record);
}

// Snaps and aligns the edges and records the drawn areas on the framebuffer pair. It then appends
// two triangles with texture coordinates and widens the tiles' sampled areas by the visible part.
void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx,
                   int16_t dtdy, bool flip, const Alignment &record) {
    if (copyOrFillCycle(otherModeH)) {
        // The upper-left edge drops to the start of its pixel, which pairs with the lower-right
        // rounding done by the callers.
        ulx &= ~3;
        uly &= ~3;
    }
    // Only the x edges get an origin, and it is applied after the scissor snap, so that comparison
    // uses unshifted values.
    int32_t x0 = ulx + record.leftOffset;
    const int32_t y0 = uly + record.topOffset;
    int32_t x1 = lrx + record.rightOffset;
    int32_t y1 = lry + record.bottomOffset;
    const FixedRect &scissorRect = scissor.top().rect;
    // The snap needs the edge within 5 quarter units of the scissor edge and the rectangle to
    // start before it. With scissor lrx 1280, an x1 of 1276 becomes 1280, while 1275 stays.
    if (!scissorRect.isNull() && state->options.fixRectLRWithScissor) {
        // Games often stop a screen-wide rectangle a pixel short of the scissor.
        if (std::abs(scissorRect.lrx - x1) < 5 && x0 < scissorRect.lrx) {
            x1 = scissorRect.lrx;
        }
        if (std::abs(scissorRect.lry - y1) < 5 && y0 < scissorRect.lry) {
            y1 = scissorRect.lry;
        }
    }
    x1 = int32_t(applyOrigin(uint32_t(x1), record.rightOrigin));
    x0 = int32_t(applyOrigin(uint32_t(x0), record.leftOrigin));
    const FixedRect rect(x0, y0, x1, y1);
    // Empty rectangles return before any flush, so they never split the draw call.
    if (rect.isEmpty()) {
        return;
    }

    // Unlike drawRawTriangles, every non-empty rectangle flushes the queued geometry here.
    checkFramebufferPair();
    state->flush();
    Workload &workload = state->workload();
    FramebufferPair &pair = workload.lastPair();
    uint32_t projectionIndex;
    // Consecutive rectangles reuse the pair's last Rectangle projection instead of adding another.
    if (!pair.lastProjectionMatches(0, Projection::Rectangle, projectionIndex)) {
        pair.addProjection(0, Projection::Rectangle);
    }
    // Without a scissor no area grows. Bit 0x20 of otherModeL also adds the visible part to
    // drawnDepthArea.
    if (!scissorRect.isNull()) {
        pair.scissorArea.merge(scissorRect);
        const FixedRect drawn = scissorRect.intersection(rect);
        if (!drawn.isNull()) {
            pair.drawnArea.merge(drawn);
            if (otherModeL & 0x20) {
                pair.drawnDepthArea.merge(drawn);
            }
        }
    }
    // The fields below are written after flushIfChanged, so they belong to the call that receives
    // these triangles.
    const bool flushed = state->flushIfChanged();
    DrawState &draw = state->drawState;
    // Screen-space rectangles use no transform beyond index 0.
    draw.minTransformIndex = 0;
    draw.maxTransformIndex = 0;
    draw.rect = rect;
    draw.dsdx = dsdx;
    draw.dtdy = dtdy;
    draw.rectOriginLeft = record.leftOrigin;
    draw.rectOriginRight = record.rightOrigin;
    draw.rectFlag = rectFlag;
    if (flushed) {
        state->updateDrawCall();
    }

    // Six vertices of four floats each, every one with a zero RGBA colour.
    for (const auto &corner : RectangleCorners) {
        workload.rawPositions.insert(workload.rawPositions.end(), corner, corner + 4);
        workload.rawColors.insert(workload.rawColors.end(), 4, 0.0f);
    }
    const int32_t w = rect.width(1, 1);
    const int32_t h = rect.height(1, 1);
    // flip exchanges the axes, so s runs over the height and t over the width.
    const int32_t sExtent = flip ? h : w;
    const int32_t tExtent = flip ? w : h;
    // If the top edge is not on a whole pixel, t shifts by about dtdy / 1024 texels (dtdy 1024
    // adds 1.0). The shift applies at both ends and to the clipped bounds below.
    const float o = (y0 & 3) != 0 ? float(dtdy >> 5) / 32.0f : 0.0f;
    const float s0 = float(s) / 32.0f;
    const float t0 = float(t) / 32.0f + o;
    const float s1 = float(stepCoordinate(sExtent, dsdx, s)) / 32.0f;
    const float t1 = float(stepCoordinate(tExtent, dtdy, t)) / 32.0f + o;
    // Texcoords follow RectangleCorners order: vertex 0 gets (s0, t0) and vertex 3 gets (s1, t1).
    // The two shared corners exchange their s and t ends under flip.
    const float topRight[2] = {flip ? s0 : s1, flip ? t1 : t0};
    const float bottomLeft[2] = {flip ? s1 : s0, flip ? t0 : t1};
    const float coordinates[12] = {s0,          t0,           topRight[0], topRight[1], bottomLeft[0], bottomLeft[1],
                                   s1,          t1,           topRight[0], topRight[1], bottomLeft[0], bottomLeft[1]};
    workload.rawTexcoords.insert(workload.rawTexcoords.end(), coordinates, coordinates + 12);
    draw.triangleCount += 2;

    // With no scissor, or with the rectangle wholly inside it, the whole coordinate range counts
    // as sampled.
    if (scissorRect.isNull() || scissorRect.contains(rect)) {
        extendTextureBounds(s0, t0);
        extendTextureBounds(s1, t1);
        return;
    }
    const FixedRect inside = scissorRect.intersection(rect);
    // Fully scissored rectangles keep their queued triangles but add no sampled area.
    if (inside.isNull()) {
        return;
    }
    int32_t left = inside.left(1) - rect.left(1);
    int32_t top = inside.top(1) - rect.top(1);
    int32_t right = inside.right(1) - rect.left(1);
    int32_t bottom = inside.bottom(1) - rect.top(1);
    // Swapping keeps each offset paired with the axis its coordinate runs along.
    if (flip) {
        std::swap(left, top);
        std::swap(right, bottom);
    }
    extendTextureBounds(float(stepCoordinate(left, dsdx, s)) / 32.0f,
                        float(stepCoordinate(top, dtdy, t)) / 32.0f + o);
    extendTextureBounds(float(stepCoordinate(right, dsdx, s)) / 32.0f,
                        float(stepCoordinate(bottom, dtdy, t)) / 32.0f + o);
}

// count is in triangles: each takes 12 position floats, 6 texcoord floats and 12 colour floats.
// The queue is flushed only for a new projection or when flushIfChanged finds a change, and the
// sampled tile areas are left alone.
void RDP::drawRawTriangles(uint32_t count, const float *positions, const float *texcoords, const float *colors,
                           uint8_t tile, uint8_t levels) {
    // The level count passed on is levels + 1, the same offset RSP::setTexture applies.
    setDrawTexture(1, tile, uint8_t(levels + 1));
    checkFramebufferPair();
    Workload &workload = state->workload();
    FramebufferPair &pair = workload.lastPair();
    uint32_t projectionIndex;
    if (!pair.lastProjectionMatches(0, Projection::Triangle, projectionIndex)) {
        state->flush();
        pair.addProjection(0, Projection::Triangle);
    }
    const bool flushed = state->flushIfChanged();
    DrawState &draw = state->drawState;
    draw.minTransformIndex = 0;
    draw.maxTransformIndex = 0;
    if (flushed) {
        state->updateDrawCall();
    }
    workload.rawPositions.insert(workload.rawPositions.end(), positions, positions + count * 12);
    workload.rawTexcoords.insert(workload.rawTexcoords.end(), texcoords, texcoords + count * 6);
    workload.rawColors.insert(workload.rawColors.end(), colors, colors + count * 12);
    draw.triangleCount += count;

    const FixedRect &scissorRect = scissor.top().rect;
    if (scissorRect.isNull()) {
        return;
    }
    pair.scissorArea.merge(scissorRect);
    FixedRect bounds;
    // x and y are the first two of each vertex's four floats. The lower-right takes ceil, so an x
    // of 10.25 passes 11.0 to toFixedQuarter.
    for (uint32_t v = 0; v < count * 3; v++) {
        const float x = positions[v * 4];
        const float y = positions[v * 4 + 1];
        bounds.ulx = std::min(bounds.ulx, toFixedQuarter(x));
        bounds.uly = std::min(bounds.uly, toFixedQuarter(y));
        bounds.lrx = std::max(bounds.lrx, toFixedQuarter(std::ceil(x)));
        bounds.lry = std::max(bounds.lry, toFixedQuarter(std::ceil(y)));
    }
    const FixedRect drawn = scissorRect.intersection(bounds);
    if (!drawn.isNull()) {
        pair.drawnArea.merge(drawn);
        if (otherModeL & 0x20) {
            pair.drawnDepthArea.merge(drawn);
        }
    }
}

void RDP::extendTextureBounds(float s, float t) {
    const DrawState &draw = state->drawState;
    // A draw with no tiles has nothing to widen.
    if (draw.tileCount == 0) {
        return;
    }
    Workload &workload = state->workload();
    // Texel coordinates come from game data: hold them inside the integer range.
    const auto texel = [](float v) {
        // Clamps to ±2^30 before the int conversion. NaN fails v > -Limit and lands on the low
        // bound.
        constexpr float Limit = 1073741824.0f;
        return !(v > -Limit) ? -1073741824 : (v > Limit ? 1073741824 : int32_t(v));
    };
    // The conversion truncates toward zero and the upper ends take ceil first, so s 3.25 gives 3
    // and 4.
    const int32_t minS = texel(s);
    const int32_t minT = texel(t);
    const int32_t maxS = texel(std::ceil(s));
    const int32_t maxT = texel(std::ceil(t));
    // Tiles tileIndex through tileIndex + tileCount - 1 each widen their areas, stopping early at
    // the end of tileRecords.
    for (uint32_t i = 0; i < draw.tileCount; i++) {
        const uint32_t index = draw.tileIndex + i;
        if (index >= workload.tileRecords.size()) {
            break;
        }
        FixedRect &area = workload.tileRecords[index].sampledArea;
        area.ulx = std::min(area.ulx, minS);
        area.uly = std::min(area.uly, minT);
        area.lrx = std::max(area.lrx, maxS);
        area.lry = std::max(area.lry, maxT);
    }
}

} // namespace Prism
