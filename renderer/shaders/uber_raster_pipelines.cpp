/*
 * Builds the rasterization pipelines for one device: one vertex shader, a pixel shader chosen by
 * sample count, a shared layout, depth and coverage variants made on worker threads, and three
 * dither-noise blend pipelines made on the calling thread. Worker 0 creates variant 0 before any
 * other worker begins its list. waitForPipelineCreation joins the workers and frees both shaders,
 * and the destructor calls it before freeing the pipelines and the layout.
 */
#include "prism/uber_raster_pipelines.h"

#include "prism/descriptor_sets.h"
#include "prism/pipeline_layout_builder.h"
#include "prism/raster_programs.h"
#include "prism/shader_library.h"

namespace Prism {

using namespace lattice;

UberRasterPipelines::UberRasterPipelines(RenderDevice *device, RenderShaderFormat format,
                                         const RenderMultisampling &multisampling, const ShaderLibrary &library,
                                         uint32_t threadCount)
    : device_(device), multisampling_(multisampling), highPrecisionColor_(library.usesHDR) {
    // Only SPIR-V programs are carried; any other format builds nothing.
    if (format != RenderShaderFormat::SPIRV) return;
    const UberRasterPrograms &programs = uberRasterPrograms();
    // A sample count of 2 or more takes the multisampled pixel program.
    const RasterProgram &pixel = multisampling.sampleCount >= 2 ? programs.pixelMultisampled : programs.pixel;
    vertexShader_ = device->createShader(programs.vertex.words, programs.vertex.size, "VSMain", format);
    pixelShader_ = device->createShader(pixel.words, pixel.size, "PSMain", format);

    {
        RasterCommonDescriptorSet common(library, device->getCapabilities().raytracing);
        RasterTextureDescriptorSet textures(nullptr, RasterTextureDescriptorSet::DeclaredCount);
        RasterFramebufferDescriptorSet framebuffer;
        PipelineLayoutBuilder builder;
        builder.begin();
        RenderPushConstantRange constants;
        constants.size = 32;
        constants.stageFlags = RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL;
        builder.addPushConstant(constants);
        builder.addDescriptorSet(common.description());
        builder.addDescriptorSet(textures.description());
        // The texture set is added twice, so the layout holds a common set, two texture sets of
        // the same shape, then the framebuffer set.
        builder.addDescriptorSet(textures.description());
        builder.addDescriptorSet(framebuffer.description());
        pipelineLayout = device->createPipelineLayout(builder.end());
    }

    // threadCount is clamped to 1..MaxThreads, so 0 still gives one worker. Variants are dealt
    // round-robin: with 3 workers, variant 4 goes to thread 1, and variant 0 always heads thread
    // 0's list.
    const uint32_t n = std::max(1u, std::min(threadCount, MaxThreads));
    threadVariants_.resize(n);
    for (uint32_t variant = 0; variant < VariantCount; ++variant) threadVariants_[variant % n].push_back(variant);
    for (uint32_t thread = 0; thread < n; ++thread) threads_.emplace_back([this, thread] { createVariants(thread); });

    // The dither-noise passes, on this thread.
    struct Noise {
        uint32_t slot;
        const RasterProgram &program;
        RenderBlendOperation operation;
    };
    const Noise noises[] = {{AdditiveSlot, programs.noiseAdditive, RenderBlendOperation::ADD},
                            {SubtractiveSlot, programs.noiseSubtractive, RenderBlendOperation::REV_SUBTRACT},
                            {SubtractiveFullSlot, programs.noiseSubtractiveFull, RenderBlendOperation::REV_SUBTRACT}};
    for (const Noise &noise : noises) {
        auto shader = device->createShader(noise.program.words, noise.program.size, "PSMain", format);
        RasterPipelineOptions options;
        options.depthClipOff = true;
        options.highPrecisionColor = highPrecisionColor_;
        RenderGraphicsPipelineDesc desc =
            rasterPipelineDesc(options, pipelineLayout.get(), vertexShader_.get(), shader.get(), multisampling);
        desc.depthFunction = RenderComparisonFunction::NEVER;
        RenderBlendDesc &blend = desc.renderTargetBlend[0];
        // Colour becomes dst + src for the additive pass and dst - src for the REV_SUBTRACT
        // passes; alpha is 0*src + 1*dst, so it stays unchanged.
        blend.blendEnabled = true;
        blend.srcBlend = RenderBlend::ONE;
        blend.dstBlend = RenderBlend::ONE;
        blend.blendOp = noise.operation;
        blend.srcBlendAlpha = RenderBlend::ZERO;
        blend.dstBlendAlpha = RenderBlend::ONE;
        blend.blendOpAlpha = RenderBlendOperation::ADD;
        pipelines[noise.slot] = device->createGraphicsPipeline(desc);
    }
}

void UberRasterPipelines::createVariants(uint32_t thread) {
    // Every worker but 0 waits here until thread 0 has made variant 0, so that pipeline is created
    // before all the others.
    if (thread != 0) {
        std::unique_lock lock(pipelineMutex_);
        pipelineCondition_.wait(lock, [this] { return firstVariantDone_; });
    }
    for (uint32_t variant : threadVariants_[thread]) {
        RasterPipelineOptions options;
        options.memoryBlend = true;
        options.depthClipOff = true;
        options.highPrecisionColor = highPrecisionColor_;
        // The low three bits choose the options: bit 0 depth test, bit 1 depth write, bit 2
        // coverage wrap; variant 5 (binary 101) tests depth and wraps coverage without writing
        // depth.
        options.depthTest = (variant & 1) != 0;
        options.depthWrite = (variant & 2) != 0;
        options.coverageWrap = (variant & 4) != 0;
        const RenderGraphicsPipelineDesc desc = rasterPipelineDesc(options, pipelineLayout.get(), vertexShader_.get(),
                                                                   pixelShader_.get(), multisampling_);
        if (variant == 0) {
            {
                std::lock_guard lock(pipelineMutex_);
                pipelines[0] = device_->createGraphicsPipeline(desc);
                // Announced even when the device refused it, so no thread waits for ever.
                firstVariantDone_ = true;
            }
            pipelineCondition_.notify_all();
        } else {
            pipelines[variant] = device_->createGraphicsPipeline(desc);
        }
    }
}

void UberRasterPipelines::waitForPipelineCreation() {
    // Later calls return at once, so the destructor may follow an earlier explicit call.
    if (threadsJoined_) return;
    for (std::thread &thread : threads_) thread.join();
    threads_.clear();
    threadsJoined_ = true;
    // The shaders are needed only while pipelines are built, so they are freed once every worker
    // has finished.
    vertexShader_.reset();
    pixelShader_.reset();
}

UberRasterPipelines::~UberRasterPipelines() {
    waitForPipelineCreation();
    // Slots 10 down to 0 are freed in reverse order.
    for (int slot = 10; slot >= 0; --slot) pipelines[slot].reset();
    pipelineLayout.reset();
}

} // namespace Prism
