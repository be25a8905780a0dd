/*
 * Owns render targets looked up by a 64-bit XXH3 hash of their key bytes, and lets a key be
 * redirected to another target through an override table. It also caches, per colour/depth target
 * pairing, the framebuffers built over those targets' textures. Lookups compare hashes only, so
 * two keys with the same hash share one target or entry. Each cache entry remembers the targets it
 * was built from, so removeTarget can drop entries whose textures a resize replaced.
 */
#include "prism/render_target_manager.h"

#include <cstdio>

#include <xxhash.h>

namespace Prism {

uint64_t RenderTargetKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

uint64_t RenderTargetResourceKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

RenderTargetManager::RenderTargetManager() = default;
RenderTargetManager::~RenderTargetManager() = default;

// An override wins unless ignoreOverrides is set. Otherwise the target is created on first use
// with the manager's current multisampling and usesHDR; changing those later does not affect
// targets that already exist. Targets are held by unique_ptr, so the returned reference survives
// rehashing until reset.
RenderTarget &RenderTargetManager::get(const RenderTargetKey &key, bool ignoreOverrides) {
    const uint64_t h = key.hash();
    if (!ignoreOverrides) {
        auto found = overrides.find(h);
        if (found != overrides.end()) {
            return *found->second;
        }
    }
    std::unique_ptr<RenderTarget> &slot = targets[h];
    if (slot == nullptr) {
        slot = std::make_unique<RenderTarget>(key.address, key.kind, multisampling, usesHDR);
    }
    return *slot;
}

// The override table stores a raw pointer it does not own, so the caller must remove it before
// that target is destroyed.
void RenderTargetManager::setOverride(const RenderTargetKey &key, RenderTarget *target) {
    overrides[key.hash()] = target;
}

void RenderTargetManager::removeOverride(const RenderTargetKey &key) { overrides.erase(key.hash()); }

// Destroys every owned target but leaves the override table as it is.
void RenderTargetManager::reset() { targets.clear(); }

RenderTargetResources::~RenderTargetResources() {
    // Releases the read-only depth framebuffer before the main one, in a fixed order.
    readOnlyDepthFramebuffer.reset();
    framebuffer.reset();
}

RenderTargetResourceCache::RenderTargetResourceCache(lattice::RenderDevice *device) : device_(device) {}

RenderTargetResourceCache::~RenderTargetResourceCache() = default;

// The first call for a key builds the entry; later calls return it as it stands and ignore the
// targets they pass. An entry counts as built once either target pointer is set.
RenderTargetResources &RenderTargetResourceCache::get(const RenderTargetResourceKey &key, RenderTarget *colorTarget,
                                                      RenderTarget *depthTarget) {
    RenderTargetResources &entry = entries_[key.hash()];
    if (entry.colorTarget != nullptr || entry.depthTarget != nullptr) {
        return entry;
    }
    entry.key = key;
    entry.colorTarget = colorTarget;
    entry.depthTarget = depthTarget;
    // Records each target's recreateCount from when the framebuffers were made.
    entry.colorRecreateCount = colorTarget != nullptr ? colorTarget->recreateCount : 0;
    entry.depthRecreateCount = depthTarget != nullptr ? depthTarget->recreateCount : 0;
    const lattice::RenderTexture *color = colorTarget != nullptr ? colorTarget->texture.get() : nullptr;
    lattice::RenderFramebufferDesc desc;
    // Points at the local `color`, which is read only by the createFramebuffer calls below.
    desc.colorAttachments = &color;
    desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
    desc.depthAttachment = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
    // A target without textures would give a framebuffer without its image; the entry stays
    // without framebuffers and the pass is skipped.
    const bool complete = (colorTarget == nullptr || colorTarget->isUsable()) &&
                          (depthTarget == nullptr || depthTarget->isUsable());
    if (complete) {
        entry.framebuffer = device_->createFramebuffer(desc);
        if (depthTarget != nullptr) {
            // A second framebuffer with the same attachments but read-only depth, made only when
            // there is a depth target.
            desc.depthAttachmentReadOnly = true;
            entry.readOnlyDepthFramebuffer = device_->createFramebuffer(desc);
        }
    }
    // A failed entry still stores its targets, so later calls for the key return it unchanged and
    // this message is printed once.
    if (!entry.isUsable()) {
        std::fprintf(stderr, "[prism] no framebuffer for the pass into targets %u and %u; its draws are skipped\n",
                     key.color.address, key.depth.address);
        std::fflush(stderr);
    }
    return entry;
}

// Drops every entry naming `target` as colour or depth; erase returns the next iterator, which
// keeps the loop valid.
void RenderTargetResourceCache::removeTarget(const RenderTarget *target) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.colorTarget == target || it->second.depthTarget == target) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void RenderTargetResourceCache::clear() { entries_.clear(); }

} // namespace Prism
