// The command handlers of the F3D-family microcodes and each family's table set-up. Handlers only
// decode their command and call the RSP, the RDP, the State or the processor.
#pragma once

#include <cstdint>

#include "prism/display_list.h"

namespace Prism {

// Only named here, so setup can take a pointer to the record without including gbi.h; a record's
// 256-slot handler table, reset callbacks and constant map are reachable only where gbi.h is
// included.
struct GBI;

namespace F3D {
// Takes the record to fill by pointer, so it writes into a record the caller already holds instead
// of returning a new one.
void setup(GBI *gbi);
// A reset takes only the State and no cursor, so it can change state but cannot move through a
// display list.
void reset(State *state);
// Every handler here shares this signature. The cursor is passed as a pointer to the caller's
// pointer, so a handler can move it past more than the current command, or send it elsewhere,
// rather than only read from it.
void spNoop(State *state, DisplayList **cursor);
void matrix(State *state, DisplayList **cursor);
void moveMem(State *state, DisplayList **cursor);
void displayList(State *state, DisplayList **cursor);
void ignore09(State *state, DisplayList **cursor);
void rdpHalf1(State *state, DisplayList **cursor);
void rdpHalf2(State *state, DisplayList **cursor);
void clearGeometryMode(State *state, DisplayList **cursor);
void setGeometryMode(State *state, DisplayList **cursor);
void endDisplayList(State *state, DisplayList **cursor);
void setOtherModeL(State *state, DisplayList **cursor);
void setOtherModeH(State *state, DisplayList **cursor);
void texture(State *state, DisplayList **cursor);
void moveWord(State *state, DisplayList **cursor);
void popMatrix(State *state, DisplayList **cursor);
void cullDisplayList(State *state, DisplayList **cursor);
void noOp(State *state, DisplayList **cursor);
void setTextureImage(State *state, DisplayList **cursor);
void setDepthImage(State *state, DisplayList **cursor);
void setColorImage(State *state, DisplayList **cursor);
void vertex(State *state, DisplayList **cursor);
void triangle1(State *state, DisplayList **cursor);
void quad(State *state, DisplayList **cursor);
} // namespace F3D

namespace F3DGE {
void setup(GBI *gbi);
// F3DGE declares only its set-up and this one handler.
void triangle4(State *state, DisplayList **cursor);
} // namespace F3DGE

namespace F3DPD {
void setup(GBI *gbi);
void vertex(State *state, DisplayList **cursor);
void setVertexColorBase(State *state, DisplayList **cursor);
} // namespace F3DPD

namespace F3DWR {
void setup(GBI *gbi);
void vertex(State *state, DisplayList **cursor);
void triangle1(State *state, DisplayList **cursor);
void triangle2(State *state, DisplayList **cursor);
void quad(State *state, DisplayList **cursor);
} // namespace F3DWR

namespace F3DEX {
void setup(GBI *gbi);
void vertex(State *state, DisplayList **cursor);
void loadUcode(State *state, DisplayList **cursor);
void branchZ(State *state, DisplayList **cursor);
void triangle1(State *state, DisplayList **cursor);
void triangle2(State *state, DisplayList **cursor);
void modifyVertex(State *state, DisplayList **cursor);
void quad(State *state, DisplayList **cursor);
void cullDisplayList(State *state, DisplayList **cursor);
} // namespace F3DEX

namespace F3DEX2 {
// F3DEX2 declares its own versions of many commands that F3D also declares, such as texture,
// matrix, moveWord and moveMem.
void setup(GBI *gbi);
void reset(State *state);
void texture(State *state, DisplayList **cursor);
void popMatrix(State *state, DisplayList **cursor);
// F3DEX2 has one geometry-mode handler, where F3D declares separate clear and set handlers.
void geometryMode(State *state, DisplayList **cursor);
void matrix(State *state, DisplayList **cursor);
void moveWord(State *state, DisplayList **cursor);
void moveMem(State *state, DisplayList **cursor);
void setOtherModeL(State *state, DisplayList **cursor);
void setOtherModeH(State *state, DisplayList **cursor);
// F3DEX2 declares this combined other-mode handler alongside separate L and H handlers.
void setOtherMode(State *state, DisplayList **cursor);
void vertex(State *state, DisplayList **cursor);
void triangle1(State *state, DisplayList **cursor);
void triangle2(State *state, DisplayList **cursor);
void quad(State *state, DisplayList **cursor);
void line(State *state, DisplayList **cursor);
void special1(State *state, DisplayList **cursor);
void dmaIO(State *state, DisplayList **cursor);
} // namespace F3DEX2

namespace F3DZEX2 {
void setup(GBI *gbi);
// F3DZEX2 declares only its set-up and this branch handler.
void branchW(State *state, DisplayList **cursor);
} // namespace F3DZEX2

namespace L3DEX2 {
void setup(GBI *gbi);
void line(State *state, DisplayList **cursor);
} // namespace L3DEX2

namespace S2DEX {
void setup(GBI *gbi);
void reset(State *state);
void objRenderMode(State *state, DisplayList **cursor);
void moveWord(State *state, DisplayList **cursor);
void texRect(State *state, DisplayList **cursor);
void bgCopy(State *state, DisplayList **cursor);
void bg1Cyc(State *state, DisplayList **cursor);
// Loads the object texture of a record in the console's layout, unless its status flags say it
// is loaded already.
void loadObjectTexture(State *state, const uint8_t *record);
} // namespace S2DEX

namespace S2DEX2 {
void setup(GBI *gbi);
void reset(State *state);
void moveWord(State *state, DisplayList **cursor);
void texRect(State *state, DisplayList **cursor);
} // namespace S2DEX2

} // namespace Prism
