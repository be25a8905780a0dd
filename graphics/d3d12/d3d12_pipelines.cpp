/*
 * Builds the D3D12 objects behind lattice's render interface: root signatures from pipeline
 * layouts, DXBC shaders, compute and graphics pipeline states, and descriptor sets. A layout turns
 * its desc into root parameters in a fixed order (push constants, then each set's view and sampler
 * tables, then root descriptors), serializes them and creates the root signature that pipelines
 * then point at. A descriptor set takes contiguous slot ranges from the device's view and sampler
 * heap allocators when it is built, and setBuffer, setTexture and setSampler write views into
 * those ranges. Layout and pipeline creation return nullptr on failure; a set whose heap
 * allocation fails is still returned, but ignores every write.
 */
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "d3d12_backend.h"

#include <vkd3d_utils.h>

namespace lattice {

// ---- Pipeline layouts ----------------------------------------------------------------------

D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device *device, const RenderPipelineLayoutDesc &desc)
    : device(device),
      pushConstantRanges(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount),
      setCount(desc.descriptorSetDescsCount) {
    // The plan holds the root index of each set's tables and root descriptors; the loops below
    // must append parameters in the order those indices describe, or binding code would address
    // the wrong parameter.
    const D3D12RootPlan plan = planRootParameters(desc);
    setViewRootIndices = plan.setViewRootIndices;
    setSamplerRootIndices = plan.setSamplerRootIndices;
    rootDescriptorIndices = plan.rootDescriptorIndices;
    rootCount = plan.rootCount;
    // These vectors are reused per thread and cleared on each construction; rootDesc points into
    // them, and only the serialize call below reads those pointers, before the constructor
    // returns.
    thread_local std::vector<D3D12_ROOT_PARAMETER> parameters;
    thread_local std::vector<D3D12_DESCRIPTOR_RANGE> ranges;
    thread_local std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
    parameters.clear();
    ranges.clear();
    staticSamplers.clear();
    // Static samplers are baked into the signature from each sampler object's own desc, border
    // color and visibility, at the register and space the plan chose.
    for (const D3D12StaticSamplerSlot &slot : plan.staticSamplers) {
        const auto *sampler = static_cast<const D3D12Sampler *>(slot.sampler);
        staticSamplers.push_back(toStaticSamplerDesc(sampler->samplerDesc, sampler->borderColor,
                                                     sampler->shaderVisibility, slot.binding, slot.space));
    }
    for (const RenderPushConstantRange &range : pushConstantRanges) {
        D3D12_ROOT_PARAMETER parameter{};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
        parameter.Constants.ShaderRegister = range.binding;
        // The push-constant range's set becomes its register space and its binding becomes the
        // register.
        parameter.Constants.RegisterSpace = range.set;
        // Rounds the byte size up to whole 32-bit values, e.g. size 10 gives (10 + 3) / 4 = 3
        // values.
        parameter.Constants.Num32BitValues = (range.size + 3) / 4;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        parameters.push_back(parameter);
    }
    // Every table points into `ranges`, so it is filled whole before any table takes its address.
    for (uint32_t set = 0; set < setCount; set++) {
        // Each set contributes its view ranges and then its sampler ranges; the table loop below
        // walks them in the same order.
        for (const auto *tableRanges : {&plan.setViewRanges[set], &plan.setSamplerRanges[set]}) {
            for (const D3D12TableRange &range : *tableRanges) {
                D3D12_DESCRIPTOR_RANGE d3dRange{};
                d3dRange.RangeType = range.type;
                d3dRange.NumDescriptors = range.count;
                d3dRange.BaseShaderRegister = range.binding;
                d3dRange.RegisterSpace = range.space;
                // The plan gives each range its offset within its table, so ranges of one table
                // can sit side by side in the heap.
                d3dRange.OffsetInDescriptorsFromTableStart = range.offset;
                ranges.push_back(d3dRange);
            }
        }
    }
    // next tracks where each table's ranges start in `ranges`. Empty tables added nothing there,
    // so skipping them keeps next aligned; e.g. set 0 with 2 view ranges and no samplers, then set
    // 1 with 1 view range, gives tables at ranges[0] (2 ranges) and ranges[2] (1 range).
    size_t next = 0;
    for (uint32_t set = 0; set < setCount; set++) {
        for (const auto *tableRanges : {&plan.setViewRanges[set], &plan.setSamplerRanges[set]}) {
            // An empty view or sampler table gets no root parameter at all.
            if (tableRanges->empty()) {
                continue;
            }
            D3D12_ROOT_PARAMETER parameter{};
            parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
            parameter.DescriptorTable.NumDescriptorRanges = uint32_t(tableRanges->size());
            parameter.DescriptorTable.pDescriptorRanges = &ranges[next];
            parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
            parameters.push_back(parameter);
            next += tableRanges->size();
        }
    }
    for (uint32_t i = 0; i < desc.rootDescriptorDescsCount; i++) {
        const RenderRootDescriptorDesc &rootDescriptor = desc.rootDescriptorDescs[i];
        D3D12_ROOT_PARAMETER parameter{};
        switch (rootDescriptor.type) {
        case RenderRootDescriptorType::SHADER_RESOURCE: parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV; break;
        case RenderRootDescriptorType::UNORDERED_ACCESS: parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV; break;
        // Any root descriptor type other than shader resource or unordered access becomes a
        // constant buffer view.
        default: parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV; break;
        }
        parameter.Descriptor.ShaderRegister = rootDescriptor.shaderRegister;
        parameter.Descriptor.RegisterSpace = rootDescriptor.registerSpace;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        parameters.push_back(parameter);
    }

    D3D12_ROOT_SIGNATURE_DESC rootDesc{};
    rootDesc.NumParameters = uint32_t(parameters.size());
    rootDesc.pParameters = parameters.data();
    rootDesc.NumStaticSamplers = uint32_t(staticSamplers.size());
    rootDesc.pStaticSamplers = staticSamplers.data();
    // The input-assembler flag is set only on request; without it the signature cannot be used
    // with a vertex input layout.
    if (desc.allowInputLayout) {
        rootDesc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    }
    // A local signature is only reported; it is still serialized and created as an ordinary root
    // signature below.
    if (desc.isLocal) {
        printNotBuilt("A local root signature");
    }
    ID3DBlob *blob = nullptr;
    ID3DBlob *errors = nullptr;
    // Serializes with root signature version 1.0, so the planned tables use the plain descriptor
    // range layout.
    HRESULT res = D3D12SerializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, &errors);
    ComRef<ID3DBlob> blobRef(blob);
    ComRef<ID3DBlob> errorsRef(errors);
    if (FAILED(res)) {
        // Prints the serializer's message if it gave one, otherwise an empty line; rootSignature
        // is never set on this path, so createPipelineLayout returns nullptr.
        std::fprintf(stderr, "%s\n", errors != nullptr ? static_cast<const char *>(errors->GetBufferPointer()) : "");
        return;
    }
    const auto *bytes = static_cast<const uint8_t *>(blob->GetBufferPointer());
    // The serialized bytes are kept on the layout next to the created signature.
    serialized.assign(bytes, bytes + blob->GetBufferSize());
    res = device->d3d->CreateRootSignature(0, serialized.data(), serialized.size(), IID_ID3D12RootSignature,
                                           rootSignature.put());
    if (FAILED(res)) {
        printD3D12Failure("CreateRootSignature", res);
        // Clearing the signature is what makes createPipelineLayout treat the layout as failed.
        rootSignature.reset();
    }
}

// Success is judged only by whether the constructor ended up with a root signature; a layout
// without one is dropped and nullptr returned.
std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutDesc &desc) {
    auto layout = std::make_unique<D3D12PipelineLayout>(this, desc);
    if (!layout->rootSignature) {
        return nullptr;
    }
    return layout;
}

// ---- Shaders and pipelines -----------------------------------------------------------------

std::unique_ptr<RenderShader> D3D12Device::createShader(const void *data, uint64_t size, const char *entryPointName,
                                                        RenderShaderFormat format) {
    // Only DXBC bytecode is accepted; DXIL and every other format get a message and nullptr.
    if (format != RenderShaderFormat::DXBC) {
        printNotBuilt(format == RenderShaderFormat::DXIL ? "A DXIL shader" : "A shader other than DXBC");
        return nullptr;
    }
    auto shader = std::make_unique<D3D12Shader>();
    const auto *bytes = static_cast<const uint8_t *>(data);
    // The bytecode is copied into the shader, so the caller's buffer need not outlive this call.
    shader->d3d.assign(bytes, bytes + size);
    // A null entry point is stored as an empty string.
    shader->entryPointName = entryPointName != nullptr ? entryPointName : "";
    shader->device = this;
    shader->format = format;
    return shader;
}

void D3D12Pipeline::setName(const std::string &name) const {
    // Each char is widened to one WCHAR, and a zero is appended because SetName takes a
    // null-terminated wide string.
    std::vector<WCHAR> wide(name.begin(), name.end());
    wide.push_back(0);
    d3d->SetName(wide.data());
}

// The layout and compute shader are dereferenced without checks, so both must be non-null D3D12
// objects.
std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineDesc &desc) {
    const auto *layout = static_cast<const D3D12PipelineLayout *>(desc.pipelineLayout);
    const auto *shader = static_cast<const D3D12Shader *>(desc.computeShader);
    D3D12_COMPUTE_PIPELINE_STATE_DESC stateDesc{};
    stateDesc.pRootSignature = layout->rootSignature.get();
    stateDesc.CS = {shader->d3d.data(), shader->d3d.size()};
    auto pipeline = std::make_unique<D3D12Pipeline>();
    pipeline->device = this;
    pipeline->type = RenderPipelineType::COMPUTE;
    // A failed pipeline is not reported on its own; the caller sees no pipeline.
    if (FAILED(d3d->CreateComputePipelineState(&stateDesc, IID_ID3D12PipelineState, pipeline->d3d.put()))) {
        return nullptr;
    }
    return pipeline;
}

namespace {

// Fills the struct in its field order: stencil fail op, depth fail op, pass op, then the
// comparison.
D3D12_DEPTH_STENCILOP_DESC toStencilFace(const RenderStencilOpDesc &face) {
    return {toD3D12StencilOp(face.failOp), toD3D12StencilOp(face.depthFailOp), toD3D12StencilOp(face.passOp),
            toD3D12Comparison(face.compareFunction)};
}

// A null shader yields empty bytecode, which D3D12 takes as that stage being unused; this is how
// the geometry and pixel stages are made optional.
D3D12_SHADER_BYTECODE bytecodeOf(const RenderShader *shader) {
    if (shader == nullptr) {
        return {nullptr, 0};
    }
    const auto *d3dShader = static_cast<const D3D12Shader *>(shader);
    return {d3dShader->d3d.data(), d3dShader->d3d.size()};
}

} // namespace

// Topology, stencil reference and input slots are kept on the pipeline object, because D3D12 sets
// topology and stencil reference on the command list rather than in the pipeline state.
std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) {
    auto pipeline = std::make_unique<D3D12GraphicsPipeline>();
    pipeline->device = this;
    pipeline->type = RenderPipelineType::GRAPHICS;
    pipeline->topology = toD3D12Topology(desc.primitiveTopology);
    pipeline->stencilReference = desc.stencilReference;
    pipeline->inputSlots.assign(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount);
    D3D12_CULL_MODE cullMode;
    switch (desc.cullMode) {
    case RenderCullMode::NONE: cullMode = D3D12_CULL_MODE_NONE; break;
    case RenderCullMode::FRONT: cullMode = D3D12_CULL_MODE_FRONT; break;
    case RenderCullMode::BACK: cullMode = D3D12_CULL_MODE_BACK; break;
    // An unrecognized cull mode returns nullptr before any D3D12 call is made.
    default: return nullptr;
    }

    D3D12_GRAPHICS_PIPELINE_STATE_DESC stateDesc{};
    stateDesc.pRootSignature = static_cast<const D3D12PipelineLayout *>(desc.pipelineLayout)->rootSignature.get();
    stateDesc.VS = bytecodeOf(desc.vertexShader);
    stateDesc.GS = bytecodeOf(desc.geometryShader);
    stateDesc.PS = bytecodeOf(desc.pixelShader);
    // An all-ones sample mask leaves every sample enabled.
    stateDesc.SampleMask = UINT_MAX;

    D3D12_RASTERIZER_DESC &rasterizer = stateDesc.RasterizerState;
    rasterizer.FillMode = D3D12_FILL_MODE_SOLID;
    rasterizer.CullMode = cullMode;
    rasterizer.FrontCounterClockwise = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;
    rasterizer.DepthBias = desc.depthBias;
    rasterizer.DepthBiasClamp = desc.depthBiasClamp;
    rasterizer.SlopeScaledDepthBias = desc.slopeScaledDepthBias;
    rasterizer.DepthClipEnable = desc.depthClipEnabled;
    rasterizer.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;

    D3D12_DEPTH_STENCIL_DESC &depthStencil = stateDesc.DepthStencilState;
    depthStencil.DepthEnable = desc.depthEnabled;
    depthStencil.DepthWriteMask = desc.depthWriteEnabled ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
    depthStencil.DepthFunc = toD3D12Comparison(desc.depthFunction);
    depthStencil.StencilEnable = desc.stencilEnabled;
    // The masks are cut to their low 8 bits, e.g. 0x1FF becomes 0xFF.
    depthStencil.StencilReadMask = UINT8(desc.stencilReadMask);
    depthStencil.StencilWriteMask = UINT8(desc.stencilWriteMask);
    depthStencil.FrontFace = toStencilFace(desc.stencilFrontFace);
    depthStencil.BackFace = toStencilFace(desc.stencilBackFace);

    // Independent blending stays off, so every target blends as the first one does.
    stateDesc.BlendState.AlphaToCoverageEnable = desc.alphaToCoverageEnabled;
    stateDesc.BlendState.IndependentBlendEnable = FALSE;
    // D3D12 allows at most 8 render targets, so entries past the eighth are ignored; e.g. a count
    // of 10 builds 8 targets.
    const uint32_t targetCount = std::min(desc.renderTargetCount, 8u);
    for (uint32_t i = 0; i < targetCount; i++) {
        const RenderBlendDesc &blend = desc.renderTargetBlend[i];
        D3D12_RENDER_TARGET_BLEND_DESC &target = stateDesc.BlendState.RenderTarget[i];
        target.BlendEnable = blend.blendEnabled;
        // Logic op enable and op come from one desc-wide setting and are copied into each target.
        target.LogicOpEnable = desc.logicOpEnabled;
        target.SrcBlend = toD3D12Blend(blend.srcBlend);
        target.DestBlend = toD3D12Blend(blend.dstBlend);
        target.BlendOp = toD3D12BlendOp(blend.blendOp);
        target.SrcBlendAlpha = toD3D12Blend(blend.srcBlendAlpha);
        target.DestBlendAlpha = toD3D12Blend(blend.dstBlendAlpha);
        target.BlendOpAlpha = toD3D12BlendOp(blend.blendOpAlpha);
        target.LogicOp = toD3D12LogicOp(desc.logicOp);
        target.RenderTargetWriteMask = blend.renderTargetWriteMask;
        // Formats are written in the same loop, so NumRenderTargets and the filled RTVFormats
        // entries always agree.
        stateDesc.RTVFormats[i] = toDXGI(desc.renderTargetFormat[i]);
    }
    stateDesc.NumRenderTargets = targetCount;
    stateDesc.DSVFormat = toDepthViewDXGI(desc.depthTargetFormat);

    // Reused per thread and cleared each call; InputLayout points into it only until
    // CreateGraphicsPipelineState returns.
    thread_local std::vector<D3D12_INPUT_ELEMENT_DESC> elements;
    elements.clear();
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement &element = desc.inputElements[i];
        bool perInstance = false;
        // An element's classification comes from the first input slot with its slot index; an
        // element with no matching slot is treated as per-vertex.
        for (const RenderInputSlot &slot : pipeline->inputSlots) {
            if (slot.index == element.slotIndex) {
                perInstance = slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA;
                break;
            }
        }
        // The semantic name pointer is passed through, not copied, so it must stay valid until the
        // pipeline state is created. Per-instance data steps once per instance; per-vertex data
        // must use step rate 0.
        elements.push_back({element.semanticName, element.semanticIndex, toDXGI(element.format), element.slotIndex,
                            element.alignedByteOffset,
                            perInstance ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA
                                        : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
                            perInstance ? 1u : 0u});
    }
    stateDesc.InputLayout = {elements.data(), uint32_t(elements.size())};
    // The strip cut value and topology type both come from the same primitive topology.
    stateDesc.IBStripCutValue = toD3D12StripCut(desc.primitiveTopology);
    stateDesc.PrimitiveTopologyType = toD3D12TopologyType(desc.primitiveTopology);
    // The sample count comes from the desc, with quality level 0.
    stateDesc.SampleDesc = {desc.multisampling.sampleCount, 0};
    // A failed pipeline is not reported on its own; the caller sees no pipeline.
    if (FAILED(d3d->CreateGraphicsPipelineState(&stateDesc, IID_ID3D12PipelineState, pipeline->d3d.put()))) {
        return nullptr;
    }
    return pipeline;
}

// ---- Descriptor sets -----------------------------------------------------------------------

D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device *device, const RenderDescriptorSetDesc &desc)
    : device(device), slots(mapDescriptorSlots(desc)) {
    // Views and samplers come from separate heaps, so each count is allocated from its own
    // allocator, and a zero count takes nothing.
    if (slots.viewCount > 0) {
        const uint32_t offset = device->viewHeapAllocator->allocate(slots.viewCount);
        if (offset == D3D12InvalidSlot) {
            std::fprintf(stderr, "Allocator was unable to find free space for the set.");
            // Returning here leaves allocated unset, so every setter ignores this set. A view
            // range taken before a sampler failure stays recorded and is freed by the destructor.
            return;
        }
        viewAllocation = {offset, slots.viewCount};
    }
    if (slots.samplerCount > 0) {
        const uint32_t offset = device->samplerHeapAllocator->allocate(slots.samplerCount);
        if (offset == D3D12InvalidSlot) {
            std::fprintf(stderr, "Allocator was unable to find free space for the set.");
            return;
        }
        samplerAllocation = {offset, slots.samplerCount};
    }
    // Reached only when every needed range was allocated.
    allocated = true;
}

// Only ranges with a nonzero count were taken, so only those go back to their allocators.
D3D12DescriptorSet::~D3D12DescriptorSet() {
    if (viewAllocation.count > 0) {
        device->viewHeapAllocator->free(viewAllocation.offset, viewAllocation.count);
    }
    if (samplerAllocation.count > 0) {
        device->samplerHeapAllocator->free(samplerAllocation.offset, samplerAllocation.count);
    }
}

// A set is returned even when its heap allocation failed; such a set silently ignores writes.
std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc &desc) {
    return std::make_unique<D3D12DescriptorSet>(this, desc);
}

void D3D12DescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer *buffer, uint64_t bufferSize,
                                   const RenderBufferStructuredView *structuredView,
                                   const RenderBufferFormattedView *formattedView) {
    // A null buffer leaves the slot's current descriptor as it was.
    if (!allocated || buffer == nullptr) {
        return;
    }
    const auto *d3dBuffer = static_cast<const D3D12Buffer *>(buffer);
    ID3D12Resource *resource = d3dBuffer->d3d.get();
    // A bufferSize of 0 means the view covers the whole buffer.
    const uint64_t size = bufferSize > 0 ? bufferSize : d3dBuffer->desc.size;
    const D3D12_CPU_DESCRIPTOR_HANDLE handle =
        device->viewHeapAllocator->getCPUHandleAt(viewAllocation.offset + slots.slotOf(descriptorIndex));
    const RenderDescriptorRangeType type = slots.typeOf(descriptorIndex);
    if (type == RenderDescriptorRangeType::CONSTANT_BUFFER) {
        // Constant buffer views must be a multiple of 256 bytes, so the size rounds up: 300 gives
        // 512, 256 stays 256.
        D3D12_CONSTANT_BUFFER_VIEW_DESC view{resource->GetGPUVirtualAddress(), UINT((size + 255) / 256 * 256)};
        device->d3d->CreateConstantBufferView(&view, handle);
        return;
    }
    // Formatted, structured and raw views differ in format, stride and the raw flag only.
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    uint32_t stride = 0;
    uint64_t firstElement = 0;
    uint64_t elements = 0;
    bool raw = false;
    switch (type) {
    case RenderDescriptorRangeType::FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: {
        // For formatted types formattedView must be a non-null D3D12 view; its format sets both
        // the DXGI format and the element size.
        const RenderFormat viewFormat = static_cast<const D3D12BufferFormattedView *>(formattedView)->format;
        format = toDXGI(viewFormat);
        // The element count is the byte size over the format's size, e.g. 1024 bytes of a 16-byte
        // format gives 64 elements.
        elements = size / formatBytesPerPixel(viewFormat);
        break;
    }
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
        // structuredView must be non-null here; it is the only source of a nonzero first element.
        stride = structuredView->structureByteStride;
        firstElement = structuredView->firstElement;
        // Any partial trailing structure is dropped, e.g. 1000 bytes with a 48-byte stride gives
        // 20 elements.
        elements = size / stride;
        break;
    // Every remaining type is viewed as raw 32-bit words, e.g. 100 bytes gives 25 elements.
    default:
        format = DXGI_FORMAT_R32_TYPELESS;
        elements = size / 4;
        raw = true;
        break;
    }
    // The three read-write types get an unordered access view; every other type gets a shader
    // resource view.
    const bool readWrite = type == RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER ||
                           type == RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER ||
                           type == RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER;
    if (readWrite) {
        D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
        view.Format = format;
        view.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        view.Buffer.FirstElement = firstElement;
        view.Buffer.NumElements = UINT(elements);
        view.Buffer.StructureByteStride = stride;
        view.Buffer.Flags = raw ? D3D12_BUFFER_UAV_FLAG_RAW : D3D12_BUFFER_UAV_FLAG_NONE;
        // No counter resource is attached to the unordered access view.
        device->d3d->CreateUnorderedAccessView(resource, nullptr, &view, handle);
    } else {
        D3D12_SHADER_RESOURCE_VIEW_DESC view{};
        view.Format = format;
        view.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
        view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
        view.Buffer.FirstElement = firstElement;
        view.Buffer.NumElements = UINT(elements);
        view.Buffer.StructureByteStride = stride;
        view.Buffer.Flags = raw ? D3D12_BUFFER_SRV_FLAG_RAW : D3D12_BUFFER_SRV_FLAG_NONE;
        device->d3d->CreateShaderResourceView(resource, &view, handle);
    }
}

namespace {

D3D12_SHADER_RESOURCE_VIEW_DESC shaderResourceView(const D3D12TextureView &view) {
    D3D12_SHADER_RESOURCE_VIEW_DESC d3dView{};
    d3dView.Format = view.format;
    d3dView.Shader4ComponentMapping = view.shader4ComponentMapping;
    // Whether the array form is used depends on view.desc.arraySize, while the subresource range
    // written uses the view's own arrayIndex and arraySize fields.
    const bool layered = view.desc.arraySize >= 2;
    switch (view.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        if (layered) {
            d3dView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1DARRAY;
            d3dView.Texture1DArray = {view.mipSlice, view.mipLevels, view.arrayIndex, view.arraySize, 0.0f};
        } else {
            d3dView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
            d3dView.Texture1D = {view.mipSlice, view.mipLevels, 0.0f};
        }
        break;
    case RenderTextureViewDimension::TEXTURE_2D:
        // Multisampling is read from the texture itself. Multisampled views carry no mip fields,
        // and the non-array form needs no fields at all.
        if (view.texture->desc.multisampling.sampleCount >= 2) {
            if (layered) {
                d3dView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY;
                d3dView.Texture2DMSArray = {view.arrayIndex, view.arraySize};
            } else {
                d3dView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
            }
        } else if (layered) {
            d3dView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
            // The plane slice and minimum LOD clamp are both left at 0.
            d3dView.Texture2DArray = {view.mipSlice, view.mipLevels, view.arrayIndex, view.arraySize, 0, 0.0f};
        } else {
            d3dView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            d3dView.Texture2D = {view.mipSlice, view.mipLevels, 0, 0.0f};
        }
        break;
    case RenderTextureViewDimension::TEXTURE_3D:
        d3dView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
        d3dView.Texture3D = {view.mipSlice, view.mipLevels, 0.0f};
        break;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        // Seven or more layers means more than one cube of six faces. The cube count is arraySize
        // / 6, e.g. 12 gives 2 and 8 gives 1; arrayIndex is the first face.
        if (view.desc.arraySize >= 7) {
            d3dView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
            d3dView.TextureCubeArray = {view.mipSlice, view.mipLevels, view.arrayIndex, view.arraySize / 6, 0.0f};
        } else {
            d3dView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
            d3dView.TextureCube = {view.mipSlice, view.mipLevels, 0.0f};
        }
        break;
    // Other dimensions leave ViewDimension at zero, which is D3D12_SRV_DIMENSION_UNKNOWN.
    default: break;
    }
    return d3dView;
}

// An unordered access view covers a single mip slice, so no mip count is carried.
D3D12_UNORDERED_ACCESS_VIEW_DESC unorderedAccessView(const D3D12TextureView &view) {
    D3D12_UNORDERED_ACCESS_VIEW_DESC d3dView{};
    d3dView.Format = view.format;
    const bool layered = view.desc.arraySize >= 2;
    switch (view.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        if (layered) {
            d3dView.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1DARRAY;
            d3dView.Texture1DArray = {view.mipSlice, view.arrayIndex, view.arraySize};
        } else {
            d3dView.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
            d3dView.Texture1D = {view.mipSlice};
        }
        break;
    case RenderTextureViewDimension::TEXTURE_3D:
        d3dView.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
        // First depth slice 0 and a size of UINT(-1) select every depth slice from there on.
        d3dView.Texture3D = {view.mipSlice, 0, UINT(-1)};
        break;
    // Every dimension other than 1D and 3D, cube included, is written as a 2D or 2D array view.
    default:
        if (layered) {
            d3dView.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
            d3dView.Texture2DArray = {view.mipSlice, view.arrayIndex, view.arraySize, 0};
        } else {
            d3dView.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
            d3dView.Texture2D = {view.mipSlice, 0};
        }
        break;
    }
    return d3dView;
}

} // namespace

void D3D12DescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture *texture, RenderTextureLayout,
                                    const RenderTextureView *textureView) {
    if (!allocated) {
        return;
    }
    const auto *d3dTexture = static_cast<const D3D12Texture *>(texture);
    const auto *view = static_cast<const D3D12TextureView *>(textureView);
    // A null texture is accepted; what happens then depends on the slot type below.
    ID3D12Resource *resource = d3dTexture != nullptr ? d3dTexture->d3d.get() : nullptr;
    const D3D12_CPU_DESCRIPTOR_HANDLE handle =
        device->viewHeapAllocator->getCPUHandleAt(viewAllocation.offset + slots.slotOf(descriptorIndex));
    switch (slots.typeOf(descriptorIndex)) {
    case RenderDescriptorRangeType::TEXTURE: {
        if (resource != nullptr && view != nullptr) {
            const D3D12_SHADER_RESOURCE_VIEW_DESC d3dView = shaderResourceView(*view);
            device->d3d->CreateShaderResourceView(resource, &d3dView, handle);
        } else if (resource != nullptr) {
            // Passing no desc makes D3D12 build a default view of the whole resource.
            device->d3d->CreateShaderResourceView(resource, nullptr, handle);
        } else {
            // A null view reads zeros, so a shader may sample a slot nothing was bound to.
            D3D12_SHADER_RESOURCE_VIEW_DESC nullView{};
            nullView.Format = DXGI_FORMAT_R32_FLOAT;
            nullView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            nullView.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
            device->d3d->CreateShaderResourceView(nullptr, &nullView, handle);
        }
        break;
    }
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE: {
        if (resource != nullptr && view != nullptr) {
            const D3D12_UNORDERED_ACCESS_VIEW_DESC d3dView = unorderedAccessView(*view);
            device->d3d->CreateUnorderedAccessView(resource, nullptr, &d3dView, handle);
        } else if (resource != nullptr) {
            // There is no null fallback for read-write textures, so a null texture leaves the slot
            // unchanged.
            device->d3d->CreateUnorderedAccessView(resource, nullptr, nullptr, handle);
        }
        break;
    }
    // Slot types other than the two texture types are ignored.
    default: break;
    }
}

void D3D12DescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler *sampler) {
    if (!allocated || sampler == nullptr) {
        return;
    }
    const D3D12_CPU_DESCRIPTOR_HANDLE handle =
        device->samplerHeapAllocator->getCPUHandleAt(samplerAllocation.offset + slots.slotOf(descriptorIndex));
    // The descriptor is written from the desc stored on the sampler object.
    device->d3d->CreateSampler(&static_cast<const D3D12Sampler *>(sampler)->samplerDesc, handle);
}

// Only prints a message; the slot is not written.
void D3D12DescriptorSet::setAccelerationStructure(uint32_t, const RenderAccelerationStructure *) {
    printNotBuilt("An acceleration-structure descriptor");
}

} // namespace lattice
