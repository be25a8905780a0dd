// Vertex loads, lights, fog and lookAt: each loaded vertex is recorded in the workload with its
// object-space position, colour or normal, texture coordinates and the indices of the transforms
// and light, fog and lookAt records that apply to it; the GPU transforms and lights it later.
#include <cmath>
#include <cstring>

#include "prism/gbi.h"
#include "prism/display_list_processor.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace Prism {

namespace {

constexpr uint32_t GeometryFog = 0x00010000;
constexpr uint32_t GeometryLighting = 0x00020000;
constexpr uint32_t GeometryTextureGen = 0x00040000;
constexpr uint32_t GeometryTextureGenLinear = 0x00080000;
constexpr uint32_t GeometryPointLighting = 0x00400000;

// Console halfwords and bytes of a record held in host-order 32-bit words.
int16_t half(const uint8_t *record, uint32_t offset) {
    int16_t value;
    std::memcpy(&value, record + (offset ^ 2), 2);
    return value;
}
void setHalf(uint8_t *record, uint32_t offset, int16_t value) { std::memcpy(record + (offset ^ 2), &value, 2); }
uint8_t byte(const uint8_t *record, uint32_t offset) { return record[offset ^ 3]; }

// Row vector times the upper 3x3 of the extended view-projection.
void transformDirection(const float rows[3][4], const float in[3], float out[3]) {
    for (int c = 0; c < 3; c++) {
        out[c] = in[0] * rows[0][c] + in[1] * rows[1][c] + in[2] * rows[2][c];
    }
}

// Slots run from 0 to 255, and a load must end by slot 256: first 250 with count 6 passes, count 7
// fails. The 64-bit sum keeps a huge count from wrapping past the test.
bool slotRangeValid(uint32_t count, uint32_t first) { return first <= 255 && uint64_t(first) + count <= 256; }

} // namespace

// Copies count 16-byte records verbatim into the slots and records them. An unreadable range
// leaves both the slots and the workload untouched.
void RSP::setVertex(uint32_t address, uint32_t count, uint32_t first) {
    if (!slotRangeValid(count, first)) {
        return;
    }
    const uint32_t p = fromSegmentedMasked(address);
    const uint8_t *bytes = read(p, count * 16);
    if (bytes == nullptr) {
        return;
    }
    std::memcpy(vertices[first].bytes, bytes, size_t(count) * 16);
    processVertices(p, first, first + count, VertexFormat::Standard);
}

// Expands 12-byte compact records into the standard 16-byte slot layout. Position halfwords at
// offsets 0, 2 and 4 and texture coordinates at 8 and 10 keep their offsets. The colour comes from
// a four-byte table entry at vertexColorPDAddress plus the byte at console offset 7; if that entry
// is unreadable, the slot keeps its previous colour bytes.
void RSP::setVertexPD(uint32_t address, uint32_t count, uint32_t first) {
    if (!slotRangeValid(count, first)) {
        return;
    }
    const uint32_t p = fromSegmentedMaskedWord(address);
    const uint8_t *bytes = read(p, count * 12);
    if (bytes == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *compact = bytes + i * 12;
        uint8_t *slot = vertices[first + i].bytes;
        for (uint32_t o : {0u, 2u, 4u}) {
            setHalf(slot, o, half(compact, o));
        }
        setHalf(slot, 8, half(compact, 8));
        setHalf(slot, 10, half(compact, 10));
        // The colour table entry's host bytes become a, b, g, r: the console's r, g, b, a.
        const uint8_t *color = read(vertexColorPDAddress + byte(compact, 7), 4);
        if (color != nullptr) {
            slot[12] = color[0];
            slot[13] = color[1];
            slot[14] = color[2];
            slot[15] = color[3];
        }
    }
    processVertices(p, first, first + count, VertexFormat::Compact);
}

// Reads 24-byte records whose first 16 bytes form a standard vertex, while the halfwords at 16, 18
// and 20 hold a second position. First minus second becomes the position delta: x 100 against 90
// gives 10. The deltas are pushed here, so processVertices pushes no zero deltas for this format.
void RSP::setVertexEx(uint32_t address, uint32_t count, uint32_t first) {
    if (!slotRangeValid(count, first)) {
        return;
    }
    const uint32_t p = fromSegmentedMasked(address);
    const uint8_t *bytes = read(p, count * 24);
    if (bytes == nullptr) {
        return;
    }
    VertexLists &lists = state->workload().vertices;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *record = bytes + i * 24;
        for (uint32_t axis = 0; axis < 3; axis++) {
            lists.positionDeltas.push_back(float(half(record, axis * 2) - half(record, 16 + axis * 2)));
        }
        lists.texcoordDeltas.insert(lists.texcoordDeltas.end(), 2, 0.0f);
        std::memcpy(vertices[first + i].bytes, record, 16);
    }
    processVertices(p, first, first + count, VertexFormat::Extended);
}

// Records slots first to end - 1 as new workload vertices, in a fixed order. The model-view group
// and any new world transform come first so the vertices can name them. Then come the projection,
// light, fog and lookAt records, one entry per vertex in every list, attribute-source overrides,
// clip and screen positions computed from the possibly overridden positions, and finally texture
// coordinates.
void RSP::processVertices(uint32_t address, uint32_t first, uint32_t end, VertexFormat format) {
    Workload &workload = state->workload();
    VertexLists &lists = workload.vertices;
    // One copy of the group is recorded per change and shared by every later load until the group
    // changes again.
    if (modelViewGroups.changed) {
        modelViewGroups.workloadIndex = uint32_t(workload.transformGroups.size());
        workload.transformGroups.push_back(modelViewGroups.groups[modelViewGroups.count - 1]);
        modelViewGroups.changed = 0;
    }

    bool newWorld = false;
    Matrix4 world;
    if (modelViewProjChanged) {
        computeModelViewProjection();
        // The world transform is the model-view top followed by the extended view-projection. It
        // is recorded alongside the model-view matrix's addresses and the first list index it
        // applies to.
        world = modelViewTop() * extendedViewProjMatrix;
        newWorld = true;
    } else if (forcedMatrix) {
        // The game forced the combined matrix: the world transform is what remains of it once the
        // projection is taken out.
        forcedMatrix = 0;
        const int t = projectionMatrixStackSize - 1;
        if (!projectionInverseValid) {
            invViewProjMatrixStack[t] = inverseMatrix(viewProjMatrixStack[t]);
            projectionInverseValid = 1;
        }
        world = modelViewProjMatrix * invViewProjMatrixStack[t] * extendedViewProjMatrix;
        newWorld = true;
    }
    if (newWorld) {
        const int top = modelViewMatrixStackSize - 1;
        worldTransformIndex = uint16_t(workload.worldTransforms.size());
        workload.worldTransforms.push_back(world);
        // Keyed by the model-view matrix's physical address and holding the index of this
        // transform's group entry, so setTransformGroup can find and edit it later.
        workload.transformIndicesByAddress.emplace(modelViewPhysicalAddressStack[top],
                                                   uint32_t(workload.worldTransformGroups.size()));
        workload.worldTransformGroups.push_back(modelViewGroups.workloadIndex);
        workload.worldTransformSegmentedAddresses.push_back(modelViewSegmentedAddressStack[top]);
        workload.worldTransformAddresses.push_back(modelViewPhysicalAddressStack[top]);
        workload.worldTransformFirstVertices.push_back(lists.count());
    }

    // A negative index means no projection has been recorded for this workload yet.
    if (currentProjectionIndex < 0 || projectionChanged || viewportChanged) {
        state->flush();
        addProjection(projectionType());
    }

    const uint32_t g = geometryMode();
    if (g & GeometryLighting) {
        if (lightsChanged) {
            recordLights();
        }
        // lightScratch[1] and [2] keep the first record and the count of the last recorded light
        // set, so loads without a light change reuse it. Unlit vertices get index and count 0.
        lightIndex = uint16_t(lightScratch[1]);
        lightCount = uint8_t(lightScratch[2]);
    } else {
        lightIndex = 0;
        lightCount = 0;
    }
    if (g & GeometryFog) {
        if (fogChanged) {
            // Fog records are two floats each, and the index is the record number plus one so that
            // 0 can mean no fog. With four floats already stored, the new record is 2 and vertices
            // get fogIndex 3.
            lightScratch[0] = uint32_t(workload.fogs.size() / 2);
            workload.fogs.push_back(fogMultiplier);
            workload.fogs.push_back(fogOffset);
            fogChanged = 0;
        }
        fogIndex = uint16_t(lightScratch[0] + 1);
    } else {
        fogIndex = 0;
    }
    const bool textureGen = (g & GeometryLighting) && (g & GeometryTextureGen);
    if (textureGen) {
        if (lookAtChanged) {
            lightScratch[3] = uint32_t(workload.lookAts.size() / 6);
            for (const float *vector : {lookAt[0], lookAt[1]}) {
                float out[3];
                transformDirection(extendedViewProjRows, vector, out);
                workload.lookAts.insert(workload.lookAts.end(), out, out + 3);
            }
            lookAtChanged = 0;
        }
        // LookAt records are six floats, two transformed vectors. The index packs the record times
        // 4, plus 2 for linear generation, plus 1 so that 0 means none: record 1 with linear
        // generation gives 1 * 4 + 2 + 1 = 7.
        lookAtIndex = uint16_t(lightScratch[3] * 4 + ((g & GeometryTextureGenLinear) ? 2 : 0) + 1);
    } else {
        lookAtIndex = 0;
    }

    const uint32_t firstVertex = lists.count();
    for (uint32_t i = first; i < end; i++) {
        const uint8_t *v = vertices[i].bytes;
        lists.positions.push_back(float(half(v, 0)));
        lists.positions.push_back(float(half(v, 2)));
        lists.positions.push_back(float(half(v, 4)));
        for (uint32_t c = 12; c < 16; c++) {
            lists.colors.push_back(byte(v, c));
        }
        lists.projectionIndices.push_back(projectionTransformIndex);
        lists.worldIndices.push_back(worldTransformIndex);
        lists.fogIndices.push_back(fogIndex);
        lists.lightIndices.push_back(lightIndex);
        lists.lightCounts.push_back(lightCount);
        lists.lookAtIndices.push_back(lookAtIndex);
        // The slot now names the new list entry. Its used bit is cleared because no triangle has
        // named this entry yet, and its loaded bit is set so slot checks accept it.
        vertexIndices[i] = firstVertex + (i - first);
        usedVertexSlots[i >> 6] &= ~(uint64_t(1) << (i & 63));
        loadedVertexSlots[i >> 6] |= uint64_t(1) << (i & 63);
        // Every list holds one entry per vertex at the same index. setVertexEx has already pushed
        // the deltas for extended records.
        if (format != VertexFormat::Extended) {
            lists.positionDeltas.insert(lists.positionDeltas.end(), 3, 0.0f);
            lists.texcoordDeltas.insert(lists.texcoordDeltas.end(), 2, 0.0f);
        }
    }

    // The record size of each format, which copyAttributeSource uses to turn the load's address
    // into a record number.
    const uint32_t stride = format == VertexFormat::Standard ? 16 : (format == VertexFormat::Compact ? 12 : 24);
    // Runs after the per-vertex pushes, because it writes into those entries, and before the clip
    // pass, so overridden positions are the ones projected.
    copyAttributeSource(address, first, end, firstVertex, 0, lists.positions, stride);
    copyAttributeSource(address, first, end, firstVertex, 1, lists.positionDeltas, stride);

    const Viewport &viewport = viewportTop();
    const Matrix4 &m = modelViewProjMatrix;
    for (uint32_t n = firstVertex; n < lists.count(); n++) {
        const float *p = &lists.positions[size_t(n) * 3];
        float clip[4];
        for (int c = 0; c < 4; c++) {
            // Row vector times the model-view-projection, with w in clip[3]. Screen y is negated.
            // A w of zero yields infinities, but drawIndexedTriangle tests the clip w and falls
            // back to the scissor for such triangles.
            clip[c] = p[0] * m(0, c) + p[1] * m(1, c) + p[2] * m(2, c) + m(3, c);
        }
        lists.clipPositions.insert(lists.clipPositions.end(), clip, clip + 4);
        lists.screenPositions.push_back(clip[0] / clip[3] * viewport.scale[0] + viewport.translate[0]);
        lists.screenPositions.push_back(clip[1] / -clip[3] * viewport.scale[1] + viewport.translate[1]);
        lists.screenPositions.push_back(clip[2] / clip[3] * viewport.scale[2] + viewport.translate[2]);
        // The fourth component stays zero so that each screen position spans four floats, like a
        // clip position.
        lists.screenPositions.push_back(0.0f);
    }

    for (uint32_t i = first; i < end; i++) {
        // With texture generation, the texcoord entries hold the texture scales instead, and the
        // GPU computes the coordinates from the lookAt record.
        if (textureGen) {
            // Texture generation happens on the GPU from the lookAt record and these scales.
            lists.texcoords.push_back(float(texture.sc));
            lists.texcoords.push_back(float(texture.tc));
        } else {
            const uint8_t *v = vertices[i].bytes;
            // Coordinates carry 5 fraction bits and the product with the scale carries 21. For
            // example, s = 64 with a scale of 0x4000 gives 64 * 16384 / 2097152 = 0.5.
            const int32_t s = int32_t(half(v, 8)) * int32_t(texture.sc);
            const int32_t t = int32_t(half(v, 10)) * int32_t(texture.tc);
            lists.texcoords.push_back(float(double(s) / 2097152.0));
            lists.texcoords.push_back(float(double(t) / 2097152.0));
        }
    }
}

// When the source is enabled, overwrites three floats per vertex in list with float triples read
// from an RDRAM array. The load's offset from the source base, divided by the stride, picks the
// first triple: address = base + 48 with stride 16 gives record 3, read at the array address plus
// 36. The triples are copied as stored in RDRAM.
void RSP::copyAttributeSource(uint32_t address, uint32_t first, uint32_t end, uint32_t firstVertex, uint32_t source,
                              std::vector<float> &list, uint32_t stride) {
    if (!attributeSourceEnabled[source]) {
        return;
    }
    const uint32_t a = fromSegmentedMasked(attributeSourceAddress[source]);
    const uint32_t b = fromSegmentedMasked(attributeSourceBase[source]);
    const uint32_t k0 = (address - b) / stride;
    for (uint32_t j = 0; j < end - first; j++) {
        float values[3] = {};
        // A vertex beyond the float array (or before its base) takes zeros.
        const uint64_t offset = uint64_t(a) + 12 * (uint64_t(k0) + j);
        if (offset + 12 <= state->rdramSize) {
            std::memcpy(values, state->rdramPointer(uint32_t(offset)), sizeof(values));
        }
        // list must already hold entries for these vertices; writes start at firstVertex.
        std::memcpy(&list[3 * (size_t(firstVertex) + j)], values, sizeof(values));
    }
}

void RSP::setAttributeSource(uint8_t enabled, uint32_t source, uint32_t address, uint32_t base) {
    // The RSP keeps two sources; a larger number names none.
    if (source > 1) {
        return;
    }
    attributeSourceEnabled[source] = enabled;
    attributeSourceAddress[source] = address;
    attributeSourceBase[source] = base;
}

// Edits the workload entry behind a loaded slot. where is the console byte offset of the field: 16
// for colour, 20 for texture coordinates, 24 for screen x and y, 28 for screen z. Other offsets
// write no field.
void RSP::modifyVertex(uint16_t slot, uint16_t where, uint32_t value) {
    if (slot >= 256) {
        return;
    }
    if (!slotLoaded(slot)) {
        state->reportStaleVertex(slot);
        return;
    }
    VertexLists &lists = state->workload().vertices;
    uint32_t n = vertexIndices[slot];
    const uint64_t bit = uint64_t(1) << (slot & 63);
    if (usedVertexSlots[slot >> 6] & bit) {
        // Triangles already submitted keep the vertex they named.
        n = lists.duplicate(n);
        vertexIndices[slot] = n;
        usedVertexSlots[slot >> 6] &= ~bit;
    }
    switch (where) {
    case 16:
        // Colour bytes are taken from the top byte down as r, g, b, a. The fog and light indices
        // are cleared, as for a vertex loaded with lighting and fog off.
        lists.colors[n * 4 + 0] = uint8_t(value >> 24);
        lists.colors[n * 4 + 1] = uint8_t(value >> 16);
        lists.colors[n * 4 + 2] = uint8_t(value >> 8);
        lists.colors[n * 4 + 3] = uint8_t(value);
        lists.fogIndices[n] = 0;
        lists.lightIndices[n] = 0;
        lists.lightCounts[n] = 0;
        break;
    case 20:
        // Halfwords with 5 fraction bits, so 0x0040 gives 2.0. The lookAt index is cleared, as for
        // a vertex loaded without texture generation.
        lists.texcoords[n * 2 + 0] = float(int16_t(value >> 16)) * 0.03125f;
        lists.texcoords[n * 2 + 1] = float(int16_t(value & 0xFFFF)) * 0.03125f;
        lists.lookAtIndices[n] = 0;
        break;
    case 24:
        // Screen x and y are in quarter pixels, so 0x0028 gives 10.0. The raw value is also kept
        // in modifiedScreen under entry 2n (2n + 1 for z).
        lists.modifiedScreen.emplace_back(2 * n, value);
        lists.screenPositions[n * 4 + 0] = float(int16_t(value >> 16)) * 0.25f;
        lists.screenPositions[n * 4 + 1] = float(int16_t(value & 0xFFFF)) * 0.25f;
        break;
    case 28:
        lists.modifiedScreen.emplace_back(2 * n + 1, value);
        // Z has 16 fraction bits, so 0x00010000 gives 1.0.
        lists.screenPositions[n * 4 + 2] = float(value) / 65536.0f;
        break;
    default:
        break;
    }
}

// Branches to address when the slot's screen z times 1024 lies below depth / 65536, or when
// branching is forced, which skips the slot check. Depth 0x8000 gives 0.5 and z 0.0004 gives
// 0.4096, so the branch is taken. An unreadable target leaves the cursor unchanged.
void RSP::branchZ(uint32_t address, uint16_t slot, uint32_t depth, DisplayList **cursor) {
    bool branch = state->options.forceBranch || forceBranch;
    if (!branch) {
        if (slot >= 256 || !slotLoaded(slot)) {
            state->reportStaleVertex(slot);
            return;
        }
        const float z = state->workload().vertices.screenPositions[vertexIndices[slot] * 4 + 2];
        branch = float(depth) / 65536.0f > z * 1024.0f;
    }
    if (branch) {
        uint8_t *target = state->rdramRange(fromSegmentedMasked(address), sizeof(DisplayList));
        if (target != nullptr) {
            *cursor = reinterpret_cast<DisplayList *>(target) - 1;
        }
    }
}

// Works like branchZ but compares w against the slot's clip-space w: w 100 against a clip w of 50
// branches.
void RSP::branchW(uint32_t address, uint16_t slot, uint32_t w, DisplayList **cursor) {
    bool branch = state->options.forceBranch || forceBranch;
    if (!branch) {
        if (slot >= 256 || !slotLoaded(slot)) {
            state->reportStaleVertex(slot);
            return;
        }
        const float clipW = state->workload().vertices.clipPositions[vertexIndices[slot] * 4 + 3];
        branch = float(w) > clipW;
    }
    if (branch) {
        uint8_t *target = state->rdramRange(fromSegmentedMasked(address), sizeof(DisplayList));
        if (target != nullptr) {
            *cursor = reinterpret_cast<DisplayList *>(target) - 1;
        }
    }
}

// Lights. The table has eight records and a set reads count + 1 of them, so counts above 7 are
// held at 7 and writes to records above 7 are ignored.
void RSP::setLight(uint8_t index, uint32_t address) {
    if (index > 7) {
        return;
    }
    const uint8_t *bytes = read(fromSegmentedMasked(address), 16);
    if (bytes == nullptr) {
        return;
    }
    // The record is kept raw; recordLights decodes it at the next lit vertex load.
    std::memcpy(lights[index].bytes, bytes, 16);
    lightsChanged = 1;
}

void RSP::setLightColor(uint8_t index, uint32_t color) {
    if (index > 7) {
        return;
    }
    // The same colour word goes into both colour fields, bytes 0-3 and 4-7, which recordLights
    // reads as color and copyColor.
    std::memcpy(lights[index].bytes, &color, 4);
    std::memcpy(lights[index].bytes + 4, &color, 4);
    lightsChanged = 1;
}

void RSP::setLightCount(uint32_t count) {
    // Only the low byte counts: 12 is held at 7, and 0x105 reads as 5.
    lightsCount = std::min<uint32_t>(count & 0xFF, 7);
    lightsChanged = 1;
}

void RSP::setLookAt(uint8_t which, uint32_t address) {
    const uint8_t *bytes = read(fromSegmentedMasked(address), 16);
    if (bytes == nullptr) {
        return;
    }
    // The signed direction bytes at console offsets 8 to 10 are normalised, so (0, 127, 0) gives
    // (0, 1, 0). A zero vector stays zero instead of being divided by zero. which 1 sets the
    // second vector; any other value sets the first.
    float v[3] = {float(int8_t(byte(bytes, 8))), float(int8_t(byte(bytes, 9))), float(int8_t(byte(bytes, 10)))};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    float *target = lookAt[which == 1 ? 1 : 0];
    for (int i = 0; i < 3; i++) {
        target[i] = length == 0.0f ? 0.0f : v[i] / length;
    }
    lookAtChanged = 1;
}

void RSP::setLookAtVectors(const float x[3], const float y[3]) {
    // Taken as given, without normalising.
    std::memcpy(lookAt[0], x, sizeof(lookAt[0]));
    std::memcpy(lookAt[1], y, sizeof(lookAt[1]));
    lookAtChanged = 1;
}

void RSP::setFog(int16_t multiplier, int16_t offset) {
    // Written into the workload only at the next vertex load with fog on.
    fogMultiplier = float(multiplier);
    fogOffset = float(offset);
    fogChanged = 1;
}

// Appends lightsCount + 1 records from the table, with colours scaled from bytes to 0..1. It
// leaves their first index and count in lightScratch for processVertices.
void RSP::recordLights() {
    Workload &workload = state->workload();
    const GBI *gbi = state->context.processor != nullptr ? state->context.processor->activeGBI : nullptr;
    const bool point = (geometryMode() & GeometryPointLighting) && gbi != nullptr && gbi->pointLighting;
    lightScratch[1] = uint32_t(workload.lights.size());
    lightScratch[2] = lightsCount + 1;
    for (uint32_t i = 0; i <= lightsCount; i++) {
        const uint8_t *raw = lights[i].bytes;
        LightRecord record;
        for (int c = 0; c < 3; c++) {
            record.color[c] = float(byte(raw, c)) / 255.0f;
            record.copyColor[c] = float(byte(raw, 4 + c)) / 255.0f;
        }
        const uint8_t k0 = byte(raw, 3);
        // A nonzero byte at console offset 3 makes the light positional, provided point lighting
        // is on in both the mode and the active GBI. Its position comes from the halfwords at 8,
        // 10 and 12, and the bytes at 3, 7 and 14 give k0, k1 and k2. Otherwise the signed bytes
        // at 8 to 10 are a direction, turned by the view-projection rows and not normalised.
        if (point && k0 != 0) {
            for (int c = 0; c < 3; c++) {
                record.position[c] = float(half(raw, 8 + 2 * c));
            }
            record.k0 = k0;
            record.k1 = byte(raw, 7);
            record.k2 = byte(raw, 14);
        } else {
            const float direction[3] = {float(int8_t(byte(raw, 8))), float(int8_t(byte(raw, 9))),
                                        float(int8_t(byte(raw, 10)))};
            transformDirection(extendedViewProjRows, direction, record.position);
        }
        workload.lights.push_back(record);
    }
    state->markChanged(ChangeLights);
    lightsChanged = 0;
}

} // namespace Prism
