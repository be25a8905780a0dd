// A workload's uploads for the framebuffer renderer: its own RenderIndices and FrameParams, the
// vertex tests' set, and the recorded copies. The texture array and the common set are written in
// framebuffer_renderer_textures.cpp.
#include <algorithm>

#include "prism/command_worker.h"
#include "prism/framebuffer_renderer.h"
#include "prism/workload.h"
#include "prism/workload_buffers.h"

namespace Prism {

using namespace lattice;

// Collects the buffer and the capacity of each workload list that the raster draws bind, plus the
// GPU tile buffer. A workload without buffers yields a default-constructed RasterDrawBuffers.
RasterDrawBuffers drawBuffers(const Workload &workload) {
    RasterDrawBuffers draw;
    if (workload.buffers == nullptr) {
        return draw;
    }
    // The size taken is the target's capacity, not the bytes this workload filled, so any binding
    // made from it spans the whole allocation.
    const auto take = [&](WorkloadList list, RenderBuffer *&buffer, uint64_t &size) {
        const BufferUploadTarget &target = workload.buffers->lists[list];
        buffer = target.buffer.get();
        size = target.capacity;
    };
    take(ListRDPParams, draw.rdpParams, draw.rdpParamsSize);
    take(ListRDPTiles, draw.rdpTiles, draw.rdpTilesSize);
    take(ListRenderParams, draw.renderParams, draw.renderParamsSize);
    take(ListFaceIndices, draw.faceIndices, draw.faceIndicesSize);
    // The GPU tiles are a separate member of the workload buffers, not one of the indexed lists,
    // so they are read directly.
    draw.gpuTiles = workload.buffers->gpuTiles.buffer.get();
    draw.gpuTilesSize = workload.buffers->gpuTiles.capacity;
    return draw;
}

// Where the passes read their vertices: the processed RSP vertices for transformed triangles, the
// workload's screen-space lists for rectangles and raw triangles.
FramebufferRenderer::GeometryViews geometryViews(const Workload &workload) {
    // A workload without buffers yields default-constructed views.
    FramebufferRenderer::GeometryViews views;
    if (workload.buffers == nullptr) {
        return views;
    }
    const auto vertexView = [](RenderBuffer *buffer, uint64_t size) {
        return RenderVertexBufferView{{buffer, 0}, uint32_t(std::min<uint64_t>(size, UINT32_MAX))};
    };
    const WorkloadBuffers &buffers = *workload.buffers;
    // The processed and raw arrays are index-aligned as position, texcoord and colour. Slot i of
    // triangleVertices and slot i of rectangleVertices therefore always hold the same attribute.
    const uint32_t processed[3] = {WorkloadBuffers::ProcessedPositions, WorkloadBuffers::ProcessedTexcoords,
                                   WorkloadBuffers::ProcessedColors};
    const WorkloadList raw[3] = {ListRawPositions, ListRawTexcoords, ListRawColors};
    for (int i = 0; i < 3; i++) {
        const ProcessBuffer &p = buffers.process[processed[i]];
        views.triangleVertices[i] = vertexView(p.buffer.get(), p.capacity);
        const BufferUploadTarget &r = buffers.lists[raw[i]];
        views.rectangleVertices[i] = vertexView(r.buffer.get(), r.capacity);
    }
    // The face-index view is clamped the same way and read as 32-bit unsigned indices.
    const BufferUploadTarget &faces = buffers.lists[ListFaceIndices];
    views.faceIndices = {{faces.buffer.get(), 0}, uint32_t(std::min<uint64_t>(faces.capacity, UINT32_MAX)),
                         RenderFormat::R32_UINT};
    return views;
}


// Queues two upload jobs on this renderer's uploader, then refreshes the descriptor sets that name
// the workload's buffers. end counts elements and stride is one element's size: renderIndices goes
// as a storage array, and frameParams as a single constant struct.
void FramebufferRenderer::uploadBuffers(CommandWorker &worker, const RasterDrawBuffers &draw,
                                        const VertexTestBuffers &vertexTest) {
    std::vector<BufferUploadJob> jobs(2);
    jobs[0].data = renderIndices.data();
    jobs[0].end = renderIndices.size();
    jobs[0].stride = sizeof(RenderIndices);
    jobs[0].bufferFlags = RenderBufferFlag::STORAGE;
    jobs[0].target = &renderIndicesBuffer;
    jobs[1].data = &frameParams;
    jobs[1].end = 1;
    jobs[1].stride = sizeof(FrameParams);
    jobs[1].bufferFlags = RenderBufferFlag::CONSTANT;
    jobs[1].target = &frameParamsBuffer;
    uploader->submit(worker, jobs);
    updateDescriptors(worker, draw, vertexTest);
}

// The texture set is updated first, then the vertex-test set; both read the same draw buffers.
void FramebufferRenderer::updateDescriptors(CommandWorker &worker, const RasterDrawBuffers &draw,
                                            const VertexTestBuffers &vertexTest) {
    updateTextureDescriptors(worker, draw);
    updateVertexTestDescriptors(worker, draw, vertexTest);
}

// The set is created on the first call with the worker's device. If no descriptor set came of it,
// nothing is bound. Each binding is skipped when its buffer is null, which leaves whatever that
// slot held before.
void FramebufferRenderer::updateVertexTestDescriptors(CommandWorker &worker, const RasterDrawBuffers &draw,
                                                      const VertexTestBuffers &vertexTest) {
    if (vertexTestSet == nullptr) {
        vertexTestSet = std::make_unique<RSPVertexTestZDescriptorSet>(worker.device);
    }
    if (vertexTestSet->descriptorSet == nullptr) {
        return;
    }
    RenderDescriptorSet &set = *vertexTestSet->descriptorSet;
    // These are the element strides of the structured views: 16 bytes per screen position and 4
    // bytes per face index.
    const RenderBufferStructuredView positions{16, 0}, indices{4, 0};
    if (vertexTest.screenPositions != nullptr) {
        set.setBuffer(vertexTestSet->screenPos, vertexTest.screenPositions, vertexTest.screenPositionsSize,
                      &positions);
    }
    // The source face indices come from the workload's list; the destination face indices are the
    // vertex-test output.
    if (draw.faceIndices != nullptr) {
        set.setBuffer(vertexTestSet->srcFaceIndices, draw.faceIndices, draw.faceIndicesSize, &indices);
    }
    if (vertexTest.outputFaceIndices != nullptr) {
        set.setBuffer(vertexTestSet->dstFaceIndices, vertexTest.outputFaceIndices, vertexTest.outputFaceIndicesSize,
                      &indices);
    }
}

// Recording runs in a fixed order: dummy transitions, then waiting on every uploader, then all
// pre-copy barriers, then all copies. After that come the other uploaders' post-copy barriers,
// then the optional compute work, then this renderer's own post-copy barriers, and last the
// texture barriers. The compute work therefore runs before this renderer's own uploads are
// released.
void FramebufferRenderer::recordUploads(CommandWorker &worker, const std::vector<BufferUploader *> &uploaders,
                                        const std::function<void(CommandWorker &)> &computeWork) {
    recordDummyTransitions(worker);
    // The copies read what the uploader threads wrote.
    for (BufferUploader *other : uploaders) {
        other->wait();
    }
    uploader->wait();
    for (BufferUploader *other : uploaders) {
        other->recordPreCopyBarriers(worker);
    }
    uploader->recordPreCopyBarriers(worker);
    for (BufferUploader *other : uploaders) {
        other->recordCopies(worker);
    }
    uploader->recordCopies(worker);
    for (BufferUploader *other : uploaders) {
        other->recordPostCopyBarriers(worker);
    }
    if (computeWork) {
        computeWork(worker);
    }
    uploader->recordPostCopyBarriers(worker);
    // The pointers are kept so that waitForUploads waits on the same uploaders again. They must
    // stay alive until that call.
    pendingUploaders = uploaders;
    // The texture barriers cover both graphics and compute stages. No barrier call is made when
    // the list is empty.
    if (!textureBarriers.empty()) {
        worker.commandList->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0,
                                     textureBarriers.data(), uint32_t(textureBarriers.size()));
    }
}

// Waits on this renderer's uploader, then on each uploader passed to the last recordUploads.
void FramebufferRenderer::waitForUploads() {
    uploader->wait();
    for (BufferUploader *other : pendingUploaders) {
        other->wait();
    }
}

} // namespace Prism
