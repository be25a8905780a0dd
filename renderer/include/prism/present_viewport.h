// Draws the presented frame into the swap chain's image: the console's video area, scaled by the
// render target's resolution scale, fitted into the output keeping its aspect ratio and centred,
// sampled by the video-interface program of the chosen filtering with the VI's gamma.
#pragma once

#include <cstdint>
#include <memory>

#include "lattice/render_types.h"
#include "prism/vi.h"

namespace lattice {
class RenderCommandList;
class RenderDevice;
class RenderSampler;
class RenderSwapChain;
class RenderTexture;
} // namespace lattice

namespace Prism {

class ShaderLibrary;
struct VideoInterfaceDescriptorSet;

struct PresentViewportParams {
    lattice::RenderDevice *device = nullptr;
    lattice::RenderCommandList *commandList = nullptr;
    const lattice::RenderTexture *texture = nullptr;
    lattice::RenderSwapChain *swapChain = nullptr;
    const ShaderLibrary *shaderLibrary = nullptr;
    // The render target's resolution scale; only x and y are read.
    float scale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    uint32_t downsample = 1;
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    uint32_t filtering = 0; // 0 nearest, 1 linear, 2 anti-aliased pixel scaling
    VI vi;
    bool useViewRectangle = false;
    // Used instead of the swap chain's size when both are non-zero.
    uint32_t outputWidth = 0;
    uint32_t outputHeight = 0;
};

// The push constants of the video-interface programs.
struct VideoInterfaceCB {
    float videoResolution[2];
    float textureResolution[2];
    float gamma;
};
static_assert(sizeof(VideoInterfaceCB) == 20, "shared with the video-interface programs");

class PresentViewport {
public:
    PresentViewport();
    PresentViewport(const PresentViewport &) = delete;
    PresentViewport &operator=(const PresentViewport &) = delete;
    ~PresentViewport();

    void reset();
    // Records the draw on params.commandList, into the framebuffer already set there.
    void present(const PresentViewportParams &params);

    static void computeSwapChainViewport(const lattice::RenderSwapChain &swapChain, const VI &vi,
                                         const float scale[2], uint32_t downsample, bool useViewRectangle,
                                         lattice::RenderViewport &viewport, lattice::RenderRect &scissor);
    static void computeViewport(const float output[2], const VI &vi, const float scale[2], uint32_t downsample,
                                bool useViewRectangle, lattice::RenderViewport &viewport, lattice::RenderRect &scissor);

    std::unique_ptr<VideoInterfaceDescriptorSet> descriptorSet;
    const lattice::RenderSampler *descriptorSampler = nullptr;
};

} // namespace Prism
