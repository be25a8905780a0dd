// The display-list state object: the hub between display-list interpretation and the workload
// side. It holds the connection to the console runtime (RDRAM, the MI interrupt register), owns
// the RSP and RDP state, the draw state with its change mask, the display-list return stack and
// the values extended commands set, and builds the workload in the queue's write slot.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "prism/display_list.h"
#include "prism/draw_call.h"
#include "prism/framebuffer_manager.h"
#include "prism/preset_draw_call.h"
#include "prism/preset_lights.h"
#include "prism/preset_material.h"
#include "prism/preset_scene.h"
#include "prism/renderer.h"
#include "prism/state_stand_ins.h"
#include "prism/support.h"
#include "prism/texture_dumps.h"
#include "prism/vi.h"
#include "prism/workload_queue.h"

namespace lattice {
class RenderSwapChain;
} // namespace lattice

namespace Prism {

struct Application;
class ApplicationWindow;
class DisplayListProcessor;
class RDP;
class RSP;
class RSPProcessor;
class ShaderLibrary;
class ShaderCache;
class BufferUploader;
class PresentQueue;
class TextureCache;
struct UserConfiguration;
struct CommandWorker;
struct FramebufferPair;
struct Present;
struct QueueSharedState;
struct Workload;

// What the application hands the State at set-up; nothing here is owned by the State.
struct StateContext {
    Application *application = nullptr;
    ApplicationWindow *window = nullptr;
    DisplayListProcessor *processor = nullptr;
    lattice::RenderDevice *device = nullptr;
    lattice::RenderSwapChain *swapChain = nullptr;
    CommandWorker *framebufferGraphicsWorker = nullptr;
    ShaderLibrary *shaderLibrary = nullptr;
    BufferUploader *bufferUploaders[3] = {};
    WorkloadQueue *workloadQueue = nullptr;
    PresentQueue *presentQueue = nullptr;
    QueueSharedState *sharedResources = nullptr;
    ShaderCache *shaderCache = nullptr;
    TextureCache *textureCache = nullptr;
    uint8_t *emulatorConfiguration = nullptr;
    void *enhancementConfiguration = nullptr;
    UserConfiguration *userConfiguration = nullptr;
    void *inspectorRecords[2] = {};
    uint32_t graphicsAPI = 0;
};

// Bits of the change mask: which kind of RSP or RDP state changed since the draw state was last
// brought up to date.
enum ChangeBit : uint32_t {
    ChangeZero = 0,
    ChangeUID = 1,
    ChangeTris = 2,
    ChangeScissor = 5,
    ChangeCombine = 7,
    ChangeTexture = 8,
    ChangeOtherMode = 9,
    ChangeGeometryMode = 11,
    ChangePrimColor = 12,
    ChangeEnvColor = 13,
    ChangeFogColor = 14,
    ChangeFillColor = 15,
    ChangeBlendColor = 16,
    ChangeLights = 18,
    ChangeFramebufferPair = 21,
    ChangePrimDepth = 22,
    ChangeConvert = 23,
    ChangeKey = 24,
    ChangeObjectRenderMode = 25,
    ChangeExtended = 26,
    ChangeExtendedFlags = 27,
};

// The short name the inspector shows for a bit of the change mask; "Unknown" for a bit it does
// not name.
const char *changeBitName(uint32_t bit);

// The configuration switches the display-list handlers read.
struct DisplayListOptions {
    bool fixRectLRWithScissor = true; // "Fix LR with Scissor"
    bool forceBranch = false;         // "Force Branch"
    bool fixBilerpMismatch = true;    // "Fix Bilerp Mismatch"
    bool framebufferFastPath = false; // "Framebuffer Fast Path"
    bool copyWithGpu = false;         // "Copy with GPU"
    bool renderToRam = false;         // "Render to RAM", unless an extended command overrides it
    bool developerMode = false;       // "developerMode": diagnostics collected per workload
    bool scaleLod = false;            // "Scale LOD"
    bool reinterpretFixUls = false;   // "Reinterpretation Fix ULS"
    bool presentEarly = false;        // presentation mode "Present Early": only the full sync presents
};

// Whether a combiner reads texel 0 or 1: the first word (with its command byte) and the second
// word of G_SETCOMBINE and the other-mode high word. strict examines the second-cycle fields in
// one-cycle mode exactly as two-cycle mode does.
bool combinerUsesTexel(uint32_t ccL, uint32_t ccH, uint32_t otherModeH, uint32_t texel, bool strict);

class State {
public:
    // Takes each workload the full sync closes, until the workload queue does.
    using WorkloadSink = void (*)(void *user, Workload &workload);

    using CheckInterruptsCallback = void (*)();
    static constexpr uint32_t MiInterruptSP = 0x01;
    static constexpr uint32_t MiInterruptDP = 0x20;

    // Host connection. Extended addresses are read only inside [0, rdramSize).
    uint8_t *rdram;
    uint32_t rdramSize;
    uint32_t *miInterruptRegister;
    CheckInterruptsCallback checkInterrupts;

    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;

    std::set<uint64_t> inspectorTextureHashes;
    std::set<uint64_t> inspectorSelectedHashes;

    FramebufferManager framebufferManager;
    FramebufferChangePool framebufferChanges;
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    RenderTargetManager renderTargetManager;
    std::unique_ptr<RenderTargetResourceCache> renderTargetResources;
    std::unique_ptr<RSPProcessor> rspProcessor;
    // Names the textures the full sync replays and queues each with the texture cache once.
    TextureDumper textureDumper;
    uint64_t workloadSequence = 0;
    std::vector<uint64_t> evictedTextures;
    std::unique_ptr<RenderTarget> sharedDepthTarget;

    DrawState drawState;
    uint32_t changeMask = 0;
    struct {
        uint32_t pairIndex = 0;
        uint32_t projectionIndex = 0;
        uint32_t drawCallIndex = 0;
        uint32_t count = 0;
        const void *key = nullptr;
    } objectGroup;
    bool lightsPresent = false;
    std::vector<FramebufferOperation> pendingFramebufferOperations;
    std::vector<uint32_t> pendingFramebufferDiscards;
    std::vector<DisplayList *> returnStack;
    bool returnStackOverflowed = false;
    std::vector<Framebuffer *> changedFramebuffers;

    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    bool checkRdramFramebuffers = true;
    uint32_t lastWorkloadCursor = 0;
    // The two RDP half-words G_LOAD_UCODE and the branch commands read.
    uint32_t rdpHalf1 = 0;
    uint32_t rdpHalf2 = 0;

    VI lastVi;
    uint64_t presentedPixelsHash = 0;
    uint32_t unchangedViCount = 0;
    VIHistory viHistory;

    // The preset libraries, empty until an editor fills them; the match cache answers for the
    // draw-call library and is cleared whenever that library changes.
    PresetDrawCallLibrary drawCallPresets;
    PresetMatchCache presetMatchCache;
    PresetLightsLibrary lightPresets;
    PresetMaterialLibrary materialPresets;
    PresetSceneLibrary scenePresets;
    InspectorState inspector;

    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenUpdateTimer{120};
    ProfilingTimer viChangeTimer{120};

    // The scene light the light summaries give: its intensity and its distance from the origin.
    float sceneLightIntensity = 1.5f;
    float sceneLightDistance = 25000.0f;

    bool configurationRewriteRequested = false;
    uint64_t workloadIdCounter = 0;
    uint64_t presentIdCounter = 0;
    uint32_t sampleCountShift = 0;
    // "Render to RAM" within one full sync: the pairs rendered so far and whether the workload's
    // list copies are recorded yet.
    struct PairRenderer {
        uint32_t renderedPairs = 0;
        bool uploadsRecorded = false;
    } pairRenderer;
    StateContext context;
    DisplayListOptions options;
    // The settings value in force on this thread, stamped into every workload it builds.
    std::shared_ptr<const RendererSettings> settings = std::make_shared<const RendererSettings>();
    WorkloadSink workloadSink = nullptr;
    void *workloadSinkUser = nullptr;

    // Values extended commands set for the current workload.
    float texcoordWrapPeriod[2];
    uint16_t gameFrameRate;
    uint8_t renderToRamOverride;
    bool vertexTestActive;
    float ditherNoiseStrength;
    bool extendedAddressing;

    State(uint8_t *rdram, uint32_t rdramSize, uint32_t *miInterruptRegister, CheckInterruptsCallback checkInterrupts);
    ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    void setup(const StateContext &context);
    void reset();
    void resetDrawState();
    void resetForNextWorkload();

    uint32_t &markChanged(uint32_t bit) {
        changeMask |= 1u << (bit % 32);
        return changeMask;
    }
    bool flushIfChanged();
    // Closes the open draw call into the current framebuffer pair's last projection.
    void flush();
    // Brings the draw state up to date for every raised change bit and clears the mask.
    void updateDrawCall();
    // Closes the current framebuffer pair for a reason (1 and 2: a load reads its drawn colour or
    // depth rows, 3 and 4: the colour or depth image changed, 5: full sync), hands it the pending
    // framebuffer work and registers the framebuffers it drew. A closed pair stays closed.
    void submitFramebufferPair(uint32_t reason);
    bool hasPendingFramebufferWork() const {
        return !pendingFramebufferOperations.empty() || !pendingFramebufferDiscards.empty();
    }
    // The pending operations run before the pair's pass; the pending discards join its list.
    void movePendingToPair(FramebufferPair &pair);
    // Closes the frame: the last draw call and pair, every draw call's description, material and
    // textures, the uploads; then stamps and commits the workload and starts the next slot.
    void fullSync();
    // Gives the workload the next workload id and the current present id.
    void stampWorkload(Workload &workload, bool repeat);
    // Replays the TMEM loads of the pair's draw calls into the TMEM mirror and names the textures
    // each of their tiles samples; both cursors run on over the pairs of one workload.
    void replayTileLoads(Workload &workload, FramebufferPair &pair, uint32_t &loadCursor, uint32_t &tileCursor);
    // One VI screen update: decides whether a new picture is presented and queues it, keeps the
    // VI history, and while the frame debugger holds the game repeats the last frame. The full
    // sync calls it with fromFullSync to present at once.
    void updateScreen(const VI &vi, bool fromFullSync);
    // The next present id, with the last committed workload's id and the debugger's framebuffer.
    void stampPresent(Present &entry, bool repeat);
    // The screen update's upload of the framebuffer at address that the VI shows at that width and
    // pixel size, when the game's CPU changed it since the renderer drew it: the entry carries the
    // changes; true when it does.
    bool uploadShownFramebuffer(Present &entry, uint32_t address, uint32_t width, uint8_t pixelSize);
    // A triangle named a vertex slot loaded before this workload began; reported once.
    void reportStaleVertex(uint32_t slot);
    // Brings back framebuffers the game changed in RDRAM before a display list runs.
    void reloadModifiedFramebuffers();

    uint8_t *rdramPointer(uint32_t offset) const { return rdram + offset; }
    // Whether `count` whole commands follow the one at cursor inside RDRAM, for the handlers
    // that read the commands after their own.
    bool commandsFollow(const DisplayList *cursor, uint32_t count) const {
        const uint8_t *end = reinterpret_cast<const uint8_t *>(cursor + 1 + count);
        return end <= rdram + rdramSize && reinterpret_cast<const uint8_t *>(cursor) >= rdram;
    }
    // The bytes [offset, offset + length) when they lie inside RDRAM; otherwise null, and one line
    // per workload says that a command was skipped.
    uint8_t *rdramRange(uint32_t offset, uint32_t length);

    void raiseDpInterrupt();
    void raiseSpInterrupt();

    // A walk follows at most this many nested calls: the nesting the host's own display-list walks
    // follow, one more than the deepest stack of any console microcode (18), so every list a game
    // can run on the console is followed whole, and a list that calls itself ends at once.
    static constexpr size_t ReturnStackDepth = 19;
    // False, and nothing pushed, when the stack is full: the caller ends the walk and the processor
    // reports it.
    bool pushReturnAddress(DisplayList *address) {
        if (returnStack.size() >= ReturnStackDepth) {
            returnStackOverflowed = true;
            return false;
        }
        returnStack.push_back(address);
        return true;
    }
    DisplayList *popReturnAddress();

    void setGameFrameRate(uint16_t rate) { gameFrameRate = rate; }
    void setRenderToRamOverride(uint8_t value) { renderToRamOverride = value; }
    void setDitherNoiseStrength(float value) { ditherNoiseStrength = value; }
    void setExtendedRdram(bool enabled) { extendedAddressing = enabled; }
    void setTexcoordWrapPeriod(int a, int b);
    DisplayListProcessor *setExtendedOpcode(uint8_t opcode);
    void clearExtendedOpcode();

    void beginObjectGroup(const void *key);
    void endObjectGroup();

    void updateSampleCountShift(uint32_t sampleCount);
    // After the antialiasing setting changed, with the GPU idle: every render target and what
    // refers to them is made again at the new sample count on next use.
    void updateMultisampling();
    // Renders the pairs [rendered, end) of the workload being built on the display-list thread
    // and writes their colour and depth rows back into RDRAM ("Render to RAM").
    void renderFramebufferPairsNow(uint32_t end);

    void beginDisplayListTiming() { displayListTimer.start(); }
    void endDisplayListTiming() { displayListTimer.end(); }

    // The workload being built: the queue's write slot.
    Workload &workload();

private:
    lattice::RenderMultisampling configuredMultisampling() const;
    // Whether this State can render workloads itself: it has a device, a worker and a renderer.
    bool canRenderHere() const;
    void renderWorkloadNow(Workload &workload, uint32_t loadCursor, uint32_t tileCursor);
    // The workload's list and transform copies, recorded and run on the State's worker.
    void recordListCopies();
    void deriveTiles();
    void checkTextureTiles(Workload &workload);
    void describeDrawCalls(Workload &workload);
    void uploadWorkload(Workload &workload);
    void replayWorkloadLoads(Workload &workload, uint32_t loadCursor, uint32_t tileCursor);
    void reinterpretTileCopy(FramebufferPair &pair, const DrawCall &call, TileRecord &record);
    void applyPresets(Workload &workload);
    void addLinkedLights(Workload &workload, const DrawCall &call, const PresetMaterial &preset);

    bool reportedOutOfRange_ = false;
    bool reportedStaleVertex_ = false;
};

// UTF-8 to UTF-16; throws std::overflow_error for inputs over 0x7FFFFFFF bytes and
// Utf8ConversionException for invalid sequences.
std::u16string utf8ToUtf16(const std::string &input);

class Utf8ConversionException : public std::runtime_error {
public:
    Utf8ConversionException(const char *message, uint32_t errorCode)
        : std::runtime_error(message), errorCode_(errorCode) {}
    uint32_t errorCode() const { return errorCode_; }

private:
    uint32_t errorCode_;
};

} // namespace Prism
