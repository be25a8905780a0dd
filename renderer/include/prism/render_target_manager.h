// Which render target stands for which console framebuffer, and the GPU framebuffers of each
// combination of colour and depth target that a pass draws into. Both maps are keyed by the XXH3
// hash of their key's bytes alone.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "lattice/render_interface.h"
#include "prism/render_target.h"

namespace Prism {

struct RenderTargetKey {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t siz = 0;
    uint32_t kind = RenderTargetNone;

    RenderTargetKey() = default;
    RenderTargetKey(uint32_t address, uint32_t width, uint32_t siz, uint32_t kind)
        : address(address), width(width), siz(siz), kind(kind) {}
    bool isNull() const { return width == 0 || kind == RenderTargetNone; }
    uint64_t hash() const;
};
static_assert(sizeof(RenderTargetKey) == 16, "a target key is hashed over its 16 bytes");

class RenderTargetManager {
public:
    RenderTargetManager();
    RenderTargetManager(const RenderTargetManager &) = delete;
    RenderTargetManager &operator=(const RenderTargetManager &) = delete;
    ~RenderTargetManager();

    // Never null: the override for the key unless ignoreOverrides, else the manager's own target,
    // made empty on first use.
    RenderTarget &get(const RenderTargetKey &key, bool ignoreOverrides = false);
    void setOverride(const RenderTargetKey &key, RenderTarget *target);
    void removeOverride(const RenderTargetKey &key);
    // Both apply to targets made afterwards.
    void setMultisampling(const lattice::RenderMultisampling &value) { multisampling = value; }
    void setUsesHDR(bool value) { usesHDR = value; }
    // Destroys every owned target; the resource caches that point at them must be cleared first.
    void reset();

    std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>> targets;
    std::unordered_map<uint64_t, RenderTarget *> overrides;
    lattice::RenderMultisampling multisampling;
    bool usesHDR = false;
};

struct RenderTargetResourceKey {
    RenderTargetKey color;
    RenderTargetKey depth;
    // Tells apart passes over the same two images; 0 in the common case.
    uint32_t variant = 0;

    uint64_t hash() const;
};
static_assert(sizeof(RenderTargetResourceKey) == 36, "a resource key is hashed over its 36 bytes");

struct RenderTargetResources {
    RenderTargetResources() = default;
    RenderTargetResources(RenderTargetResources &&) = default;
    RenderTargetResources &operator=(RenderTargetResources &&) = default;
    ~RenderTargetResources();

    // Whether a pass can draw through this entry: its framebuffers exist.
    bool isUsable() const { return framebuffer != nullptr && (depthTarget == nullptr || readOnlyDepthFramebuffer); }

    RenderTargetResourceKey key;
    RenderTarget *colorTarget = nullptr;
    RenderTarget *depthTarget = nullptr;
    std::unique_ptr<lattice::RenderFramebuffer> framebuffer;
    std::unique_ptr<lattice::RenderFramebuffer> readOnlyDepthFramebuffer;
    uint64_t colorRecreateCount = 0;
    uint64_t depthRecreateCount = 0;
};

class RenderTargetResourceCache {
public:
    explicit RenderTargetResourceCache(lattice::RenderDevice *device);
    RenderTargetResourceCache(const RenderTargetResourceCache &) = delete;
    RenderTargetResourceCache &operator=(const RenderTargetResourceCache &) = delete;
    ~RenderTargetResourceCache();

    // The entry stays valid until removed; an existing entry is returned unchanged, so a target
    // that grew must be removed first.
    RenderTargetResources &get(const RenderTargetResourceKey &key, RenderTarget *colorTarget,
                               RenderTarget *depthTarget);
    void removeTarget(const RenderTarget *target);
    void clear();
    size_t size() const { return entries_.size(); }

private:
    lattice::RenderDevice *device_;
    std::unordered_map<uint64_t, RenderTargetResources> entries_;
};

} // namespace Prism
