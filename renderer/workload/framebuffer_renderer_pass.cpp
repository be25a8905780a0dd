// Building a pass: one instruction per draw call of a framebuffer pair, fitted to a screen wider
// than the console's. Views that fill the screen are drawn wide; everything else keeps the
// console's aspect and slides toward the side of its alignment origin.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "prism/color_packing.h"
#include "prism/framebuffer_renderer.h"
#include "prism/host_split_state.h"
#include "prism/shader_cache.h"
#include "prism/workload.h"

namespace Prism {

using namespace lattice;

namespace {

// Any value above 2047 means no origin; 0x800 is the first such value.
constexpr uint16_t NoOrigin = 0x800;

// An origin scales as origin * width / 1024. With width 320, origin 0 is the left edge, 512 is 160
// (the centre) and 1024 is 320.
bool hasOrigin(uint16_t origin) { return origin <= 2047; }

// Halves away from zero.
int32_t roundHalfAway(float value) { return int32_t(std::lround(value)); }

// Blends the origin's pixel position with the half width by fraction. With width 320 and origin 0,
// fraction 1 gives 0, fraction 0.5 gives 80 and fraction 0 gives 160. Without an origin it returns
// the caller's centre, which callers pass either truncated or exact.
float edgeAnchor(uint16_t origin, uint32_t width, float fraction, float centre) {
    const int32_t half = int32_t(width / 2);
    if (!hasOrigin(origin)) {
        return centre;
    }
    return float(int32_t((uint32_t(origin) * width) / 1024)) * fraction + (1.0f - fraction) * float(half);
}

} // namespace

// Widens only when the scissor's shape is within 10% of the original ratio. For example, 4:3 on a
// 16:9 target gives 1.778 / 1.333 = 1.333. An empty rectangle, or any other shape, gives 1.
float aspectWidening(const FixedRect &e, float originalAspectRatio, float targetAspectRatio) {
    if (e.isEmpty()) {
        return 1.0f;
    }
    const float ratio = float(e.lrx - e.ulx) / float(e.lry - e.uly);
    if (std::fabs(ratio / originalAspectRatio - 1.0f) < 0.1f) {
        return targetAspectRatio / originalAspectRatio;
    }
    return 1.0f;
}

// The rectangle must touch exactly one side edge of e and end near e's middle, both within a
// tolerance of 1/32 of e's width. It must also be at least 3/4 of e's height. With e from 0 to
// 1280, the tolerance is 40 and the middle is 640, so r from 0 to 650 counts as the left half. A
// rectangle touching both edges does not count.
bool coversHalf(const FixedRect &r, const FixedRect &e) {
    // In 64 bits: a pair that set no scissor keeps the empty rectangle's extreme edges.
    const int32_t tol = int32_t((int64_t(e.lrx) - int64_t(e.ulx)) / 32);
    const int32_t mid = (e.ulx + e.lrx) / 2;
    const bool leftEdge = r.ulx <= e.ulx + tol && std::abs(r.lrx - mid) <= tol;
    const bool rightEdge = r.lrx + tol >= e.lrx && std::abs(r.ulx - mid) <= tol;
    return leftEdge != rightEdge && 4 * (r.lry - r.uly) >= 3 * (e.lry - e.uly);
}

// Both side edges must lie within 1/32 of e's width of e's edges.
bool coversFullWidth(const FixedRect &r, const FixedRect &e) {
    // In 64 bits: a pair that set no scissor keeps the empty rectangle's extreme edges.
    const int32_t tol = int32_t((int64_t(e.lrx) - int64_t(e.ulx)) / 32);
    return r.ulx <= e.ulx + tol && r.lrx + tol >= e.lrx;
}

// Moves each horizontal edge toward its anchor as (x - a) * h + a, then scales it. With width 320,
// no origin (anchor 160) and h 0.75, x 0 maps to 40 and x 320 maps to 280. The left edge is
// floored and the right edge ceiled, so the scissor never loses a partly covered pixel.
RenderRect scissorRectangle(const FixedRect &rect, const float scale[4], uint32_t width, float h, float t,
                            int32_t m, uint16_t leftOrigin, uint16_t rightOrigin) {
    if (rect.isNull()) {
        return {0, 0, 0, 0};
    }
    const float centre = float(int32_t(width / 2));
    const float aL = float(roundHalfAway(edgeAnchor(leftOrigin, width, t, centre)));
    const float aR = float(roundHalfAway(edgeAnchor(rightOrigin, width, t, centre)));
    const float sx = scale[0];
    const float sy = scale[1];
    RenderRect out;
    out.left = int32_t(std::floor(((float(rect.left(1)) - aL) * h + aL) * sx));
    out.right = int32_t(std::ceil(((float(rect.right(1)) - aR) * h + aR) * sx));
    // Vertical edges are only scaled; the widening is horizontal.
    out.top = roundHalfAway(float(rect.top(1)) * sy);
    out.bottom = roundHalfAway(float(rect.bottom(1)) * sy);
    // Guards the modulo below when sy rounds to 0. An edge with an origin is snapped down to a
    // multiple of step and then moved left by m.
    const int32_t step = roundHalfAway(sy) == 0 ? 1 : roundHalfAway(sy);
    if (hasOrigin(leftOrigin)) {
        out.left -= m + out.left % step;
    }
    if (hasOrigin(rightOrigin)) {
        out.right -= m + out.right % step;
    }
    return out;
}

// Uses the same edge mapping as scissorRectangle, with these differences: the centre is exact
// rather than truncated, both edges are rounded, and an edge with an origin is snapped with fmod
// against sy itself. Width and height are the differences of the snapped edges.
RenderViewport viewportRectangle(const FixedRect &rect, const float scale[4], uint32_t width, float h, float t,
                                 float m, uint16_t leftOrigin, uint16_t rightOrigin) {
    const float centre = float(width) * 0.5f;
    const float aL = edgeAnchor(leftOrigin, width, t, centre);
    const float aR = edgeAnchor(rightOrigin, width, t, centre);
    const float sx = scale[0];
    const float sy = scale[1];
    float x0 = float(roundHalfAway(((float(rect.left(1)) - aL) * h + aL) * sx));
    float x1 = float(roundHalfAway(((float(rect.right(1)) - aR) * h + aR) * sx));
    if (hasOrigin(leftOrigin)) {
        x0 = x0 - std::fmod(x0, sy) - m;
    }
    if (hasOrigin(rightOrigin)) {
        x1 = x1 - std::fmod(x1, sy) - m;
    }
    const float y0 = float(roundHalfAway(float(rect.top(1)) * sy));
    const float y1 = float(roundHalfAway(float(rect.bottom(1)) * sy));
    return {x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
}

RenderRect clipToViewport(const RenderViewport &v, const RenderRect &s) {
    // The viewport is rounded outward before intersecting, so a pixel that the viewport only
    // partly covers stays inside the scissor.
    const int32_t left = int32_t(std::floor(v.x));
    const int32_t top = int32_t(std::floor(v.y));
    const int32_t right = int32_t(std::ceil(v.x + v.width));
    const int32_t bottom = int32_t(std::ceil(v.y + v.height));
    return {s.left > left ? s.left : left, s.top > top ? s.top : top, s.right < right ? s.right : right,
            s.bottom < bottom ? s.bottom : bottom};
}

// An index beyond either table gives an empty rectangle. The screen edges come from translate
// minus clip ratio times scale, times 4 for quarter pixels. For example, translate 160, scale 160
// and ratios -1 and 1 give 1280 and 0. The corners are then ordered, because either value can be
// the larger.
FixedRect FramebufferRenderer::projectionScreenRect(const Workload &workload, uint32_t transformIndex) {
    if (transformIndex >= workload.viewports.size() || transformIndex >= workload.clipRatios.size()) {
        return FixedRect();
    }
    const Viewport &v = workload.viewports[transformIndex];
    const int16_t *b = workload.clipRatios[transformIndex].values;
    const int32_t x0 = roundHalfAway((v.translate[0] - float(b[0]) * v.scale[0]) * 4.0f);
    const int32_t x1 = roundHalfAway((v.translate[0] - float(b[2]) * v.scale[0]) * 4.0f);
    const int32_t y0 = roundHalfAway((v.translate[1] - float(b[1]) * v.scale[1]) * 4.0f);
    const int32_t y1 = roundHalfAway((v.translate[1] - float(b[3]) * v.scale[1]) * 4.0f);
    return FixedRect(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0);
}

namespace {

// The projection's own rectangle clipped to its screen rectangle; empty without a transform.
FixedRect projectionRect(const Workload &workload, const Projection &projection) {
    if (!projection.hasTransform() || projection.area.isNull()) {
        return FixedRect();
    }
    return FramebufferRenderer::projectionScreenRect(workload, projection.transformIndex).intersection(projection.area);
}

// Transforms beyond the origin table count as having no origin.
uint16_t projectionOrigin(const Workload &workload, const Projection &projection) {
    return projection.transformIndex < workload.viewportOrigins.size()
               ? workload.viewportOrigins[projection.transformIndex]
               : NoOrigin;
}

} // namespace

// Returns a mask over the first count projections: 1 for a view covering the left half of e and 2
// for one covering the right half, so 3 means both. A view's side is chosen by comparing its
// centre with e's, using sums of edges. The result is 0 when count is 0, or when the host flag is
// off and ignoreHostFlag is false.
uint32_t FramebufferRenderer::classifySplitViews(uint32_t count, const Workload &workload, uint32_t pairIndex,
                                                 const FixedRect &e, bool ignoreHostFlag) const {
    if (count == 0 || (!ignoreHostFlag && splitState().split_wide_active.load() == 0)) {
        return 0;
    }
    const FramebufferPair &pair = workload.pairs[pairIndex];
    uint32_t result = 0;
    for (uint32_t i = 0; i < count && i < pair.projections.size(); i++) {
        const FixedRect r = projectionRect(workload, pair.projections[i]);
        if (r.isEmpty() || e.isEmpty() || !coversHalf(r, e)) {
            continue;
        }
        result |= (r.ulx + r.lrx < e.ulx + e.lrx) ? 1u : 2u;
    }
    return result;
}

// Pass objects and their descriptor sets are created only when passCount exceeds what was grown
// before, and are otherwise reused. Each call fills one pass: it writes the params, binds the
// targets, then turns the pair's draw calls into instructions, up to drawCallBudget, as one group.
void FramebufferRenderer::buildPass(const FramebufferPassDescription &d) {
    passCount += 1;
    while (passes.size() < passCount) {
        FramebufferRendererPass pass;
        RenderBufferDesc bufferDesc = RenderBufferDesc::Make(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
        pass.paramsBuffer = device_->createBuffer(bufferDesc);
        pass.depthSet = std::make_unique<RasterFramebufferDescriptorSet>(device_);
        pass.dummyDepthSet = std::make_unique<RasterFramebufferDescriptorSet>(device_);
        passes.push_back(std::move(pass));
    }
    FramebufferRendererPass &p = passes[passCount - 1];
    const float sx = d.resolutionScale[0];
    const float sy = d.resolutionScale[1];
    if (p.paramsBuffer != nullptr) {
        // The first pair is the scaled size divided by the scale, which is the unscaled size,
        // followed by the scale and the misalignment.
        const FramebufferParams params{{float(d.scaledWidth) / sx, float(d.scaledHeight) / sy}, {sx, sy},
                                       d.misalignment};
        void *mapped = p.paramsBuffer->map();
        if (mapped != nullptr) {
            std::memcpy(mapped, &params, sizeof(params));
            p.paramsBuffer->unmap();
        }
    }
    RenderTarget *color = d.resources->colorTarget;
    RenderTarget *depth = d.resources->depthTarget;
    // Both sets get the real colour target when it is usable and the colour dummy otherwise. Only
    // depthSet can get the real depth; dummyDepthSet always gets the depth dummy.
    for (RasterFramebufferDescriptorSet *set : {p.depthSet.get(), p.dummyDepthSet.get()}) {
        if (set == nullptr || set->descriptorSet == nullptr) {
            continue;
        }
        set->descriptorSet->setBuffer(set->FbParams, p.paramsBuffer.get(), sizeof(FramebufferParams));
        if (color != nullptr && color->isUsable()) {
            set->descriptorSet->setTexture(set->gColor, color->getTexture(), RenderTextureLayout::SHADER_READ,
                                           color->getTextureView());
        } else {
            set->descriptorSet->setTexture(set->gColor, colorDummy.get(), RenderTextureLayout::SHADER_READ,
                                           colorDummyView.get());
        }
        const bool real = set == p.depthSet.get() && depth != nullptr && depth->isUsable();
        set->descriptorSet->setTexture(set->gBackgroundDepth, real ? depth->texture.get() : depthDummy.get(),
                                       RenderTextureLayout::DEPTH_READ,
                                       real ? depth->textureView.get() : depthDummyView.get());
    }
    // Without ubershaders, the layout and post-blend pipelines keep the values from an earlier
    // pass.
    UberRasterPipelines *uber = d.shaderCache != nullptr ? d.shaderCache->uberPipelines() : nullptr;
    if (uber != nullptr) {
        rasterPipelineLayout = uber->pipelineLayout.get();
        postBlendPipelines[0] = uber->pipelines[UberRasterPipelines::AdditiveSlot].get();
        postBlendPipelines[1] = uber->pipelines[UberRasterPipelines::SubtractiveSlot].get();
        postBlendPipelines[2] = uber->pipelines[UberRasterPipelines::SubtractiveFullSlot].get();
    }
    p.groups.clear();
    p.resources = d.resources;

    const Workload &workload = *d.workload;
    const FramebufferPair &pair = workload.pairs[d.pairIndex];
    const FixedRect &e = pair.scissorArea;
    const uint32_t w = d.width;
    const float t = d.extendedAspectFraction;
    // k is the horizontal widening and j = 1/k is the squeeze; 4:3 on 16:9 gives k 1.333 and j
    // 0.75.
    const float k = aspectWidening(e, d.originalAspectRatio, d.targetAspectRatio);
    const float j = 1.0f / k;
    // gap is the side margin when content keeps the console's aspect. With w 320, sx 4 and sy 3:
    // vw = 1280, the content is 960 wide, and gap = 160.
    const float vw = sx * float(w);
    const float vh = float(d.scaledHeight);
    p.viewport = {0.0f, 0.0f, vw, vh, 0.0f, 1.0f};
    const float gap = (vw - sy * float(w)) / 2.0f;
    // In 64 bits: a pair that set no scissor keeps the empty rectangle's extreme edges.
    const int32_t tol = int32_t((int64_t(e.lrx) - int64_t(e.ulx)) / 32);
    HostSplitState &host = splitState();
    const bool wideActive = host.split_wide_active.load() != 0;
    // Bands need the HUD flag, no wide split, a widening above 1, and views on both halves found
    // with the host flag ignored.
    const uint32_t splitMask = classifySplitViews(pair.projectionCount, workload, d.pairIndex, e, false);
    bool bandsActive = false;
    if (host.hud_task_seen.load() != 0 && !wideActive && k > 1.0f) {
        bandsActive = classifySplitViews(pair.projectionCount, workload, d.pairIndex, e, true) == 3;
    }
    const bool hasColor = color != nullptr;
    const int32_t misalignment = int32_t(d.misalignment);

    std::vector<uint32_t> list;
    uint32_t budgetUsed = 0;
    // Vertex-test state. Mode 1 opens a VertexTest instruction, and later triangle draws add their
    // indices to it. Mode 2 closes it. vertexTestOutput is the running index offset within this
    // pass.
    bool inVertexTest = false;
    uint32_t vertexTestInstruction = 0;
    uint32_t vertexTestOutput = 0;
    // The increment also runs after each continue, so fills and vertex-test markers use up the
    // draw-call budget too.
    for (uint32_t pi = 0; pi < pair.projectionCount && pi < pair.projections.size() && budgetUsed < d.drawCallBudget;
         pi++) {
        const Projection &projection = pair.projections[pi];
        // Projections with a null area are skipped without using any budget.
        if (projection.area.isNull()) {
            continue;
        }
        float screenScale[2] = {1.0f, 1.0f};
        // One pixel spans 2/vw in clip space, so this default offset is half a pixel, with y
        // pointing down.
        float screenOffset[2] = {1.0f / vw, -1.0f / vh};
        float horizontal = j;
        RenderViewport projectionViewport = p.viewport;
        if (projection.hasTransform()) {
            const FixedRect screen = projectionScreenRect(workload, projection.transformIndex);
            const FixedRect r = screen.intersection(projection.area);
            const uint16_t origin = projectionOrigin(workload, projection);
            const bool fullWidth = !r.isEmpty() && coversFullWidth(r, e);
            const bool landscape = !r.isEmpty() && (r.lrx - r.ulx) > (r.lry - r.uly);
            // A view is drawn wide when it covers the full width, is landscape and has no origin.
            // When both halves are split and the host wide mode is active, a half-covering view
            // without an origin is also drawn wide and counted.
            bool wide = fullWidth && landscape && origin == NoOrigin;
            if (!wide && splitMask == 3 && origin == NoOrigin && wideActive) {
                wide = !r.isEmpty() && coversHalf(r, e);
                if (wide) {
                    host.split_views.fetch_add(1);
                }
            }
            if (wide) {
                horizontal = 1.0f;
            } else {
                horizontal = j;
                screenScale[0] = sy * float(w) / vw;
                if (hasOrigin(origin)) {
                    screenOffset[0] = (float(origin) * gap / 512.0f * t + (1.0f - t) * gap - gap) / (vw / 2.0f) +
                                      1.0f / vw;
                }
            }
            // This viewport uses no misalignment. Only Triangles instructions use it, to clip
            // their scissor.
            projectionViewport = viewportRectangle(screen, d.resolutionScale, w, horizontal, t, 0.0f, origin, origin);
        }
        for (uint32_t ci = 0; ci < projection.drawCallCount && budgetUsed < d.drawCallBudget; ci++, budgetUsed++) {
            const DrawCall &c = projection.drawCalls[ci];
            renderIndices.push_back({c.drawCallIndex, c.faceIndicesStart, c.tileIndex, c.tileCount, c.highlightColor});
            RenderInstruction in;
            // Bits 20-21 of omH choose the path: 3 is a fill, and 2 turns off depth for the
            // ubershader pipeline below.
            const uint32_t cycleType = (c.omH >> 20) & 3;
            float h = horizontal;
            int32_t m = 0;
            if (cycleType == 3) {
                in.type = RenderInstruction::Fill;
                // The fill value is chosen in this order: the highlight colour, then depth when
                // there is no colour target, then a 32-bit colour when colorSize is 3, and 5551
                // otherwise.
                if (c.highlightColor != 0) {
                    in.clear.color = unpackRGBA8(c.highlightColor);
                } else if (!hasColor) {
                    in.clear.depth = depthFromN64(uint16_t(c.fillColor & 0xFFFF));
                } else if (pair.colorSize == 3) {
                    in.clear.color = unpackRGBA8(c.fillColor);
                } else {
                    in.clear.color = unpackRGBA5551(uint16_t(c.fillColor & 0xFFFF));
                }
                const FixedRect &f = c.rect;
                // A fill that does not span the scissor width, within the tolerance, is squeezed
                // and misaligned. The exception is a half-covering fill without an origin during a
                // two-sided split, which is drawn wide. A spanning fill is drawn wide and may also
                // carry a squeezed band.
                if (f.ulx > e.ulx + tol || f.lrx + tol < e.lrx) {
                    if (splitMask == 3 && c.rectOriginLeft == NoOrigin && wideActive && !f.isEmpty() &&
                        !e.isEmpty() && coversHalf(f, e)) {
                        h = 1.0f;
                        m = 0;
                        host.split_fills.fetch_add(1);
                    } else {
                        h = j;
                        m = misalignment;
                    }
                } else {
                    h = 1.0f;
                    m = 0;
                    if (bandsActive && hasColor && c.rectOriginLeft == NoOrigin) {
                        in.band = true;
                        // The band is squeezed like ordinary content. Its left origin is forced to
                        // none and its right origin is kept.
                        in.bandRect = scissorRectangle(f, d.resolutionScale, w, j, t, misalignment, NoOrigin,
                                                       c.rectOriginRight);
                        host.split_bands.fetch_add(1);
                    }
                }
                in.clear.rect = scissorRectangle(f, d.resolutionScale, w, h, t, m, c.rectOriginLeft,
                                                 c.rectOriginRight);
                list.push_back(uint32_t(instructions.size()));
                instructions.push_back(in);
                continue;
            }
            if (c.vertexTestMode == 1) {
                in.type = RenderInstruction::VertexTest;
                // The test starts at faceIndicesStart + 3 and writes at vertexTestOutput. Its
                // index count starts at 0 and grows with each triangle draw until mode 2.
                in.vertexTest = {{sx, sy}, c.vertexTestIndex, c.faceIndicesStart + 3, vertexTestOutput, 0};
                inVertexTest = true;
                vertexTestInstruction = uint32_t(instructions.size());
                list.push_back(uint32_t(instructions.size()));
                instructions.push_back(in);
                continue;
            }
            // Mode 2 only marks the end of the test, with a default instruction.
            if (c.vertexTestMode == 2) {
                inVertexTest = false;
                list.push_back(uint32_t(instructions.size()));
                instructions.push_back(in);
                continue;
            }
            in.renderParams = c.renderParams;
            SpecializedRasterShader *specialised = nullptr;
            // A specialised pipeline is preferred unless ubershadersOnly is set. The ubershader
            // fallback turns depth test off for copies and decals (bits 10-11 of omL equal to 3),
            // and depth write off for copies. The test comes from omL bit 4, the write from bit 5,
            // and bit 8 is passed through.
            if (!d.ubershadersOnly && d.shaderCache != nullptr) {
                specialised = d.shaderCache->getGPUShader(c.renderParams);
            }
            if (specialised != nullptr) {
                in.pipeline = specialised->pipeline.get();
            } else if (uber != nullptr) {
                const bool copy = cycleType == 2;
                const bool decal = ((c.omL >> 10) & 3) == 3;
                const bool depthTest = !copy && (c.omL & (1u << 4)) != 0 && !decal;
                const bool depthWrite = !copy && (c.omL & (1u << 5)) != 0;
                in.pipeline = uber->getPipeline(depthTest, depthWrite, (c.omL & (1u << 8)) != 0);
            }
            // Flag 1 marks draws that fall inside an open vertex test.
            in.flags = inVertexTest ? 1 : 0;
            in.screenScale[0] = screenScale[0];
            in.screenScale[1] = screenScale[1];
            in.screenOffset[0] = screenOffset[0];
            in.screenOffset[1] = screenOffset[1];
            // Triangles follow their projection's widening. Inside a vertex test they read from
            // the test's output instead of their own faces.
            if (projection.type == Projection::Perspective || projection.type == Projection::Orthographic) {
                in.type = RenderInstruction::Triangles;
                in.first = inVertexTest ? vertexTestOutput : c.faceIndicesStart;
                h = horizontal;
                m = 0;
            } else if (projection.type == Projection::Rectangle) {
                in.type = RenderInstruction::Rectangles;
                in.first = c.rawVertexStart;
                bool copiesFramebuffer = false;
                for (uint32_t ti = c.tileIndex; ti < c.tileIndex + c.tileCount && ti < workload.tileRecords.size();
                     ti++) {
                    copiesFramebuffer = copiesFramebuffer || workload.tileRecords[ti].fromTileCopy;
                }
                const bool spansPair = c.rectOriginLeft == NoOrigin && c.rectOriginRight == NoOrigin &&
                                       c.rect.ulx <= e.ulx && c.rect.lrx >= e.lrx;
                // rectFlag 2 forces a squeeze and 1 forbids it. Otherwise a rectangle is squeezed
                // unless one of its tiles came from a tile copy, or it spans the pair's scissor
                // with no origins.
                const bool squeeze = c.rectFlag == 2 || (c.rectFlag != 1 && !copiesFramebuffer && !spansPair);
                h = squeeze ? j : 1.0f;
                m = squeeze ? misalignment : 0;
                const RenderViewport v = viewportRectangle(c.rect, d.resolutionScale, w, h, t,
                                                           squeeze ? d.misalignment : 0.0f, c.rectOriginLeft,
                                                           c.rectOriginRight);
                // These map the rectangle's viewport into clip space: its size over the full size,
                // its centre over half the size plus half a pixel, with y flipped.
                in.screenScale[0] = v.width / vw;
                in.screenScale[1] = v.height / vh;
                in.screenOffset[0] = (v.x + v.width / 2.0f - vw / 2.0f) / (vw / 2.0f) + 1.0f / vw;
                in.screenOffset[1] = (vh / 2.0f - (v.y + v.height / 2.0f)) / (vh / 2.0f) - 1.0f / vh;
                // Flag 2 needs omH bits 6-7 equal to 2 and neither depth bit set; flag 4 marks
                // every rectangle when postBlendNoiseSingle is set.
                const bool noise = ((c.omH >> 6) & 3) == 2;
                if (d.postBlendNoise && noise && (c.omL & (1u << 4)) == 0 && (c.omL & (1u << 5)) == 0) {
                    in.flags |= 2;
                }
                if (d.postBlendNoiseSingle) {
                    in.flags |= 4;
                }
            } else {
                // Raw triangles are always squeezed, with no misalignment.
                in.type = RenderInstruction::RawTriangles;
                in.first = c.rawVertexStart;
                h = j;
                m = 0;
            }
            // Fills never reach this point; every other type takes its scissor from the h and m
            // chosen above.
            in.scissor = scissorRectangle(c.scissor, d.resolutionScale, w, h, t, m, c.scissorOriginLeft,
                                          c.scissorOriginRight);
            if (in.type == RenderInstruction::Triangles) {
                in.scissor = clipToViewport(projectionViewport, in.scissor);
                // Each triangle adds 3 indices to the open test and moves the output offset, so
                // the next draw's first index follows on.
                if (inVertexTest) {
                    instructions[vertexTestInstruction].vertexTest.indexCount += 3 * c.triangleCount;
                    vertexTestOutput += 3 * c.triangleCount;
                }
            }
            in.triangleCount = c.triangleCount;
            list.push_back(uint32_t(instructions.size()));
            instructions.push_back(in);
        }
    }
    // A pass holds at most one group; a pass with no instructions adds none.
    if (!list.empty()) {
        p.groups.push_back(std::move(list));
    }
}

} // namespace Prism
