// The renderer's copy of the console's RDP registers: TMEM, the images, the eight tiles, the other
// modes, the colour-register stacks, primitive depth, the scissor stack, convert and key values,
// the alignment records that anchor rectangles and scissors to a screen edge, and the raw-RDP
// command record with its lengths. Setters raise change bits of the State; only the framebuffer
// pair check and the draws flush.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "prism/display_list.h"
#include "prism/fixed_rect.h"
#include "prism/load_operation.h"
#include "prism/tile_record.h"

namespace Prism {

class State;
struct GBI;

class RDP {
public:
    static constexpr int StackSize = 16;
    static constexpr uint16_t NoOrigin = 0x800;

    using Image = ImageDescriptor;

    // Origins in 1/1024 of the colour image's width (0x800 and above: none); offsets and limits
    // in 10.2 fixed point.
    struct Alignment {
        uint16_t leftOrigin = NoOrigin;
        uint16_t rightOrigin = NoOrigin;
        int32_t leftOffset = 0;
        int32_t topOffset = 0;
        int32_t rightOffset = 0;
        int32_t bottomOffset = 0;
        int32_t minX = INT_MIN;
        int32_t minY = INT_MIN;
        int32_t maxX = INT_MAX;
        int32_t maxY = INT_MAX;

        static Alignment withOrigins(uint16_t left, uint16_t right) {
            Alignment record;
            record.leftOrigin = left;
            record.rightOrigin = right;
            return record;
        }
    };

    // A register stack: the current value is entries[index - 1].
    template <typename T>
    struct Stack {
        T entries[StackSize] = {};
        int32_t index = 1;

        T &top() { return entries[index - 1]; }
        const T &top() const { return entries[index - 1]; }
        bool push() {
            if (index >= StackSize) {
                return false;
            }
            entries[index] = entries[index - 1];
            index++;
            return true;
        }
        bool pop() {
            if (index < 2) {
                return false;
            }
            index--;
            return true;
        }
    };

    struct Color {
        float v[4] = {};
    };
    struct Scissor {
        FixedRect rect;
        uint8_t mode = 0;
        uint16_t originLeft = NoOrigin;
        uint16_t originRight = NoOrigin;
    };

    State *state;

    uint8_t tmem[4096];
    // The last load replayed into each TMEM word address, for the texture hashes.
    LoadOperation loadRecords[512];
    Image textureImage;
    TileDescriptor tiles[8];
    uint64_t tileReplacementHashes[8];
    Image colorImage;
    uint8_t colorImageChanged = 0;
    uint32_t depthAddress = 0;
    uint8_t depthImageChanged = 0;
    Alignment rectAlign;
    Alignment scissorAlign;
    uint8_t rectFlag = 0;
    uint32_t extendedFlags = 0;

    // The raw-RDP command record and each slot's length in 64-bit words.
    GBI *commandRecord = nullptr;
    uint8_t commandLengths[64];

    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;

    Stack<uint64_t> combine;
    Stack<Color> envColor;
    Stack<Color> primColor;
    Stack<Color> primLOD;
    Stack<Color> primDepth;
    Stack<Color> blendColor;
    Stack<Color> fogColor;
    Stack<uint32_t> fillColor;
    Stack<Scissor> scissor;

    int32_t convertK[6] = {};
    float keyCenter[4] = {};
    float keyScale[4] = {};

    struct {
        uint32_t bytesHeld = 0;
        uint32_t bytesMissing = 0;
        uint8_t buffer[256] = {};
    } partialCommand;

    // Scratch of the raw triangle decoder, three entries per triangle; it only grows.
    struct RawTriangles {
        std::vector<const DisplayList *> commands;
        std::vector<float> positions; // x, y, z, w
        std::vector<float> colors;    // r, g, b, a
        std::vector<float> texcoords; // s, t
    } rawTriangles;

    explicit RDP(State *state);
    void reset();
    // The per-workload values: scissor origins, extended flags, alignment records, rectangle flag.
    void resetBounds();

    uint32_t maskAddress(uint32_t address) const;
    // x moved by an alignment origin (0x800 and above: none) across the colour image's width.
    uint32_t applyOrigin(uint32_t x, uint16_t origin) const;

    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    // Opens a new framebuffer pair when the colour or depth image changed since the last draw.
    void checkFramebufferPair();

    // The whole G_SETCOMBINE command: the command word in the low half.
    void setCombine(uint64_t combine);
    uint32_t combineL() const { return uint32_t(combine.top()); }
    uint32_t combineH() const { return uint32_t(combine.top() >> 32); }
    void setOtherMode(uint32_t high, uint32_t low);
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t address, uint8_t palette,
                 uint8_t cmt, uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts);
    void setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // The texture loads store the tile size and record the load in the workload; the full sync
    // replays the records into the TMEM mirror.
    void loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
    void loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // record true: the command's bookkeeping (pair overlap, TMEM marks, tile copies); false: the
    // bytes copied from RDRAM into the TMEM mirror.
    void loadTileOperation(const TileDescriptor &tile, const Image &image, bool record);
    void loadBlockOperation(const TileDescriptor &tile, const Image &image, bool record);
    void loadTLUTOperation(const TileDescriptor &tile, const Image &image, bool record);
    // Stores the record under its TMEM address and replays it into the TMEM mirror.
    void executeLoad(const LoadOperation &operation);
    // Closes the current framebuffer pair when [start, end) reads rows it has drawn.
    void checkLoadOverlap(uint32_t start, uint32_t end);
    void recordTileCopies(uint32_t tmem, uint32_t words, uint32_t mask, uint32_t start, uint32_t end,
                          uint32_t lineTexels, int32_t rows, bool rgba32, bool withRegion);
    void setTileReplacement(uint8_t tile, uint64_t hash);
    // The hash of a background's RDRAM texels and its load values; true when the texture cache
    // has a replacement for it. False without a hash when lrs < uls.
    bool hashBackground(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t siz, uint8_t fmt,
                        uint16_t imageLoad, uint16_t palette, uint64_t &hash) const;
    // Whether a background's texels lie in a framebuffer the GPU can copy them from; a read of
    // rows the open pair drew closes it first.
    bool checkBackgroundTileCopy(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void clearTileReplacement(uint8_t tile) { setTileReplacement(tile, 0); }

    void setEnvColor(uint32_t color);
    void setPrimColor(uint8_t lodFraction, uint8_t minLevel, uint32_t color);
    void setBlendColor(uint32_t color);
    void setFogColor(uint32_t color);
    void setFillColor(uint32_t color);
    void setPrimDepth(uint16_t z, uint16_t dz);
    void setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
    void setKeyR(uint32_t center, uint32_t scale, uint32_t width);
    void setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t widthG, uint32_t centerB, uint32_t scaleB,
                  uint32_t widthB);

    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void setScissorWithAlign(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                             const Alignment &record);
    void setRectAlign(const Alignment &record) { rectAlign = record; }
    void setScissorAlign(const Alignment &record) { scissorAlign = record; }
    void setRectFlag(uint8_t value) { rectFlag = value; }
    void setExtendedFlag0(uint32_t value);
    void setExtendedFlags12(uint32_t value);
    void setExtendedFlag3(uint32_t value);

    void pushCombine() { combine.push(); }
    void popCombine();
    void pushEnvColor() { envColor.push(); }
    void popEnvColor();
    void pushPrimColor();
    void popPrimColor();
    void pushBlendColor() { blendColor.push(); }
    void popBlendColor();
    void pushFogColor() { fogColor.push(); }
    void popFogColor();
    void pushFillColor() { fillColor.push(); }
    void popFillColor();
    void pushScissor() { scissor.push(); }
    void popScissor();

    // Rectangles and raw triangles: screen-space geometry of the open draw call.
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void fillRectWithAlign(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const Alignment &record);
    void texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                 int16_t dsdx, int16_t dtdy, bool flip);
    void texRectWithAlign(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                          int16_t dsdx, int16_t dtdy, bool flip, const Alignment &record);
    void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx,
                  int16_t dtdy, bool flip, const Alignment &record);
    // count triangles of three vertices each, in pixels, as the raw triangle decoder left them.
    void drawRawTriangles(uint32_t count, const float *positions, const float *texcoords, const float *colors,
                          uint8_t tile, uint8_t levels);
    // Widens the sampled-texel bounds of the open draw call's tiles.
    void extendTextureBounds(float s, float t);

private:
    void setDrawTexture(uint8_t on, uint8_t tile, uint8_t levels);
};

namespace RDPCommands {
// Installs the RDP commands at their display-list opcodes (0xE4 to 0xFF and the no-op in slot 0)
// or at their raw slots (opcode - 0xC0).
void setup(GBI *gbi, bool displayListPositions);
void noOp(State *state, DisplayList **cursor);
void setColorImage(State *state, DisplayList **cursor);
void setDepthImage(State *state, DisplayList **cursor);
void setTextureImage(State *state, DisplayList **cursor);
void setCombine(State *state, DisplayList **cursor);
void setEnvColor(State *state, DisplayList **cursor);
void setPrimColor(State *state, DisplayList **cursor);
void setBlendColor(State *state, DisplayList **cursor);
void setFogColor(State *state, DisplayList **cursor);
void setFillColor(State *state, DisplayList **cursor);
void fillRect(State *state, DisplayList **cursor);
void setTile(State *state, DisplayList **cursor);
void loadTile(State *state, DisplayList **cursor);
void loadBlock(State *state, DisplayList **cursor);
void setTileSize(State *state, DisplayList **cursor);
void loadTLUT(State *state, DisplayList **cursor);
void setOtherMode(State *state, DisplayList **cursor);
void setPrimDepth(State *state, DisplayList **cursor);
void setScissor(State *state, DisplayList **cursor);
void setConvert(State *state, DisplayList **cursor);
void setKeyR(State *state, DisplayList **cursor);
void setKeyGB(State *state, DisplayList **cursor);
void fullSync(State *state, DisplayList **cursor);
void tileSync(State *state, DisplayList **cursor);
void pipeSync(State *state, DisplayList **cursor);
void loadSync(State *state, DisplayList **cursor);
void texRect(State *state, DisplayList **cursor);
void texRectFlip(State *state, DisplayList **cursor);
void texRectRaw(State *state, DisplayList **cursor);
void texRectFlipRaw(State *state, DisplayList **cursor);
void triangle(State *state, DisplayList **cursor);
} // namespace RDPCommands

} // namespace Prism
