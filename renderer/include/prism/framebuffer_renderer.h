// Draws the framebuffer pairs of a workload into render targets: per workload it prepares the
// dummy images and the texture array, per pair it builds a pass (instructions with their pipeline,
// scissor and screen transform, fitted to a wider screen than the console's) and records it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lattice/render_interface.h"
#include "prism/buffer_uploader.h"
#include "prism/descriptor_sets.h"
#include "prism/fixed_rect.h"
#include "prism/gpu_records.h"
#include "prism/host_split_state.h"
#include "prism/raster_records.h"
#include "prism/render_target_manager.h"

namespace Prism {

struct CommandWorker;
class FramebufferManager;
class ShaderCache;
class ShaderLibrary;
struct Texture;
class TextureCache;
struct TileRecord;
struct Workload;

struct RSPVertexTestZCB {
    float resolutionScale[2];
    uint32_t vertexIndex;
    uint32_t srcIndexStart;
    uint32_t dstIndexStart;
    uint32_t indexCount;
};

struct RenderInstruction {
    enum Type : uint32_t { Nothing = 0, Triangles = 2, RawTriangles = 3, Rectangles = 4, Fill = 5, VertexTest = 6 };
    struct Clear {
        lattice::RenderRect rect;
        lattice::RenderColor color;
        float depth;
    };
    uint32_t type = Nothing;
    RenderParams renderParams = {};  // types 2 to 4
    Clear clear = {};                // type 5
    RSPVertexTestZCB vertexTest = {}; // type 6
    lattice::RenderPipeline *pipeline = nullptr;
    float screenScale[2] = {1.0f, 1.0f};
    float screenOffset[2] = {};
    lattice::RenderRect scissor = {};
    // Type 5: whether the fill clears the area to black first and then the band with its colour.
    bool band = false;
    lattice::RenderRect bandRect = {};
    uint32_t first = 0;
    uint32_t triangleCount = 0;
    // Bit 0: draw from the vertex-test output indices; bit 1: add the post-blend-noise draws;
    // bit 2: use the single post-blend-noise pipeline.
    uint8_t flags = 0;
};

// The workload's GPU buffers that the raster programs read, filled by the workload's data lists.
struct RasterDrawBuffers {
    lattice::RenderBuffer *rdpParams = nullptr;
    uint64_t rdpParamsSize = 0;
    lattice::RenderBuffer *rdpTiles = nullptr;
    uint64_t rdpTilesSize = 0;
    lattice::RenderBuffer *gpuTiles = nullptr;
    uint64_t gpuTilesSize = 0;
    lattice::RenderBuffer *renderParams = nullptr;
    uint64_t renderParamsSize = 0;
    lattice::RenderBuffer *faceIndices = nullptr;
    uint64_t faceIndicesSize = 0;
};

// What the RSP vertex processing leaves for the vertex tests: screen positions and the buffer the
// tests write the surviving face indices into.
struct VertexTestBuffers {
    lattice::RenderBuffer *screenPositions = nullptr;
    uint64_t screenPositionsSize = 0;
    lattice::RenderBuffer *outputFaceIndices = nullptr;
    uint64_t outputFaceIndicesSize = 0;
};

struct FramebufferPassDescription {
    CommandWorker *worker = nullptr;
    RenderTargetResources *resources = nullptr;
    const Workload *workload = nullptr;
    uint32_t pairIndex = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t scaledWidth = 0;
    uint32_t scaledHeight = 0;
    ShaderCache *shaderCache = nullptr;
    float resolutionScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    float originalAspectRatio = 4.0f / 3.0f;
    float targetAspectRatio = 4.0f / 3.0f;
    float extendedAspectFraction = 0.0f;
    float misalignment = 0.0f;
    uint64_t frame = 0;
    bool ubershadersOnly = false;
    bool postBlendNoise = false;
    bool postBlendNoiseSingle = false;
    uint32_t drawCallBudget = UINT32_MAX;
};

struct FramebufferRendererPass {
    FramebufferRendererPass() = default;
    FramebufferRendererPass(const FramebufferRendererPass &) = delete;
    FramebufferRendererPass &operator=(const FramebufferRendererPass &) = delete;
    FramebufferRendererPass(FramebufferRendererPass &&) = default;
    ~FramebufferRendererPass();

    std::unique_ptr<lattice::RenderBuffer> paramsBuffer;
    // The first binds the real depth image, the second the depth dummy.
    std::unique_ptr<RasterFramebufferDescriptorSet> depthSet;
    std::unique_ptr<RasterFramebufferDescriptorSet> dummyDepthSet;
    RenderTargetResources *resources = nullptr;
    std::vector<std::vector<uint32_t>> groups;
    lattice::RenderViewport viewport;
};

// K: how much wider the target is than the console's picture when the pair's scissor area has the
// console's aspect (within 10 %), else 1. The squeeze of what keeps the console's aspect is 1 / K.
float aspectWidening(const FixedRect &scissorArea, float originalAspectRatio, float targetAspectRatio);

// Edges that lie at E's left edge and near its middle, or near the middle and at its right edge,
// over at least three quarters of its height.
bool coversHalf(const FixedRect &r, const FixedRect &e);
bool coversFullWidth(const FixedRect &r, const FixedRect &e);

lattice::RenderRect scissorRectangle(const FixedRect &rect, const float scale[4], uint32_t width, float horizontal,
                                     float fraction, int32_t misalignment, uint16_t leftOrigin, uint16_t rightOrigin);
lattice::RenderViewport viewportRectangle(const FixedRect &rect, const float scale[4], uint32_t width,
                                          float horizontal, float fraction, float misalignment, uint16_t leftOrigin,
                                          uint16_t rightOrigin);
lattice::RenderRect clipToViewport(const lattice::RenderViewport &viewport, const lattice::RenderRect &scissor);

class FramebufferRenderer {
public:
    FramebufferRenderer(lattice::RenderDevice *device, const ShaderLibrary &library);
    FramebufferRenderer(const FramebufferRenderer &) = delete;
    FramebufferRenderer &operator=(const FramebufferRenderer &) = delete;
    ~FramebufferRenderer();

    void prepareWorkload(CommandWorker &worker, uint8_t viewUbershaders, float ditherNoiseStrength,
                         const lattice::RenderMultisampling &multisampling);
    void releaseDummyTargets();
    uint32_t allocateTextureSlot();
    // Copies the texture cache's slots under its lock, so its threads may go on changing them
    // while the workload is recorded; the cache's lock counter keeps the textures alive meanwhile.
    void snapshotTextures(TextureCache &cache);
    // A slot for a framebuffer tile-copy texture in this workload's texture array.
    uint32_t addTileCopyTexture(lattice::RenderTexture *texture);
    // Fills the texture part of the GPU tile of every used record: a tile copy's texture from the
    // framebuffer manager, else the texture cache's slot for the record's hash, marked used in
    // `frame`.
    void resolveTiles(const TileRecord *records, size_t count, GPUTile *tiles, FramebufferManager &manager,
                      TextureCache &cache, uint64_t frame);
    // The texture the array holds at a slot after updateTextureDescriptors; null for the colour
    // dummy.
    const lattice::RenderTexture *slotTexture(uint32_t slot) const;
    // Hands RenderIndices and FrameParams to the renderer's uploader, then updates the sets. Called
    // once the workload's passes are built: buildPass appends to RenderIndices, which the
    // uploader's thread reads until waitForUploads.
    void uploadBuffers(CommandWorker &worker, const RasterDrawBuffers &draw, const VertexTestBuffers &vertexTest);
    void updateDescriptors(CommandWorker &worker, const RasterDrawBuffers &draw, const VertexTestBuffers &vertexTest);
    // The texture array's capacity and contents, and the common set's buffers. A slot is written
    // again only when its stamp in the cache changed; a slot without a texture holds the colour
    // dummy.
    void updateTextureDescriptors(CommandWorker &worker, const RasterDrawBuffers &draw);
    void updateVertexTestDescriptors(CommandWorker &worker, const RasterDrawBuffers &draw,
                                     const VertexTestBuffers &vertexTest);
    // The dummies' transitions, every upload's copies with their barriers, the compute work that
    // reads the copied buffers (the RSP processing and the frame workers, given as one callback)
    // and the barriers of the textures the draws sample.
    void recordUploads(CommandWorker &worker, const std::vector<BufferUploader *> &uploaders,
                       const std::function<void(CommandWorker &)> &computeWork = {});
    void waitForUploads();
    // Moves the dummies to their read layouts once per generation.
    void recordDummyTransitions(CommandWorker &worker);
    void advanceFrame() { frameParams.frameCount += 1; }

    // Geometry the raster pipelines read, set per workload by the one that uploads it.
    struct GeometryViews {
        lattice::RenderVertexBufferView triangleVertices[3] = {};
        lattice::RenderVertexBufferView rectangleVertices[3] = {};
        lattice::RenderIndexBufferView faceIndices = {};
        lattice::RenderIndexBufferView vertexTestIndices = {};
        lattice::RenderBuffer *vertexTestOutput = nullptr;
    };
    GeometryViews geometry;

    // How many projections of a pair cover the left and the right half of its scissor area.
    uint32_t classifySplitViews(uint32_t projectionCount, const Workload &workload, uint32_t pairIndex,
                                const FixedRect &scissorArea, bool ignoreHostFlag) const;
    void buildPass(const FramebufferPassDescription &description);
    // The host's split-screen switches this renderer reads; unset, split screens are never widened.
    HostSplitState *hostSplit = nullptr;
    void recordPass(CommandWorker &worker, uint32_t passIndex);
    bool switchDepthMode(CommandWorker &worker, const FramebufferRendererPass &pass, uint32_t wanted,
                         uint32_t &mode);
    void recordInstructions(CommandWorker &worker, const FramebufferRendererPass &pass,
                            const std::vector<uint32_t> &list, uint32_t &mode);

    // The projection's screen rectangle in quarter pixels (transform projections), else null.
    static FixedRect projectionScreenRect(const Workload &workload, uint32_t transformIndex);

    struct ExtraTexture {
        lattice::RenderTexture *texture = nullptr;
        uint32_t slot = 0;
        lattice::RenderTextureView *view = nullptr;
    };

    // The texture cache's slots as snapshotTextures found them.
    std::vector<uint32_t> slotStamps;
    std::vector<const Texture *> slotEntries;
    std::vector<const Texture *> slotAlternates;
    std::vector<uint32_t> freeSlots;
    uint32_t textureSlotCount = 1;
    uint32_t textureCacheVersion = 0;
    // 1 while replacements are shown.
    uint8_t textureCacheMode = 0;
    std::vector<ExtraTexture> extraTextures;
    std::vector<uint32_t> writtenStamps;
    uint32_t writtenVersion = 0;
    uint8_t writtenMode = 0;
    // Per slot, whether the array holds the colour dummy there.
    std::vector<bool> writtenDummies;
    std::vector<RenderInstruction> instructions;
    std::vector<RenderIndices> renderIndices;
    std::vector<lattice::RenderTextureBarrier> textureBarriers;
    std::unique_ptr<BufferUploader> uploader;
    BufferUploadTarget renderIndicesBuffer;
    BufferUploadTarget frameParamsBuffer;
    std::vector<BufferUploader *> pendingUploaders;
    lattice::RenderPipelineLayout *rasterPipelineLayout = nullptr;
    lattice::RenderPipeline *postBlendPipelines[3] = {};
    std::unique_ptr<RasterCommonDescriptorSet> commonSet;
    std::unique_ptr<RasterTextureDescriptorSet> textureSet;
    std::unique_ptr<lattice::RenderTexture> colorDummy;
    std::unique_ptr<lattice::RenderTexture> depthDummy;
    std::unique_ptr<lattice::RenderTextureView> colorDummyView;
    std::unique_ptr<lattice::RenderTextureView> depthDummyView;
    bool colorDummyReady = false;
    bool depthDummyReady = false;
    std::unique_ptr<RSPSmoothNormalDescriptorSet> smoothNormalSet;
    std::unique_ptr<RSPVertexTestZDescriptorSet> vertexTestSet;
    FrameParams frameParams = {0, 0, 1.0f};
    std::vector<FramebufferRendererPass> passes;
    uint32_t passCount = 0;

private:
    HostSplitState &splitState() const { return hostSplit != nullptr ? *hostSplit : ownSplit_; }
    mutable HostSplitState ownSplit_;
    bool drawable(const FramebufferRendererPass &pass) const;

    lattice::RenderDevice *device_;
    const ShaderLibrary &library_;
    lattice::RenderMultisampling multisampling_;
};

// The workload's uploaded lists as the raster programs bind them, and where its passes read their
// vertices: the processed RSP vertices for transformed triangles, the screen-space lists for
// rectangles and raw triangles. Empty when the workload has no GPU buffers.
RasterDrawBuffers drawBuffers(const Workload &workload);
FramebufferRenderer::GeometryViews geometryViews(const Workload &workload);

} // namespace Prism
