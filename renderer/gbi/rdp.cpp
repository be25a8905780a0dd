#include "prism/rdp.h"

#include <cstring>

#include "prism/gbi.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace Prism {

RDP::RDP(State *state) : state(state) {
    // Raw lengths in 64-bit words: texture rectangles 2, triangles 4 plus 8 with shade, 8 with
    // texture and 2 with depth, everything else 1.
    for (uint32_t slot = 0; slot < 64; slot++) {
        uint32_t length = 1;
        if (slot >= 0x08 && slot <= 0x0F) {
            length = 4 + 8 * ((slot >> 2) & 1) + 8 * ((slot >> 1) & 1) + 2 * (slot & 1);
        } else if (slot == 0x24 || slot == 0x25) {
            length = 2;
        }
        commandLengths[slot] = uint8_t(length);
    }
}

void RDP::reset() {
    partialCommand.bytesHeld = 0;
    partialCommand.bytesMissing = 0;
    colorImage = Image();
    textureImage = Image();
    depthAddress = 0;
    otherModeH = 0;
    otherModeL = 0;
    primColor = 0;
    primLodFraction = 0;
    primMinLevel = 0;
}

void RDP::resetBounds() {}

void RDP::setOtherMode(uint32_t high, uint32_t low) {
    otherModeH = high;
    otherModeL = low;
    state->markChanged(ChangeOtherMode);
}

void RDP::openFramebufferPair() {
    state->flush();
    state->workload().addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                         depthAddress);
    state->markChanged(ChangeFramebufferPair);
}

void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    const Image image{fmt, siz, width, address & 0x00FFFFF8u};
    if (std::memcmp(&image, &colorImage, sizeof(Image)) == 0 && state->workload().pairCount > 0) {
        return;
    }
    colorImage = image;
    openFramebufferPair();
}

void RDP::setDepthImage(uint32_t address) {
    const uint32_t masked = address & 0x00FFFFF8u;
    if (masked == depthAddress && state->workload().pairCount > 0) {
        return;
    }
    depthAddress = masked;
    openFramebufferPair();
}

void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    textureImage = Image{fmt, siz, width, address & 0x00FFFFF8u};
    state->markChanged(ChangeTexture);
}

void RDP::setPrimColor(uint8_t lodFraction, uint8_t minLevel, uint32_t color) {
    primLodFraction = lodFraction;
    primMinLevel = minLevel;
    primColor = color;
    state->markChanged(ChangePrimColor);
}

uint32_t RDP::applyOrigin(uint32_t x, uint16_t origin) const {
    if (origin > 0x7FF) {
        return x;
    }
    return x + ((uint32_t(origin) * colorImage.width) >> 8);
}

namespace RDPCommands {

void noOp(State *, DisplayList **) {}

void pipeSync(State *, DisplayList **) {}

void setPrimColor(State *state, DisplayList **cursor) {
    const DisplayList &command = **cursor;
    state->rdp->setPrimColor(uint8_t(command.w0Bits(0, 8)), uint8_t(command.w0Bits(8, 5)), command.w1);
}

void setup(GBI *gbi, bool displayListPositions) {
    const uint32_t base = displayListPositions ? 0 : 0xC0;
    gbi->handlers[0] = &noOp;
    gbi->handlers[0xE7 - base] = &pipeSync;
    gbi->handlers[0xFA - base] = &setPrimColor;
}

} // namespace RDPCommands

} // namespace Prism
