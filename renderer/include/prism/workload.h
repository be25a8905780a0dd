// What one frame of the game asks the renderer to draw between two full syncs: data lists,
// framebuffer pairs (render passes) with their projections and draw calls, and the values the
// workload thread needs to render it. The State fills one at a time; per-frame lists keep their
// storage when a workload slot is reused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lattice/render_types.h"
#include "prism/draw_call.h"
#include "prism/fixed_rect.h"
#include "prism/framebuffer.h"
#include "prism/framebuffer_operation.h"
#include "prism/gpu_records.h"
#include "prism/light_summary.h"
#include "prism/load_operation.h"
#include "prism/matrix.h"
#include "prism/preset_lights.h"
#include "prism/preset_material.h"
#include "prism/raster_records.h"
#include "prism/renderer.h"
#include "prism/rdram_snapshot.h"
#include "prism/state_stand_ins.h"
#include "prism/tile_record.h"
#include "prism/transform_group.h"

namespace lattice {
class RenderDevice;
} // namespace lattice

namespace Prism {

class BufferUploader;
struct CommandWorker;

// Makes room for n elements: capacity 2n when short, new elements value-initialised.
template <typename T>
void growTo(std::vector<T> &list, size_t n) {
    if (list.capacity() < n) {
        list.reserve(n * 2);
    }
    if (list.size() < n) {
        list.resize(n);
    }
}

// count - 1, or 0 for an empty list.
inline uint32_t lastIndex(uint32_t count) { return count == 0 ? 0 : count - 1; }

// The bytes of `rows` rows of a framebuffer of 4 << siz bits per pixel.
inline uint32_t rowByteOffset(uint32_t width, uint32_t rows, uint32_t siz) { return rows * ((width << siz) / 2); }
// The format of views over RDRAM texels of that pixel size.
lattice::RenderFormat pixelSizeFormat(uint32_t siz);

struct TransformListEntry {
    Matrix4 matrix;
    uint8_t extra[16] = {};
};

struct TransformList {
    std::vector<TransformListEntry> entries;
    uint32_t count = 0;

    void append(const TransformListEntry &entry);
};

struct Projection {
    uint32_t type = 0; // 1 perspective, 2 orthographic, 3 rectangles, 4 raw RDP triangles
    uint32_t transformIndex = 0;
    std::vector<DrawCall> drawCalls;
    uint32_t drawCallCount = 0;
    // The lights its draw calls were lit with, summarised when each call closes.
    LightSummary lights;
    TransformList sceneLights;
    FixedRect area;
    uint8_t flag = 0;

    enum Type : uint32_t { None = 0, Perspective = 1, Orthographic = 2, Rectangle = 3, Triangle = 4 };

    // Back to a new projection; every list keeps its storage.
    void reset();
    void clearDrawCalls();
    void addDrawCall(const DrawCall &call);
    bool hasTransform() const { return type == Perspective || type == Orthographic; }
};

struct FramebufferPair {
    uint32_t colorAddress = 0;
    uint8_t colorFormat = 0;
    uint8_t colorSize = 0;
    uint16_t colorWidth = 0;
    uint8_t colorChanged = 0;
    uint32_t depthAddress = 0;
    uint8_t depthChanged = 0;
    uint8_t flags = 0;
    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    std::vector<Projection> projections;
    uint32_t projectionCount = 0;
    uint32_t projectionReserved = 0;
    uint32_t drawCallCount = 0;
    uint8_t readsDepth = 0;
    uint8_t writesDepth = 0;
    uint8_t syncRequired = 0;
    uint8_t fillRectanglesOnly = 1;
    std::vector<uint32_t> discards;
    std::vector<FramebufferOperation> operationsBefore;
    std::vector<FramebufferOperation> operationsAfter;
    uint32_t ditherCounts[4] = {};
    FixedRect scissorArea;
    FixedRect drawnArea;
    FixedRect drawnDepthArea;
    uint32_t reason = 0;

    bool isReusable() const { return drawCallCount == 0 && operationsBefore.empty() && operationsAfter.empty(); }
    void reset();
    // Whether the last projection has this transform index and type; index is the last one.
    bool lastProjectionMatches(uint32_t transformIndex, uint32_t type, uint32_t &index) const;
    uint32_t addProjection(uint32_t transformIndex, uint32_t type);
    void addDrawCall(const DrawCall &call);
    bool isPresentable() const;
};

struct ObjectGroupRecord {
    uint32_t pairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t drawCallIndex = 0;
    uint32_t count = 0;
    const void *key = nullptr;
};

struct WorkloadMessage {
    enum Kind : uint32_t { TmemLoad = 0, TextureTile = 1, Blender = 2 };
    uint32_t kind = 0;
    std::string text;
    uint32_t values[3] = {};
};

// Six floats of one RSP viewport: x and y in pixels, z in the console's depth units / 1024.
struct Viewport {
    float scale[3] = {};
    float translate[3] = {};
};

struct ClipRatios {
    int16_t values[4] = {};
};

// What the RSP records per loaded vertex, one entry per workload vertex in every list.
struct VertexLists {
    std::vector<float> positions;        // x, y, z in object space
    std::vector<float> positionDeltas;   // x, y, z
    std::vector<float> texcoords;        // s, t
    std::vector<float> texcoordDeltas;   // s, t
    std::vector<uint8_t> colors;         // r, g, b, a, or the normal and alpha when lit
    std::vector<uint16_t> projectionIndices;
    std::vector<uint16_t> worldIndices;
    std::vector<uint16_t> fogIndices;
    std::vector<uint16_t> lightIndices;
    std::vector<uint8_t> lightCounts;
    std::vector<uint16_t> lookAtIndices;
    std::vector<float> clipPositions;    // x, y, z, w
    std::vector<float> screenPositions;  // x, y, z, 0
    // (2n, value) for a screen x and y edit of vertex n, (2n + 1, value) for a screen z edit.
    std::vector<std::pair<uint32_t, uint32_t>> modifiedScreen;

    uint32_t count() const { return uint32_t(projectionIndices.size()); }
    // Appends every list's entry of vertex n again and answers the new vertex's index.
    uint32_t duplicate(uint32_t n);
    void clear();
};

// One light of a recorded light set: a direction in world space, or a point light's position
// with its attenuation bytes (0 for a directional light); colours are 0 to 1.
struct LightRecord {
    float position[3] = {};
    float color[3] = {};
    float copyColor[3] = {};
    uint32_t k0 = 0;
    uint32_t k1 = 0;
    uint32_t k2 = 0;
};

// The lists a workload uploads, in upload order, then those that only keep an upload range. A
// range counts the list's own unit: floats, bytes, u16, u32 or whole records.
enum WorkloadList : uint32_t {
    ListPositions,
    ListPositionDeltas,
    ListTexcoords,
    ListTexcoordDeltas,
    ListColors,
    ListProjectionIndices,
    ListWorldIndices,
    ListFogIndices,
    ListLightIndices,
    ListLightCounts,
    ListLookAtIndices,
    ListFaceIndices,
    ListModifiedScreen,
    ListRDPParams,
    ListRenderParams,
    ListRDPTiles,
    ListViewports,
    ListFogs,
    ListLights,
    ListLookAts,
    ListRawPositions,
    ListRawTexcoords,
    ListRawColors,
    UploadJobCount,
    ListViewProjTransforms = UploadJobCount,
    ListWorldTransforms,
    ListLoadOperations,
    ListTileRecords,
    ListMaterials,
    ListGPUTiles,
    WorkloadListCount
};

// [start, end): the part of a list not yet uploaded.
struct UploadRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

// The workload's GPU buffers: one per uploaded list, the two transform lists, and the buffers
// the RSP vertex processing writes.
struct WorkloadBuffers;

struct Workload {
    Workload();
    ~Workload();
    Workload(const Workload &) = delete;
    Workload &operator=(const Workload &) = delete;

    uint64_t sequence = 0;

    // Per projection: transforms, viewports and clip ratios recorded when a projection opens.
    std::vector<Matrix4> viewTransforms;
    std::vector<Matrix4> projTransforms;
    std::vector<Matrix4> viewProjTransforms;
    std::vector<uint32_t> viewProjTransformGroups;
    std::vector<Viewport> viewports;
    std::vector<uint16_t> viewportOrigins;
    std::vector<ClipRatios> clipRatios;
    // Matrix RDRAM address -> index of the transform recorded for it.
    std::multimap<uint32_t, uint32_t> transformIndicesByAddress;
    // Per world transform.
    std::vector<Matrix4> worldTransforms;
    std::vector<uint32_t> worldTransformGroups;
    std::vector<uint32_t> worldTransformAddresses;
    std::vector<TransformGroup> transformGroups;
    std::vector<GPUTile> gpuTiles;

    // Per RSP vertex, and the triangle list of every transformed draw call.
    VertexLists vertices;
    std::vector<uint32_t> faceIndices;
    // Per world transform: the index of the first vertex that used it.
    std::vector<uint32_t> worldTransformFirstVertices;
    std::vector<uint32_t> worldTransformSegmentedAddresses;
    // Light sets, fog records (multiplier, offset) and lookAt records (two directions of three).
    std::vector<LightRecord> lights;
    std::vector<float> fogs;
    std::vector<float> lookAts;

    // Screen-space vertices of rectangles and raw RDP triangles.
    std::vector<float> rawPositions; // x, y, z, w
    std::vector<float> rawTexcoords; // s, t
    std::vector<float> rawColors;    // r, g, b, a

    // Per sampled tile, at the same index in both lists.
    std::vector<RDPTile> rdpTiles;
    std::vector<TileRecord> tileRecords;
    // TMEM loads in command order, and the count the draw-call assembly saw at its last update.
    std::vector<LoadOperation> loadOperations;
    uint32_t loadCountAtLastUpdate = 0;
    // Triangles that named a vertex slot loaded before this workload began.
    uint32_t staleVertexTriangles = 0;

    std::vector<FramebufferPair> pairs;
    std::vector<WorkloadMessage> messages;
    std::vector<ObjectGroupRecord> objectGroups;
    // Per draw call, in draw order over pairs and projections, filled by the full sync.
    std::vector<RDPParams> rdpParams;
    std::vector<MaterialDescription> materials;
    std::vector<RenderParams> renderParams;
    // Lights that matched material presets link, placed at the draws that matched them.
    std::vector<LightDescription> presetLights;
    uint32_t pairCount = 0;
    uint32_t submittedPairCount = 0;
    uint32_t drawCallCounter = 0;

    FramebufferChangePool framebufferChanges;
    RdramSnapshot rdramSnapshot;

    uint32_t gameFrameRate = 0;
    uint32_t videoWidth = 0;
    uint32_t videoHeight = 0;

    uint64_t workloadId = 0;
    uint64_t presentId = 0;
    bool repeat = false;
    // The settings in force when the workload was built; the workload thread renders it with
    // these, whatever was applied since, so no frame mixes two settings. Immutable and shared.
    std::shared_ptr<const RendererSettings> settings;
    // The frame debugger's limits and weight as they were when the workload was stamped.
    FrameDebugger debugger;

    uint32_t vertexTestCount = 0;
    float ditherNoiseStrength = 1.0f;
    float texcoordWrapPeriod[2] = {8092.0f, 8092.0f};

    UploadRange uploadRanges[WorkloadListCount];
    std::unique_ptr<WorkloadBuffers> buffers;

    // Reuses the last pair when nothing was drawn into it (false), else opens a new one (true).
    bool addFramebufferPair(uint32_t colorAddress, uint8_t colorFormat, uint8_t colorSize, uint16_t colorWidth,
                            uint32_t depthAddress);
    FramebufferPair &lastPair() { return pairs[lastIndex(pairCount)]; }
    // Empties the per-frame lists for the next frame; they keep their storage.
    void clearFrame();

    // Ready for a new frame: ids, counters and lists emptied, upload ranges zeroed. resetWith
    // also stores the State's workload sequence, the creation frame of its texture uploads.
    void reset();
    void resetWith(uint64_t workloadSequence);
    // Each list's element count becomes the end of its upload range.
    void countLists();
    void markUploaded();
    // The pending range of every uploaded list, as one batch on the uploader's thread. The
    // lists must stay unchanged until the uploader's wait returns.
    void uploadLists(BufferUploader &uploader, CommandWorker &worker);
    // The view-projection and world transforms, as a second batch.
    void uploadTransforms(BufferUploader &uploader, CommandWorker &worker);
    // The buffers the RSP vertex processing writes, sized for every vertex of the workload.
    void ensureProcessBuffers(lattice::RenderDevice &device);
};

} // namespace Prism
