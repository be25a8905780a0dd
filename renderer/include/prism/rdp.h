// The RDP state the display-list core already reads and writes: the raw-RDP command record and
// its lengths, the partial raw command a range cut, the images, the other modes and the primitive
// colour. The RDP's tiles, TMEM, colour registers, scissor and rectangles complete this object.
#pragma once

#include <cstdint>

#include "prism/display_list.h"

namespace Prism {

class State;
struct GBI;

class RDP {
public:
    struct Image {
        uint8_t fmt = 0;
        uint8_t siz = 0;
        uint16_t width = 0;
        uint32_t address = 0;
    };

    State *state;
    // The raw-RDP command record and each slot's length in 64-bit words.
    GBI *commandRecord = nullptr;
    uint8_t commandLengths[64];
    struct {
        uint32_t bytesHeld = 0;
        uint32_t bytesMissing = 0;
        uint8_t buffer[256] = {};
    } partialCommand;

    Image colorImage;
    Image textureImage;
    uint32_t depthAddress = 0;
    uint32_t otherModeH = 0;
    uint32_t otherModeL = 0;
    uint32_t primColor = 0;
    uint8_t primLodFraction = 0;
    uint8_t primMinLevel = 0;

    explicit RDP(State *state);
    void reset();
    void resetBounds();

    void setOtherMode(uint32_t high, uint32_t low);
    // A changed colour or depth image opens a new framebuffer pair.
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setPrimColor(uint8_t lodFraction, uint8_t minLevel, uint32_t color);

    // x moved by an alignment origin (0x800 and above: none) across the colour image's width.
    uint32_t applyOrigin(uint32_t x, uint16_t origin) const;

private:
    void openFramebufferPair();
};

namespace RDPCommands {
// Installs the RDP commands at their display-list opcodes (0xE4 to 0xFF and the no-op in slot 0)
// or at their raw slots (opcode - 0xC0).
void setup(GBI *gbi, bool displayListPositions);
void noOp(State *state, DisplayList **cursor);
void pipeSync(State *state, DisplayList **cursor);
void setPrimColor(State *state, DisplayList **cursor);
} // namespace RDPCommands

} // namespace Prism
