/*
 * Creates the back end's fences, semaphores, queues, command lists and timestamp query pools, and
 * turns the layer's recording calls into ID3D12GraphicsCommandList calls. Between begin and end a
 * command list tracks its active pipeline layouts, whether the descriptor heaps are bound, the
 * target framebuffer and whether custom sample positions are active; it clears that state at both
 * ends. Each buffer and texture carries its last known resource state, and barriers() compares it
 * with the state a barrier asks for, records what barrierKind chooses and then stores the new
 * state. Submission raises semaphore and fence values under the queue's lock and registers a
 * serial with the device's retire queue, and waiting on a fence reports that serial as completed.
 * Calls need this order: begin first, then a pipeline layout before its push constants or
 * descriptor sets, and a framebuffer before any clear.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "d3d12_backend.h"

#include <vkd3d_utils.h>

namespace lattice {
namespace {

// Any type other than compute or copy, UNKNOWN included, becomes a direct list.
D3D12_COMMAND_LIST_TYPE toListType(RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::COMPUTE: return D3D12_COMMAND_LIST_TYPE_COMPUTE;
    case RenderCommandListType::COPY: return D3D12_COMMAND_LIST_TYPE_COPY;
    default: return D3D12_COMMAND_LIST_TYPE_DIRECT;
    }
}

// Covers every subresource at once, so states are tracked per resource and never per mip or layer;
// the caller passes the state it last recorded as the before state.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource *resource, D3D12_RESOURCE_STATES before,
                                  D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    return barrier;
}

// Orders writes to the same resource without changing its state, for resources written in place
// whose tracked state stays the same.
D3D12_RESOURCE_BARRIER unorderedAccess(ID3D12Resource *resource) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.UAV.pResource = resource;
    return barrier;
}

} // namespace

// ---- Fences and semaphores -----------------------------------------------------------------

D3D12CommandFence::D3D12CommandFence(D3D12Device *device) {
    // The fence starts at 0 and fenceValue starts at 0 too, so the first signal in
    // executeCommandLists writes 1. On failure the reference is cleared so createCommandFence sees
    // an empty fence.
    const HRESULT res = device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, d3d.put());
    if (FAILED(res)) {
        printD3D12Failure("CreateFence", res);
        d3d.reset();
        return;
    }
    // Event creation can fail as well; createCommandFence checks the event alongside the fence.
    fenceEvent = vkd3d_create_event();
}

D3D12CommandFence::~D3D12CommandFence() {
    // The fence is released by its ComRef; only the event needs freeing here.
    if (fenceEvent != nullptr) {
        vkd3d_destroy_event(fenceEvent);
    }
}

// No event is made, since semaphores are only waited on through the queue's Wait in
// executeCommandLists and never on the CPU.
D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device *device) {
    const HRESULT res = device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, d3d.put());
    if (FAILED(res)) {
        printD3D12Failure("CreateFence", res);
        d3d.reset();
    }
}

// Hands back null rather than a half-built fence when either the fence or its event failed.
std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() {
    auto fence = std::make_unique<D3D12CommandFence>(this);
    if (!fence->d3d || fence->fenceEvent == nullptr) {
        return nullptr;
    }
    return fence;
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
    auto semaphore = std::make_unique<D3D12CommandSemaphore>(this);
    if (!semaphore->d3d) {
        return nullptr;
    }
    return semaphore;
}

// ---- Queues --------------------------------------------------------------------------------

D3D12CommandQueue::D3D12CommandQueue(D3D12Device *device, RenderCommandListType type) : device(device), type(type) {
    // Zero-initialised fields give normal priority, no flags and node mask 0.
    D3D12_COMMAND_QUEUE_DESC desc{};
    desc.Type = toListType(type);
    const HRESULT res = device->d3d->CreateCommandQueue(&desc, IID_ID3D12CommandQueue, d3d.put());
    if (FAILED(res)) {
        printD3D12Failure("CreateCommandQueue", res);
        d3d.reset();
        return;
    }
    // The retire id is added only once the queue exists, matching the destructor, which returns
    // early for a failed queue without removing anything.
    retireId = device->retireQueue.addQueue();
}

D3D12CommandQueue::~D3D12CommandQueue() {
    if (!d3d) {
        return;
    }
    // Work still queued may use what the queue's lists name; it ends before the queue does.
    ComRef<ID3D12Fence> idle;
    // Signals a fresh fence to 1 behind everything already submitted and blocks until it
    // completes. If the event, the fence, the signal or the completion call fails, the wait is
    // skipped and teardown continues.
    HANDLE event = vkd3d_create_event();
    if (event != nullptr && SUCCEEDED(device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, idle.put())) &&
        SUCCEEDED(d3d->Signal(idle.get(), 1)) && SUCCEEDED(idle->SetEventOnCompletion(1, event))) {
        vkd3d_wait_event(event, VKD3D_INFINITE);
    }
    if (event != nullptr) {
        vkd3d_destroy_event(event);
    }
    // Runs after the wait has either finished or been skipped.
    device->retireQueue.removeQueue(retireId);
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type) {
    auto queue = std::make_unique<D3D12CommandQueue>(this, type);
    if (!queue->d3d) {
        return nullptr;
    }
    return queue;
}

std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList() {
    auto list = std::make_unique<D3D12CommandList>(this);
    if (!list->d3d) {
        return nullptr;
    }
    return list;
}

void D3D12CommandQueue::executeCommandLists(const RenderCommandList *const *commandLists, uint32_t commandListCount,
                                            RenderCommandSemaphore *const *waitSemaphores,
                                            uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore *const *signalSemaphores,
                                            uint32_t signalSemaphoreCount, RenderCommandFence *signalFence) {
    // Thread-local scratch keeps its capacity across calls without being shared between threads;
    // it is filled before the lock is taken so the lock covers only the queue calls.
    thread_local std::vector<ID3D12CommandList *> lists;
    lists.clear();
    for (uint32_t i = 0; i < commandListCount; i++) {
        lists.push_back(static_cast<const D3D12CommandList *>(commandLists[i])->d3d.get());
    }
    // Holds the waits, the execution and the signals of one submission together against other
    // threads submitting through this queue, and keeps the increments of semaphore and fence
    // values below from racing between them.
    std::lock_guard lock(submitMutex);
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        auto *semaphore = static_cast<D3D12CommandSemaphore *>(waitSemaphores[i]);
        // Waits for the value the semaphore was last signalled with; one never signalled still
        // holds 0, which a new fence already has, so that wait passes at once.
        d3d->Wait(semaphore->d3d.get(), semaphore->semaphoreValue);
    }
    d3d->ExecuteCommandLists(uint32_t(lists.size()), lists.data());
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        auto *semaphore = static_cast<D3D12CommandSemaphore *>(signalSemaphores[i]);
        // Each signal raises the value by one, say from 3 to 4, and the next waiter waits for 4.
        d3d->Signal(semaphore->d3d.get(), ++semaphore->semaphoreValue);
    }
    // A serial is taken for every submission, with or without a fence.
    const uint64_t serial = device->retireQueue.noteSubmission(retireId);
    if (signalFence != nullptr) {
        auto *fence = static_cast<D3D12CommandFence *>(signalFence);
        // The value is raised before the signal. On failure the fence's submitted queue and serial
        // are left as they were and the device's status is worsened.
        const HRESULT res = d3d->Signal(fence->d3d.get(), ++fence->fenceValue);
        if (FAILED(res)) {
            printD3D12Failure("Signal", res);
            device->noteFailure(res);
            return;
        }
        fence->submittedQueue = retireId;
        fence->submittedSerial = serial;
    }
}

void D3D12CommandQueue::waitForCommandFence(RenderCommandFence *fence) {
    auto *d3dFence = static_cast<D3D12CommandFence *>(fence);
    // Serial 0 means no signal is pending, either because none was submitted or because it has
    // already been waited for.
    if (d3dFence->submittedSerial == 0) {
        return;
    }
    // vkd3d's events take no finite timeout, so the wait is unbounded.
    HRESULT res = d3dFence->d3d->SetEventOnCompletion(d3dFence->fenceValue, d3dFence->fenceEvent);
    // A non-zero result from the event wait becomes E_FAIL so it takes the same failure path as
    // the completion call.
    if (SUCCEEDED(res) && vkd3d_wait_event(d3dFence->fenceEvent, VKD3D_INFINITE) != 0) {
        res = E_FAIL;
    }
    if (FAILED(res)) {
        printD3D12Failure("SetEventOnCompletion", res);
        device->noteFailure(res);
        return;
    }
    // The serial is cleared before it is reported, so a second wait on the same fence returns at
    // once.
    const uint64_t serial = d3dFence->submittedSerial;
    d3dFence->submittedSerial = 0;
    device->retireQueue.noteCompleted(d3dFence->submittedQueue, serial);
}

// ---- Command lists -------------------------------------------------------------------------

D3D12CommandList::D3D12CommandList(D3D12CommandQueue *queue) : queue(queue), device(queue->device) {
    // The allocator and the list share the queue's type, so a list is only suited to queues of
    // that type.
    const D3D12_COMMAND_LIST_TYPE listType = toListType(queue->type);
    HRESULT res = device->d3d->CreateCommandAllocator(listType, IID_ID3D12CommandAllocator, commandAllocator.put());
    if (FAILED(res)) {
        printD3D12Failure("CreateCommandAllocator", res);
        commandAllocator.reset();
        return;
    }
    res = device->d3d->CreateCommandList(0, listType, commandAllocator.get(), nullptr, IID_ID3D12GraphicsCommandList,
                                         d3d.put());
    if (FAILED(res)) {
        printD3D12Failure("CreateCommandList", res);
        d3d.reset();
        return;
    }
    // The ID3D12GraphicsCommandList1 interface is required; without it the list counts as failed,
    // since sample positions go through it.
    res = d3d->QueryInterface(IID_ID3D12GraphicsCommandList1, d3d1.put());
    if (FAILED(res)) {
        printD3D12Failure("QueryInterface", res);
        d3d.reset();
        return;
    }
    // Lists are made open; the layer's lists start closed and open at begin.
    d3d->Close();
}

// Applies the texture's own sample locations to one pixel, at most 16 of them; a texture without
// custom locations instead clears any that are still active.
void D3D12CommandList::setSamplePositions(const RenderTexture *texture) {
    const auto *d3dTexture = static_cast<const D3D12Texture *>(texture);
    const RenderMultisampling &multisampling = d3dTexture->desc.multisampling;
    if (!multisampling.sampleLocationsEnabled) {
        resetSamplePositions();
        return;
    }
    thread_local std::vector<D3D12_SAMPLE_POSITION> positions;
    positions.clear();
    // For example a sample count of 4 gives 4 positions, while a count of 32 is capped at 16.
    const uint32_t count = std::min<uint32_t>(multisampling.sampleCount, 16);
    for (uint32_t i = 0; i < count; i++) {
        positions.push_back({multisampling.sampleLocations[i].x, multisampling.sampleLocations[i].y});
    }
    d3d1->SetSamplePositions(count, 1, positions.data());
    activeSamplePositions = true;
}

// Does nothing while no custom positions are active, so the copy and resolve paths can call it
// unconditionally.
void D3D12CommandList::resetSamplePositions() {
    if (!activeSamplePositions) {
        return;
    }
    d3d1->SetSamplePositions(0, 0, nullptr);
    activeSamplePositions = false;
    // Clearing positions also drops the framebuffer's applied flag, so the next draw or clear
    // applies its depth target's positions again.
    targetFramebufferSamplePositionsSet = false;
}

// Applies the bound framebuffer's depth-target positions lazily, before the first draw or clear
// after setFramebuffer or after a reset; a framebuffer without depth is just marked done.
void D3D12CommandList::checkFramebufferSamplePositions() {
    if (targetFramebufferSamplePositionsSet || targetFramebuffer == nullptr) {
        return;
    }
    if (targetFramebuffer->depthTarget != nullptr) {
        setSamplePositions(targetFramebuffer->depthTarget);
    }
    targetFramebufferSamplePositionsSet = true;
}

void D3D12CommandList::begin() {
    // Resetting the allocator reuses its memory, which is only valid once the GPU has finished
    // every list recorded from it; the caller must make sure of that, for instance with a fence
    // wait.
    commandAllocator->Reset();
    d3d->Reset(commandAllocator.get(), nullptr);
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    // A reset list has no heaps or root signatures bound, so the flags are cleared to match it.
    descriptorHeapsSet = false;
}

void D3D12CommandList::end() {
    // Positions are put back before closing, so activeSamplePositions is false when the next
    // recording starts.
    resetSamplePositions();
    d3d->Close();
    targetFramebuffer = nullptr;
    targetFramebufferSamplePositionsSet = false;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    descriptorHeapsSet = false;
}

void D3D12CommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier *bufferBarriers,
                                uint32_t bufferBarriersCount, const RenderTextureBarrier *textureBarriers,
                                uint32_t textureBarriersCount) {
    thread_local std::vector<D3D12_RESOURCE_BARRIER> recorded;
    recorded.clear();
    // On a copy queue nothing is recorded, but the tracked state still moves to the target below.
    const bool copyQueue = queue->type == RenderCommandListType::COPY;
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto *buffer = static_cast<D3D12Buffer *>(bufferBarriers[i].buffer);
        // Acceleration-structure and read-write buffers count as written in place, which
        // barrierKind weighs when choosing between a transition, a UAV barrier or nothing.
        const D3D12_RESOURCE_STATES target = bufferBarrierState(stages, bufferBarriers[i].accessBits, buffer->desc.flags);
        const bool writtenInPlace =
            buffer->desc.flags & (RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::READ_WRITE);
        if (!copyQueue) {
            switch (barrierKind(buffer->resourceStates, target, writtenInPlace)) {
            case D3D12BarrierKind::TRANSITION:
                recorded.push_back(transition(buffer->d3d.get(), buffer->resourceStates, target));
                break;
            case D3D12BarrierKind::UNORDERED_ACCESS: recorded.push_back(unorderedAccess(buffer->d3d.get())); break;
            case D3D12BarrierKind::NONE: break;
            }
        }
        // Stored in every case, including when no barrier was recorded.
        buffer->resourceStates = target;
    }
    bool positionedBarriers = false;
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto *texture = static_cast<D3D12Texture *>(textureBarriers[i].texture);
        const D3D12_RESOURCE_STATES target = textureBarrierState(textureBarriers[i].layout, texture->desc.flags, stages);
        const bool writtenInPlace = texture->desc.flags & RenderTextureFlag::UNORDERED_ACCESS;
        // Only multisampled depth targets with custom sample locations need their transition made
        // under those positions.
        const bool positioned = (texture->desc.flags & RenderTextureFlag::DEPTH_TARGET) &&
                                texture->desc.multisampling.sampleCount > 1 &&
                                texture->desc.multisampling.sampleLocationsEnabled;
        if (!copyQueue) {
            switch (barrierKind(texture->resourceStates, target, writtenInPlace)) {
            case D3D12BarrierKind::TRANSITION: {
                const D3D12_RESOURCE_BARRIER barrier = transition(texture->d3d.get(), texture->resourceStates, target);
                if (positioned) {
                    // The depth transition goes alone, under the texture's own sample positions.
                    setSamplePositions(texture);
                    d3d->ResourceBarrier(1, &barrier);
                    // These positioned transitions are recorded at once, so they land ahead of the
                    // batched barriers even when they came later in the input.
                    positionedBarriers = true;
                } else {
                    recorded.push_back(barrier);
                }
                break;
            }
            case D3D12BarrierKind::UNORDERED_ACCESS: recorded.push_back(unorderedAccess(texture->d3d.get())); break;
            case D3D12BarrierKind::NONE: break;
            }
        }
        // The layer's layout is stored alongside the D3D12 state for later reads of the texture.
        texture->resourceStates = target;
        texture->layout = textureBarriers[i].layout;
    }
    // Positions are put back once, after all positioned transitions, rather than after each one.
    if (positionedBarriers) {
        resetSamplePositions();
    }
    // Every other barrier goes out in a single ResourceBarrier call.
    if (!recorded.empty()) {
        d3d->ResourceBarrier(uint32_t(recorded.size()), recorded.data());
    }
}

void D3D12CommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) { d3d->Dispatch(x, y, z); }

void D3D12CommandList::traceRays(uint32_t, uint32_t, uint32_t, RenderBufferReference,
                                 const RenderShaderBindingGroupsInfo &) {
    // Records nothing.
    printNotBuilt("Ray tracing");
}

void D3D12CommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                     uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    // Applies the framebuffer's depth sample positions first, if they are not yet in place.
    checkFramebufferSamplePositions();
    d3d->DrawInstanced(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void D3D12CommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                            uint32_t startIndexLocation, int32_t baseVertexLocation,
                                            uint32_t startInstanceLocation) {
    checkFramebufferSamplePositions();
    d3d->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                              startInstanceLocation);
}

// Topology and stencil reference are set on the list rather than stored in the D3D12 state object,
// so they are applied together with a graphics pipeline; compute pipelines set only the state
// object.
void D3D12CommandList::setPipeline(const RenderPipeline *pipeline) {
    const auto *d3dPipeline = static_cast<const D3D12Pipeline *>(pipeline);
    d3d->SetPipelineState(d3dPipeline->d3d.get());
    if (d3dPipeline->type == RenderPipelineType::GRAPHICS) {
        const auto *graphics = static_cast<const D3D12GraphicsPipeline *>(d3dPipeline);
        d3d->IASetPrimitiveTopology(graphics->topology);
        d3d->OMSetStencilRef(graphics->stencilReference);
    }
}

// Push constants and descriptor sets read this pointer, and begin and end clear it, so a layout
// must be set after begin before either is used.
void D3D12CommandList::setComputePipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    activeComputePipelineLayout = static_cast<const D3D12PipelineLayout *>(pipelineLayout);
    d3d->SetComputeRootSignature(activeComputePipelineLayout->rootSignature.get());
}

void D3D12CommandList::setComputePushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) {
    const RenderPushConstantRange &range = activeComputePipelineLayout->pushConstantRanges[rangeIndex];
    // rangeIndex is also used as the root parameter index. Size 0 means the whole range, and bytes
    // round up to 32-bit values: 10 bytes give (10+3)/4 = 3. The byte offset is divided by 4 with
    // truncation, so it should be a multiple of 4.
    d3d->SetComputeRoot32BitConstants(rangeIndex, ((size == 0 ? range.size : size) + 3) / 4, data, offset / 4);
}

// Every set's descriptors live in the device's two shader-visible heaps, so binding them once per
// recording serves all sets.
void D3D12CommandList::setDescriptorHeaps() {
    if (descriptorHeapsSet) {
        return;
    }
    ID3D12DescriptorHeap *heaps[] = {device->viewHeapAllocator->heap.get(), device->samplerHeapAllocator->heap.get()};
    d3d->SetDescriptorHeaps(2, heaps);
    descriptorHeapsSet = true;
}

void D3D12CommandList::setComputeDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    auto *set = static_cast<D3D12DescriptorSet *>(descriptorSet);
    // A set that never got its blocks binds nothing, leaving the previously bound tables in place.
    if (!set->allocated) {
        return;
    }
    setDescriptorHeaps();
    const D3D12PipelineLayout &layout = *activeComputePipelineLayout;
    // A table is bound only for a half the set actually has, at the root index the layout gives
    // for this set index.
    if (set->viewAllocation.count > 0) {
        d3d->SetComputeRootDescriptorTable(layout.setViewRootIndices[setIndex],
                                           device->viewHeapAllocator->getGPUHandleAt(set->viewAllocation.offset));
    }
    if (set->samplerAllocation.count > 0) {
        d3d->SetComputeRootDescriptorTable(layout.setSamplerRootIndices[setIndex],
                                           device->samplerHeapAllocator->getGPUHandleAt(set->samplerAllocation.offset));
    }
}

void D3D12CommandList::setGraphicsPipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    activeGraphicsPipelineLayout = static_cast<const D3D12PipelineLayout *>(pipelineLayout);
    d3d->SetGraphicsRootSignature(activeGraphicsPipelineLayout->rootSignature.get());
}

void D3D12CommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset,
                                                uint32_t size) {
    const RenderPushConstantRange &range = activeGraphicsPipelineLayout->pushConstantRanges[rangeIndex];
    d3d->SetGraphicsRoot32BitConstants(rangeIndex, ((size == 0 ? range.size : size) + 3) / 4, data, offset / 4);
}

void D3D12CommandList::setGraphicsDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    // Same steps as the compute path, against the graphics layout.
    auto *set = static_cast<D3D12DescriptorSet *>(descriptorSet);
    if (!set->allocated) {
        return;
    }
    setDescriptorHeaps();
    const D3D12PipelineLayout &layout = *activeGraphicsPipelineLayout;
    if (set->viewAllocation.count > 0) {
        d3d->SetGraphicsRootDescriptorTable(layout.setViewRootIndices[setIndex],
                                            device->viewHeapAllocator->getGPUHandleAt(set->viewAllocation.offset));
    }
    if (set->samplerAllocation.count > 0) {
        d3d->SetGraphicsRootDescriptorTable(
            layout.setSamplerRootIndices[setIndex],
            device->samplerHeapAllocator->getGPUHandleAt(set->samplerAllocation.offset));
    }
}

void D3D12CommandList::setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) {
    // The index selects a root parameter and the kind of root view; the address is the buffer's
    // GPU virtual address plus the reference's offset.
    const auto [parameter, type] = activeGraphicsPipelineLayout->rootDescriptorIndices[rootDescriptorIndex];
    const D3D12_GPU_VIRTUAL_ADDRESS address =
        static_cast<const D3D12Buffer *>(bufferReference.ref)->d3d->GetGPUVirtualAddress() + bufferReference.offset;
    switch (type) {
    case RenderRootDescriptorType::CONSTANT_BUFFER: d3d->SetGraphicsRootConstantBufferView(parameter, address); break;
    case RenderRootDescriptorType::SHADER_RESOURCE: d3d->SetGraphicsRootShaderResourceView(parameter, address); break;
    case RenderRootDescriptorType::UNORDERED_ACCESS: d3d->SetGraphicsRootUnorderedAccessView(parameter, address); break;
    // Other root descriptor types record nothing.
    default: break;
    }
}

// Ray tracing records nothing in any of these calls.
void D3D12CommandList::setRaytracingPipelineLayout(const RenderPipelineLayout *) { printNotBuilt("Ray tracing"); }

void D3D12CommandList::setRaytracingPushConstants(uint32_t, const void *, uint32_t, uint32_t) {
    printNotBuilt("Ray tracing");
}

void D3D12CommandList::setRaytracingDescriptorSet(RenderDescriptorSet *, uint32_t) { printNotBuilt("Ray tracing"); }

void D3D12CommandList::setIndexBuffer(const RenderIndexBufferView *view) {
    // A null view unbinds the index buffer.
    if (view == nullptr) {
        d3d->IASetIndexBuffer(nullptr);
        return;
    }
    D3D12_INDEX_BUFFER_VIEW indexView{};
    indexView.BufferLocation =
        static_cast<const D3D12Buffer *>(view->buffer.ref)->d3d->GetGPUVirtualAddress() + view->buffer.offset;
    indexView.SizeInBytes = view->size;
    indexView.Format = toDXGI(view->format);
    d3d->IASetIndexBuffer(&indexView);
}

void D3D12CommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView *views, uint32_t viewCount,
                                        const RenderInputSlot *inputSlots) {
    thread_local std::vector<D3D12_VERTEX_BUFFER_VIEW> d3dViews;
    d3dViews.clear();
    for (uint32_t i = 0; i < viewCount; i++) {
        const auto *buffer = static_cast<const D3D12Buffer *>(views[i].buffer.ref);
        D3D12_VERTEX_BUFFER_VIEW view{};
        // A view without a buffer gets address 0, which D3D12 takes as an empty slot. Strides come
        // from inputSlots at the same index i, not at startSlot + i.
        view.BufferLocation = buffer != nullptr ? buffer->d3d->GetGPUVirtualAddress() + views[i].buffer.offset : 0;
        view.SizeInBytes = views[i].size;
        view.StrideInBytes = inputSlots[i].stride;
        d3dViews.push_back(view);
    }
    d3d->IASetVertexBuffers(startSlot, viewCount, d3dViews.data());
}

void D3D12CommandList::setViewports(const RenderViewport *viewports, uint32_t count) {
    thread_local std::vector<D3D12_VIEWPORT> d3dViewports;
    d3dViewports.clear();
    for (uint32_t i = 0; i < count; i++) {
        const RenderViewport &v = viewports[i];
        // The fields follow D3D12_VIEWPORT's order: x, y, width, height, min depth, max depth.
        d3dViewports.push_back({v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth});
    }
    d3d->RSSetViewports(count, d3dViewports.data());
}

void D3D12CommandList::setScissors(const RenderRect *scissorRects, uint32_t count) {
    thread_local std::vector<D3D12_RECT> rects;
    rects.clear();
    for (uint32_t i = 0; i < count; i++) {
        const RenderRect &r = scissorRects[i];
        rects.push_back({r.left, r.top, r.right, r.bottom});
    }
    d3d->RSSetScissorRects(count, rects.data());
}

void D3D12CommandList::setFramebuffer(const RenderFramebuffer *framebuffer) {
    targetFramebuffer = static_cast<const D3D12Framebuffer *>(framebuffer);
    // A new framebuffer needs its own depth positions, applied on the next draw or clear.
    targetFramebufferSamplePositionsSet = false;
    if (targetFramebuffer == nullptr) {
        d3d->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
        return;
    }
    // A depth view is bound only when the framebuffer allocated one.
    const bool hasDepth = targetFramebuffer->depthHandleAllocatorIndex != D3D12InvalidSlot;
    d3d->OMSetRenderTargets(uint32_t(targetFramebuffer->colorHandles.size()), targetFramebuffer->colorHandles.data(),
                            FALSE, hasDepth ? &targetFramebuffer->depthHandle : nullptr);
}

// Depth bias records nothing here.
void D3D12CommandList::setDepthBias(float, float, float) {}

void D3D12CommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect *clearRects,
                                  uint32_t clearRectsCount) {
    thread_local std::vector<D3D12_RECT> rects;
    rects.clear();
    for (uint32_t i = 0; i < clearRectsCount; i++) {
        rects.push_back({clearRects[i].left, clearRects[i].top, clearRects[i].right, clearRects[i].bottom});
    }
    // A framebuffer must already be set and attachmentIndex must be below its color target count.
    // A rect count of 0 clears the whole view, and a null pointer is passed in that case.
    checkFramebufferSamplePositions();
    const float color[4] = {colorValue.r, colorValue.g, colorValue.b, colorValue.a};
    d3d->ClearRenderTargetView(targetFramebuffer->colorHandles[attachmentIndex], color, clearRectsCount,
                               rects.empty() ? nullptr : rects.data());
}

void D3D12CommandList::clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                  const RenderRect *clearRects, uint32_t clearRectsCount) {
    checkFramebufferSamplePositions();
    thread_local std::vector<D3D12_RECT> rects;
    rects.clear();
    for (uint32_t i = 0; i < clearRectsCount; i++) {
        rects.push_back({clearRects[i].left, clearRects[i].top, clearRects[i].right, clearRects[i].bottom});
    }
    uint32_t flags = 0;
    if (clearDepth) flags |= D3D12_CLEAR_FLAG_DEPTH;
    if (clearStencil) flags |= D3D12_CLEAR_FLAG_STENCIL;
    // The stencil value is truncated to 8 bits, so 0x1FF clears to 0xFF.
    d3d->ClearDepthStencilView(targetFramebuffer->depthHandle, D3D12_CLEAR_FLAGS(flags), depthValue,
                               UINT8(stencilValue), clearRectsCount, rects.empty() ? nullptr : rects.data());
}

void D3D12CommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                        uint64_t size) {
    d3d->CopyBufferRegion(static_cast<const D3D12Buffer *>(dstBuffer.ref)->d3d.get(), dstBuffer.offset,
                          static_cast<const D3D12Buffer *>(srcBuffer.ref)->d3d.get(), srcBuffer.offset, size);
}

namespace {

// A footprint location takes its width, height and row pitch from placedFootprintSize applied to
// the format, width, height and row width; a subresource location uses mip plus layer times mip
// count.
D3D12_TEXTURE_COPY_LOCATION toCopyLocation(const RenderTextureCopyLocation &location) {
    D3D12_TEXTURE_COPY_LOCATION d3dLocation{};
    if (location.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const auto *buffer = static_cast<const D3D12Buffer *>(location.buffer);
        const auto &footprint = location.placedFootprint;
        const D3D12FootprintSize size =
            placedFootprintSize(footprint.format, footprint.width, footprint.height, footprint.rowWidth);
        // A null buffer leaves the resource null.
        d3dLocation.pResource = buffer != nullptr ? buffer->d3d.get() : nullptr;
        d3dLocation.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        d3dLocation.PlacedFootprint.Offset = footprint.offset;
        d3dLocation.PlacedFootprint.Footprint = {toDXGI(footprint.format), size.width, size.height, footprint.depth,
                                                 size.rowPitch};
    } else {
        const auto *texture = static_cast<const D3D12Texture *>(location.texture);
        d3dLocation.pResource = texture->d3d.get();
        d3dLocation.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        // For example mip 2 of layer 1 in a texture with 5 mips gives index 2 + 1 * 5 = 7.
        d3dLocation.SubresourceIndex =
            location.subresource.mipLevel + location.subresource.arrayIndex * texture->desc.mipLevels;
    }
    return d3dLocation;
}

} // namespace

void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation &dstLocation,
                                         const RenderTextureCopyLocation &srcLocation, uint32_t dstX, uint32_t dstY,
                                         uint32_t dstZ, const RenderBox *srcBox) {
    const D3D12_TEXTURE_COPY_LOCATION dst = toCopyLocation(dstLocation);
    const D3D12_TEXTURE_COPY_LOCATION src = toCopyLocation(srcLocation);
    D3D12_BOX box{};
    if (srcBox != nullptr) {
        box = {srcBox->left, srcBox->top, srcBox->front, srcBox->right, srcBox->bottom, srcBox->back};
    }
    // The copy runs under the sample positions of whichever side is a texture, the destination if
    // it is one and otherwise the source, and they are put back straight after.
    setSamplePositions(dstLocation.type == RenderTextureCopyType::SUBRESOURCE ? dstLocation.texture
                                                                              : srcLocation.texture);
    d3d->CopyTextureRegion(&dst, dstX, dstY, dstZ, &src, srcBox != nullptr ? &box : nullptr);
    resetSamplePositions();
}

void D3D12CommandList::copyBuffer(const RenderBuffer *dstBuffer, const RenderBuffer *srcBuffer) {
    // Copies the whole source buffer into the destination in one call.
    d3d->CopyResource(static_cast<const D3D12Buffer *>(dstBuffer)->d3d.get(),
                      static_cast<const D3D12Buffer *>(srcBuffer)->d3d.get());
}

void D3D12CommandList::copyTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) {
    // Runs under the destination's sample positions.
    setSamplePositions(dstTexture);
    d3d->CopyResource(static_cast<const D3D12Texture *>(dstTexture)->d3d.get(),
                      static_cast<const D3D12Texture *>(srcTexture)->d3d.get());
    resetSamplePositions();
}

void D3D12CommandList::resolveTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) {
    const auto *dst = static_cast<const D3D12Texture *>(dstTexture);
    setSamplePositions(dstTexture);
    // Resolves subresource 0 of each texture, using the destination's format.
    d3d->ResolveSubresource(dst->d3d.get(), 0, static_cast<const D3D12Texture *>(srcTexture)->d3d.get(), 0,
                            toDXGI(dst->desc.format));
    resetSamplePositions();
}

void D3D12CommandList::resolveTextureRegion(const RenderTexture *dstTexture, uint32_t dstX, uint32_t dstY,
                                            const RenderTexture *srcTexture, const RenderRect *srcRect,
                                            RenderResolveMode resolveMode) {
    const auto *src = static_cast<const D3D12Texture *>(srcTexture);
    // Counts as whole only with no destination offset and a rect that is null or spans the
    // source's full width and height.
    const bool whole = dstX == 0 && dstY == 0 &&
                       (srcRect == nullptr || (srcRect->left == 0 && srcRect->top == 0 &&
                                               uint32_t(srcRect->right) == src->desc.width &&
                                               uint32_t(srcRect->bottom) == src->desc.height));
    // vkd3d 1.2 records nothing for a region resolve (its ResolveSubresourceRegion is a stub), so
    // only the whole texture is resolved, averaged as the plain resolve does.
    if (!whole || resolveMode != RenderResolveMode::AVERAGE) {
        printNotBuilt("A resolve of part of a texture or with a minimum or maximum");
        return;
    }
    resolveTexture(dstTexture, srcTexture);
}

void D3D12CommandList::buildBottomLevelAS(const RenderAccelerationStructure *, RenderBufferReference,
                                          const RenderBottomLevelASBuildInfo &) {
    printNotBuilt("An acceleration-structure build");
}

void D3D12CommandList::buildTopLevelAS(const RenderAccelerationStructure *, RenderBufferReference,
                                       RenderBufferReference, const RenderTopLevelASBuildInfo &) {
    printNotBuilt("An acceleration-structure build");
}

void D3D12CommandList::discardTexture(const RenderTexture *) {}

// Records nothing.
void D3D12CommandList::resetQueryPool(const RenderQueryPool *, uint32_t, uint32_t) {}

void D3D12CommandList::writeTimestamp(const RenderQueryPool *queryPool, uint32_t queryIndex) {
    const auto *pool = static_cast<const D3D12QueryPool *>(queryPool);
    // Each timestamp is resolved into the readback buffer at queryIndex times 8 right after it is
    // written, so queryResults can read every value once the list has completed.
    d3d->EndQuery(pool->d3d.get(), D3D12_QUERY_TYPE_TIMESTAMP, queryIndex);
    d3d->ResolveQueryData(pool->d3d.get(), D3D12_QUERY_TYPE_TIMESTAMP, queryIndex, 1,
                          static_cast<const D3D12Buffer *>(pool->readbackBuffer.get())->d3d.get(),
                          uint64_t(queryIndex) * sizeof(uint64_t));
}

// ---- Query pools ---------------------------------------------------------------------------

uint64_t timestampToNanoseconds(uint64_t ticks, uint64_t frequency) {
    // Goes through double: 2,500 ticks at a frequency of 1,000,000 give 2,500,000 ns. Tick counts
    // above 2^53 lose exactness, and the device's frequency starts at 1.
    return uint64_t(double(ticks) / double(frequency) * 1e9);
}

D3D12QueryPool::D3D12QueryPool(D3D12Device *device, uint32_t queryCount) : device(device) {
    D3D12_QUERY_HEAP_DESC desc{};
    desc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    desc.Count = queryCount;
    const HRESULT res = device->d3d->CreateQueryHeap(&desc, IID_ID3D12QueryHeap, d3d.put());
    if (FAILED(res)) {
        printD3D12Failure("CreateQueryHeap", res);
        d3d.reset();
        return;
    }
    // 8 bytes per query, one resolved timestamp each; if the buffer cannot be made it stays null
    // and createQueryPool returns null.
    readbackBuffer = device->createBuffer(RenderBufferDesc::Make(uint64_t(queryCount) * 8, RenderHeapType::READBACK));
    results.resize(queryCount);
}

void D3D12QueryPool::queryResults() {
    // Each call reads raw ticks from the buffer again, so values only mean anything once lists
    // that wrote timestamps have completed.
    const RenderRange range{0, results.size() * sizeof(uint64_t)};
    const void *mapped = readbackBuffer->map(0, &range);
    if (mapped == nullptr) {
        return;
    }
    std::memcpy(results.data(), mapped, range.end);
    // The CPU wrote nothing, so an empty written range is passed on unmap.
    const RenderRange nothingWritten{0, 0};
    readbackBuffer->unmap(0, &nothingWritten);
    for (uint64_t &result : results) {
        result = timestampToNanoseconds(result, device->timestampFrequency);
    }
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(uint32_t queryCount) {
    auto pool = std::make_unique<D3D12QueryPool>(this, queryCount);
    // Null when either the query heap or the readback buffer failed.
    if (!pool->d3d || pool->readbackBuffer == nullptr) {
        return nullptr;
    }
    return pool;
}

} // namespace lattice
