// The renderer's copy of what the geometry microcode keeps while it runs a display list: segment
// bases, the modelview and projection stacks, the combined matrix, viewports, clip ratios, the
// geometry-mode and other-mode stacks, the texture command's state and the microcode's GBI
// constants. One instance, owned by the State; every table is a fixed array.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/display_list.h"
#include "prism/matrix.h"
#include "prism/transform_group.h"
#include "prism/workload.h"

namespace Prism {

class State;
struct GBI;

class RSP {
public:
    static constexpr int ModelViewStackSize = 32;
    static constexpr int ProjectionStackSize = 16;
    static constexpr int ViewportStackSize = 16;
    static constexpr int ModeStackSize = 16;
    static constexpr int TransformGroupStackSize = 256;
    static constexpr uint16_t NoOrigin = 0x800;

    struct RawVertex {
        uint8_t bytes[16];
    };
    struct RawLight {
        uint8_t bytes[16];
    };
    struct OtherMode {
        uint32_t low;
        uint32_t high;
    };
    struct TransformGroupStack {
        TransformGroup groups[TransformGroupStackSize];
        int32_t count = 1;
        uint8_t changed = 0;
        uint32_t workloadIndex = 0;
    };

    State *state;

    Matrix4 modelViewMatrixStack[ModelViewStackSize];
    uint32_t modelViewSegmentedAddressStack[ModelViewStackSize];
    uint32_t modelViewPhysicalAddressStack[ModelViewStackSize];
    int32_t modelViewMatrixStackSize;

    Matrix4 viewMatrixStack[ProjectionStackSize];
    Matrix4 projMatrixStack[ProjectionStackSize];
    Matrix4 viewProjMatrixStack[ProjectionStackSize];
    Matrix4 invViewProjMatrixStack[ProjectionStackSize];
    uint32_t projectionSegmentedAddressStack[ProjectionStackSize];
    uint32_t projectionPhysicalAddressStack[ProjectionStackSize];
    int32_t projectionMatrixStackSize;

    uint16_t projectionTransformIndex;
    uint16_t worldTransformIndex;
    uint16_t fogIndex;
    uint16_t lightIndex;
    uint16_t lookAtIndex;
    uint8_t lightCount;

    uint8_t projectionChanged;
    uint8_t projectionInverseValid;
    uint8_t viewportChanged;

    Matrix4 modelViewProjMatrix;
    uint8_t modelViewProjChanged;
    uint8_t forcedMatrix;

    int32_t currentProjectionIndex;

    Viewport viewportStack[ViewportStackSize];
    int32_t viewportStackSize;
    int16_t clipRatio[4];

    RawVertex vertices[256];
    uint32_t vertexIndices[256];
    uint64_t usedVertexSlots[4];
    // Slots loaded since the current workload began; others name no vertex of its lists.
    uint64_t loadedVertexSlots[4];

    RawLight lights[8];
    uint32_t lightsCount;
    uint32_t lightScratch[4];
    uint32_t vertexColorPDAddress;
    uint8_t fogChanged;
    uint8_t lightsChanged;
    uint8_t lookAtChanged;
    float lookAt[2][3];

    OtherMode otherModeStack[ModeStackSize];
    int32_t otherModeStackSize;
    uint32_t geometryModeStack[ModeStackSize];
    int32_t geometryModeStackSize;

    struct {
        uint8_t tile;
        uint8_t levels;
        uint8_t on;
        uint16_t sc;
        uint16_t tc;
    } texture;

    uint32_t objRenderMode;
    float fogMultiplier;
    float fogOffset;

    uint8_t noN;
    uint32_t cullBothMask;
    uint32_t cullFrontMask;
    uint32_t projMask;
    uint32_t loadMask;
    uint32_t pushMask;
    uint32_t shadingSmoothMask;

    uint32_t segments[16];

    uint8_t objectStatus[256];
    uint32_t objectStatusWords[4];
    uint8_t objectMarker;

    uint16_t viewportOrigin;
    int16_t viewportOffsetX;
    int16_t viewportOffsetY;
    uint16_t viewportOriginStack[ViewportStackSize];

    uint8_t vertexTestMode;
    uint32_t vertexTestIndex;

    TransformGroupStack modelViewGroups;
    TransformGroupStack projectionGroups;

    Matrix4 extendedViewMatrix;
    Matrix4 extendedProjMatrix;
    Matrix4 extendedViewProjMatrix;
    float extendedViewProjRows[3][4];
    Matrix4 extendedViewInverse;
    Matrix4 extendedProjInverse;
    Matrix4 extendedViewProjInverse;

    uint32_t attributeSourceAddress[2];
    uint32_t attributeSourceBase[2];
    uint8_t attributeSourceEnabled[2];

    uint8_t forceBranch;

    explicit RSP(State *state);

    void reset();
    void resetMatrices();
    void setGBI(GBI *gbi);
    void setNoN(uint8_t flag);
    // The workload's vertex lists were emptied: every slot is stale until loaded again.
    void forgetVertices();

    void setSegment(uint32_t index, uint32_t base) { segments[index & 15] = base; }
    uint32_t fromSegmented(uint32_t address) const;
    uint32_t maskAddress(uint32_t address) const;
    uint32_t maskAddressWord(uint32_t address) const;
    uint32_t fromSegmentedMasked(uint32_t address) const { return maskAddress(fromSegmented(address)); }
    uint32_t fromSegmentedMaskedWord(uint32_t address) const { return maskAddressWord(fromSegmented(address)); }

    uint32_t matrix(uint32_t address, uint8_t params);
    uint32_t matrixFloat(uint32_t address, uint8_t params);
    uint32_t matrixOperation(const Matrix4 &m, uint32_t address, uint8_t params);
    void popMatrix(uint32_t count);
    void pushProjectionMatrix();
    void popProjectionMatrix();
    void insertMatrix(uint16_t offset, uint32_t value);
    void forceMatrix(uint32_t address);
    void setModelViewProjectionChanged(uint8_t flag) { modelViewProjChanged = flag; }
    void computeModelViewProjection();
    void refreshModelViewProjection() { computeModelViewProjection(); }
    void setViewMatrix(uint32_t address);
    void setProjectionMatrix(uint32_t address);

    void setViewport(uint32_t address);
    void setViewportAligned(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY);
    void setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY);
    void pushViewport();
    void popViewport();
    // Indices above 3 lie outside the four ratios and are ignored.
    void setClipRatio(uint32_t index, int16_t value);
    void setClipRatios(int32_t ratio);

    void setGeometryMode(uint32_t mask);
    void clearGeometryMode(uint32_t mask);
    void modifyGeometryMode(uint32_t keepMask, uint32_t setMask);
    void pushGeometryMode();
    void popGeometryMode();
    uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }

    void setOtherMode(uint32_t high, uint32_t low);
    void setOtherModeL(uint32_t length, uint32_t shift, uint32_t data);
    void setOtherModeH(uint32_t length, uint32_t shift, uint32_t data);
    void pushOtherMode();
    void popOtherMode();

    void setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t sc, uint16_t tc);
    void setObjectRenderMode(uint32_t mode);
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);

    uint8_t projectionType() const;
    int32_t addProjection(uint8_t type);

    // Vertices: the three loaders, the shared processing, attribute sources and edits.
    void setVertex(uint32_t address, uint32_t count, uint32_t first);
    void setVertexPD(uint32_t address, uint32_t count, uint32_t first);
    void setVertexEx(uint32_t address, uint32_t count, uint32_t first);
    void setVertexColorPD(uint32_t address) { vertexColorPDAddress = fromSegmentedMasked(address); }
    void setAttributeSource(uint8_t enabled, uint32_t source, uint32_t address, uint32_t base);
    void modifyVertex(uint16_t slot, uint16_t where, uint32_t value);
    // Jump to the list at address when the vertex lies nearer than depth, or its clip w below w.
    void branchZ(uint32_t address, uint16_t slot, uint32_t depth, DisplayList **cursor);
    void branchW(uint32_t address, uint16_t slot, uint32_t w, DisplayList **cursor);
    void setForceBranch(uint8_t value) { forceBranch = value; }
    // Whether the slot holds a vertex of the current workload.
    bool slotLoaded(uint32_t slot) const { return slot < 256 && ((loadedVertexSlots[slot >> 6] >> (slot & 63)) & 1); }

    // Lights, fog and lookAt.
    void setLight(uint8_t index, uint32_t address);
    void setLightColor(uint8_t index, uint32_t color);
    void setLightCount(uint32_t count);
    void setLookAt(uint8_t which, uint32_t address);
    void setLookAtVectors(const float x[3], const float y[3]);
    void setFog(int16_t multiplier, int16_t offset);

    // Triangles, the vertex test and transform groups.
    void drawTriangle(uint32_t a, uint32_t b, uint32_t c) { drawIndexedTriangle(a, b, c, false); }
    // With raw set, a, b and c are workload vertex indices rather than slots.
    void drawIndexedTriangle(uint32_t a, uint32_t b, uint32_t c, bool raw);
    void beginVertexTest(uint8_t slot);
    void endVertexTest();
    void setTransformGroup(uint32_t id, bool push, bool projection, uint8_t decompose, const uint8_t settings[12],
                           bool byAddress1, bool byAddress2);
    void popTransformGroup(uint8_t count, bool projection);

    // The top entries of the stacks.
    Matrix4 &modelViewTop() { return modelViewMatrixStack[modelViewMatrixStackSize - 1]; }
    Viewport &viewportTop() { return viewportStack[viewportStackSize - 1]; }

private:
    enum class VertexFormat { Standard, Compact, Extended };
    void processVertices(uint32_t address, uint32_t first, uint32_t end, VertexFormat format);
    void copyAttributeSource(uint32_t address, uint32_t first, uint32_t end, uint32_t firstVertex, uint32_t source,
                             std::vector<float> &list, uint32_t stride);
    void recordLights();
    void loadExtendedMatrix(uint32_t address, Matrix4 &target, Matrix4 &targetInverse);
    // The RDRAM bytes of [address, address + length), or null when they lie outside RDRAM.
    const uint8_t *read(uint32_t address, uint32_t length) const;
};

} // namespace Prism
