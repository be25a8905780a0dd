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
    const D3D12RootPlan plan = planRootParameters(desc);
    setViewRootIndices = plan.setViewRootIndices;
    setSamplerRootIndices = plan.setSamplerRootIndices;
    rootDescriptorIndices = plan.rootDescriptorIndices;
    rootCount = plan.rootCount;
    if (!plan.staticSamplers.empty()) {
        printNotBuilt("An immutable sampler");
    }

    thread_local std::vector<D3D12_ROOT_PARAMETER> parameters;
    thread_local std::vector<D3D12_DESCRIPTOR_RANGE> ranges;
    parameters.clear();
    ranges.clear();
    for (const RenderPushConstantRange &range : pushConstantRanges) {
        D3D12_ROOT_PARAMETER parameter{};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
        parameter.Constants.ShaderRegister = range.binding;
        parameter.Constants.RegisterSpace = range.set;
        parameter.Constants.Num32BitValues = (range.size + 3) / 4;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        parameters.push_back(parameter);
    }
    // Every table points into `ranges`, so it is filled whole before any table takes its address.
    for (uint32_t set = 0; set < setCount; set++) {
        for (const auto *tableRanges : {&plan.setViewRanges[set], &plan.setSamplerRanges[set]}) {
            for (const D3D12TableRange &range : *tableRanges) {
                D3D12_DESCRIPTOR_RANGE d3dRange{};
                d3dRange.RangeType = range.type;
                d3dRange.NumDescriptors = range.count;
                d3dRange.BaseShaderRegister = range.binding;
                d3dRange.RegisterSpace = range.space;
                d3dRange.OffsetInDescriptorsFromTableStart = range.offset;
                ranges.push_back(d3dRange);
            }
        }
    }
    size_t next = 0;
    for (uint32_t set = 0; set < setCount; set++) {
        for (const auto *tableRanges : {&plan.setViewRanges[set], &plan.setSamplerRanges[set]}) {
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
    if (desc.allowInputLayout) {
        rootDesc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    }
    if (desc.isLocal) {
        printNotBuilt("A local root signature");
    }
    ID3DBlob *blob = nullptr;
    ID3DBlob *errors = nullptr;
    HRESULT res = D3D12SerializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, &errors);
    ComRef<ID3DBlob> blobRef(blob);
    ComRef<ID3DBlob> errorsRef(errors);
    if (FAILED(res)) {
        std::fprintf(stderr, "%s\n", errors != nullptr ? static_cast<const char *>(errors->GetBufferPointer()) : "");
        return;
    }
    const auto *bytes = static_cast<const uint8_t *>(blob->GetBufferPointer());
    serialized.assign(bytes, bytes + blob->GetBufferSize());
    res = device->d3d->CreateRootSignature(0, serialized.data(), serialized.size(), IID_ID3D12RootSignature,
                                           rootSignature.put());
    if (FAILED(res)) {
        printD3D12Failure("CreateRootSignature", res);
        rootSignature.reset();
    }
}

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
    if (format != RenderShaderFormat::DXBC) {
        printNotBuilt(format == RenderShaderFormat::DXIL ? "A DXIL shader" : "A shader other than DXBC");
        return nullptr;
    }
    auto shader = std::make_unique<D3D12Shader>();
    const auto *bytes = static_cast<const uint8_t *>(data);
    shader->d3d.assign(bytes, bytes + size);
    shader->entryPointName = entryPointName != nullptr ? entryPointName : "";
    shader->device = this;
    shader->format = format;
    return shader;
}

void D3D12Pipeline::setName(const std::string &name) const {
    std::vector<WCHAR> wide(name.begin(), name.end());
    wide.push_back(0);
    d3d->SetName(wide.data());
}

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

// ---- Descriptor sets -----------------------------------------------------------------------

D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device *device, const RenderDescriptorSetDesc &desc)
    : device(device), slots(mapDescriptorSlots(desc)) {
    if (slots.viewCount > 0) {
        const uint32_t offset = device->viewHeapAllocator->allocate(slots.viewCount);
        if (offset == D3D12InvalidSlot) {
            std::fprintf(stderr, "Allocator was unable to find free space for the set.");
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
    allocated = true;
}

D3D12DescriptorSet::~D3D12DescriptorSet() {
    if (viewAllocation.count > 0) {
        device->viewHeapAllocator->free(viewAllocation.offset, viewAllocation.count);
    }
    if (samplerAllocation.count > 0) {
        device->samplerHeapAllocator->free(samplerAllocation.offset, samplerAllocation.count);
    }
}

std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc &desc) {
    return std::make_unique<D3D12DescriptorSet>(this, desc);
}

void D3D12DescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer *buffer, uint64_t bufferSize,
                                   const RenderBufferStructuredView *structuredView,
                                   const RenderBufferFormattedView *formattedView) {
    if (!allocated || buffer == nullptr) {
        return;
    }
    const auto *d3dBuffer = static_cast<const D3D12Buffer *>(buffer);
    ID3D12Resource *resource = d3dBuffer->d3d.get();
    const uint64_t size = bufferSize > 0 ? bufferSize : d3dBuffer->desc.size;
    const D3D12_CPU_DESCRIPTOR_HANDLE handle =
        device->viewHeapAllocator->getCPUHandleAt(viewAllocation.offset + slots.slotOf(descriptorIndex));
    const RenderDescriptorRangeType type = slots.typeOf(descriptorIndex);
    if (type == RenderDescriptorRangeType::CONSTANT_BUFFER) {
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
        const RenderFormat viewFormat = static_cast<const D3D12BufferFormattedView *>(formattedView)->format;
        format = toDXGI(viewFormat);
        elements = size / formatBytesPerPixel(viewFormat);
        break;
    }
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
        stride = structuredView->structureByteStride;
        firstElement = structuredView->firstElement;
        elements = size / stride;
        break;
    default:
        format = DXGI_FORMAT_R32_TYPELESS;
        elements = size / 4;
        raw = true;
        break;
    }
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

void D3D12DescriptorSet::setTexture(uint32_t, const RenderTexture *, RenderTextureLayout, const RenderTextureView *) {
    printNotBuilt("A texture descriptor");
}

void D3D12DescriptorSet::setSampler(uint32_t, const RenderSampler *) { printNotBuilt("A sampler descriptor"); }

void D3D12DescriptorSet::setAccelerationStructure(uint32_t, const RenderAccelerationStructure *) {
    printNotBuilt("An acceleration-structure descriptor");
}

} // namespace lattice
