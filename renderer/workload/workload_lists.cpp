// A workload's lists as a whole: reset for reuse, counted, and uploaded range by range into GPU
// buffers that only grow.
#include <algorithm>

#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/workload.h"
#include "prism/workload_buffers.h"

namespace Prism {

namespace RenderBufferFlag = lattice::RenderBufferFlag;
using lattice::RenderFormat;

// The modified-screen list holds pairs that countLists counts as two elements each, so its job can
// upload them with a 4-byte stride as R32_UINT.
static_assert(sizeof(std::pair<uint32_t, uint32_t>) == 8, "modified screen records upload as two u32");
// Record lists are copied byte for byte with these sizes as strides, so the host layout has to
// stay at exactly these sizes.
static_assert(sizeof(Viewport) == 24 && sizeof(LightRecord) == 48 && sizeof(MaterialDescription) == 108,
              "records are uploaded as they are laid out");

// The GPU-side buffers live as long as the workload and survive resets. The destructor is defined
// here, where WorkloadBuffers is a complete type the unique_ptr can destroy.
Workload::Workload() : buffers(std::make_unique<WorkloadBuffers>()) {}
Workload::~Workload() = default;

// Prepares the slot for a new frame while keeping its GPU buffers. Counters and ids go to zero,
// the listed containers are cleared, and every upload range returns to {0, 0}, so the next upload
// starts from element 0.
void Workload::reset() {
    sequence = 0;
    pairCount = 0;
    submittedPairCount = 0;
    gameFrameRate = 0;
    workloadId = 0;
    presentId = 0;
    repeat = false;
    clearFrame();
    framebufferChanges.releaseAll();
    rdramSnapshot.reset();
    rdpParams.clear();
    materials.clear();
    renderParams.clear();
    presetLights.clear();
    // One pair, reset, so the first draws of the frame always have one to land in.
    growTo(pairs, 1);
    pairs[0].reset();
    for (UploadRange &range : uploadRanges) {
        range = {};
    }
    // Only the process buffers indexed below VertexTestFaceIndices have their used counts cleared;
    // their allocations stay.
    for (uint32_t i = 0; i < WorkloadBuffers::VertexTestFaceIndices; i++) {
        buffers->process[i].used = 0;
    }
}

void Workload::resetWith(uint64_t workloadSequence) {
    reset();
    sequence = workloadSequence;
}

// Moves each list's range end to its current element count. Start keeps the value markUploaded
// left, so an upload covers only what was appended since. Ranges count elements of the stride each
// job uses in uploadLists: modified-screen pairs count twice for their 4-byte halves, fogs count
// in twos for 8-byte records and look-ats in sixes for 24-byte records. For example, 14 or 15 fog
// entries both give an end of 7.
void Workload::countLists() {
    const auto set = [this](WorkloadList list, size_t count) { uploadRanges[list].end = count; };
    set(ListPositions, vertices.positions.size());
    set(ListPositionDeltas, vertices.positionDeltas.size());
    set(ListTexcoords, vertices.texcoords.size());
    set(ListTexcoordDeltas, vertices.texcoordDeltas.size());
    set(ListColors, vertices.colors.size());
    set(ListProjectionIndices, vertices.projectionIndices.size());
    set(ListWorldIndices, vertices.worldIndices.size());
    set(ListFogIndices, vertices.fogIndices.size());
    set(ListLightIndices, vertices.lightIndices.size());
    set(ListLightCounts, vertices.lightCounts.size());
    set(ListLookAtIndices, vertices.lookAtIndices.size());
    set(ListFaceIndices, faceIndices.size());
    set(ListModifiedScreen, vertices.modifiedScreen.size() * 2);
    set(ListRDPParams, rdpParams.size());
    set(ListRenderParams, renderParams.size());
    set(ListRDPTiles, rdpTiles.size());
    set(ListViewports, viewports.size());
    set(ListFogs, fogs.size() / 2);
    set(ListLights, lights.size());
    set(ListLookAts, lookAts.size() / 6);
    set(ListRawPositions, rawPositions.size());
    set(ListRawTexcoords, rawTexcoords.size());
    set(ListRawColors, rawColors.size());
    set(ListViewProjTransforms, viewProjTransforms.size());
    set(ListWorldTransforms, worldTransforms.size());
    set(ListLoadOperations, loadOperations.size());
    set(ListTileRecords, tileRecords.size());
    set(ListMaterials, materials.size());
    set(ListGPUTiles, gpuTiles.size());
}

// Makes every range empty at its old end, so an upload after the next countLists sends only
// elements added after this call.
void Workload::markUploaded() {
    for (UploadRange &range : uploadRanges) {
        range.start = range.end;
    }
}

namespace {

// Fixed description of one list's upload: the range and destination buffer it uses, its element
// size in bytes, its buffer usage, and the formats of any typed views made over it.
struct JobShape {
    WorkloadList list;
    uint64_t stride;
    lattice::RenderBufferFlags flags;
    std::vector<RenderFormat> views;
};

} // namespace

// Builds one upload job per list from two tables matched by position. data[i] must be the source
// of shapes[i].list; reordering one table without the other sends a list into another list's
// buffer.
void Workload::uploadLists(BufferUploader &uploader, CommandWorker &worker) {
    const lattice::RenderBufferFlags typed = RenderBufferFlag::FORMATTED;
    const lattice::RenderBufferFlags untyped = RenderBufferFlag::STORAGE;
    // The passes also draw straight from these: the face indices as an index buffer, the
    // screen-space lists of rectangles and raw triangles as vertex buffers.
    const lattice::RenderBufferFlags indices = RenderBufferFlag::STORAGE | RenderBufferFlag::INDEX;
    const lattice::RenderBufferFlags vertexInputs = RenderBufferFlag::STORAGE | RenderBufferFlag::VERTEX;
    const void *data[UploadJobCount] = {
        vertices.positions.data(),      vertices.positionDeltas.data(), vertices.texcoords.data(),
        vertices.texcoordDeltas.data(), vertices.colors.data(),         vertices.projectionIndices.data(),
        vertices.worldIndices.data(),   vertices.fogIndices.data(),     vertices.lightIndices.data(),
        vertices.lightCounts.data(),    vertices.lookAtIndices.data(),  faceIndices.data(),
        vertices.modifiedScreen.data(), rdpParams.data(),               renderParams.data(),
        rdpTiles.data(),                viewports.data(),               fogs.data(),
        lights.data(),                  lookAts.data(),                 rawPositions.data(),
        rawTexcoords.data(),            rawColors.data(),
    };
    // Built once, on the first call. Each stride is the byte size of one range element as counted
    // in countLists.
    static const JobShape shapes[UploadJobCount] = {
        {ListPositions, 4, typed, {RenderFormat::R32_FLOAT}},
        {ListPositionDeltas, 4, typed, {RenderFormat::R32_FLOAT}},
        {ListTexcoords, 4, typed, {RenderFormat::R32_FLOAT}},
        {ListTexcoordDeltas, 4, typed, {RenderFormat::R32_FLOAT}},
        // Colours and normals share the bytes: the vertex program reads a lit vertex's as signed.
        {ListColors, 1, typed, {RenderFormat::R8_UINT, RenderFormat::R8_SINT}},
        {ListProjectionIndices, 2, typed, {RenderFormat::R16_UINT}},
        {ListWorldIndices, 2, typed, {RenderFormat::R16_UINT}},
        {ListFogIndices, 2, typed, {RenderFormat::R16_UINT}},
        {ListLightIndices, 2, typed, {RenderFormat::R16_UINT}},
        {ListLightCounts, 1, typed, {RenderFormat::R8_UINT}},
        {ListLookAtIndices, 2, typed, {RenderFormat::R16_UINT}},
        {ListFaceIndices, 4, indices, {}},
        {ListModifiedScreen, 4, typed, {RenderFormat::R32_UINT}},
        {ListRDPParams, sizeof(RDPParams), untyped, {}},
        {ListRenderParams, sizeof(RenderParams), untyped, {}},
        {ListRDPTiles, sizeof(RDPTile), untyped, {}},
        {ListViewports, sizeof(Viewport), untyped, {}},
        {ListFogs, 8, untyped, {}},
        {ListLights, sizeof(LightRecord), untyped, {}},
        {ListLookAts, 24, untyped, {}},
        {ListRawPositions, 4, vertexInputs, {}},
        {ListRawTexcoords, 4, vertexInputs, {}},
        {ListRawColors, 4, vertexInputs, {}},
    };
    // Reused per thread so repeated calls keep their capacity instead of reallocating; clear only
    // drops the previous call's jobs.
    thread_local std::vector<BufferUploadJob> jobs;
    jobs.clear();
    for (uint32_t i = 0; i < UploadJobCount; i++) {
        const JobShape &shape = shapes[i];
        const UploadRange &range = uploadRanges[shape.list];
        jobs.push_back({data[i], range.start, range.end, shape.stride, shape.flags, shape.views,
                        &buffers->lists[shape.list]});
    }
    uploader.submit(worker, jobs);
}

// The two transform lists go through the same uploader with a Matrix4 stride, into their own
// buffers, over the ranges countLists set.
void Workload::uploadTransforms(BufferUploader &uploader, CommandWorker &worker) {
    const lattice::RenderBufferFlags records = RenderBufferFlag::STORAGE;
    const std::vector<BufferUploadJob> jobs = {
        {viewProjTransforms.data(), uploadRanges[ListViewProjTransforms].start,
         uploadRanges[ListViewProjTransforms].end, sizeof(Matrix4), records, {},
         &buffers->viewProjTransforms},
        {worldTransforms.data(), uploadRanges[ListWorldTransforms].start, uploadRanges[ListWorldTransforms].end,
         sizeof(Matrix4), records, {}, &buffers->worldTransforms},
    };
    uploader.submit(worker, jobs);
}

// Grows a process buffer only when the request exceeds its capacity, so smaller requests keep the
// larger buffer, and a zero request on an empty holder creates nothing. Every created buffer gets
// read-write storage usage on top of the given flags.
void ensureBufferCapacity(lattice::RenderDevice &device, ProcessBuffer &holder, uint64_t bytes,
                          lattice::RenderBufferFlags flags) {
    if (holder.capacity >= bytes) {
        return;
    }
    // Allocates half again as much as asked, rounded up to 256 bytes: 1000 bytes gives 1500 + 255
    // = 1755, masked down to 1536.
    holder.capacity = ((bytes * 3 / 2) + 255) & ~uint64_t(255);
    if (holder.buffer != nullptr) {
        // The last frame's work may still read it.
        device.retire(std::move(holder.buffer));
    }
    holder.buffer = device.createBuffer(lattice::RenderBufferDesc::Make(
        holder.capacity, lattice::RenderHeapType::DEFAULT,
        flags | RenderBufferFlag::READ_WRITE | RenderBufferFlag::STORAGE));
    // The old contents are not carried over, so nothing in the new buffer counts as used.
    holder.used = 0;
}

// Sizes the per-vertex output buffers from the world-index count: 16 bytes a vertex for positions,
// colors and the world lists, and 8 for texcoords. For example, 1000 vertices ask 16000 bytes and
// get 24064. The vertex-test index buffer takes 4 bytes per vertexTestCount.
void Workload::ensureProcessBuffers(lattice::RenderDevice &device) {
    const uint64_t n = vertices.worldIndices.size();
    ProcessBuffer *process = buffers->process;
    // World positions are flagged as acceleration-structure input only when the device reports
    // raytracing.
    const lattice::RenderBufferFlags worldFlags =
        device.getCapabilities().raytracing ? lattice::RenderBufferFlags(RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) : 0;
    ensureBufferCapacity(device, process[WorkloadBuffers::ProcessedPositions], n * 16, RenderBufferFlag::VERTEX);
    ensureBufferCapacity(device, process[WorkloadBuffers::ProcessedTexcoords], n * 8, RenderBufferFlag::VERTEX);
    ensureBufferCapacity(device, process[WorkloadBuffers::ProcessedColors], n * 16, RenderBufferFlag::VERTEX);
    ensureBufferCapacity(device, process[WorkloadBuffers::WorldPositions], n * 16, worldFlags);
    ensureBufferCapacity(device, process[WorkloadBuffers::WorldNormals], n * 16, 0);
    ensureBufferCapacity(device, process[WorkloadBuffers::WorldVelocities], n * 16, 0);
    ensureBufferCapacity(device, process[WorkloadBuffers::VertexTestFaceIndices], uint64_t(vertexTestCount) * 4,
                         RenderBufferFlag::INDEX | RenderBufferFlag::STORAGE);
}

} // namespace Prism
