/*
 * Builds Vulkan shader modules, pipeline layouts, and compute, graphics and ray tracing pipelines
 * from backend-neutral description structs, and fills shader binding tables from a ray tracing
 * pipeline's group handles. Each constructor turns its description into Vulkan create-info structs
 * and calls the matching vkCreate function. On failure it leaves the handle at VK_NULL_HANDLE and
 * reports through reportVkFailure instead of aborting. Specialisation constants pass through
 * SpecInfo, whose arrays the create info points into. Graphics pipelines own a render pass from
 * createRenderPass that fixes their attachment formats. Ray tracing pipelines keep a name-to-group
 * map that getProgram and setShaderBindingTableInfo use later to place handles.
 */
#include <cstring>

#include "lattice/vulkan_backend.h"
#include "vulkan_convert.h"

namespace lattice {

namespace {

// Specialisation data for one stage; entries point into the record, so it must stay put.
struct SpecInfo {
    // One map entry per constant; entry i reads 4 bytes at byte offset 4*i of data.
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    VkSpecializationInfo info{};

    // Packs the values contiguously as 32-bit words, e.g. three constants with ids 5, 2, 9 give
    // entries {5,0,4}, {2,4,4}, {9,8,4} and dataSize 12; get must be called after the last fill,
    // since resize may move both arrays that info points at.
    void fill(const RenderSpecConstant *constants, uint32_t count) {
        entries.resize(count);
        data.resize(count);
        for (uint32_t i = 0; i < count; i++) {
            entries[i] = {constants[i].index, 4 * i, 4};
            data[i] = constants[i].value;
        }
        info.mapEntryCount = count;
        info.pMapEntries = entries.data();
        info.dataSize = 4 * size_t(count);
        info.pData = data.data();
    }

    // With zero constants the stage gets no specialisation info at all rather than an empty one.
    const VkSpecializationInfo *get() const { return info.mapEntryCount > 0 ? &info : nullptr; }
};

// Entry point precedence is the explicit argument, then the shader's stored name, then "main" when
// that name is empty; the result points into the shader's string and into spec, so both must
// outlive the create call that reads it.
VkPipelineShaderStageCreateInfo stageInfo(VkShaderStageFlagBits stage, const VulkanShader *shader,
                                          const VkSpecializationInfo *spec, const char *entryPoint = nullptr) {
    VkPipelineShaderStageCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage = stage;
    info.module = shader->shaderModule;
    info.pName = entryPoint != nullptr ? entryPoint
                                       : (shader->entryPointName.empty() ? "main" : shader->entryPointName.c_str());
    info.pSpecializationInfo = spec;
    return info;
}

// A null layout yields VK_NULL_HANDLE, which every pipeline constructor below treats as a reason
// not to create anything.
VkPipelineLayout layoutHandle(const RenderPipelineLayout *layout) {
    return layout != nullptr ? static_cast<const VulkanPipelineLayout *>(layout)->pipelineLayout : VK_NULL_HANDLE;
}

} // namespace

// ---- Shaders and layouts -------------------------------------------------------------------

VulkanShader::VulkanShader(VulkanDevice *device, const void *data, uint64_t size, const char *entryPointName,
                           RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    // codeSize is counted in bytes while pCode is read as 32-bit words.
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = size;
    info.pCode = static_cast<const uint32_t *>(data);
    // SPIR-V is a stream of words that starts with its magic number; anything else would be
    // handed to the driver's parser unchecked.
    VkResult res = VK_ERROR_INVALID_SHADER_NV;
    // The checks need non-null data, at least 20 bytes, and a whole number of words before the
    // first word is read; if any of them fails the driver is never called and the preset error
    // result is reported below.
    if (data != nullptr && size >= 20 && size % 4 == 0 && info.pCode[0] == 0x07230203) {
        res = vkCreateShaderModule(device->device, &info, nullptr, &shaderModule);
    }
    // On any failure the module handle is null; the destructor and setName still run with that
    // null handle.
    if (res != VK_SUCCESS) {
        shaderModule = VK_NULL_HANDLE;
        reportVkFailure("vkCreateShaderModule", res);
    }
}

VulkanShader::~VulkanShader() {
    if (shaderModule != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->device, shaderModule, nullptr);
    }
}

// Passes the handle as a 64-bit integer, so a shader whose creation failed is named with handle 0.
void VulkanShader::setName(const std::string &name) {
    device->setObjectName(VK_OBJECT_TYPE_SHADER_MODULE, uint64_t(shaderModule), name);
}

// Builds push constant ranges, then one owned VulkanDescriptorSetLayout per set description, kept
// in descriptorSetLayouts so they live as long as this layout.
VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice *device, const RenderPipelineLayoutDesc &desc)
    : device(device) {
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange &range = desc.pushConstantRanges[i];
        pushConstantRanges.push_back({toVkShaderStages(range.stageFlags), range.offset, range.size});
    }
    // Per-thread scratch reused across constructions on the same thread; it must be cleared first
    // because it still holds the previous call's handles.
    thread_local std::vector<VkDescriptorSetLayout> setLayouts;
    setLayouts.clear();
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        setLayouts.push_back(descriptorSetLayouts.back()->descriptorSetLayout);
        // If a set layout failed, the constructor stops before vkCreatePipelineLayout, so no
        // pipeline layout is created; the set layouts built so far stay owned and are released by
        // the destructor.
        if (setLayouts.back() == VK_NULL_HANDLE) {
            return;
        }
    }
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = uint32_t(setLayouts.size());
    info.pSetLayouts = setLayouts.data();
    info.pushConstantRangeCount = uint32_t(pushConstantRanges.size());
    info.pPushConstantRanges = pushConstantRanges.data();
    VkResult res = vkCreatePipelineLayout(device->device, &info, nullptr, &pipelineLayout);
    if (res != VK_SUCCESS) {
        pipelineLayout = VK_NULL_HANDLE;
        reportVkFailure("vkCreatePipelineLayout", res);
    }
}

// The Vulkan layout is destroyed before the descriptor set layouts it was built from are released
// by clear.
VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (pipelineLayout != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->device, pipelineLayout, nullptr);
    }
    descriptorSetLayouts.clear();
}

// ---- Pipelines -----------------------------------------------------------------------------

VulkanPipeline::VulkanPipeline(VulkanDevice *device, RenderPipelineType type) : device(device), type(type) {}

VulkanPipeline::~VulkanPipeline() {
    if (pipeline != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->device, pipeline, nullptr);
    }
}

void VulkanPipeline::setName(const std::string &name) const {
    device->setObjectName(VK_OBJECT_TYPE_PIPELINE, uint64_t(pipeline), name);
}

// Non-ray-tracing pipelines have no named programs, so every name maps to program 0.
RenderPipelineProgram VulkanPipeline::getProgram(const std::string &) const { return RenderPipelineProgram{0}; }

// A missing shader or layout reports VK_ERROR_INITIALIZATION_FAILED without calling the driver,
// leaving pipeline as the base constructor set it.
VulkanComputePipeline::VulkanComputePipeline(VulkanDevice *device, const RenderComputePipelineDesc &desc)
    : VulkanPipeline(device, RenderPipelineType::COMPUTE) {
    const auto *shader = static_cast<const VulkanShader *>(desc.computeShader);
    if (shader == nullptr || layoutHandle(desc.pipelineLayout) == VK_NULL_HANDLE) {
        reportVkFailure("vkCreateComputePipelines", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    // spec stays on the stack until vkCreateComputePipelines returns, the only point where its
    // pointers are read.
    SpecInfo spec;
    spec.fill(desc.specConstants, desc.specConstantsCount);
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage = stageInfo(VK_SHADER_STAGE_COMPUTE_BIT, shader, spec.get());
    info.layout = layoutHandle(desc.pipelineLayout);
    VkResult res = vkCreateComputePipelines(device->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    if (res != VK_SUCCESS) {
        pipeline = VK_NULL_HANDLE;
        reportVkFailure("vkCreateComputePipelines", res);
    }
}

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice *device, const RenderGraphicsPipelineDesc &desc)
    : VulkanPipeline(device, RenderPipelineType::GRAPHICS) {
    // One SpecInfo is shared by every stage, so vertex, geometry and fragment stages all receive
    // the same constant ids and values.
    SpecInfo spec;
    spec.fill(desc.specConstants, desc.specConstantsCount);

    if (desc.vertexShader == nullptr || layoutHandle(desc.pipelineLayout) == VK_NULL_HANDLE) {
        reportVkFailure("vkCreateGraphicsPipelines", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    // Per-thread scratch list, cleared so stages from an earlier pipeline on this thread are not
    // carried over.
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
    stages.clear();
    stages.push_back(stageInfo(VK_SHADER_STAGE_VERTEX_BIT, static_cast<const VulkanShader *>(desc.vertexShader),
                               spec.get()));
    // Stage order is vertex, then optional geometry, then optional fragment; without a pixel
    // shader the pipeline is built with no fragment stage.
    if (desc.geometryShader != nullptr) {
        stages.push_back(stageInfo(VK_SHADER_STAGE_GEOMETRY_BIT,
                                   static_cast<const VulkanShader *>(desc.geometryShader), spec.get()));
    }
    if (desc.pixelShader != nullptr) {
        stages.push_back(stageInfo(VK_SHADER_STAGE_FRAGMENT_BIT, static_cast<const VulkanShader *>(desc.pixelShader),
                                   spec.get()));
    }

    thread_local std::vector<VkVertexInputBindingDescription> vertexBindings;
    thread_local std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    vertexBindings.clear();
    vertexAttributes.clear();
    // Bindings and attributes are copied one to one; an element's slotIndex refers to a binding by
    // its slot.index value, not by its position in inputSlots.
    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot &slot = desc.inputSlots[i];
        vertexBindings.push_back({slot.index, slot.stride, toVk(slot.classification)});
    }
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement &element = desc.inputElements[i];
        vertexAttributes.push_back({element.location, element.slotIndex, toVk(element.format), element.alignedByteOffset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = uint32_t(vertexBindings.size());
    vertexInput.pVertexBindingDescriptions = vertexBindings.data();
    vertexInput.vertexAttributeDescriptionCount = uint32_t(vertexAttributes.size());
    vertexInput.pVertexAttributeDescriptions = vertexAttributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    inputAssembly.topology = toVk(desc.primitiveTopology);
    // Primitive restart is switched on only for the two strip topologies; list topologies leave it
    // off.
    inputAssembly.primitiveRestartEnable = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                                           desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;

    VkPipelineViewportStateCreateInfo viewportState{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // One viewport and scissor per colour target, with their values supplied as dynamic state; a
    // depth-only pipeline still needs one, so 0 colour targets plus a depth format gives 1, while
    // 0 targets and no depth stays 0.
    uint32_t viewportCount = desc.renderTargetCount;
    if (viewportCount == 0 && desc.depthTargetFormat != RenderFormat::UNKNOWN) {
        viewportCount = 1;
    }
    viewportState.viewportCount = viewportCount;
    viewportState.scissorCount = viewportCount;

    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // Turning depth clipping off is expressed as turning depth clamping on.
    raster.depthClampEnable = !desc.depthClipEnabled;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = toVk(desc.cullMode);
    raster.frontFace = toVk(desc.frontFace);
    raster.lineWidth = 1.0f;
    // With dynamic depth bias the factors stay zero here and are supplied at record time;
    // otherwise bias is enabled when any factor is nonzero, e.g. depthBias 0, clamp 0, slope 1.5
    // enables it.
    if (desc.dynamicDepthBiasEnabled) {
        raster.depthBiasEnable = VK_TRUE;
    } else {
        raster.depthBiasEnable = desc.depthBias != 0 || desc.depthBiasClamp != 0.0f || desc.slopeScaledDepthBias != 0.0f;
        raster.depthBiasConstantFactor = float(desc.depthBias);
        raster.depthBiasClamp = desc.depthBiasClamp;
        raster.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
    }

    // A sample count of 0 is treated as 1; the count is cast straight to VkSampleCountFlagBits,
    // whose bit values equal the power-of-two counts 1, 2, 4, 8 and so on.
    const uint32_t sampleCount = std::max(desc.multisampling.sampleCount, 1u);
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VkSampleCountFlagBits(sampleCount);
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    VkSampleLocationEXT locations[16] = {};
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocations{
        VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT};
    // Custom sample locations are chained through pNext only when enabled; each coordinate is
    // mapped by sampleLocationCoordinate into the device's reported coordinate range, at most 16
    // are copied, and the 1x1 grid gives one location per sample.
    if (desc.multisampling.sampleLocationsEnabled) {
        const float *range = device->sampleLocationProperties.sampleLocationCoordinateRange;
        const uint32_t count = std::min(sampleCount, 16u);
        for (uint32_t i = 0; i < count; i++) {
            locations[i].x = sampleLocationCoordinate(desc.multisampling.sampleLocations[i].x, range[0], range[1]);
            locations[i].y = sampleLocationCoordinate(desc.multisampling.sampleLocations[i].y, range[0], range[1]);
        }
        sampleLocations.sampleLocationsEnable = VK_TRUE;
        sampleLocations.sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
        sampleLocations.sampleLocationsInfo.sampleLocationsPerPixel = VkSampleCountFlagBits(sampleCount);
        sampleLocations.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        sampleLocations.sampleLocationsInfo.sampleLocationsCount = count;
        sampleLocations.sampleLocationsInfo.pSampleLocations = locations;
        multisample.pNext = &sampleLocations;
    }

    // Both faces share the pipeline-wide read mask, write mask and reference; only the ops and the
    // compare function differ per face.
    auto stencilFace = [&](const RenderStencilOpDesc &face) {
        VkStencilOpState state{};
        state.passOp = toVk(face.passOp);
        state.failOp = toVk(face.failOp);
        state.depthFailOp = toVk(face.depthFailOp);
        state.compareOp = toVk(face.compareFunction);
        state.compareMask = desc.stencilReadMask;
        state.writeMask = desc.stencilWriteMask;
        state.reference = desc.stencilReference;
        return state;
    };
    VkPipelineDepthStencilStateCreateInfo depthStencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = toVk(desc.depthFunction);
    // The depth bounds test is off, and its bounds are set to the full 0 to 1 range.
    depthStencil.depthBoundsTestEnable = VK_FALSE;
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    depthStencil.front = stencilFace(desc.stencilFrontFace);
    depthStencil.back = stencilFace(desc.stencilBackFace);

    // Targets beyond eight are ignored both for blending and for render pass formats; unused array
    // entries stay zeroed.
    const uint32_t targetCount = std::min(desc.renderTargetCount, 8u);
    VkPipelineColorBlendAttachmentState blendStates[8] = {};
    VkFormat colorFormats[8] = {};
    for (uint32_t i = 0; i < targetCount; i++) {
        const RenderBlendDesc &blend = desc.renderTargetBlend[i];
        blendStates[i].blendEnable = blend.blendEnabled;
        blendStates[i].srcColorBlendFactor = toVk(blend.srcBlend);
        blendStates[i].dstColorBlendFactor = toVk(blend.dstBlend);
        blendStates[i].colorBlendOp = toVk(blend.blendOp);
        blendStates[i].srcAlphaBlendFactor = toVk(blend.srcBlendAlpha);
        blendStates[i].dstAlphaBlendFactor = toVk(blend.dstBlendAlpha);
        blendStates[i].alphaBlendOp = toVk(blend.blendOpAlpha);
        // The write mask is copied without conversion into Vulkan's component bits.
        blendStates[i].colorWriteMask = blend.renderTargetWriteMask;
        colorFormats[i] = toVk(desc.renderTargetFormat[i]);
    }
    VkPipelineColorBlendStateCreateInfo colorBlend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    colorBlend.logicOp = toVk(desc.logicOp);
    colorBlend.attachmentCount = targetCount;
    colorBlend.pAttachments = blendStates;

    // Depth bias is listed last, so dropping the count from 3 to 2 removes only that state and
    // keeps viewport and scissor dynamic.
    VkDynamicState dynamicStates[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_DEPTH_BIAS};
    VkPipelineDynamicStateCreateInfo dynamicState{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamicState.dynamicStateCount = desc.dynamicDepthBiasEnabled ? 3 : 2;
    dynamicState.pDynamicStates = dynamicStates;

    // The render pass is owned by this pipeline and destroyed in its destructor; if creation
    // failed it has already been reported, and no pipeline is built.
    renderPass = createRenderPass(device, colorFormats, targetCount, toVk(desc.depthTargetFormat),
                                  VkSampleCountFlagBits(sampleCount));
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = uint32_t(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &colorBlend;
    info.pDynamicState = &dynamicState;
    info.layout = layoutHandle(desc.pipelineLayout);
    info.renderPass = renderPass;
    // Subpass 0 is the only subpass createRenderPass makes.
    info.subpass = 0;
    VkResult res = vkCreateGraphicsPipelines(device->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    if (res != VK_SUCCESS) {
        pipeline = VK_NULL_HANDLE;
        reportVkFailure("vkCreateGraphicsPipelines", res);
    }
}

// The pipeline is destroyed before the render pass it was created against.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (pipeline != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->device, pipeline, nullptr);
        pipeline = VK_NULL_HANDLE;
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->device, renderPass, nullptr);
    }
}

// Colour attachments take indices 0 to n-1 and depth takes index n, e.g. two colour targets plus
// depth give attachments 0 and 1 for colour and 2 for depth, with a count of 3; every attachment
// loads and stores and keeps one attachment-optimal layout, so the pass neither clears nor changes
// image layouts.
VkRenderPass VulkanGraphicsPipeline::createRenderPass(VulkanDevice *device, const VkFormat *renderTargetFormat,
                                                      uint32_t renderTargetCount, VkFormat depthTargetFormat,
                                                      VkSampleCountFlagBits sampleCount) {
    // Eight colour slots plus one for depth.
    VkAttachmentDescription attachments[9] = {};
    VkAttachmentReference colorReferences[8] = {};
    VkAttachmentReference depthReference{};
    const uint32_t colorCount = std::min(renderTargetCount, 8u);
    for (uint32_t i = 0; i < colorCount; i++) {
        VkAttachmentDescription &attachment = attachments[i];
        attachment.format = renderTargetFormat[i];
        attachment.samples = sampleCount;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colorReferences[i] = {i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    }
    uint32_t attachmentCount = colorCount;
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = colorCount;
    subpass.pColorAttachments = colorReferences;
    // VK_FORMAT_UNDEFINED means no depth attachment, and pDepthStencilAttachment stays null.
    if (depthTargetFormat != VK_FORMAT_UNDEFINED) {
        VkAttachmentDescription &attachment = attachments[attachmentCount];
        attachment.format = depthTargetFormat;
        attachment.samples = sampleCount;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        depthReference = {attachmentCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        subpass.pDepthStencilAttachment = &depthReference;
        attachmentCount++;
    }
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = attachmentCount;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkResult res = vkCreateRenderPass(device->device, &info, nullptr, &renderPass);
    // After reporting, it returns a null handle, which the graphics constructor checks before
    // building the pipeline.
    if (res != VK_SUCCESS) {
        reportVkFailure("vkCreateRenderPass", res);
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice *device, const RenderRaytracingPipelineDesc &desc,
                                                   const RenderPipeline *)
    : VulkanPipeline(device, RenderPipelineType::RAYTRACING) {
    // Fails early with VK_ERROR_FEATURE_NOT_PRESENT when the device lacks ray tracing or no layout
    // is given, leaving no pipeline and an empty program map.
    if (!device->capabilities.raytracing || layoutHandle(desc.pipelineLayout) == VK_NULL_HANDLE) {
        reportVkFailure("vkCreateRayTracingPipelinesKHR", VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    // Each SpecInfo is held by unique_ptr so its address stays fixed as the vector grows, because
    // earlier stage infos point into it.
    std::vector<std::unique_ptr<SpecInfo>> specs;
    // Maps each symbol name to its stage position, for hit group lookups below.
    std::unordered_map<std::string, uint32_t> stageIndices;

    // All four shader slots start as VK_SHADER_UNUSED_KHR, so a group names only the stages set on
    // it afterwards.
    auto newGroup = [](VkRayTracingShaderGroupTypeKHR type) {
        VkRayTracingShaderGroupCreateInfoKHR group{VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
        group.type = type;
        group.generalShader = VK_SHADER_UNUSED_KHR;
        group.closestHitShader = VK_SHADER_UNUSED_KHR;
        group.anyHitShader = VK_SHADER_UNUSED_KHR;
        group.intersectionShader = VK_SHADER_UNUSED_KHR;
        return group;
    };

    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary &library = desc.libraries[l];
        const auto *shader = static_cast<const VulkanShader *>(library.shader);
        if (shader == nullptr) {
            reportVkFailure("vkCreateRayTracingPipelinesKHR", VK_ERROR_INITIALIZATION_FAILED);
            return;
        }
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol &symbol = library.symbols[s];
            // The export name is preferred for lookups, while the import name is always the entry
            // point passed to stageInfo.
            const std::string name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            const uint32_t stageIndex = uint32_t(stages.size());
            // Only raygen and miss symbols get their own general group at once, recorded by name;
            // other symbols only become stages, reached later through hit groups. For example,
            // raygen, closest hit and miss become stages 0, 1 and 2 and groups 0 and 1.
            if (symbol.type == RenderRaytracingPipelineLibrarySymbolType::RAYGEN ||
                symbol.type == RenderRaytracingPipelineLibrarySymbolType::MISS) {
                auto group = newGroup(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
                group.generalShader = stageIndex;
                programIndices[name] = uint32_t(groups.size());
                groups.push_back(group);
            }
            specs.push_back(std::make_unique<SpecInfo>());
            specs.back()->fill(symbol.specConstants, symbol.specConstantsCount);
            stages.push_back(stageInfo(toVk(symbol.type), shader, specs.back()->get(), symbol.importName));
            // A repeated name overwrites the earlier stage index.
            stageIndices[name] = stageIndex;
        }
    }
    // A null or unknown name maps to VK_SHADER_UNUSED_KHR, leaving that slot of the hit group
    // empty.
    auto stageOf = [&](const char *name) -> uint32_t {
        if (name == nullptr) return VK_SHADER_UNUSED_KHR;
        auto it = stageIndices.find(name);
        return it != stageIndices.end() ? it->second : VK_SHADER_UNUSED_KHR;
    };
    // Hit groups are appended after all general groups; continuing the example, a hit group naming
    // that closest hit becomes group 2 with closestHitShader 1.
    for (uint32_t i = 0; i < desc.hitGroupsCount; i++) {
        const RenderRaytracingPipelineHitGroup &hitGroup = desc.hitGroups[i];
        // The group type is always the triangles type, even when an intersection shader is named.
        auto group = newGroup(VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
        group.closestHitShader = stageOf(hitGroup.closestHitName);
        group.anyHitShader = stageOf(hitGroup.anyHitName);
        group.intersectionShader = stageOf(hitGroup.intersectionName);
        if (hitGroup.hitGroupName != nullptr) {
            programIndices[hitGroup.hitGroupName] = uint32_t(groups.size());
        }
        groups.push_back(group);
    }

    VkRayTracingPipelineCreateInfoKHR info{VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
    info.stageCount = uint32_t(stages.size());
    info.pStages = stages.data();
    info.groupCount = uint32_t(groups.size());
    info.pGroups = groups.data();
    info.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    info.layout = layoutHandle(desc.pipelineLayout);
    VkResult res = vkCreateRayTracingPipelinesKHR(device->device, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info, nullptr,
                                                  &pipeline);
    if (res != VK_SUCCESS) {
        pipeline = VK_NULL_HANDLE;
        reportVkFailure("vkCreateRayTracingPipelinesKHR", res);
        return;
    }
    // groupCount and descriptorSetCount are set only on success; setShaderBindingTableInfo sizes
    // its handle query from groupCount.
    groupCount = uint32_t(groups.size());
    descriptorSetCount =
        uint32_t(static_cast<const VulkanPipelineLayout *>(desc.pipelineLayout)->descriptorSetLayouts.size());
}

// An unknown name returns program 0, the same value as the first group.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string &name) const {
    auto it = programIndices.find(name);
    return RenderPipelineProgram{it != programIndices.end() ? it->second : 0};
}

void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo &tableInfo,
                                             const RenderShaderBindingGroups &groups, const RenderPipeline *pipeline,
                                             RenderDescriptorSet *const *) {
    // Fetches all group handles, asks layoutShaderBindingTable for region offsets and strides,
    // then copies each listed program's handle into its slot; a null or non-ray-tracing pipeline
    // leaves tableInfo untouched.
    const auto *rtPipeline = static_cast<const VulkanRaytracingPipeline *>(pipeline);
    if (rtPipeline == nullptr || rtPipeline->type != RenderPipelineType::RAYTRACING) {
        return;
    }
    const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    thread_local std::vector<uint8_t> handles;
    // Handles are packed back to back, so group g starts at byte g*handleSize.
    handles.resize(size_t(handleSize) * rtPipeline->groupCount);
    VkResult res = vkGetRayTracingShaderGroupHandlesKHR(device, rtPipeline->pipeline, 0, rtPipeline->groupCount,
                                                        handles.size(), handles.data());
    if (res != VK_SUCCESS) {
        reportVkFailure("vkGetRayTracingShaderGroupHandlesKHR", res);
        return;
    }

    // Regions are ordered rayGen, miss, hitGroup, callable in lists, counts and regions alike, so
    // index r names the same region in all three.
    const RenderShaderBindingGroup *lists[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    const uint32_t counts[4] = {lists[0]->pipelineProgramsCount, lists[1]->pipelineProgramsCount,
                                lists[2]->pipelineProgramsCount, lists[3]->pipelineProgramsCount};
    const ShaderBindingTableLayout layout =
        layoutShaderBindingTable(handleSize, rtPipelineProperties.shaderGroupHandleAlignment,
                                 rtPipelineProperties.shaderGroupBaseAlignment, counts);
    tableInfo.groups = layout.groups;
    // The table is zero-filled and rounded up by alignUp to a multiple of 256 bytes, e.g. a
    // tableSize of 200 gives 256 bytes; slots that are never written stay zero.
    tableInfo.tableBufferData.assign(alignUp(layout.tableSize, 256), 0);
    const RenderShaderBindingGroupInfo *regions[4] = {&layout.groups.rayGen, &layout.groups.miss,
                                                      &layout.groups.hitGroup, &layout.groups.callable};
    for (int r = 0; r < 4; r++) {
        for (uint32_t i = 0; i < counts[r]; i++) {
            const uint32_t group = lists[r]->pipelinePrograms[i].programIndex;
            // Program indices past the pipeline's group count are skipped, leaving that slot
            // zeroed.
            if (group >= rtPipeline->groupCount) {
                continue;
            }
            // Slot i of region r starts at the region offset plus i times its stride, e.g. offset
            // 64, stride 32 and i = 2 give byte 128.
            std::memcpy(tableInfo.tableBufferData.data() + regions[r]->offset + uint64_t(regions[r]->stride) * i,
                        handles.data() + size_t(group) * handleSize, handleSize);
        }
    }
}

} // namespace lattice
