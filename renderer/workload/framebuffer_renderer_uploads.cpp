// A workload's uploads for the framebuffer renderer: its own RenderIndices and FrameParams, the
// vertex tests' set, and the recorded copies. The texture array and the common set are written in
// framebuffer_renderer_textures.cpp.
#include "prism/command_worker.h"
#include "prism/framebuffer_renderer.h"

namespace Prism {

using namespace lattice;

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

void FramebufferRenderer::updateDescriptors(CommandWorker &worker, const RasterDrawBuffers &draw,
                                            const VertexTestBuffers &vertexTest) {
    updateTextureDescriptors(worker, draw);
    updateVertexTestDescriptors(worker, draw, vertexTest);
}

void FramebufferRenderer::updateVertexTestDescriptors(CommandWorker &worker, const RasterDrawBuffers &draw,
                                                      const VertexTestBuffers &vertexTest) {
    if (vertexTestSet == nullptr) {
        vertexTestSet = std::make_unique<RSPVertexTestZDescriptorSet>(worker.device);
    }
    if (vertexTestSet->descriptorSet == nullptr) {
        return;
    }
    RenderDescriptorSet &set = *vertexTestSet->descriptorSet;
    const RenderBufferStructuredView positions{16, 0}, indices{4, 0};
    if (vertexTest.screenPositions != nullptr) {
        set.setBuffer(vertexTestSet->screenPos, vertexTest.screenPositions, vertexTest.screenPositionsSize,
                      &positions);
    }
    if (draw.faceIndices != nullptr) {
        set.setBuffer(vertexTestSet->srcFaceIndices, draw.faceIndices, draw.faceIndicesSize, &indices);
    }
    if (vertexTest.outputFaceIndices != nullptr) {
        set.setBuffer(vertexTestSet->dstFaceIndices, vertexTest.outputFaceIndices, vertexTest.outputFaceIndicesSize,
                      &indices);
    }
}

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
    pendingUploaders = uploaders;
    if (!textureBarriers.empty()) {
        worker.commandList->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0,
                                     textureBarriers.data(), uint32_t(textureBarriers.size()));
    }
}

void FramebufferRenderer::waitForUploads() {
    uploader->wait();
    for (BufferUploader *other : pendingUploaders) {
        other->wait();
    }
}

} // namespace Prism
