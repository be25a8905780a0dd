// A render target's life: construction, growth and the lazily built framebuffers.
#include "prism/render_target.h"

#include <cstdio>
#include <string>

#include "prism/command_worker.h"
#include "prism/descriptor_sets.h"

namespace Prism {

using namespace lattice;

RenderFormat renderTargetFormatIndex(bool usesHDR) {
    // usesHDR = true gives (1 ^ 1) * 9 + 11 = 11, the 16-bit format; false gives 20, the 8-bit
    // format, as the static_assert below pins.
    return RenderFormat((uint32_t(usesHDR) ^ 1u) * 9u + 11u);
}

uint32_t maxRenderTargetMultiplier() { return 32; }

static_assert(uint32_t(RenderFormat::R16G16B16A16_UNORM) == 11 && uint32_t(RenderFormat::R8G8B8A8_UNORM) == 20,
              "the colour formats are picked by their numbers");

namespace {

RenderTextureDesc targetDesc(uint32_t w, uint32_t h, const RenderMultisampling &multisampling, RenderFormat format,
                             RenderTextureFlags flags, const RenderClearValue *clear) {
    // Committed texture with one mip level, carrying the given clear value as its optimised clear;
    // a null clear means none.
    RenderTextureDesc desc = RenderTextureDesc::Texture2D(w, h, 1, format, flags);
    desc.multisampling = multisampling;
    desc.optimizedClearValue = clear;
    desc.committed = true;
    return desc;
}

RenderTextureViewDesc viewDesc(RenderFormat format) {
    RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    return desc;
}

// Clears to opaque black.
RenderClearValue colorClear(RenderFormat format) {
    RenderClearValue value;
    value.format = format;
    value.color[0] = value.color[1] = value.color[2] = 0.0f;
    value.color[3] = 1.0f;
    return value;
}

// desc points at the color parameter itself, so the description is valid only during this call. A
// null colour gives zero colour attachments.
std::unique_ptr<RenderFramebuffer> makeFramebuffer(RenderDevice *device, const RenderTexture *color,
                                                   const RenderTexture *depth) {
    RenderFramebufferDesc desc;
    desc.colorAttachments = &color;
    desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
    desc.depthAttachment = depth;
    return device->createFramebuffer(desc);
}

} // namespace

RenderTarget::RenderTarget(uint32_t address, uint32_t kind, const RenderMultisampling &multisampling, bool usesHDR)
    : multisampling(multisampling), address(address), kind(kind), usesHDR(usesHDR) {}

// Releases descriptor sets and framebuffers before the views and textures they may refer to.
RenderTarget::~RenderTarget() {
    readbackSet.reset();
    boxFilterSet.reset();
    copySourceSet.reset();
    managerCopySet.reset();
    convertSourceSet.reset();
    resolvedFramebuffer.reset();
    framebuffer.reset();
    dummyTexture.reset();
    downsampledTexture.reset();
    resolvedTextureView.reset();
    textureView.reset();
    resolvedTexture.reset();
    texture.reset();
}

// Drops every GPU resource and every descriptor set, so the create methods below start from
// nothing and the old contents are lost.
void RenderTarget::releaseResources() {
    textureView.reset();
    resolvedTextureView.reset();
    texture.reset();
    resolvedTexture.reset();
    downsampledTexture.reset();
    dummyTexture.reset();
    framebuffer.reset();
    resolvedFramebuffer.reset();
    convertSourceSet.reset();
    managerCopySet.reset();
    copySourceSet.reset();
    boxFilterSet.reset();
    readbackSet.reset();
}

// Each null object sets failed and skips the caller's dependent step; only the first failure
// prints a message.
bool RenderTarget::check(const void *object, const char *what) {
    if (object != nullptr) {
        return true;
    }
    failed = true;
    if (!reported_) {
        reported_ = true;
        std::fprintf(stderr, "[prism] render target %u (%s) has no %s; passes skip it\n", address,
                     kind == RenderTargetDepth ? "depth" : "colour", what);
        std::fflush(stderr);
    }
    return false;
}

// Only grows: each dimension becomes the larger of the old and requested sizes. For example,
// 320x240 asked for 640x200 becomes 640x240. Returns true only when the textures were recreated,
// which discards their contents.
bool RenderTarget::resize(CommandWorker &worker, uint32_t w, uint32_t h) {
    if (w <= width && h <= height) {
        return false;
    }
    const uint32_t newWidth = w > width ? w : width;
    const uint32_t newHeight = h > height ? h : height;
    if (kind == RenderTargetDepth) {
        createDepthTexture(worker, newWidth, newHeight);
    } else {
        createColorTextures(worker, newWidth, newHeight);
    }
    return true;
}

void RenderTarget::createColorTextures(CommandWorker &worker, uint32_t w, uint32_t h) {
    releaseResources();
    failed = false;
    width = w;
    height = h;
    downsampledMultiplier = 0;
    format = renderTargetFormatIndex(usesHDR);
    const RenderClearValue clear = colorClear(format);
    texture = worker.device->createTexture(
        targetDesc(w, h, multisampling, format, RenderTextureFlag::RENDER_TARGET, &clear));
    if (check(texture.get(), "colour texture")) {
        textureView = texture->createTextureView(viewDesc(format));
        texture->setName("Render Target Color #" + std::to_string(address));
    }
    // The count rises even when the texture could not be created.
    recreateCount += 1;
    // A multisampled target also gets a single-sample texture of the same size and format to
    // resolve into.
    if (multisampling.sampleCount >= 2) {
        RenderMultisampling single;
        resolvedTexture = worker.device->createTexture(
            targetDesc(w, h, single, format, RenderTextureFlag::RENDER_TARGET, &clear));
        if (check(resolvedTexture.get(), "resolved texture")) {
            resolvedTextureView = resolvedTexture->createTextureView(viewDesc(format));
            resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(address));
        }
    }
}

void RenderTarget::createDepthTexture(CommandWorker &worker, uint32_t w, uint32_t h) {
    releaseResources();
    failed = false;
    width = w;
    height = h;
    downsampledMultiplier = 0;
    format = RenderFormat::D32_FLOAT;
    // Clears depth to 1.0.
    RenderClearValue clear;
    clear.format = format;
    clear.depth = 1.0f;
    texture = worker.device->createTexture(
        targetDesc(w, h, multisampling, format, RenderTextureFlag::DEPTH_TARGET, &clear));
    if (check(texture.get(), "depth texture")) {
        textureView = texture->createTextureView(viewDesc(format));
        texture->setName("Render Target Depth #" + std::to_string(address));
    }
    recreateCount += 1;
}

// A colour texture matching the target's size and multisampling, with no optimised clear value, so
// a depth target's framebuffer has a colour attachment.
void RenderTarget::ensureDummyTexture(CommandWorker &worker) {
    if (dummyTexture != nullptr || isEmpty()) {
        return;
    }
    dummyTexture = worker.device->createTexture(targetDesc(width, height, multisampling,
                                                           renderTargetFormatIndex(usesHDR),
                                                           RenderTextureFlag::RENDER_TARGET, nullptr));
    if (check(dummyTexture.get(), "dummy texture")) {
        dummyTexture->setName("Render Target Dummy");
    }
}

// Built lazily and only once, pairing the colour texture with no depth attachment; empty targets
// are skipped.
void RenderTarget::ensureFramebuffer(CommandWorker &worker) {
    if (framebuffer != nullptr || isEmpty()) {
        return;
    }
    framebuffer = makeFramebuffer(worker.device, texture.get(), nullptr);
    check(framebuffer.get(), "framebuffer");
}

// Exists only for multisampled colour targets, which are the only ones with a resolved texture.
void RenderTarget::ensureResolvedFramebuffer(CommandWorker &worker) {
    if (resolvedFramebuffer != nullptr || resolvedTexture == nullptr) {
        return;
    }
    resolvedFramebuffer = makeFramebuffer(worker.device, resolvedTexture.get(), nullptr);
    check(resolvedFramebuffer.get(), "resolved framebuffer");
}

// Pairs the dummy colour texture with the depth texture; if the dummy could not be created, no
// framebuffer is made.
void RenderTarget::ensureDepthFramebuffer(CommandWorker &worker) {
    ensureDummyTexture(worker);
    if (framebuffer != nullptr || isEmpty() || dummyTexture == nullptr) {
        return;
    }
    framebuffer = makeFramebuffer(worker.device, dummyTexture.get(), texture.get());
    check(framebuffer.get(), "framebuffer");
}

} // namespace Prism
