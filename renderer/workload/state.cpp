/*
 * Builds the State that holds the interpreter's RSP and RDP, the RDRAM pointer and the
 * per-workload settings that the command handlers read. Rendering objects are created only in
 * setup, when a device is given. reset clears display-list and draw state at three scopes: reset
 * for everything, resetDrawState for draw state and resetForNextWorkload for the per-workload
 * defaults. Small helpers give bounds-checked RDRAM access, interrupt raising, the display-list
 * return stack and object grouping of draws. updateMultisampling drops every resource tied to the
 * sample count before applying the new one. Two free helpers name change bits and convert UTF-8 to
 * UTF-16.
 */
#include "prism/state.h"

#include <cstdio>

#include "prism/display_list_processor.h"
#include "prism/framebuffer_renderer.h"
#include "prism/raster_shader.h"
#include "prism/render_target_manager.h"
#include "prism/queue_shared_state.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/rsp_processor.h"
#include "prism/shader_library.h"
#include "prism/user_configuration.h"
#include "prism/workload.h"

namespace Prism {

// Maps a single change-bit constant to its name; a combined mask or any unlisted value returns
// "Unknown".
const char *changeBitName(uint32_t bit) {
    switch (bit) {
    case ChangeZero:
        return "Zero";
    case ChangeUID:
        return "UID";
    case ChangeTris:
        return "Tris";
    case ChangeScissor:
        return "Scissor";
    case ChangeCombine:
        return "Combine";
    case ChangeTexture:
        return "Texture";
    case ChangeOtherMode:
        return "OtherMode";
    case ChangeGeometryMode:
        return "GeometryMode";
    case ChangePrimColor:
        return "PrimColor";
    case ChangeEnvColor:
        return "EnvColor";
    case ChangeFogColor:
        return "FogColor";
    case ChangeFillColor:
        return "FillColor";
    case ChangeBlendColor:
        return "BlendColor";
    case ChangeLights:
        return "Lights";
    case ChangeExtended:
        return "Extended";
    default:
        return "Unknown";
    }
}

State::State(uint8_t *rdram, uint32_t rdramSize, uint32_t *miInterruptRegister, CheckInterruptsCallback checkInterrupts)
    : rdram(rdram), rdramSize(rdramSize), miInterruptRegister(miInterruptRegister), checkInterrupts(checkInterrupts) {
    // These defaults match resetForNextWorkload and must be changed in both places together.
    texcoordWrapPeriod[0] = texcoordWrapPeriod[1] = 8092.0f;
    gameFrameRate = 0xFFFF;
    renderToRamOverride = 0xFF;
    vertexTestActive = false;
    ditherNoiseStrength = 1.0f;
    extendedAddressing = false;
    // rsp and rdp must exist before reset() below, which calls their reset methods.
    rsp = std::make_unique<RSP>(this);
    rdp = std::make_unique<RDP>(this);
    returnStack.reserve(ReturnStackDepth);
    reset();
}

State::~State() = default;

// The whole context is replaced. The processor and the render-target cache need a device, the
// framebuffer renderer also needs a shader library, and hostSplit is linked only when shared
// resources are given.
void State::setup(const StateContext &newContext) {
    context = newContext;
    // Without a device only the interpreter runs: nothing is rendered here.
    if (context.device != nullptr) {
        rspProcessor = std::make_unique<RSPProcessor>(context.device);
        renderTargetResources = std::make_unique<RenderTargetResourceCache>(context.device);
        if (context.shaderLibrary != nullptr) {
            framebufferRenderer = std::make_unique<FramebufferRenderer>(context.device, *context.shaderLibrary);
            if (context.sharedResources != nullptr) framebufferRenderer->hostSplit = &context.sharedResources->hostSplit;
        }
    }
    // Multisampling is set even without a device; configuredMultisampling then asks for no sample
    // locations.
    renderTargetManager.setMultisampling(configuredMultisampling());
    renderTargetManager.setUsesHDR(context.shaderLibrary != nullptr && context.shaderLibrary->usesHDR);
    updateSampleCountShift(renderTargetManager.multisampling.sampleCount);
}

lattice::RenderMultisampling State::configuredMultisampling() const {
    // Falls back to 1 sample when there is no user configuration.
    const uint32_t samples = context.userConfiguration != nullptr ? context.userConfiguration->msaaSampleCount() : 1;
    const bool locations = context.device != nullptr && context.device->getCapabilities().sampleLocations;
    return buildMultisampling(samples, locations);
}

// The target cache, the target manager, the shared depth target and the dummy targets are all
// built for the old sample count, so each is dropped before the new setting applies. The manager
// is reset before it receives the new multisampling.
void State::updateMultisampling() {
    const lattice::RenderMultisampling multisampling = configuredMultisampling();
    if (renderTargetResources != nullptr) {
        renderTargetResources->clear();
    }
    renderTargetManager.reset();
    renderTargetManager.setMultisampling(multisampling);
    sharedDepthTarget.reset();
    if (framebufferRenderer != nullptr) {
        framebufferRenderer->releaseDummyTargets();
    }
    updateSampleCountShift(multisampling.sampleCount);
}

void State::reset() {
    displayListAddress = 0;
    displayListCounter = 0;
    checkRdramFramebuffers = true;
    workloadSequence = 0;
    presentedPixelsHash = 0;
    unchangedViCount = 0;
    lastWorkloadCursor = 0;
    lightsPresent = false;
    objectGroup.key = nullptr;
    rsp->reset();
    rdp->reset();
    resetDrawState();
}

void State::resetDrawState() {
    drawState = DrawState();
    // Setting the low 28 bits marks every tracked state as changed, so the first flush after a
    // reset sends everything.
    changeMask = 0x0FFFFFFF;
}

void State::resetForNextWorkload() {
    texcoordWrapPeriod[0] = texcoordWrapPeriod[1] = 8092.0f;
    gameFrameRate = 0xFFFF;
    renderToRamOverride = 0xFF;
    vertexTestActive = false;
    ditherNoiseStrength = 1.0f;
    extendedAddressing = false;
    // Clearing the flag lets each workload report one out-of-range access.
    reportedOutOfRange_ = false;
    rsp->resetMatrices();
    rdp->resetBounds();
}

bool State::flushIfChanged() {
    if (changeMask == 0) {
        return false;
    }
    flush();
    return true;
}

uint8_t *State::rdramRange(uint32_t offset, uint32_t length) {
    // The sum is taken in 64 bits so it cannot wrap: offset 0xFFFFFFF0 with length 0x20 would give
    // 0x10 in 32 bits and pass the check.
    if (uint64_t(offset) + length <= rdramSize) {
        return rdram + offset;
    }
    // Only the first bad access in a workload is printed; every one still returns nullptr.
    if (!reportedOutOfRange_) {
        std::fprintf(stderr, "[prism] address 0x%08X (%u bytes) lies outside RDRAM, command skipped\n", offset, length);
        std::fflush(stderr);
        reportedOutOfRange_ = true;
    }
    return nullptr;
}

// Sets the DP bit in the MI interrupt register, then lets the callback act on it.
void State::raiseDpInterrupt() {
    *miInterruptRegister |= MiInterruptDP;
    checkInterrupts();
}

void State::raiseSpInterrupt() {
    *miInterruptRegister |= MiInterruptSP;
    checkInterrupts();
}

// An empty stack returns nullptr rather than failing, so an unmatched return yields null to the
// caller.
DisplayList *State::popReturnAddress() {
    if (returnStack.empty()) {
        return nullptr;
    }
    DisplayList *address = returnStack.back();
    returnStack.pop_back();
    return address;
}

// Each argument's low 16 bits are read as a signed quarter-unit value: 0x0040 gives 16.0 and
// 0xFFF8 gives -2.0.
void State::setTexcoordWrapPeriod(int a, int b) {
    texcoordWrapPeriod[0] = float(int16_t(a & 0xFFFF)) * 0.25f;
    texcoordWrapPeriod[1] = float(int16_t(b & 0xFFFF)) * 0.25f;
}

// Requires context.processor to be set; the same processor is returned so the caller can continue
// with it.
DisplayListProcessor *State::setExtendedOpcode(uint8_t opcode) {
    context.processor->extendedOpcode = opcode;
    return context.processor;
}

void State::clearExtendedOpcode() { context.processor->extendedOpcode = 0; }

// Repeating the current key does nothing. A new key first flushes pending draws, which still count
// toward the old group, then starts counting from zero.
void State::beginObjectGroup(const void *key) {
    if (key == objectGroup.key) {
        return;
    }
    flush();
    objectGroup.count = 0;
    objectGroup.key = key;
}

void State::endObjectGroup() {
    if (objectGroup.key == nullptr) {
        return;
    }
    flush();
    // A group that counted no draws is not recorded, but its key is still cleared.
    if (objectGroup.count > 0) {
        workload().objectGroups.push_back({objectGroup.pairIndex, objectGroup.projectionIndex,
                                           objectGroup.drawCallIndex, objectGroup.count, objectGroup.key});
    }
    objectGroup.key = nullptr;
}

// Stores log2 of the sample count; any count other than 1, 2, 4 or 8 leaves the previous shift in
// place.
void State::updateSampleCountShift(uint32_t sampleCount) {
    switch (sampleCount) {
    case 1:
        sampleCountShift = 0;
        break;
    case 2:
        sampleCountShift = 1;
        break;
    case 4:
        sampleCountShift = 2;
        break;
    case 8:
        sampleCountShift = 3;
        break;
    default:
        break;
    }
}

// Returns the queue's current write slot and requires context.workloadQueue to be set.
Workload &State::workload() { return context.workloadQueue->writeWorkload(); }

std::u16string utf8ToUtf16(const std::string &input) {
    std::u16string result;
    if (input.empty()) {
        return result;
    }
    // Inputs longer than 0x7FFFFFFF bytes are rejected before decoding starts.
    if (input.size() > 0x7FFFFFFFu) {
        throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
    }
    // The error code a failed conversion carries: no Unicode translation for the input.
    constexpr uint32_t NoUnicodeTranslation = 1113;
    const auto invalid = [] {
        return Utf8ConversionException("Invalid UTF-8 sequence found in input string.", NoUnicodeTranslation);
    };
    result.reserve(input.size());
    const auto *bytes = reinterpret_cast<const uint8_t *>(input.data());
    const size_t size = input.size();
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = bytes[i];
        uint32_t codePoint;
        size_t length;
        // Lead bytes C0 and C1 are left out because they can only begin overlong two-byte forms,
        // and F5 and above would exceed U+10FFFF.
        if (lead < 0x80) {
            codePoint = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            codePoint = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            codePoint = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            codePoint = lead & 0x07;
            length = 4;
        } else {
            throw invalid();
        }
        // A sequence cut off by the end of the input is rejected before any continuation byte is
        // read.
        if (size - i < length) {
            throw invalid();
        }
        for (size_t k = 1; k < length; k++) {
            const uint8_t continuation = bytes[i + k];
            if ((continuation & 0xC0) != 0x80) {
                throw invalid();
            }
            codePoint = (codePoint << 6) | (continuation & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        if (overlong || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
            throw invalid();
        }
        // Code points above U+FFFF become a surrogate pair. Example: U+1F600 minus 0x10000 is
        // 0xF600, giving high unit 0xD800 + 0x3D = 0xD83D and low unit 0xDC00 + 0x200 = 0xDE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            result.push_back(char16_t(0xD800 + (codePoint >> 10)));
            result.push_back(char16_t(0xDC00 + (codePoint & 0x3FF)));
        } else {
            result.push_back(char16_t(codePoint));
        }
        i += length;
    }
    return result;
}

} // namespace Prism
