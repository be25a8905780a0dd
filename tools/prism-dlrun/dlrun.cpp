/*
 * Turns a Prism workload and the RSP state into line-per-item text dumps, and runs one display
 * list to produce them. run checks the image and list address, loads the microcode rows, wires a
 * State, a DisplayListProcessor and a WorkloadQueue to each other, and processes the list in place
 * over the caller's RDRAM buffer. A workload sink set on the State collects one dumpWorkload text
 * per full sync. The RSP dump follows the frames. All formatting goes through appendf.
 */
#include "dlrun/dlrun.h"

#include <cstdarg>
#include <cstdio>

#include "prism/display_list_processor.h"
#include "prism/microcode_database.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace dlrun {

namespace {

// The State takes this callback next to the MI register it writes; here raising an interrupt has
// no effect.
void noInterruptCheck() {}

// Formats into a 512-byte buffer, so vsnprintf cuts any longer line to 511 characters before it is
// appended.
void appendf(std::string &out, const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

// Puts all four rows on one line, joined by " |", for example "    view 1 0 0 0 | 0 1 0 0 | 0 0 1
// 0 | 0 0 0 1".
void appendMatrix(std::string &out, const char *name, const Prism::Matrix4 &m) {
    appendf(out, "    %s", name);
    for (int r = 0; r < 4; r++) {
        appendf(out, "%s %g %g %g %g", r == 0 ? "" : " |", m(r, 0), m(r, 1), m(r, 2), m(r, 3));
    }
    out += "\n";
}

// Any type outside the four known projection kinds prints as "none".
const char *projectionTypeName(uint32_t type) {
    switch (type) {
    case Prism::Projection::Perspective:
        return "perspective";
    case Prism::Projection::Orthographic:
        return "orthographic";
    case Prism::Projection::Rectangle:
        return "rectangle";
    case Prism::Projection::Triangle:
        return "triangle";
    default:
        return "none";
    }
}

} // namespace

// Walks pairs, then each pair's projections, then each projection's draw calls, printing the
// rectangle only for rectangle projections. Tile records index rdpTiles at the same position, and
// every transform index also reads viewports, clipRatios, viewportOrigins and the projection and
// view-projection lists, so those must be at least as long.
std::string dumpWorkload(const Prism::Workload &workload) {
    std::string out;
    appendf(out, "pairs %u\n", workload.pairCount);
    for (uint32_t p = 0; p < workload.pairCount; p++) {
        const Prism::FramebufferPair &pair = workload.pairs[p];
        appendf(out, "pair %u color 0x%08X fmt %u siz %u width %u depth 0x%08X projections %u drawcalls %u reason %u\n",
                p, pair.colorAddress, pair.colorFormat, pair.colorSize, pair.colorWidth, pair.depthAddress,
                pair.projectionCount, pair.drawCallCount, pair.reason);
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            const Prism::Projection &projection = pair.projections[j];
            appendf(out, "  projection %u %s transform %u drawcalls %u\n", j, projectionTypeName(projection.type),
                    projection.transformIndex, projection.drawCallCount);
            for (uint32_t d = 0; d < projection.drawCallCount; d++) {
                const Prism::DrawCall &call = projection.drawCalls[d];
                appendf(out,
                        "    drawcall %u triangles %u combine 0x%08X 0x%08X othermode 0x%08X 0x%08X geometry 0x%08X "
                        "texture %u tile %u levels %u tiles %u+%u\n",
                        call.drawCallIndex, call.triangleCount, call.ccL, call.ccH, call.omH, call.omL,
                        call.geometryMode, call.textureOn, call.textureTile, call.textureLevels, call.tileIndex,
                        call.tileCount);
                if (projection.type == Prism::Projection::Rectangle) {
                    appendf(out, "      rect %d %d %d %d\n", call.rect.ulx, call.rect.uly, call.rect.lrx, call.rect.lry);
                }
            }
        }
        appendf(out, "  drawn %d %d %d %d\n", pair.drawnArea.ulx, pair.drawnArea.uly, pair.drawnArea.lrx,
                pair.drawnArea.lry);
    }
    for (size_t t = 0; t < workload.tileRecords.size(); t++) {
        const Prism::TileRecord &record = workload.tileRecords[t];
        if (!record.used) {
            appendf(out, "tile %zu unused\n", t);
            continue;
        }
        appendf(out, "tile %zu fmt %u siz %u line %u tmem %u sample %ux%u native %u\n", t, record.tile.fmt,
                record.tile.siz, record.tile.line, record.tile.address, record.sampleWidth, record.sampleHeight,
                workload.rdpTiles[t].nativeSampler);
    }
    // Face indices come three per triangle, so 30 indices print as 10 triangles; raw positions are
    // counted four values per rectangle vertex.
    appendf(out, "vertices %u triangles %zu lights %zu rectangle vertices %zu\n", workload.vertices.count(),
            workload.faceIndices.size() / 3, workload.lights.size(), workload.rawPositions.size() / 4);
    appendf(out, "transforms %zu\n", workload.viewTransforms.size());
    for (size_t t = 0; t < workload.viewTransforms.size(); t++) {
        const Prism::Viewport &viewport = workload.viewports[t];
        const Prism::ClipRatios &clip = workload.clipRatios[t];
        appendf(out, "  transform %zu viewport scale %g %g %g translate %g %g %g origin 0x%X clip %d %d %d %d\n", t,
                viewport.scale[0], viewport.scale[1], viewport.scale[2], viewport.translate[0], viewport.translate[1],
                viewport.translate[2], workload.viewportOrigins[t], clip.values[0], clip.values[1], clip.values[2],
                clip.values[3]);
        appendMatrix(out, "view", workload.viewTransforms[t]);
        appendMatrix(out, "projection", workload.projTransforms[t]);
        appendMatrix(out, "viewprojection", workload.viewProjTransforms[t]);
    }
    return out;
}

// Each stack's top is read at size minus one, so every stack must hold at least one entry. Zero
// segments are left out of the segment list.
std::string dumpRsp(const Prism::State &state) {
    std::string out;
    const Prism::RSP &rsp = *state.rsp;
    out += "rsp\n";
    out += "  segments";
    for (uint32_t s = 0; s < 16; s++) {
        if (rsp.segments[s] != 0) {
            appendf(out, " %u:0x%08X", s, rsp.segments[s]);
        }
    }
    out += "\n";
    appendf(out, "  geometry 0x%08X othermode 0x%08X 0x%08X\n", rsp.geometryModeStack[rsp.geometryModeStackSize - 1],
            rsp.otherModeStack[rsp.otherModeStackSize - 1].high, rsp.otherModeStack[rsp.otherModeStackSize - 1].low);
    const Prism::Viewport &viewport = rsp.viewportStack[rsp.viewportStackSize - 1];
    appendf(out, "  viewport scale %g %g %g translate %g %g %g clip %d %d %d %d\n", viewport.scale[0], viewport.scale[1],
            viewport.scale[2], viewport.translate[0], viewport.translate[1], viewport.translate[2], rsp.clipRatio[0],
            rsp.clipRatio[1], rsp.clipRatio[2], rsp.clipRatio[3]);
    appendf(out, "  modelview %d at 0x%08X\n", rsp.modelViewMatrixStackSize,
            rsp.modelViewPhysicalAddressStack[rsp.modelViewMatrixStackSize - 1]);
    appendMatrix(out, "top", rsp.modelViewMatrixStack[rsp.modelViewMatrixStackSize - 1]);
    // The view, projection and raw matrices share the projection stack's top index, so all three
    // stacks must be as deep as it.
    const int t = rsp.projectionMatrixStackSize - 1;
    appendf(out, "  projection %d at 0x%08X %s\n", rsp.projectionMatrixStackSize,
            rsp.projectionPhysicalAddressStack[t], projectionTypeName(rsp.projectionType()));
    appendMatrix(out, "view", rsp.viewMatrixStack[t]);
    appendMatrix(out, "projection", rsp.projMatrixStack[t]);
    appendMatrix(out, "raw", rsp.viewProjMatrixStack[t]);
    return out;
}

bool run(std::vector<uint8_t> &rdram, const Task &task, std::string &dump, std::string &error) {
    // Eight bytes hold one display-list command. The upper bound keeps the size within the
    // uint32_t the State is given.
    if (rdram.size() < 8 || rdram.size() > 0x80000000u) {
        error = "the RDRAM image must hold from 8 bytes to 2 GiB";
        return false;
    }
    // The sum is widened to 64 bits so a start near 0xFFFFFFFF cannot wrap. For example,
    // 0xFFFFFFF8 + 8 gives 0x100000000, which is above any allowed size. The start must leave room
    // for one 8-byte command.
    if (uint64_t(task.start) + 8 > rdram.size() || (task.start & 7) != 0) {
        error = "the display list's address must be 8-byte aligned and inside the RDRAM image";
        return false;
    }
    Prism::MicrocodeDatabase database;
    // load returns the number of rows read, and a file with none stops the run.
    if (database.load(task.rows) == 0) {
        error = "no microcode rows in " + task.rows.string();
        return false;
    }
    uint32_t miRegister = 0;
    Prism::WorkloadQueue queue;
    Prism::DisplayListProcessor processor;
    // The State works directly on rdram's buffer, so the list runs over the caller's image and any
    // writes land there.
    Prism::State state(rdram.data(), uint32_t(rdram.size()), &miRegister, &noInterruptCheck);
    Prism::StateContext context;
    context.processor = &processor;
    context.workloadQueue = &queue;
    state.setup(context);
    processor.setup(&state);
    processor.gbiManager.useDatabase(&database);
    // The RDP records commands into the GBI manager's RDP, which exists only once the processor
    // has been set up.
    state.rdp->commandRecord = processor.gbiManager.getRDP();

    state.rsp->reset();
    // Both addresses are masked to 26 bits, so 0x80123456 becomes the RDRAM offset 0x00123456.
    processor.loadGBI(task.textAddress & 0x3FFFFFF, task.dataAddress & 0x3FFFFFF, true);
    // Each full sync hands its frame over before the workload is emptied for the next.
    std::string frames;
    // The lambda captures nothing, so it converts to the sink's function pointer, and the string
    // travels through workloadSinkUser. It is set before processing so every full sync reaches it.
    state.workloadSink = [](void *user, Prism::Workload &workload) {
        *static_cast<std::string *>(user) += dumpWorkload(workload);
    };
    state.workloadSinkUser = &frames;
    processor.processDisplayLists(task.start, reinterpret_cast<Prism::DisplayList *>(rdram.data() + task.start));
    // When the list reaches no full sync, frames stays empty and the workload built so far is
    // dumped instead.
    dump = frames.empty() ? dumpWorkload(state.workload()) : frames;
    dump += dumpRsp(state);
    return true;
}

} // namespace dlrun
