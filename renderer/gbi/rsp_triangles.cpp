// Triangles from vertex slots, the extended vertex test, and the transform groups that tag the
// matrices of both stacks for interpolation between game frames.
#include <cmath>

#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace Prism {

// Queues one triangle into the current workload, either from three vertex slots or, with raw set,
// from three indices straight into the workload's vertex lists. Before queuing, it flushes
// whenever the projection or texture state differs from what the queued triangles used. Afterwards
// it records the face indices, widens the draw call's transform index range, and merges the
// triangle's screen bounds into the framebuffer pair's scissor, drawn and depth areas.
void RSP::drawIndexedTriangle(uint32_t a, uint32_t b, uint32_t c, bool raw) {
    const uint32_t g = geometryMode();
    // With both cull bits set, every triangle is dropped. The second test stops a zero mask, which
    // would match any mode, from dropping them all.
    if ((g & cullBothMask) == cullBothMask && cullBothMask != 0) {
        return;
    }
    if (!raw) {
        // A slot loaded before this workload began names no vertex of its lists.
        for (uint32_t slot : {a, b, c}) {
            if (!slotLoaded(slot)) {
                state->reportStaleVertex(slot);
                return;
            }
        }
    }
    state->rdp->checkFramebufferPair();
    Workload &workload = state->workload();
    FramebufferPair &pair = workload.lastPair();
    const uint8_t type = projectionType();
    uint32_t projectionIndex;
    // A projection other than the last one this framebuffer pair recorded forces the queued
    // triangles out first, so they stay with the projection they were queued under.
    if (!pair.lastProjectionMatches(projectionTransformIndex, type, projectionIndex)) {
        state->flush();
        addProjection(type);
    }
    DrawState &draw = state->drawState;
    if (draw.textureOn != texture.on || draw.textureTile != texture.tile || draw.textureLevels != texture.levels) {
        // The triangles queued so far were drawn with the old texture state.
        state->flush();
        draw.textureOn = texture.on;
        draw.textureTile = texture.tile;
        draw.textureLevels = texture.levels;
        state->markChanged(ChangeTexture);
    }
    // Any change marked above, or earlier by other state setters, rebuilds the draw call here,
    // before this triangle's indices join it.
    if (state->flushIfChanged()) {
        state->updateDrawCall();
    }

    uint32_t v[3] = {a, b, c};
    // With only front culling set, swapping the first and last corners reverses the winding, so
    // the single sign test below culls front faces instead of back ones.
    if ((g & cullBothMask) == cullFrontMask) {
        v[0] = c;
        v[2] = a;
    }
    if (!raw) {
        // Marking the slot as used makes modifyVertex copy the vertex before editing it. The slot
        // is then replaced by its index in the workload lists.
        for (uint32_t &slot : v) {
            usedVertexSlots[slot >> 6] |= uint64_t(1) << (slot & 63);
            slot = vertexIndices[slot];
        }
    }
    const VertexLists &lists = workload.vertices;
    for (uint32_t index : v) {
        state->rdp->extendTextureBounds(lists.texcoords[index * 2], lists.texcoords[index * 2 + 1]);
        workload.faceIndices.push_back(index);
        const uint16_t world = lists.worldIndices[index];
        draw.minTransformIndex = std::min(draw.minTransformIndex, world);
        draw.maxTransformIndex = std::max(draw.maxTransformIndex, world);
    }

    bool facesAway = false;
    const float *s0 = &lists.screenPositions[v[0] * 4];
    const float *s1 = &lists.screenPositions[v[1] * 4];
    const float *s2 = &lists.screenPositions[v[2] * 4];
    if (g & cullBothMask) {
        // Twice the signed area in screen space. For corners (0,0), (10,0) and (0,10) it is 0*0 -
        // 10*10 = -100, so the triangle faces away. A NaN result also counts as facing away, and a
        // zero-area triangle counts as facing the viewer.
        const float cross = (s1[1] - s0[1]) * (s2[0] - s0[0]) - (s2[1] - s0[1]) * (s1[0] - s0[0]);
        facesAway = !(cross >= 0.0f);
    }
    const FixedRect &scissor = state->rdp->scissor.top().rect;
    // Triangles facing away are still queued and counted below; only this area bookkeeping skips
    // them. The scissor area grows even when the triangle later proves to lie outside it.
    if (!facesAway && !scissor.isNull()) {
        pair.scissorArea.merge(scissor);
        FixedRect bounds;
        bool behind = false;
        for (uint32_t index : v) {
            // A corner with w at or below zero (or NaN) has no usable screen position, so the
            // whole scissor stands in for the triangle's bounds.
            behind = behind || !(lists.clipPositions[index * 4 + 3] > 0.0f);
        }
        if (behind) {
            bounds = scissor;
        } else {
            for (const float *s : {s0, s1, s2}) {
                // Bounds are in quarter pixels. The upper-left corner comes from the raw
                // coordinates and the lower-right from the rounded-up ones, so a partly covered
                // pixel is included.
                bounds.ulx = std::min(bounds.ulx, toFixedQuarter(s[0]));
                bounds.uly = std::min(bounds.uly, toFixedQuarter(s[1]));
                bounds.lrx = std::max(bounds.lrx, toFixedQuarter(std::ceil(s[0])));
                bounds.lry = std::max(bounds.lry, toFixedQuarter(std::ceil(s[1])));
            }
        }
        const Viewport &viewport = viewportTop();
        // The clip-ratio rectangle in quarter pixels is translate minus ratio times scale. For
        // translate 160, scale 160 and a ratio of -1 this gives (160 + 160) * 4 = 1280. The min
        // and max below order the corners whatever the signs of the ratios.
        const int32_t x1 = int32_t(std::lround((viewport.translate[0] - clipRatio[0] * viewport.scale[0]) * 4.0f));
        const int32_t y1 = int32_t(std::lround((viewport.translate[1] - clipRatio[1] * viewport.scale[1]) * 4.0f));
        const int32_t x2 = int32_t(std::lround((viewport.translate[0] - clipRatio[2] * viewport.scale[0]) * 4.0f));
        const int32_t y2 = int32_t(std::lround((viewport.translate[1] - clipRatio[3] * viewport.scale[1]) * 4.0f));
        const FixedRect clipBounds(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
        const FixedRect drawn = clipBounds.intersection(scissor.intersection(bounds));
        if (!drawn.isNull()) {
            pair.drawnArea.merge(drawn);
            if (otherModeStack[otherModeStackSize - 1].low & 0x20) {
                pair.drawnDepthArea.merge(drawn);
            }
        }
    }
    draw.triangleCount++;
}

// Draws the vertex in this slot as a triangle whose three corners all sit on it, while
// vertexTestMode is 1, and keeps its list index for endVertexTest. Both mode changes are marked as
// extended changes, so only that triangle sees mode 1.
void RSP::beginVertexTest(uint8_t slot) {
    if (!slotLoaded(slot)) {
        state->reportStaleVertex(slot);
        return;
    }
    vertexTestMode = 1;
    vertexTestIndex = vertexIndices[slot];
    state->markChanged(ChangeExtended);
    drawTriangle(slot, slot, slot);
    vertexTestMode = 0;
    state->markChanged(ChangeExtended);
}

// Draws the vertex kept by beginVertexTest again under mode 2. It goes by list index rather than
// by slot, so the slot may have been reloaded in the meantime.
void RSP::endVertexTest() {
    // The vertex under test belongs to this workload only while its lists still hold it.
    if (vertexTestIndex >= state->workload().vertices.count()) {
        return;
    }
    vertexTestMode = 2;
    state->markChanged(ChangeExtended);
    drawIndexedTriangle(vertexTestIndex, vertexTestIndex, vertexTestIndex, true);
    vertexTestMode = 0;
    state->markChanged(ChangeExtended);
}

// Without both address flags, this edits the group at the top of the chosen stack. Push grows the
// stack by one until it holds TransformGroupStackSize groups and overwrites the top after that,
// and changed makes the next vertex load record a copy. With both flags set, id is a matrix
// address and the groups already recorded for it are edited instead.
void RSP::setTransformGroup(uint32_t id, bool push, bool projection, uint8_t decompose, const uint8_t settings[12],
                            bool byAddress1, bool byAddress2) {
    if (!(byAddress1 && byAddress2)) {
        TransformGroupStack &side = projection ? projectionGroups : modelViewGroups;
        if (push && side.count < TransformGroupStackSize) {
            side.count++;
        }
        TransformGroup &top = side.groups[side.count - 1];
        top.id = id;
        top.decompose = decompose;
        std::copy(settings, settings + TransformGroup::SettingCount, top.settings);
        side.changed = 1;
        return;
    }
    Workload &workload = state->workload();
    const uint32_t address = fromSegmentedMasked(id);
    // processVertices fills transformIndicesByAddress with one entry per world transform, keyed by
    // the physical address of the model-view matrix it came from. Each value indexes the
    // per-transform group lists.
    const auto range = workload.transformIndicesByAddress.equal_range(address);
    for (auto it = range.first; it != range.second; ++it) {
        const uint32_t k = it->second;
        uint32_t g;
        // Indices outside either list, and indices naming a group that was never recorded, are
        // skipped. Only groups whose EDIT setting is 1 take the new values.
        if (projection && k < workload.viewProjTransformGroups.size()) {
            g = workload.viewProjTransformGroups[k];
        } else if (k < workload.worldTransformGroups.size()) {
            g = workload.worldTransformGroups[k];
        } else {
            continue;
        }
        if (g >= workload.transformGroups.size()) {
            continue;
        }
        TransformGroup &recorded = workload.transformGroups[g];
        if (recorded.settings[TransformGroup::EDIT] == 1) {
            recorded.decompose = decompose;
            std::copy(settings, settings + TransformGroup::SettingCount, recorded.settings);
        }
    }
}

// Pops up to count groups but never the last one, so the top stays valid for setTransformGroup and
// processVertices. A count of zero pops nothing.
void RSP::popTransformGroup(uint8_t count, bool projection) {
    TransformGroupStack &side = projection ? projectionGroups : modelViewGroups;
    for (uint32_t i = 0; i < count; i++) {
        if (side.count < 2) {
            break;
        }
        side.count--;
        side.changed = 1;
    }
}

} // namespace Prism
