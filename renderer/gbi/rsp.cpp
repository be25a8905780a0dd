/*
 * Keeps the vertex-side state: model-view, projection and viewport stacks, geometry and other-mode
 * stacks, segment bases, and extended view and projection matrices, all read from RDRAM at
 * segmented addresses. Matrix and viewport calls only update the stacks and raise
 * projectionChanged, viewportChanged or modelViewProjChanged. addProjection later turns changed
 * projection and viewport state into workload entries, and computeModelViewProjection rebuilds the
 * combined matrix. Other-mode and image calls are forwarded to state->rdp, with their addresses
 * resolved first. setGBI supplies the bit masks that matrixOperation tests; the constructor leaves
 * them zero until it runs.
 */
#include "prism/rsp.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>

#include "prism/fixed_rect.h"
#include "prism/gbi.h"
#include "prism/rdp.h"
#include "prism/state.h"

namespace Prism {

namespace {

// Seed values for the bottom other-mode high word and the bottom geometry mode, set in reset.
constexpr uint32_t OtherModeHighDefault = 0x00080CFF;
constexpr uint32_t GeometryModeDefault = 0x00800000;

} // namespace

// Zero-fills every array and matrix, including ones reset leaves alone such as the upper
// projection stack entries and the transform groups, then calls reset for the live defaults.
RSP::RSP(State *state) : state(state) {
    std::fill(std::begin(modelViewMatrixStack), std::end(modelViewMatrixStack), Matrix4());
    std::memset(usedVertexSlots, 0, sizeof(usedVertexSlots));
    std::memset(&texture, 0, sizeof(texture));
    std::fill(std::begin(viewMatrixStack), std::end(viewMatrixStack), Matrix4());
    std::fill(std::begin(projMatrixStack), std::end(projMatrixStack), Matrix4());
    std::fill(std::begin(viewProjMatrixStack), std::end(viewProjMatrixStack), Matrix4());
    std::fill(std::begin(invViewProjMatrixStack), std::end(invViewProjMatrixStack), Matrix4());
    modelViewProjMatrix = Matrix4();
    for (int i = 0; i < TransformGroupStackSize; i++) {
        modelViewGroups.groups[i] = TransformGroup();
        projectionGroups.groups[i] = TransformGroup();
    }
    extendedViewMatrix = extendedProjMatrix = extendedViewProjMatrix = Matrix4();
    extendedViewInverse = extendedProjInverse = extendedViewProjInverse = Matrix4();
    std::memset(extendedViewProjRows, 0, sizeof(extendedViewProjRows));
    std::memset(objectStatus, 0, sizeof(objectStatus));
    std::memset(objectStatusWords, 0, sizeof(objectStatusWords));
    objectMarker = 0;
    objRenderMode = 0;
    noN = 0;
    cullBothMask = cullFrontMask = projMask = loadMask = pushMask = shadingSmoothMask = 0;
    std::memset(segments, 0, sizeof(segments));
    reset();
}

void RSP::reset() {
    // Each stack keeps its bottom entry, so sizes return to 1, not 0. Every pop below keeps at
    // least one entry.
    modelViewMatrixStackSize = 1;
    projectionMatrixStackSize = 1;
    viewportStackSize = 1;
    geometryModeStackSize = 1;
    otherModeStackSize = 1;
    std::fill(std::begin(modelViewMatrixStack), std::end(modelViewMatrixStack), Matrix4());
    std::memset(modelViewSegmentedAddressStack, 0, sizeof(modelViewSegmentedAddressStack));
    std::memset(modelViewPhysicalAddressStack, 0, sizeof(modelViewPhysicalAddressStack));
    viewMatrixStack[0] = projMatrixStack[0] = viewProjMatrixStack[0] = invViewProjMatrixStack[0] = Matrix4();
    std::memset(projectionSegmentedAddressStack, 0, sizeof(projectionSegmentedAddressStack));
    std::memset(projectionPhysicalAddressStack, 0, sizeof(projectionPhysicalAddressStack));
    std::memset(vertices, 0, sizeof(vertices));
    // forgetVertices clears loadedVertexSlots alongside the vertex and slot arrays.
    forgetVertices();
    std::memset(vertexIndices, 0, sizeof(vertexIndices));
    std::memset(usedVertexSlots, 0, sizeof(usedVertexSlots));
    std::memset(lights, 0, sizeof(lights));
    lightsCount = 0;
    std::memset(lightScratch, 0, sizeof(lightScratch));
    vertexColorPDAddress = 0;
    std::memset(segments, 0, sizeof(segments));
    viewportStack[0] = Viewport();
    // Clip ratios default to +1 for indices 0 and 1 and to -1 for 2 and 3, the sign pattern
    // setClipRatios keeps.
    clipRatio[0] = clipRatio[1] = 1;
    clipRatio[2] = clipRatio[3] = -1;
    std::memset(&texture, 0, sizeof(texture));
    projectionTransformIndex = worldTransformIndex = fogIndex = lightIndex = lookAtIndex = 0;
    lightCount = 0;
    projectionChanged = projectionInverseValid = viewportChanged = 0;
    // -1 means no projection has been added to the workload yet; addProjection replaces it with
    // the returned index.
    currentProjectionIndex = -1;
    modelViewProjMatrix = Matrix4();
    modelViewProjChanged = forcedMatrix = lightsChanged = 0;
    fogMultiplier = fogOffset = 0.0f;
    std::memset(lookAt, 0, sizeof(lookAt));
    otherModeStack[0] = {0, OtherModeHighDefault};
    geometryModeStack[0] = GeometryModeDefault;
    // Starting these at 1 makes the first use recompute fog and look-at.
    fogChanged = lookAtChanged = 1;
    // Runs last, after the stacks are cleared, to restore the transform groups, the viewport
    // alignment and identity extended matrices.
    resetMatrices();
}

void RSP::resetMatrices() {
    vertexTestMode = 0;
    vertexTestIndex = 0;
    // Both transform-group stacks return to one default group, with no workload index and nothing
    // pending.
    for (TransformGroupStack *stack : {&modelViewGroups, &projectionGroups}) {
        stack->count = 1;
        stack->changed = 0;
        stack->workloadIndex = 0;
        stack->groups[0] = TransformGroup();
    }
    viewportOrigin = NoOrigin;
    viewportOffsetX = viewportOffsetY = 0;
    viewportOriginStack[0] = NoOrigin;
    // With identity extended matrices and inverses, addProjection's products leave the stack
    // matrices as they are until setViewMatrix or setProjectionMatrix loads others.
    extendedViewMatrix = extendedProjMatrix = extendedViewProjMatrix = Matrix4::identity();
    extendedViewInverse = extendedProjInverse = extendedViewProjInverse = Matrix4::identity();
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            extendedViewProjRows[r][c] = Matrix4::identity()(r, c);
        }
    }
    for (int i = 0; i < 2; i++) {
        attributeSourceAddress[i] = attributeSourceBase[i] = 0;
        attributeSourceEnabled[i] = 0;
    }
    forceBranch = 0;
}

// The mask bits come from the GBI object, so matrix and geometry flags are decoded by that GBI's
// constants rather than by fixed values.
void RSP::setGBI(GBI *gbi) {
    noN = gbi->flags.noN;
    cullBothMask = gbi->constant(GeometryCullBoth);
    cullFrontMask = gbi->constant(GeometryCullFront);
    projMask = gbi->constant(MtxProjection);
    loadMask = gbi->constant(MtxLoad);
    pushMask = gbi->constant(MtxPush);
    shadingSmoothMask = gbi->constant(GeometryShadingSmooth);
}

// Flushes before the change, so queued triangles keep the old value. An unchanged flag costs no
// flush.
void RSP::setNoN(uint8_t flag) {
    if (flag != noN) {
        state->flush();
        noN = flag;
    }
}

// With extendedAddressing, an address with bit 31 set passes through untouched. Otherwise bits
// 24–27 pick a segment base and bits 0–23 are an offset: 0x06001234 gives segments[6] + 0x1234.
// Bits 28–30 are ignored.
uint32_t RSP::fromSegmented(uint32_t address) const {
    if ((address & 0x80000000u) && state->extendedAddressing) {
        return address;
    }
    return (address & 0x00FFFFFFu) + segments[(address >> 24) & 0xF];
}

// Same bit-31 rule, but the flag bit is stripped. Other addresses keep 24 bits and round down to a
// multiple of 8; maskAddressWord rounds to 4.
uint32_t RSP::maskAddress(uint32_t address) const {
    if ((address & 0x80000000u) && state->extendedAddressing) {
        return address & 0x7FFFFFFFu;
    }
    return address & 0x00FFFFF8u;
}

uint32_t RSP::maskAddressWord(uint32_t address) const {
    if ((address & 0x80000000u) && state->extendedAddressing) {
        return address & 0x7FFFFFFFu;
    }
    return address & 0x00FFFFFCu;
}

// Callers here treat a null result as unreadable and return without changing state.
const uint8_t *RSP::read(uint32_t address, uint32_t length) const { return state->rdramRange(address, length); }

// Reads 64 bytes of fixed-point matrix. An unreadable address returns 0 and changes no stack.
uint32_t RSP::matrix(uint32_t address, uint8_t params) {
    const uint8_t *bytes = read(fromSegmentedMasked(address), 64);
    if (bytes == nullptr) {
        return 0;
    }
    Matrix4 m;
    matrixFromFixed(bytes, m.m);
    return matrixOperation(m, address, params);
}

// Like matrix, but the 64 bytes are copied straight in as sixteen host floats.
uint32_t RSP::matrixFloat(uint32_t address, uint8_t params) {
    const uint8_t *bytes = read(fromSegmentedMasked(address), 64);
    if (bytes == nullptr) {
        return 0;
    }
    Matrix4 m;
    std::memcpy(m.m, bytes, sizeof(m.m));
    return matrixOperation(m, address, params);
}

// Returns the physical address the matrix came from. The projection branch keeps three parallel
// stacks (combined, view and projection) and splits each update between view and projection. The
// model-view branch works on one stack.
uint32_t RSP::matrixOperation(const Matrix4 &m, uint32_t address, uint8_t params) {
    const uint32_t physical = fromSegmentedMasked(address);
    if (params & projMask) {
        // The projection stack ignores the push bit.
        const int t = projectionMatrixStackSize - 1;
        if (params & loadMask) {
            viewProjMatrixStack[t] = m;
            // When matrixHasNonUnitW holds, decomposeProjection splits m into view and projection
            // parts. Otherwise m is taken as a pure projection with an identity view.
            if (matrixHasNonUnitW(m)) {
                decomposeProjection(m, viewMatrixStack[t], projMatrixStack[t]);
            } else {
                projMatrixStack[t] = m;
                viewMatrixStack[t] = Matrix4::identity();
            }
        } else {
            // m goes on the left of the old top. A non-identity affine m folds into the view part,
            // and anything else, including identity, into the projection part.
            viewProjMatrixStack[t] = m * viewProjMatrixStack[t];
            if (isAffineMatrix(m) && !isIdentityMatrix(m)) {
                viewMatrixStack[t] = m * viewMatrixStack[t];
            } else {
                projMatrixStack[t] = m * projMatrixStack[t];
            }
        }
        projectionSegmentedAddressStack[t] = address;
        projectionPhysicalAddressStack[t] = physical;
        // projectionChanged makes the next addProjection publish new transforms, and the inverse
        // is marked out of date.
        projectionChanged = 1;
        projectionInverseValid = 0;
    } else {
        // At 32 entries a push is skipped and the matrix applies to the last entry.
        if ((params & pushMask) && modelViewMatrixStackSize < ModelViewStackSize) {
            modelViewMatrixStackSize++;
            modelViewMatrixStack[modelViewMatrixStackSize - 1] = modelViewMatrixStack[modelViewMatrixStackSize - 2];
        }
        const int top = modelViewMatrixStackSize - 1;
        if (params & loadMask) {
            modelViewMatrixStack[top] = m;
        } else {
            modelViewMatrixStack[top] = m * modelViewMatrixStack[top];
        }
        modelViewSegmentedAddressStack[top] = address;
        modelViewPhysicalAddressStack[top] = physical;
    }
    // Both branches invalidate the combined model-view-projection.
    modelViewProjChanged = 1;
    return physical;
}

// Pops at most size - 1 entries: size 3 with count 5 ends at 1. The flag is set only when an entry
// is removed, so count 0 does nothing.
void RSP::popMatrix(uint32_t count) {
    for (uint32_t i = 0; i < count && modelViewMatrixStackSize >= 2; i++) {
        modelViewMatrixStackSize--;
        modelViewProjChanged = 1;
    }
}

// Full stacks ignore the push. The copy equals the top, inverse included, so no change flag is
// raised.
void RSP::pushProjectionMatrix() {
    if (projectionMatrixStackSize > ProjectionStackSize - 1) {
        return;
    }
    const int from = projectionMatrixStackSize - 1, to = projectionMatrixStackSize;
    viewMatrixStack[to] = viewMatrixStack[from];
    projMatrixStack[to] = projMatrixStack[from];
    viewProjMatrixStack[to] = viewProjMatrixStack[from];
    invViewProjMatrixStack[to] = invViewProjMatrixStack[from];
    projectionSegmentedAddressStack[to] = projectionSegmentedAddressStack[from];
    projectionPhysicalAddressStack[to] = projectionPhysicalAddressStack[from];
    projectionMatrixStackSize++;
}

// The bottom entry is never popped. Popping exposes other matrices, so every projection flag is
// raised.
void RSP::popProjectionMatrix() {
    if (projectionMatrixStackSize < 2) {
        return;
    }
    projectionMatrixStackSize--;
    modelViewProjChanged = 1;
    projectionChanged = 1;
    projectionInverseValid = 0;
}

// The offset is biased by 128 in 16 bits, which maps it into three 64-byte blocks: 0–63 the
// model-view top, 64–127 the combined projection top, 128–191 modelViewProjMatrix. Offset 0xFF80
// gives 0 and offset 0 gives 128. Results above 191 are ignored.
void RSP::insertMatrix(uint16_t offset, uint32_t value) {
    const uint32_t o = (uint32_t(offset) + 128) & 0xFFFF;
    if (o > 191) {
        return;
    }
    float *target;
    uint32_t d;
    // Writes into modelViewProjMatrix set forcedMatrix. Writes to the projection block change only
    // the combined top, not its view and projection parts.
    if (o >= 128) {
        target = modelViewProjMatrix.m;
        forcedMatrix = 1;
        d = o - 128;
    } else if (o < 64) {
        target = modelViewTop().m;
        d = o;
    } else {
        target = viewProjMatrixStack[projectionMatrixStackSize - 1].m;
        projectionChanged = 1;
        projectionInverseValid = 0;
        d = o - 64;
    }
    // Within a block, bytes 0–31 hold integer halves and bytes 32–63 fraction halves, as four
    // 8-byte rows of two words. Each word sets two adjacent elements, high half first: d 36 is a
    // fraction write to row 0, columns 2 and 3.
    const uint32_t row = (d < 32 ? d : d - 32) >> 3;
    const uint32_t column = (d >> 1) & 3;
    const int32_t high = int16_t(value >> 16), low = int16_t(value & 0xFFFF);
    if (d < 32) {
        setMatrixElementFromFixedInteger(target, row, column, high);
        setMatrixElementFromFixedInteger(target, row, column + 1, low);
    } else {
        setMatrixElementFromFixedFraction(target, row, column, high & 0xFFFF);
        setMatrixElementFromFixedFraction(target, row, column + 1, low & 0xFFFF);
    }
}

// Clearing modelViewProjChanged and setting forcedMatrix mark the matrix as set directly.
// computeModelViewProjection clears forcedMatrix again.
void RSP::forceMatrix(uint32_t address) {
    const uint8_t *bytes = read(fromSegmentedMasked(address), 64);
    if (bytes == nullptr) {
        return;
    }
    matrixFromFixed(bytes, modelViewProjMatrix.m);
    modelViewProjChanged = 0;
    forcedMatrix = 1;
}

void RSP::computeModelViewProjection() {
    // The model-view top is multiplied on the left of the combined projection top. This replaces
    // any forced matrix.
    modelViewProjMatrix = modelViewTop() * viewProjMatrixStack[projectionMatrixStackSize - 1];
    modelViewProjChanged = 0;
    forcedMatrix = 0;
}

// Loads raw floats into target, then recomputes its inverse, the combined view times projection,
// that product's top three rows and its inverse. The product pairs the newly loaded matrix with
// the other one's current value, so the two setters can come in either order. The flags force
// projections, lights and look-at to be redone.
void RSP::loadExtendedMatrix(uint32_t address, Matrix4 &target, Matrix4 &targetInverse) {
    const uint8_t *bytes = read(fromSegmentedMasked(address), 64);
    if (bytes == nullptr) {
        return;
    }
    std::memcpy(target.m, bytes, sizeof(target.m));
    targetInverse = inverseMatrix(target);
    extendedViewProjMatrix = extendedViewMatrix * extendedProjMatrix;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            extendedViewProjRows[r][c] = extendedViewProjMatrix(r, c);
        }
    }
    extendedViewProjInverse = inverseMatrix(extendedViewProjMatrix);
    projectionChanged = 1;
    modelViewProjChanged = 1;
    lightsChanged = 1;
    lookAtChanged = 1;
}

void RSP::setViewMatrix(uint32_t address) { loadExtendedMatrix(address, extendedViewMatrix, extendedViewInverse); }

void RSP::setProjectionMatrix(uint32_t address) {
    loadExtendedMatrix(address, extendedProjMatrix, extendedProjInverse);
}

void RSP::setViewport(uint32_t address) {
    setViewportAligned(address, viewportOrigin, viewportOffsetX, viewportOffsetY);
}

void RSP::setViewportAligned(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY) {
    // An unreadable record leaves the viewport and its flags unchanged.
    const uint8_t *bytes = read(fromSegmentedMasked(address), 16);
    if (bytes == nullptr) {
        return;
    }
    // Halfword k of the console's record lies at (2k) ^ 2 in host-order words.
    uint16_t halves[8];
    std::memcpy(halves, bytes, sizeof(halves));
    const auto half = [&](int k) { return int16_t(halves[k ^ 1]); };
    Viewport &top = viewportTop();
    // The x and y scale and translate are divided by 4, and z by 1024. Only the x translate goes
    // through applyOrigin before offsetX is added: half(4) 640, left at 640 by applyOrigin, with
    // offset 0 gives 160.0.
    top.scale[0] = float(half(0)) / 4.0f;
    top.scale[1] = float(half(1)) / 4.0f;
    top.scale[2] = float(half(2)) / 1024.0f;
    const uint32_t x = state->rdp->applyOrigin(uint32_t(int32_t(half(4))), origin);
    top.translate[0] = float(int32_t(x + uint32_t(int32_t(offsetX)))) / 4.0f;
    top.translate[1] = float(int32_t(half(5)) + offsetY) / 4.0f;
    top.translate[2] = float(half(6)) / 1024.0f;
    // The origin is stored per stack entry, so a push or pop keeps it with its viewport.
    viewportOriginStack[viewportStackSize - 1] = origin;
    viewportChanged = 1;
}

// These values are only stored. They take effect at the next setViewport, not on the current
// viewport.
void RSP::setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY) {
    viewportOrigin = origin;
    viewportOffsetX = offsetX;
    viewportOffsetY = offsetY;
}

// Full stacks ignore the push. The copy matches the top, so viewportChanged is left as is.
void RSP::pushViewport() {
    if (viewportStackSize > ViewportStackSize - 1) {
        return;
    }
    viewportStack[viewportStackSize] = viewportStack[viewportStackSize - 1];
    viewportOriginStack[viewportStackSize] = viewportOriginStack[viewportStackSize - 1];
    viewportStackSize++;
}

// The bottom entry is never popped. The exposed viewport differs, so viewportChanged is set.
void RSP::popViewport() {
    if (viewportStackSize < 2) {
        return;
    }
    viewportStackSize--;
    viewportChanged = 1;
}

// Indices above 3 are ignored without raising viewportChanged.
void RSP::setClipRatio(uint32_t index, int16_t value) {
    if (index > 3) {
        return;
    }
    clipRatio[index] = value;
    viewportChanged = 1;
}

// Applies ratio to indices 0 and 1 and its negation to 2 and 3, each truncated to 16 bits.
void RSP::setClipRatios(int32_t ratio) {
    setClipRatio(0, int16_t(ratio));
    setClipRatio(1, int16_t(ratio));
    setClipRatio(2, int16_t(-ratio));
    setClipRatio(3, int16_t(-ratio));
}

void RSP::setGeometryMode(uint32_t mask) {
    geometryModeStack[geometryModeStackSize - 1] |= mask;
    state->markChanged(ChangeGeometryMode);
}

void RSP::clearGeometryMode(uint32_t mask) {
    geometryModeStack[geometryModeStackSize - 1] &= ~mask;
    state->markChanged(ChangeGeometryMode);
}

// Keeps only the keepMask bits, then ORs in setMask: top 0x0F, keep 0x03 and set 0x40 give 0x43.
void RSP::modifyGeometryMode(uint32_t keepMask, uint32_t setMask) {
    uint32_t &top = geometryModeStack[geometryModeStackSize - 1];
    top = (top & keepMask) | setMask;
    state->markChanged(ChangeGeometryMode);
}

// Full stacks ignore the push. The copied mode is unchanged, so nothing is marked.
void RSP::pushGeometryMode() {
    if (geometryModeStackSize > ModeStackSize - 1) {
        return;
    }
    geometryModeStack[geometryModeStackSize] = geometryModeStack[geometryModeStackSize - 1];
    geometryModeStackSize++;
}

void RSP::popGeometryMode() {
    if (geometryModeStackSize < 2) {
        return;
    }
    geometryModeStackSize--;
    state->markChanged(ChangeGeometryMode);
}

// The stack entry stores low before high. The full pair is forwarded to the RDP on every call.
void RSP::setOtherMode(uint32_t high, uint32_t low) {
    otherModeStack[otherModeStackSize - 1] = {low, high};
    state->rdp->setOtherMode(high, low);
}

namespace {

// Builds a mask of length bits at shift, computed in 64 bits so that length 32 works: length 2 and
// shift 20 give 0x00300000. data is ORed in unmasked, so any of its bits outside the mask stay set
// in the result.
uint32_t replaceBits(uint32_t word, uint32_t length, uint32_t shift, uint32_t data) {
    const uint32_t mask = uint32_t((((uint64_t(1) << length) - 1) << shift) & 0xFFFFFFFFu);
    return (word & ~mask) | data;
}

} // namespace

void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode &top = otherModeStack[otherModeStackSize - 1];
    // length and shift are cut to 0–63 before replaceBits. The updated word goes to the RDP with
    // the unchanged high word.
    top.low = replaceBits(top.low, length & 63, shift & 63, data);
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode &top = otherModeStack[otherModeStackSize - 1];
    top.high = replaceBits(top.high, length & 63, shift & 63, data);
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::pushOtherMode() {
    if (otherModeStackSize > ModeStackSize - 1) {
        return;
    }
    otherModeStack[otherModeStackSize] = otherModeStack[otherModeStackSize - 1];
    otherModeStackSize++;
}

// The bottom entry is kept, and the restored pair is sent so the RDP sees it.
void RSP::popOtherMode() {
    if (otherModeStackSize < 2) {
        return;
    }
    otherModeStackSize--;
    const OtherMode &top = otherModeStack[otherModeStackSize - 1];
    state->rdp->setOtherMode(top.high, top.low);
}

// levels stores level + 1. Nothing is flushed or marked here.
void RSP::setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t sc, uint16_t tc) {
    texture.tile = tile;
    texture.levels = uint8_t(level + 1);
    texture.on = on;
    texture.sc = sc;
    texture.tc = tc;
}

// Only the loaded-slot marks are cleared; the vertex data stays in vertices.
void RSP::forgetVertices() { std::memset(loadedVertexSlots, 0, sizeof(loadedVertexSlots)); }

void RSP::setObjectRenderMode(uint32_t mode) {
    objRenderMode = mode;
    state->markChanged(ChangeObjectRenderMode);
}

// Segmented addresses are resolved through fromSegmented before they reach the RDP.
void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setColorImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setDepthImage(uint32_t address) { state->rdp->setDepthImage(fromSegmented(address)); }

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setTextureImage(fmt, siz, width, fromSegmented(address));
}

// Perspective when element (3,3) is zero and element (1,1) exceeds 1e-6 in size. Anything else, an
// all-zero matrix included, counts as orthographic.
uint8_t RSP::projectionType() const {
    const Matrix4 &p = projMatrixStack[projectionMatrixStackSize - 1];
    return (p(3, 3) == 0.0f && std::fabs(p(1, 1)) > 1e-6f) ? Projection::Perspective : Projection::Orthographic;
}

// Publishes pending state, then appends a projection to the last framebuffer pair. Its returned
// index becomes currentProjectionIndex.
int32_t RSP::addProjection(uint8_t type) {
    Workload &workload = state->workload();
    // A changed projection transform group is appended once, and its workload index is kept for
    // the entries below.
    if (projectionGroups.changed) {
        projectionGroups.workloadIndex = uint32_t(workload.transformGroups.size());
        workload.transformGroups.push_back(projectionGroups.groups[projectionGroups.count - 1]);
        projectionGroups.changed = 0;
    }
    // Triangles before any colour image still need a pair to land in.
    if (workload.pairCount == 0) {
        const RDP::Image &color = state->rdp->colorImage;
        workload.addFramebufferPair(color.address, color.fmt, color.siz, color.width, state->rdp->depthAddress);
    }
    const uint32_t pairIndex = lastIndex(workload.pairCount);
    // One entry goes to each of the view, projection, combined, group, viewport, origin and
    // clip-ratio lists. The matrices are premultiplied by the extended inverses.
    if (projectionChanged || viewportChanged) {
        const int t = projectionMatrixStackSize - 1;
        // The new entry's position is taken from viewTransforms before the push. When nothing
        // changed, the previous index is reused for this projection.
        projectionTransformIndex = uint16_t(workload.viewTransforms.size());
        workload.transformIndicesByAddress.emplace(projectionPhysicalAddressStack[t],
                                                   uint32_t(workload.viewProjTransformGroups.size()));
        workload.viewTransforms.push_back(extendedViewInverse * viewMatrixStack[t]);
        workload.projTransforms.push_back(extendedProjInverse * projMatrixStack[t]);
        workload.viewProjTransforms.push_back(extendedViewProjInverse * viewProjMatrixStack[t]);
        workload.viewProjTransformGroups.push_back(projectionGroups.workloadIndex);
        workload.viewports.push_back(viewportTop());
        workload.viewportOrigins.push_back(viewportOriginStack[viewportStackSize - 1]);
        ClipRatios ratios;
        std::memcpy(ratios.values, clipRatio, sizeof(ratios.values));
        workload.clipRatios.push_back(ratios);
        projectionChanged = 0;
        viewportChanged = 0;
    }
    currentProjectionIndex = int32_t(workload.pairs[pairIndex].addProjection(projectionTransformIndex, type));
    return currentProjectionIndex;
}

} // namespace Prism
