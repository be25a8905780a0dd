/*
 * Draws a video texture into the current render target with one three-vertex draw, fitting the
 * scaled video image inside the output at its own aspect ratio and centring it. computeViewport
 * maps the video's source rectangle to a viewport and its crop rectangle to a scissor, and
 * computeSwapChainViewport feeds it the swap chain's size. present chooses a sampler and pipeline
 * from the filtering mode and keeps a descriptor set built for that sampler between calls. It then
 * records viewport, scissor, pipeline, descriptor set, push constants and the draw, and reset
 * drops the cached set.
 */
#include "prism/present_viewport.h"

#include <cmath>

#include "lattice/render_interface.h"
#include "prism/descriptor_sets.h"
#include "prism/shader_library.h"

namespace Prism {

PresentViewport::PresentViewport() = default;
PresentViewport::~PresentViewport() = default;

// Clearing both the set and the sampler pointer makes the next present build a fresh descriptor
// set whatever sampler it picks.
void PresentViewport::reset() {
    descriptorSet.reset();
    descriptorSampler = nullptr;
}

void PresentViewport::computeSwapChainViewport(const lattice::RenderSwapChain &swapChain, const VI &vi,
                                               const float scale[2], uint32_t downsample, bool useViewRectangle,
                                               lattice::RenderViewport &viewport, lattice::RenderRect &scissor) {
    const float output[2] = {float(swapChain.getWidth()), float(swapChain.getHeight())};
    computeViewport(output, vi, scale, downsample, useViewRectangle, viewport, scissor);
}

void PresentViewport::computeViewport(const float output[2], const VI &vi, const float scale[2], uint32_t downsample,
                                      bool useViewRectangle, lattice::RenderViewport &viewport,
                                      lattice::RenderRect &scissor) {
    // Without the view rectangle the video area is taken as 320 by 240.
    float video[2] = {320.0f, 240.0f};
    if (useViewRectangle) {
        const ViewRectangle rect = vi.viewRectangle();
        video[0] = float(rect.width);
        video[1] = float(rect.height);
    }
    // A downsample of 0 counts as 1, so the divisions below never divide by zero.
    const float divisor = float(downsample == 0 ? 1 : downsample);
    const float scaled[2] = {scale[0] * video[0] / divisor, scale[1] * video[1] / divisor};
    // Each ratio works out to scale divided by the divisor, so a video-pixel coordinate times the
    // ratio gives its place in the scaled image.
    const float ratio[2] = {scaled[0] / video[0], scaled[1] / video[1]};
    const float half[2] = {scaled[0] / 2.0f, scaled[1] / 2.0f};
    const float centre[2] = {output[0] / 2.0f, output[1] / 2.0f};
    // Picks the larger uniform scale that still fits: if the scaled image is relatively narrower
    // than the output, its height fills the output, otherwise its width does. Example: scaled
    // 640x480 (1.33) into 1920x1080 (1.78) gives fit = 1080/480 = 2.25, an image 1440 wide with
    // 240-pixel bars on each side.
    const float fit = (scaled[0] / scaled[1] < output[0] / output[1]) ? output[1] / scaled[1] : output[0] / scaled[0];
    // Centres a point on the scaled image, scales it by fit, then moves it to the output centre.
    // With scale 2, video width 320 and the output above, mapX(0) = (0 - 320) * 2.25 + 960 = 240
    // and mapX(320) = 1680.
    const auto mapX = [&](float p) { return (p * ratio[0] - half[0]) * fit + centre[0]; };
    const auto mapY = [&](float p) { return (p * ratio[1] - half[1]) * fit + centre[1]; };

    float source[4];
    // The rectangle comes as fractions of the video size (x, y, width, height), so multiplying by
    // video turns it into video pixels before mapping.
    vi.normalizedSourceRect(source);
    const float sx = source[0] * video[0], sy = source[1] * video[1];
    const float sw = source[2] * video[0], sh = source[3] * video[1];
    viewport.x = mapX(sx);
    viewport.y = mapY(sy);
    // Width and height come from mapping both edges and subtracting, so they include the fit
    // scale.
    viewport.width = mapX(sx + sw) - viewport.x;
    viewport.height = mapY(sy + sh) - viewport.y;
    viewport.minDepth = 0.0f;
    viewport.maxDepth = 1.0f;

    float crop[4];
    vi.normalizedCropRect(crop);
    const float cx = crop[0] * video[0], cy = crop[1] * video[1];
    const float cw = crop[2] * video[0], ch = crop[3] * video[1];
    // The scissor edges are rounded to whole pixels with lroundf, while the viewport keeps
    // fractional positions.
    scissor.left = int32_t(std::lroundf(mapX(cx)));
    scissor.top = int32_t(std::lroundf(mapY(cy)));
    scissor.right = int32_t(std::lroundf(mapX(cx + cw)));
    scissor.bottom = int32_t(std::lroundf(mapY(cy + ch)));
}

void PresentViewport::present(const PresentViewportParams &params) {
    const ShaderLibrary &library = *params.shaderLibrary;
    // Filtering 1 or any value other than 0 and 2 uses the linear sampler and pipeline. 0 switches
    // both to nearest, and 2 keeps the linear sampler with the pixel pipeline.
    const lattice::RenderSampler *sampler = library.linearSamplers.borderBorder.get();
    const BuiltinPipeline *pipeline = &library.videoInterfaceLinear;
    if (params.filtering == 0) {
        sampler = library.nearestSamplers.borderBorder.get();
        pipeline = &library.videoInterfaceNearest;
    } else if (params.filtering == 2) {
        pipeline = &library.videoInterfacePixel;
    }
    // Until the pipeline is ready nothing is recorded and the cached descriptor set is left as it
    // was.
    if (!pipeline->ready()) {
        return;
    }
    // The sampler is given to the descriptor set's constructor, so a sampler change needs a new
    // set. Moving between modes 1 and 2 keeps the set, since both use the linear sampler.
    if (descriptorSet == nullptr || descriptorSampler != sampler) {
        auto made = std::make_unique<VideoInterfaceDescriptorSet>(sampler, params.device);
        descriptorSet = std::move(made);
        descriptorSampler = sampler;
    }
    if (descriptorSet->descriptorSet == nullptr) {
        return;
    }
    // The texture is rebound on every call, because params.texture can differ from frame to frame
    // while the set is reused.
    descriptorSet->descriptorSet->setTexture(descriptorSet->gInput, params.texture,
                                             lattice::RenderTextureLayout::SHADER_READ);

    lattice::RenderViewport viewport;
    lattice::RenderRect scissor;
    // Both output dimensions must be non-zero to be used; otherwise the swap chain's size is
    // taken, and params.swapChain must then be valid.
    if (params.outputWidth != 0 && params.outputHeight != 0) {
        const float output[2] = {float(params.outputWidth), float(params.outputHeight)};
        computeViewport(output, params.vi, params.scale, params.downsample, params.useViewRectangle, viewport, scissor);
    } else {
        computeSwapChainViewport(*params.swapChain, params.vi, params.scale, params.downsample,
                                 params.useViewRectangle, viewport, scissor);
    }

    // The shader's video resolution always comes from the view rectangle, even when the viewport
    // was computed from the 320 by 240 default.
    const ViewRectangle video = params.vi.viewRectangle();
    const float divisor = float(params.downsample == 0 ? 1 : params.downsample);
    VideoInterfaceCB constants;
    constants.videoResolution[0] = float(video.width) * params.scale[0] / divisor;
    constants.videoResolution[1] = float(video.height) * params.scale[1] / divisor;
    constants.textureResolution[0] = float(params.textureWidth);
    constants.textureResolution[1] = float(params.textureHeight);
    constants.gamma = params.vi.gamma();

    lattice::RenderCommandList &list = *params.commandList;
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
    list.setPipeline(pipeline->pipeline.get());
    list.setGraphicsPipelineLayout(pipeline->pipelineLayout.get());
    list.setGraphicsDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    // The whole constants struct is pushed at offset 0, matching the layout bound just above.
    list.setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    // Three vertices and one instance, with no vertex buffer bound here; the viewport and scissor
    // set above decide where the triangle's pixels land.
    list.drawInstanced(3, 1, 0, 0);
}

} // namespace Prism
