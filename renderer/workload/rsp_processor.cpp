/*
 * Runs two compute passes that turn a workload's vertex lists into processed positions, texcoords
 * and colors, then write modified screen positions into the positions buffer. prepare reserves a
 * range in each output buffer, fills the push constants and binds the workload's upload lists and
 * transform buffers into two descriptor sets. recordDispatches replays that state into a command
 * list and places buffer barriers around each dispatch. prepare must run for a workload before
 * recordDispatches, because constants_, outputs_ and modifyCount_ are only set there.
 */
#include "prism/rsp_processor.h"

#include "prism/shader_library.h"
#include "prism/workload.h"
#include "prism/workload_buffers.h"

namespace Prism {

using namespace lattice;

RSPProcessor::RSPProcessor(RenderDevice *device) : processSet_(device), modifySet_(device) {}

namespace {

// Binds the whole buffer up to its capacity with the typed view at index view; an index past the
// target's views passes a null view instead.
void bindFormatted(RenderDescriptorSet &set, uint32_t index, const BufferUploadTarget &target, size_t view = 0) {
    set.setBuffer(index, target.buffer.get(), target.capacity, nullptr,
                  view < target.views.size() ? target.views[view].get() : nullptr);
}

void bindRecords(RenderDescriptorSet &set, uint32_t index, const BufferUploadTarget &target) {
    set.setBuffer(index, target.buffer.get(), target.capacity);
}

void bindOutput(RenderDescriptorSet &set, uint32_t index, const ProcessBuffer &buffer) {
    set.setBuffer(index, buffer.buffer.get(), buffer.capacity);
}

// Rounds up to whole groups of 64: 1 to 64 gives 1 group, 65 gives 2, and 0 gives 0.
uint32_t groups(uint32_t count) { return (count + 63) / 64; }

} // namespace

void RSPProcessor::prepare(Workload &workload, float prevFrameWeight, float curFrameWeight) {
    WorkloadBuffers &buffers = *workload.buffers;
    ProcessBuffer &positions = buffers.process[WorkloadBuffers::ProcessedPositions];
    ProcessBuffer &texcoords = buffers.process[WorkloadBuffers::ProcessedTexcoords];
    ProcessBuffer &colors = buffers.process[WorkloadBuffers::ProcessedColors];
    const uint32_t vertices = uint32_t(workload.vertices.worldIndices.size());
    // Positions take 16 bytes per vertex, so used / 16 is the number of vertices already
    // processed; only the rest are dispatched. Example: used 1600 bytes and 250 vertices give
    // first 100 and a count of 150. The clamp keeps the count from wrapping when used already
    // covers every vertex.
    const uint32_t first = std::min(uint32_t(positions.used / 16), vertices);
    constants_ = {first, vertices - first, prevFrameWeight, curFrameWeight};
    // Each buffer advances by its own stride (16, 8 and 16 bytes per vertex) so the next prepare
    // starts after this range.
    positions.used += uint64_t(constants_.vertexCount) * 16;
    texcoords.used += uint64_t(constants_.vertexCount) * 8;
    colors.used += uint64_t(constants_.vertexCount) * 16;
    // Positions must stay at index 0: the modify pass's barriers cover only the first output.
    outputs_[0] = positions.buffer.get();
    outputs_[1] = texcoords.buffer.get();
    outputs_[2] = colors.buffer.get();

    const BufferUploadTarget *lists = buffers.lists;
    // Without a descriptor set the bindings are skipped, but the counts above are still reserved.
    if (RenderDescriptorSet *set = processSet_.descriptorSet.get()) {
        bindFormatted(*set, processSet_.srcPos, lists[ListPositions]);
        bindFormatted(*set, processSet_.srcVel, lists[ListPositionDeltas]);
        bindFormatted(*set, processSet_.srcTc, lists[ListTexcoords]);
        bindFormatted(*set, processSet_.srcTcVel, lists[ListTexcoordDeltas]);
        // Colors and normals share one upload buffer and differ only by view: view 0 for colors,
        // view 1 for normals.
        bindFormatted(*set, processSet_.srcCol, lists[ListColors], 0);
        bindFormatted(*set, processSet_.srcNorm, lists[ListColors], 1);
        bindFormatted(*set, processSet_.srcViewProjIndices, lists[ListProjectionIndices]);
        bindFormatted(*set, processSet_.srcWorldIndices, lists[ListWorldIndices]);
        bindFormatted(*set, processSet_.srcFogIndices, lists[ListFogIndices]);
        bindFormatted(*set, processSet_.srcLightIndices, lists[ListLightIndices]);
        bindFormatted(*set, processSet_.srcLightCounts, lists[ListLightCounts]);
        bindFormatted(*set, processSet_.srcLookAtIndices, lists[ListLookAtIndices]);
        bindRecords(*set, processSet_.rspViewportVector, lists[ListViewports]);
        bindRecords(*set, processSet_.rspFogVector, lists[ListFogs]);
        bindRecords(*set, processSet_.rspLightVector, lists[ListLights]);
        bindRecords(*set, processSet_.rspLookAtVector, lists[ListLookAts]);
        bindRecords(*set, processSet_.viewProjTransforms, buffers.viewProjTransforms);
        bindRecords(*set, processSet_.worldTransforms, buffers.worldTransforms);
        bindOutput(*set, processSet_.dstPos, positions);
        bindOutput(*set, processSet_.dstTc, texcoords);
        bindOutput(*set, processSet_.dstCol, colors);
    }
    // Unlike the process pass, which starts at first, the modify count covers every entry of
    // modifiedScreen.
    modifyCount_ = uint32_t(workload.vertices.modifiedScreen.size());
    if (RenderDescriptorSet *set = modifySet_.descriptorSet.get()) {
        bindFormatted(*set, modifySet_.srcModifyPos, lists[ListModifiedScreen]);
        bindOutput(*set, modifySet_.screenPos, positions);
    }
}

void RSPProcessor::recordDispatches(RenderCommandList &list, const ShaderLibrary &library) const {
    // Builds barriers for the first count outputs only: 3 covers positions, texcoords and colors,
    // and 1 covers positions alone.
    const auto barrier = [&](uint32_t count, RenderBufferAccess access, RenderBarrierStages stages) {
        RenderBufferBarrier barriers[3];
        for (uint32_t i = 0; i < count; i++) {
            barriers[i] = {outputs_[i], access};
        }
        list.barriers(stages, barriers, count, nullptr, 0);
    };
    // The outputs are the passes' vertex buffers and the vertex tests' input: once written they
    // are read by the draws' vertex input as well as by compute.
    const RenderBarrierStages readers = RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE;
    // The write barrier orders the compute writes after earlier use of the buffers. The read
    // barrier after the dispatch makes the results visible to both graphics and compute readers.
    if (constants_.vertexCount > 0) {
        barrier(3, RenderBufferAccessBit::WRITE, RenderBarrierStage::COMPUTE);
        list.setPipeline(library.rspProcess.pipeline.get());
        list.setComputePipelineLayout(library.rspProcess.pipelineLayout.get());
        list.setComputePushConstants(0, &constants_);
        list.setComputeDescriptorSet(processSet_.descriptorSet.get(), 0);
        list.dispatch(groups(constants_.vertexCount), 1, 1);
        barrier(3, RenderBufferAccessBit::READ, readers);
    }
    // Recorded after the process pass so that the screen positions it writes land on top of the
    // freshly processed positions.
    if (modifyCount_ > 0) {
        barrier(1, RenderBufferAccessBit::WRITE, RenderBarrierStage::COMPUTE);
        list.setPipeline(library.rspModify.pipeline.get());
        list.setComputePipelineLayout(library.rspModify.pipelineLayout.get());
        list.setComputePushConstants(0, &modifyCount_);
        list.setComputeDescriptorSet(modifySet_.descriptorSet.get(), 0);
        list.dispatch(groups(modifyCount_), 1, 1);
        barrier(1, RenderBufferAccessBit::READ, readers);
    }
}

} // namespace Prism
