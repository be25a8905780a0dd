// The registry of the console's framebuffers and of what moves pixels between their render
// targets and RDRAM: use stamps to find the newest framebuffer over an address range, tile copies
// for TMEM loads that read framebuffer rows, and detection of the game's CPU writes.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "prism/framebuffer.h"
#include "prism/framebuffer_operation.h"

namespace lattice {
class RenderFramebuffer;
} // namespace lattice

namespace Prism {

class RenderTarget;
class RenderTargetManager;
class TextureCache;

// Where TMEM words [start, end) loaded from framebuffer memory came from. The upper half, 256 to
// 511, is the palette half.
struct TmemRange {
    uint32_t start = 0;
    uint32_t end = 0;
    TileCopyRegion region; // all zero once a later write covered part of the range
    uint64_t tileCopyId = 0;
    bool overlapsFramebuffer = false; // the load read rows a pair had drawn
};

// A GPU texture that receives a tile copy or a reinterpretation of one. The framebuffer renderer
// sizes and fills it when it records the operations.
struct TileCopyTexture {
    uint64_t id = 0;
    std::unique_ptr<lattice::RenderTexture> texture;
    uint32_t allocatedWidth = 0; // multiples of 32
    uint32_t allocatedHeight = 0;
    uint32_t address = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t generation = 0;
    bool scaleLeftX = false;
    bool scaleLeftY = false;
    int32_t texelShift[2] = {};
    uint32_t texelMask[2] = {};
    uint32_t ditherOffset[2] = {};
    uint32_t ditherPattern = 0;
    float sampleScale = 1.0f;
    bool colorTargetNew = false;
    bool depthTargetNew = false;
    bool newTexture = false;
    bool invalid = false;
    std::unique_ptr<lattice::RenderFramebuffer> framebuffer;

    TileCopyTexture();
    ~TileCopyTexture();
    TileCopyTexture(const TileCopyTexture &) = delete;
    TileCopyTexture &operator=(const TileCopyTexture &) = delete;
};

class FramebufferManager {
public:
    // Past this many tile-copy textures, those no workload in the ring can still use are freed.
    static constexpr size_t TileCopyTextureLimit = 256;
    // Generations a tile-copy texture must lag behind before it can be freed: older than any
    // workload the four-slot ring holds.
    static constexpr uint64_t TileCopyRetireAge = 4;

    std::unordered_map<uint32_t, Framebuffer> framebuffers;
    std::map<uint64_t, TileCopyTexture> tileCopyTextures;
    std::unordered_map<uint64_t, uint64_t> reinterpretCache;
    std::unique_ptr<lattice::RenderTexture> fallbackPalette;
    std::vector<std::unique_ptr<lattice::RenderDescriptorSet>> reinterpretDescriptorSets;
    uint32_t reinterpretDescriptorSetsUsed = 0;
    std::list<TmemRange> tmemRanges; // newest first
    FramebufferChangePool changePool;
    uint64_t stampCounter = 0;
    // The resolution scale the tile copies are made at; their textures are reused by the size
    // they take at this scale.
    float tileCopyScale[2] = {1.0f, 1.0f};

    FramebufferManager();
    ~FramebufferManager();
    FramebufferManager(const FramebufferManager &) = delete;
    FramebufferManager &operator=(const FramebufferManager &) = delete;

    // The framebuffer at address, created when missing, with its width and pixel size changes
    // flagged and its used height grown (or restarted after a change).
    Framebuffer &getOrCreate(uint32_t address, uint8_t pixelSize, uint32_t width, uint32_t height);
    Framebuffer *find(uint32_t address);
    // The framebuffer with the highest stamp over [start, end); on equal stamps the one visited last.
    Framebuffer *findNewestInRange(uint32_t start, uint32_t end);
    void markOverlapped(const Framebuffer *except, uint32_t start, uint32_t end);
    uint64_t nextStamp() { return ++stampCounter; }
    void resetFramebufferUsage();
    // The functions that read a framebuffer's bytes from rdram read only the part of them that
    // lies within its rdramSize bytes.
    void hashUsedFramebuffers(const uint8_t *rdram, uint32_t rdramSize);
    // Fills out with the framebuffers whose RDRAM bytes no longer hash as stored.
    void checkRdramChanges(const uint8_t *rdram, uint32_t rdramSize, std::vector<Framebuffer *> &out, bool storeHash);
    void recordRdramRanges(RdramSnapshot &snapshot, const uint8_t *rdram, uint32_t rdramSize, int32_t pairIndex);
    // The rows a render target of fb must start from, as RDRAM holds them now, under (pairIndex,
    // fb's address): what the game wrote before the pair that first draws it or draws it anew.
    void recordRowsToLoad(RdramSnapshot &snapshot, const Framebuffer &fb, const uint8_t *rdram, uint32_t rdramSize,
                          int32_t pairIndex) const;
    // Uploads the CPU changes of each framebuffer into a pool entry, answering a WriteChanges
    // operation for it, or, with dropLarge, its address in dropList once a quarter or more of
    // its bytes changed since its last pair. A framebuffer that reaches past RDRAM uploads the
    // whole rows inside it; one that starts outside is skipped.
    void uploadChanged(CommandWorker *worker, Framebuffer *const *list, size_t count, FramebufferChangePool &pool,
                       const uint8_t *rdram, uint32_t rdramSize, bool dropLarge,
                       std::vector<FramebufferOperation> &operations, std::vector<uint32_t> &dropList,
                       const ShaderLibrary *shaderLibrary);
    void destroyFramebuffers(const std::vector<uint32_t> &addresses);

    // The part of fb that a load of RDRAM [start, end) reads; false when none.
    bool tileCopyRegion(const Framebuffer &fb, uint32_t start, uint32_t end, uint32_t lineWidth, uint32_t rows,
                        TileCopyRegion &out) const;
    // Adds the TMEM ranges of a load from a framebuffer; out receives the entries that take the
    // load's region.
    void collectTileCopies(uint32_t fbAddress, uint32_t tmemAddress, uint32_t words, uint32_t mask, bool rgba32Split,
                           bool overlapsFramebuffer, std::vector<TmemRange *> *out);
    // Invalidates what a TMEM write of `words` words from tmemAddress covers.
    void markTmemRange(uint32_t tmemAddress, uint32_t words, uint32_t mask);
    void clearTmemOverlapFlags();
    TileCopyQuery &findTileCopy(TileCopyQuery &out, uint32_t start, uint32_t end, uint32_t lineWidth,
                                uint8_t pixelSize, uint8_t pixelFormat, bool checkPalette, uint8_t paletteIndex) const;
    uint64_t tileCopyGeneration() const { return tileCopyGeneration_; }
    // A tile-copy texture not handed out in this generation whose size fits, or a new one.
    uint64_t acquireTileCopyTexture(uint32_t width, uint32_t height);
    FramebufferOperation &makeTileCopyOperation(FramebufferOperation &out, uint64_t tileCopyId,
                                                const TileCopyRegion &region) const;
    FramebufferOperation &makeReinterpretOperation(FramebufferOperation &out, uint64_t sourceId, uint8_t srcSize,
                                                   uint8_t srcFormat, uint64_t destinationId, uint8_t dstSize,
                                                   uint8_t dstFormat, bool scaleLeftX, const int32_t texelShift[2],
                                                   const uint32_t texelMask[2], uint64_t paletteHash,
                                                   uint32_t paletteFormat) const;
    // At every full sync: pool entries released, reinterpretations forgotten, the next generation.
    void resetTileCopies();
    void clearTileCopyTextures();

    // Framebuffer operations on the GPU (framebuffer_operations_record.cpp). Preparing sizes and
    // creates the tile-copy textures and the render targets their copies read (adding the targets
    // it grew to newTargets when given); recording brings RDRAM and the game's CPU changes into
    // the targets, then draws every tile copy and dispatches every reinterpretation of the list,
    // in that order, so a reinterpretation reads a copy made by the same list. scale is the
    // pair's resolution scale: x, y and the two values stored with a target it grows.
    void resetReinterpretDescriptorSets() { reinterpretDescriptorSetsUsed = 0; }
    void prepareOperations(CommandWorker &worker, const std::vector<FramebufferOperation> &operations,
                           const float scale[4], RenderTargetManager &targets, std::vector<RenderTarget *> *newTargets);
    void recordOperations(CommandWorker &worker, FramebufferChangePool &pool, const RdramSnapshot *snapshot,
                          const ShaderLibrary &library, TextureCache *textureCache,
                          const std::vector<FramebufferOperation> &operations, RenderTargetManager &targets,
                          int32_t pairIndex, uint64_t frame);
    void resolveAndUpload(CommandWorker &worker, FramebufferChangePool &pool, const RdramSnapshot *snapshot,
                          const ShaderLibrary &library, TextureCache *textureCache,
                          const std::vector<FramebufferOperation> &operations, RenderTargetManager &targets,
                          const float scale[4], int32_t pairIndex, uint64_t frame,
                          std::vector<RenderTarget *> *newTargets);

private:
    void freeStaleTileCopyTextures();
    void prepareTileCopy(CommandWorker &worker, const FramebufferOperation &operation, const float scale[4],
                         RenderTargetManager &targets, std::vector<RenderTarget *> *newTargets);
    void prepareReinterpret(CommandWorker &worker, const FramebufferOperation &operation, bool usesHDR);
    // The palette of reinterpretations without one, made on first need; null when it cannot be.
    lattice::RenderTexture *ensureFallbackPalette(CommandWorker &worker);

    uint64_t tileCopyGeneration_ = 0;
};

} // namespace Prism
