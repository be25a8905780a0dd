// The RDP commands every microcode family shares, at their display-list opcodes or at their raw
// slots, and the decoder that turns the RDP's own triangle commands back into three vertices.
#include <cmath>

#include "prism/gbi.h"
#include "prism/gbi_families.h"
#include "prism/rdp.h"
#include "prism/state.h"

namespace Prism::RDPCommands {

namespace {

// Reinterprets the low 16 bits as signed: 0xFFFF gives -1 and 0x7FFF gives 32767.
int16_t s16(uint32_t value) { return int16_t(uint16_t(value)); }

uint16_t u16(uint32_t value) { return uint16_t(value); }

// The coordinates are 12-bit fields taken from w1 and then from w0, and the tile index is w1 bits
// 24 to 26. st and steps each carry two signed 16-bit values, the high half first.
void rectangle(State *state, const DisplayList &command, uint32_t st, uint32_t steps, bool flip) {
    state->rdp->texRect(int32_t(command.w1Bits(12, 12)), int32_t(command.w1Bits(0, 12)), int32_t(command.w0Bits(12, 12)),
                        int32_t(command.w0Bits(0, 12)), uint8_t(command.w1Bits(24, 3)), s16(st >> 16), s16(st),
                        s16(steps >> 16), s16(steps), flip);
}

// The G_RDPHALF pair after the command carries s, t and the steps; the walk resumes after it.
void texRectDisplayList(State *state, DisplayList **cursor, bool flip) {
    // Two more commands must follow this one. Without them the rectangle is dropped and the cursor
    // stays where it was.
    if (!state->commandsFollow(*cursor, 2)) {
        return;
    }
    const DisplayList &command = **cursor;
    *cursor += 1;
    const uint32_t st = (*cursor)->w1;
    *cursor += 1;
    const uint32_t steps = (*cursor)->w1;
    rectangle(state, command, st, steps, flip);
}

// The raw command is 16 bytes: its second word holds s, t and the steps.
void texRectRawCommand(State *state, DisplayList **cursor, bool flip) {
    // Raw layout: command[0] holds the coordinates and the tile, command[1].w0 the s/t pair and
    // command[1].w1 the step pair.
    const DisplayList *command = *cursor;
    rectangle(state, command[0], command[1].w0, command[1].w1, flip);
}

// An s15.16 coefficient from a 16-bit integer half and a 16-bit fraction half.
float coefficient(const uint32_t *words, int integerWord, int fractionWord, bool high) {
    // high picks the upper 16 bits of both words, otherwise the lower 16. Example: integer 0x00FF
    // with fraction 0x8000 gives 0x00FF8000 / 65536 = 255.5.
    const uint32_t integer = high ? words[integerWord] >> 16 : words[integerWord] & 0xFFFF;
    const uint32_t fraction = high ? words[fractionWord] >> 16 : words[fractionWord] & 0xFFFF;
    // The int32 cast makes the integer half signed, so 0xFFFF with fraction 0 gives -1.0.
    return float(int32_t((integer << 16) | fraction)) / 65536.0f;
}

// base is the value at the start of the major edge, de is its change per scanline along that edge,
// and dx is its change per pixel across a scanline.
struct Attribute {
    float base, de, dx;
};

} // namespace

void noOp(State *, DisplayList **) {}

void setColorImage(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    // The width field holds the width minus one, so 319 becomes 320. The format is w0 bits 21 to
    // 23 and the size is bits 19 and 20.
    state->rdp->setColorImage(uint8_t(c.w0Bits(21, 3)), uint8_t(c.w0Bits(19, 2)), uint16_t(c.w0Bits(0, 12) + 1), c.w1);
}

void setDepthImage(State *state, DisplayList **cursor) { state->rdp->setDepthImage((*cursor)->w1); }

void setTextureImage(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    state->rdp->setTextureImage(uint8_t(c.w0Bits(21, 3)), uint8_t(c.w0Bits(19, 2)), uint16_t(c.w0Bits(0, 12) + 1),
                                c.w1);
}

void setCombine(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    // w1 becomes the high half and all of w0, opcode byte included, the low half; RDP::setCombine
    // compares the full 64 bits.
    state->rdp->setCombine((uint64_t(c.w1) << 32) | c.w0);
}

void setEnvColor(State *state, DisplayList **cursor) { state->rdp->setEnvColor((*cursor)->w1); }

void setPrimColor(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    // The LOD fraction comes from w0 bits 0 to 7 and the minimum level from bits 8 to 12.
    state->rdp->setPrimColor(uint8_t(c.w0Bits(0, 8)), uint8_t(c.w0Bits(8, 5)), c.w1);
}

void setBlendColor(State *state, DisplayList **cursor) { state->rdp->setBlendColor((*cursor)->w1); }

void setFogColor(State *state, DisplayList **cursor) { state->rdp->setFogColor((*cursor)->w1); }

void setFillColor(State *state, DisplayList **cursor) { state->rdp->setFillColor((*cursor)->w1); }

void fillRect(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    state->rdp->fillRect(int32_t(c.w1Bits(12, 12)), int32_t(c.w1Bits(0, 12)), int32_t(c.w0Bits(12, 12)),
                         int32_t(c.w0Bits(0, 12)));
}

void setTile(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    state->rdp->setTile(uint8_t(c.w1Bits(24, 3)), uint8_t(c.w0Bits(21, 3)), uint8_t(c.w0Bits(19, 2)),
                        u16(c.w0Bits(9, 9)), u16(c.w0Bits(0, 9)), uint8_t(c.w1Bits(20, 4)), uint8_t(c.w1Bits(18, 2)),
                        uint8_t(c.w1Bits(8, 2)), uint8_t(c.w1Bits(14, 4)), uint8_t(c.w1Bits(4, 4)),
                        uint8_t(c.w1Bits(10, 4)), uint8_t(c.w1Bits(0, 4)));
}

void loadTile(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    state->rdp->loadTile(uint8_t(c.w1Bits(24, 3)), u16(c.w0Bits(12, 12)), u16(c.w0Bits(0, 12)), u16(c.w1Bits(12, 12)),
                         u16(c.w1Bits(0, 12)));
}

void loadBlock(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    state->rdp->loadBlock(uint8_t(c.w1Bits(24, 3)), u16(c.w0Bits(12, 12)), u16(c.w0Bits(0, 12)),
                          u16(c.w1Bits(12, 12)), u16(c.w1Bits(0, 12)));
}

void setTileSize(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    state->rdp->setTileSize(uint8_t(c.w1Bits(24, 3)), u16(c.w0Bits(12, 12)), u16(c.w0Bits(0, 12)),
                            u16(c.w1Bits(12, 12)), u16(c.w1Bits(0, 12)));
}

void loadTLUT(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    state->rdp->loadTLUT(uint8_t(c.w1Bits(24, 3)), u16(c.w0Bits(12, 12)), u16(c.w0Bits(0, 12)), u16(c.w1Bits(12, 12)),
                         u16(c.w1Bits(0, 12)));
}

void setOtherMode(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    // Only the low 24 bits of w0 are passed as the high mode word, which drops the opcode byte.
    state->rdp->setOtherMode(c.w0Bits(0, 24), c.w1);
}

void setPrimDepth(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    // z comes from the upper half of w1 and dz from the lower half.
    state->rdp->setPrimDepth(u16(c.w1Bits(16, 16)), u16(c.w1Bits(0, 16)));
}

void setScissor(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    state->rdp->setScissor(uint8_t(c.w1Bits(24, 2)), int32_t(c.w0Bits(12, 12)), int32_t(c.w0Bits(0, 12)),
                           int32_t(c.w1Bits(12, 12)), int32_t(c.w1Bits(0, 12)));
}

void setConvert(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    // The third constant straddles both words: 4 bits from w0 sit above 5 bits from w1, so 0x3 and
    // 0x10 give (3 << 5) | 16 = 112.
    state->rdp->setConvert(int32_t(c.w0Bits(13, 9)), int32_t(c.w0Bits(4, 9)),
                           int32_t((c.w0Bits(0, 4) << 5) | c.w1Bits(27, 5)), int32_t(c.w1Bits(18, 9)),
                           int32_t(c.w1Bits(9, 9)), int32_t(c.w1Bits(0, 9)));
}

void setKeyR(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    state->rdp->setKeyR(c.w1Bits(8, 8), c.w1Bits(0, 8), c.w1Bits(16, 12));
}

void setKeyGB(State *state, DisplayList **cursor) {
    const DisplayList &c = **cursor;
    state->rdp->setKeyGB(c.w1Bits(24, 8), c.w1Bits(16, 8), c.w0Bits(12, 12), c.w1Bits(8, 8), c.w1Bits(0, 8),
                         c.w0Bits(0, 12));
}

void fullSync(State *state, DisplayList **) {
    // The state is fully synced before the DP interrupt is raised.
    state->fullSync();
    state->raiseDpInterrupt();
}

// Tile, pipe and load syncs do nothing here.
void tileSync(State *, DisplayList **) {}

void pipeSync(State *, DisplayList **) {}

void loadSync(State *, DisplayList **) {}

void texRect(State *state, DisplayList **cursor) { texRectDisplayList(state, cursor, false); }

void texRectFlip(State *state, DisplayList **cursor) { texRectDisplayList(state, cursor, true); }

void texRectRaw(State *state, DisplayList **cursor) { texRectRawCommand(state, cursor, false); }

void texRectFlipRaw(State *state, DisplayList **cursor) { texRectRawCommand(state, cursor, true); }

void triangle(State *state, DisplayList **cursor) {
    // The command is read as consecutive 32-bit words. Words 0 to 7 are the edge block, followed
    // by the shade, texture and depth blocks, each present only when its bit is set.
    const uint32_t *words = reinterpret_cast<const uint32_t *>(*cursor);
    // Bits 3 to 5 of the command byte must be 001, as in 0x08 to 0x0F; any other value draws
    // nothing.
    if (((words[0] >> 24) & 0x38) != 0x08) {
        return;
    }
    RDP &rdp = *state->rdp;
    RDP::RawTriangles &scratch = rdp.rawTriangles;
    scratch.commands.clear();
    // Each call decodes one command, so it produces three vertices.
    scratch.commands.push_back(*cursor);
    const size_t vertices = 3 * scratch.commands.size();
    if (scratch.positions.size() < vertices * 4) {
        // A buffer that is too short grows to 1.5 times the need, so 12 position floats become 18.
        scratch.positions.resize(vertices * 4 * 3 / 2);
        scratch.colors.resize(vertices * 4 * 3 / 2);
        scratch.texcoords.resize(vertices * 2 * 3 / 2);
    }
    float *position = scratch.positions.data();
    float *color = scratch.colors.data();
    float *texcoord = scratch.texcoords.data();

    const bool shade = (words[0] >> 26) & 1;
    const bool texture = (words[0] >> 25) & 1;
    const bool depth = (words[0] >> 24) & 1;

    // Edges: the major edge H runs from yh to yl; vertex 2 sits on the L edge at ym.
    const float yh = float(int16_t(words[1] & 0xFFFF)) * 0.25f;
    const float yl = float(int16_t(words[0] & 0xFFFF)) * 0.25f;
    const float ym = float(int32_t(words[1]) >> 16) * 0.25f;
    // Edge x values are given at the scanline y0 = floor(yh). xh0 moves the H edge's x back to y =
    // 0 so the edge can be evaluated at any y.
    const float y0 = std::floor(yh);
    // The slope and the x values are s15.16: words[4] is the H edge's x, words[5] is its slope and
    // words[2] is xl.
    const float slope = float(int32_t(words[5])) / 65536.0f;
    const float xh0 = float(int32_t(words[4])) / 65536.0f - slope * y0;
    const float xl = float(int32_t(words[2])) / 65536.0f;
    // Vertices 0 and 1 lie on the H edge at yh and yl, and vertex 2 takes xl.
    const float x[3] = {slope * yh + xh0, slope * yl + xh0, xl};
    const float y[3] = {yh, yl, ym};
    const float dy[3] = {yh - y0, yl - y0, ym - y0};
    // The horizontal distance of vertex 2 from the H edge at ym; only vertex 2 gets the per-pixel
    // dx term.
    const float dx2 = xl - (slope * ym + xh0);
    for (int v = 0; v < 3; v++) {
        position[v * 4 + 0] = x[v];
        position[v * 4 + 1] = y[v];
        position[v * 4 + 2] = 0.0f;
        position[v * 4 + 3] = 1.0f;
    }
    // The attribute at vertex v is base plus de × dy[v], plus dx2 × dx for vertex 2 only.
    const auto at = [&](const Attribute &a, int v) { return a.base + dy[v] * a.de + (v == 2 ? dx2 * a.dx : 0.0f); };

    const uint32_t *block = words + 8;
    // Colors stay zero when the shade block is absent.
    for (int i = 0; i < 12; i++) {
        color[i] = 0.0f;
    }
    if (shade) {
        for (int c = 0; c < 4; c++) {
            // Channels r, g, b and a: even channels use the upper halves and odd ones the lower
            // halves, and c >> 1 picks word 0 or 1 of each group. The base is at words 0-1/4-5, dx
            // at 2-3/6-7 and de at 8-9/12-13.
            const bool high = (c & 1) == 0;
            const int w = c >> 1;
            const Attribute a{coefficient(block, w, 4 + w, high), coefficient(block, 8 + w, 12 + w, high),
                              coefficient(block, 2 + w, 6 + w, high)};
            for (int v = 0; v < 3; v++) {
                // The integer part runs from 0 to 255, so dividing by 255 maps it to about 0 to 1.
                color[v * 4 + c] = at(a, v) / 255.0f;
            }
        }
        // 16 words are eight 64-bit words, the same shade length that the RDP's commandLengths
        // counts.
        block += 16;
    }
    for (int i = 0; i < 6; i++) {
        texcoord[i] = 0.0f;
    }
    if (texture) {
        // s and t share words as their upper and lower halves, and w takes the upper half of the
        // next word. All three use the shade block's base/dx/de layout.
        const Attribute s{coefficient(block, 0, 4, true), coefficient(block, 8, 12, true),
                          coefficient(block, 2, 6, true)};
        const Attribute t{coefficient(block, 0, 4, false), coefficient(block, 8, 12, false),
                          coefficient(block, 2, 6, false)};
        const Attribute w{coefficient(block, 1, 5, true), coefficient(block, 9, 13, true),
                          coefficient(block, 3, 7, true)};
        // Bit 19 of the high other-mode word selects perspective correction.
        const bool perspective = (rdp.otherModeH >> 19) & 1;
        for (int v = 0; v < 3; v++) {
            if (perspective) {
                const float wv = at(w, v);
                // The position w is inversely proportional to the RDP's W, so wv 65536 gives 1000.
                // s and t are divided by W and scaled by 1024.
                position[v * 4 + 3] = 65536000.0f / wv;
                texcoord[v * 2 + 0] = at(s, v) / wv * 1024.0f;
                texcoord[v * 2 + 1] = at(t, v) / wv * 1024.0f;
            } else {
                // Without perspective, s and t are scaled by 1024/16384, which divides them by 16.
                texcoord[v * 2 + 0] = at(s, v) * 1024.0f / 16384.0f;
                texcoord[v * 2 + 1] = at(t, v) * 1024.0f / 16384.0f;
            }
        }
        block += 16;
    }
    if (depth) {
        // Depth values are 32-bit fixed point scaled by 2^-31. block[0] is the base, block[2] the
        // per-scanline change and block[1] the per-pixel change.
        constexpr float Scale = 1.0f / 2147483648.0f;
        const Attribute z{float(int32_t(block[0])) * Scale, float(int32_t(block[2])) * Scale,
                          float(int32_t(block[1])) * Scale};
        for (int v = 0; v < 3; v++) {
            position[v * 4 + 2] = at(z, v);
        }
    }
    // One triangle is drawn, and the two 3-bit fields at bits 16 to 18 and 19 to 21 of word 0 are
    // passed along with it.
    rdp.drawRawTriangles(1, position, texcoord, color, uint8_t((words[0] >> 16) & 7), uint8_t((words[0] >> 19) & 7));
}

void setup(GBI *gbi, bool displayListPositions) {
    // Handlers are indexed by the full opcode byte for display-list commands, or by the byte minus
    // 0xC0 for raw RDP commands. So in raw mode 0xFF lands in slot 0x3F and 0xE4 in slot 0x24, the
    // slot that RDP gives length 2.
    const uint32_t base = displayListPositions ? 0 : 0xC0;
    GBIFunction *h = gbi->handlers;
    // Slot 0 is always F3D::noOp, whichever layout is chosen.
    h[0] = &F3D::noOp;
    h[0xFF - base] = &setColorImage;
    h[0xFE - base] = &setDepthImage;
    h[0xFD - base] = &setTextureImage;
    h[0xFC - base] = &setCombine;
    h[0xFB - base] = &setEnvColor;
    h[0xFA - base] = &setPrimColor;
    h[0xF9 - base] = &setBlendColor;
    h[0xF8 - base] = &setFogColor;
    h[0xF7 - base] = &setFillColor;
    h[0xF6 - base] = &fillRect;
    h[0xF5 - base] = &setTile;
    h[0xF4 - base] = &loadTile;
    h[0xF3 - base] = &loadBlock;
    h[0xF2 - base] = &setTileSize;
    h[0xF0 - base] = &loadTLUT;
    h[0xEF - base] = &setOtherMode;
    h[0xEE - base] = &setPrimDepth;
    h[0xED - base] = &setScissor;
    h[0xEC - base] = &setConvert;
    h[0xEB - base] = &setKeyR;
    h[0xEA - base] = &setKeyGB;
    h[0xE9 - base] = &fullSync;
    h[0xE8 - base] = &tileSync;
    h[0xE7 - base] = &pipeSync;
    h[0xE6 - base] = &loadSync;
    // Display-list rectangles read s/t and the steps from the following G_RDPHALF commands; raw
    // rectangles read them from the command's second 64-bit word.
    h[0xE5 - base] = displayListPositions ? &texRectFlip : &texRectFlipRaw;
    h[0xE4 - base] = displayListPositions ? &texRect : &texRectRaw;
    if (!displayListPositions) {
        // The triangle slots are filled only in raw mode, where their opcodes 0x08 to 0x0F are
        // used unchanged.
        for (uint32_t slot = 0x08; slot <= 0x0F; slot++) {
            h[slot] = &triangle;
        }
    }
}

} // namespace Prism::RDPCommands
