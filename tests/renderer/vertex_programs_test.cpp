// The vertex programs (rspProcess, rspWorld, rspModify) on the software driver against the CPU
// model: transforms, lights, fog and texture generation on random vertices, within float
// tolerance, and the threads outside the range leaving their vertices alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "gpu_fixture.h"
#include "prism/descriptor_sets.h"
#include "rsp_model.h"

namespace prism_test {
namespace {

using namespace lattice;
namespace model = prism_model;

// Values reach the thousands (texture generation) and a vertex with w = 0 is divided by 1e-6, so
// the comparison is relative.
::testing::AssertionResult near(float gpu, float cpu, const char *what, uint32_t vertex) {
    // The tolerance is absolute at 2e-4 for model values within 1 of zero and relative beyond
    // that. For example, a model value of 5000 allows a difference of 1.0, while 0.3 allows only
    // 2e-4.
    const float tolerance = 2e-4f * std::max(1.0f, std::fabs(cpu));
    if (std::fabs(gpu - cpu) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " of vertex " << vertex << ": GPU " << gpu << ", model " << cpu;
}

class VertexProgramsTest : public ProgramTest {
protected:
    // Buffers and views that must outlive the descriptor sets that name them.
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    // Each view is created from a buffer in `buffers`, which is why TearDown clears views first.
    std::vector<std::unique_ptr<RenderBufferFormattedView>> views;

    // Views go before the buffers they were made from, and both go before the base class tears
    // down its own state.
    void TearDown() override {
        views.clear();
        buffers.clear();
        ProgramTest::TearDown();
    }

    // Uploads `values` as a formatted buffer and binds it with a typed view, so the program reads
    // one `format` element per entry. The byte size is count × sizeof(T), so T's size must match
    // the format's element size, for example 4 bytes for R32_FLOAT.
    template <typename T>
    void bindFormatted(RenderDescriptorSet &set, uint32_t index, const std::vector<T> &values, RenderFormat format) {
        const uint64_t size = values.size() * sizeof(T);
        buffers.push_back(ctx.uploadBuffer(values.data(), size, RenderBufferFlag::FORMATTED));
        views.push_back(buffers.back()->createBufferFormattedView(format));
        set.setBuffer(index, buffers.back().get(), size, nullptr, views.back().get());
    }

    // Binds a whole storage buffer with no view, for arrays of structs such as matrices, lights
    // and viewports.
    template <typename T>
    void bindStructured(RenderDescriptorSet &set, uint32_t index, const std::vector<T> &values) {
        const uint64_t size = values.size() * sizeof(T);
        buffers.push_back(ctx.uploadBuffer(values.data(), size, RenderBufferFlag::STORAGE));
        set.setBuffer(index, buffers.back().get(), size);
    }

    // A device buffer of `count` records of `stride` bytes, each filled with `sentinel` floats.
    RenderBuffer &bindOutput(RenderDescriptorSet &set, uint32_t index, uint32_t count, uint32_t stride) {
        // count × stride / 4 floats, for example 70 × 16 / 4 = 280 for float4 records. Any record
        // the program leaves alone still reads Sentinel, which is how the tests detect writes
        // outside [Start, Start + Processed).
        std::vector<float> sentinel(size_t(count) * stride / 4, Sentinel);
        buffers.push_back(ctx.uploadBuffer(sentinel.data(), sentinel.size() * 4, RenderBufferFlag::STORAGE));
        set.setBuffer(index, buffers.back().get(), sentinel.size() * 4);
        return *buffers.back();
    }

    std::vector<float> readFloats(RenderBuffer &buffer, size_t count) {
        std::vector<float> values(count);
        // count × 4 bytes must fit in the buffer; callers pass the count they gave bindOutput
        // times the floats per record.
        std::memcpy(values.data(), readDeviceBuffer(buffer, count * 4).data(), count * 4);
        return values;
    }

    // Compared with exact equality, so any write at all to a sentinel component is detected.
    static constexpr float Sentinel = -12345.0f;
};

// The matrix is a flat 16-float array indexed row × 4 + column. Columns 0 to 2 of rows 0 to 2 fall
// in [-scale, scale], row 3 falls in [-translate, translate], and column 3 is copied from
// `lastColumn`. With {0, 0, 0, 1} the matrix is affine.
model::Matrix randomMatrix(std::mt19937 &random, float scale, float translate, const std::array<float, 4> &lastColumn) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    model::Matrix m;
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 3; column++) m[row * 4 + column] = unit(random) * (row == 3 ? translate : scale);
        m[row * 4 + 3] = lastColumn[row];
    }
    return m;
}

// Vertices 0 to 69, with every kind of colour source: vertex colour, fog, directional and point
// lights with an ambient one, texture generation in both forms, and one vertex whose clip w is 0.
model::RspProcessInput processInput(std::mt19937 &random, uint32_t count) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    model::RspProcessInput in;
    // Per-vertex inputs are flat component arrays: three floats for pos and vel, two for tc and
    // tcVel, and four bytes for col and norm.
    for (uint32_t v = 0; v < count; v++) {
        for (int k = 0; k < 3; k++) {
            in.pos.push_back(unit(random) * 100.0f);
            in.vel.push_back(unit(random) * 5.0f);
        }
        for (int k = 0; k < 2; k++) {
            in.tc.push_back(unit(random) * 40000.0f);
            in.tcVel.push_back(unit(random) * 50.0f);
        }
        for (int k = 0; k < 4; k++) {
            in.col.push_back(uint8_t(random()));
            in.norm.push_back(int8_t(random()));
        }
        // The w column keeps clip w well above 0, except for view-projection 2.
        in.viewProjIndices.push_back(v == 13 ? 2 : v % 2);
        in.worldIndices.push_back(v % 3);
        // Vertex 13 is held at fog index 0 although 13 % 4 is 1, so the vertex with clip w 0 takes
        // no fog. Index 0 is also what vertex 4 has, and the final checks treat vertex 4 as
        // fog-free.
        in.fogIndices.push_back(v == 13 ? 0 : v % 4 == 1 ? 1 + v % 2 : 0);
        // Only vertices with v % 5 == 2 get texture generation, with bit 0 always set. Bit 1 is
        // added when v % 10 == 2, and bit 2 is added for odd v. For example, vertex 2 gives 0 | 1
        // | 2 = 3, and vertex 7 gives 4 | 1 = 5, so both forms appear.
        in.lookAtIndices.push_back(v % 5 == 2 ? (v % 2) << 2 | 1 | (v % 10 == 2 ? 2 : 0) : 0);
        // Index and count select a consecutive run of `lights`. Count 0 for v % 4 == 0 leaves
        // vertex 4 unlit, which the final checks rely on.
        switch (v % 4) {
        case 0: in.lightIndices.push_back(0), in.lightCounts.push_back(0); break;
        case 1: in.lightIndices.push_back(0), in.lightCounts.push_back(3); break;  // directional, point, ambient
        case 2: in.lightIndices.push_back(3), in.lightCounts.push_back(1); break;  // ambient only
        default: in.lightIndices.push_back(1), in.lightCounts.push_back(3); break; // point, point, ambient
        }
    }
    // One vertex with a zero normal: its lights and texture generation see nothing.
    for (int k = 0; k < 4; k++) in.norm[5 * 4 + k] = 0;
    in.viewProj = {randomMatrix(random, 1.0f, 10.0f, {0.01f, 0.02f, 0.3f, 200.0f}),
                   randomMatrix(random, 2.0f, 5.0f, {-0.02f, 0.01f, 0.2f, 300.0f}),
                   randomMatrix(random, 1.0f, 1.0f, {0.0f, 0.0f, 0.0f, 0.0f})};
    in.world = {randomMatrix(random, 1.0f, 50.0f, {0, 0, 0, 1}), randomMatrix(random, 1.5f, 20.0f, {0, 0, 0, 1}),
                randomMatrix(random, 0.5f, 80.0f, {0, 0, 0, 1})};
    for (int i = 0; i < 3; i++) in.viewports.push_back({{160.0f, 120.0f, 511.0f}, {160.0f, 120.0f, 512.0f}});
    in.fogs = {{1200.0f, -300.0f}, {-400.0f, 500.0f}};
    in.lights = {
        {{0.6f, -0.5f, 0.62f}, {0.5f, 0.3f, 0.2f}, {9, 9, 9}, 0, 0, 0},       // directional
        {{40.0f, -20.0f, 90.0f}, {0.4f, 0.5f, 0.6f}, {9, 9, 9}, 8, 300, 40},  // point
        {{-70.0f, 10.0f, -30.0f}, {0.7f, 0.2f, 0.4f}, {9, 9, 9}, 8, 0, 0},    // point at attenuation 1
        {{0, 0, 0}, {0.1f, 0.2f, 0.15f}, {9, 9, 9}, 0, 0, 0},                 // ambient
    };
    in.lookAts = {{{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.2f}}, {{0.3f, 0.0f, -0.9f}, {0.0f, 0.0f, 0.0f}}};
    return in;
}

// Vertices 2 to 66 are processed. (65 + 63) / 64 = 2 groups are dispatched, so threads past
// vertexCount exist and must write nothing; vertices 0, 1 and 67 to 69 must keep Sentinel.
TEST_F(VertexProgramsTest, ProcessMatchesTheModelWithLightsFogAndTextureGeneration) {
    constexpr uint32_t Count = 70, Start = 2, Processed = 65;
    std::mt19937 random(41);
    const model::RspProcessInput in = processInput(random, Count);
    const float curFrameWeight = 0.75f;

    Prism::RSPProcessDescriptorSet set(ctx.device.get());
    RenderDescriptorSet &s = *set.descriptorSet;
    bindFormatted(s, set.srcPos, in.pos, RenderFormat::R32_FLOAT);
    bindFormatted(s, set.srcVel, in.vel, RenderFormat::R32_FLOAT);
    bindFormatted(s, set.srcTc, in.tc, RenderFormat::R32_FLOAT);
    bindFormatted(s, set.srcTcVel, in.tcVel, RenderFormat::R32_FLOAT);
    bindFormatted(s, set.srcCol, in.col, RenderFormat::R8_UINT);
    bindFormatted(s, set.srcNorm, in.norm, RenderFormat::R8_SINT);
    bindFormatted(s, set.srcViewProjIndices, in.viewProjIndices, RenderFormat::R32_UINT);
    bindFormatted(s, set.srcWorldIndices, in.worldIndices, RenderFormat::R32_UINT);
    bindFormatted(s, set.srcFogIndices, in.fogIndices, RenderFormat::R32_UINT);
    bindFormatted(s, set.srcLightIndices, in.lightIndices, RenderFormat::R32_UINT);
    bindFormatted(s, set.srcLightCounts, in.lightCounts, RenderFormat::R32_UINT);
    bindFormatted(s, set.srcLookAtIndices, in.lookAtIndices, RenderFormat::R32_UINT);
    bindStructured(s, set.rspViewportVector, in.viewports);
    bindStructured(s, set.rspFogVector, in.fogs);
    bindStructured(s, set.rspLightVector, in.lights);
    bindStructured(s, set.rspLookAtVector, in.lookAts);
    bindStructured(s, set.viewProjTransforms, in.viewProj);
    bindStructured(s, set.worldTransforms, in.world);
    RenderBuffer &dstPos = bindOutput(s, set.dstPos, Count, 16);
    RenderBuffer &dstTc = bindOutput(s, set.dstTc, Count, 8);
    RenderBuffer &dstCol = bindOutput(s, set.dstCol, Count, 16);

    struct {
        uint32_t vertexStart, vertexCount;
        float prevFrameWeight, curFrameWeight;
    } constants = {Start, Processed, 0.25f, curFrameWeight};
    dispatch(library->rspProcess, {set.descriptorSet.get()}, &constants, (Processed + 63) / 64, 1);

    const std::vector<float> pos = readFloats(dstPos, Count * 4);
    const std::vector<float> tc = readFloats(dstTc, Count * 2);
    const std::vector<float> col = readFloats(dstCol, Count * 4);
    for (uint32_t v = 0; v < Count; v++) {
        SCOPED_TRACE(::testing::Message() << "vertex " << v);
        if (v < Start || v >= Start + Processed) {
            EXPECT_EQ(pos[v * 4], Sentinel) << "outside the range";
            EXPECT_EQ(tc[v * 2], Sentinel);
            EXPECT_EQ(col[v * 4], Sentinel);
            continue;
        }
        // The model works one vertex at a time from the same inputs, so each GPU vertex is checked
        // on its own.
        const model::RspProcessOutput expected = model::rspProcess(in, v, curFrameWeight);
        for (int k = 0; k < 4; k++) {
            EXPECT_TRUE(near(pos[v * 4 + k], expected.pos[k], "position", v)) << "component " << k;
            EXPECT_TRUE(near(col[v * 4 + k], expected.col[k], "colour", v)) << "component " << k;
        }
        for (int k = 0; k < 2; k++) EXPECT_TRUE(near(tc[v * 2 + k], expected.tc[k], "coordinate", v)) << k;
    }
    // The cases the inputs are built for, on the model's side, so a model that lost one of them
    // cannot agree with the GPU by accident.
    EXPECT_GT(model::rspProcess(in, 13, curFrameWeight).pos[3], 0.0f);
    EXPECT_FLOAT_EQ(model::rspProcess(in, 13, curFrameWeight).pos[3], 1e-6f) << "clip w of 0 becomes 1e-6";
    const model::RspProcessOutput unlit = model::rspProcess(in, 4, curFrameWeight);
    EXPECT_FLOAT_EQ(unlit.col[0], float(in.col[16]) / 255.0f) << "no lights keep the vertex colour";
    EXPECT_FLOAT_EQ(unlit.col[3], float(in.col[19]) / 255.0f) << "no fog keeps the vertex alpha";
}

// Vertices 3 to 66 are processed, which is exactly 64, so one group is dispatched. Outside that
// range, only the position's first component is checked against Sentinel.
TEST_F(VertexProgramsTest, WorldMatchesTheModelWithZeroNormalsAndVelocities) {
    constexpr uint32_t Count = 70, Start = 3, Processed = 64;
    std::mt19937 random(43);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    model::RspWorldInput in;
    for (uint32_t v = 0; v < Count; v++) {
        for (int k = 0; k < 3; k++) {
            in.pos.push_back(unit(random) * 100.0f);
            in.vel.push_back(unit(random) * 5.0f);
        }
        // Vertices 3, 10, 17 and so on get all-zero normals; vertex 10 is inside the range and is
        // checked below.
        for (int k = 0; k < 4; k++) in.norm.push_back(v % 7 == 3 ? 0 : int8_t(random()));
        in.indices.push_back(v % 2);
    }
    for (int i = 0; i < 2; i++) {
        in.worldMats.push_back(randomMatrix(random, 1.0f, 50.0f, {0, 0, 0, 1}));
        // These matrices are drawn independently of worldMats, so the comparison needs only both
        // sides to apply the same supplied matrix, not a true inverse transpose.
        in.invTWorldMats.push_back(randomMatrix(random, 1.0f, 0.0f, {0, 0, 0, 1}));
        in.prevWorldMats.push_back(randomMatrix(random, 1.0f, 50.0f, {0, 0, 0, 1}));
    }
    const float prevFrameWeight = 0.3f, curFrameWeight = 0.8f;

    Prism::RSPWorldDescriptorSet set(ctx.device.get());
    RenderDescriptorSet &s = *set.descriptorSet;
    bindFormatted(s, set.srcPos, in.pos, RenderFormat::R32_FLOAT);
    bindFormatted(s, set.srcVel, in.vel, RenderFormat::R32_FLOAT);
    bindFormatted(s, set.srcNorm, in.norm, RenderFormat::R8_SINT);
    bindFormatted(s, set.srcIndices, in.indices, RenderFormat::R32_UINT);
    bindStructured(s, set.worldMats, in.worldMats);
    bindStructured(s, set.invTWorldMats, in.invTWorldMats);
    bindStructured(s, set.prevWorldMats, in.prevWorldMats);
    RenderBuffer &dstPos = bindOutput(s, set.dstPos, Count, 16);
    RenderBuffer &dstNorm = bindOutput(s, set.dstNorm, Count, 16);
    RenderBuffer &dstVel = bindOutput(s, set.dstVel, Count, 16);
    struct {
        uint32_t vertexStart, vertexCount;
        float prevFrameWeight, curFrameWeight;
    } constants = {Start, Processed, prevFrameWeight, curFrameWeight};
    dispatch(library->rspWorld, {set.descriptorSet.get()}, &constants, 1, 1);

    const std::vector<float> pos = readFloats(dstPos, Count * 4);
    const std::vector<float> norm = readFloats(dstNorm, Count * 4);
    const std::vector<float> vel = readFloats(dstVel, Count * 4);
    for (uint32_t v = 0; v < Count; v++) {
        SCOPED_TRACE(::testing::Message() << "vertex " << v);
        if (v < Start || v >= Start + Processed) {
            EXPECT_EQ(pos[v * 4], Sentinel) << "outside the range";
            continue;
        }
        const model::RspWorldOutput expected = model::rspWorld(in, v, prevFrameWeight, curFrameWeight);
        for (int k = 0; k < 4; k++) {
            EXPECT_TRUE(near(pos[v * 4 + k], expected.pos[k], "position", v)) << k;
            EXPECT_TRUE(near(norm[v * 4 + k], expected.norm[k], "normal", v)) << k;
            EXPECT_TRUE(near(vel[v * 4 + k], expected.vel[k], "velocity", v)) << k;
        }
    }
    // Vertex 10 has a zero normal, and the model must keep it as (0, 0, 0, 1) rather than
    // normalising it.
    const model::RspWorldOutput zero = model::rspWorld(in, 10, prevFrameWeight, curFrameWeight);
    EXPECT_EQ(zero.norm, (model::Float4{0, 0, 0, 1})) << "a zero normal stays (0, 0, 0, 1)";
}

TEST_F(VertexProgramsTest, ModifyOverwritesScreenPositionsAsTheModelDoes) {
    constexpr uint32_t Vertices = 80;
    std::vector<model::Float4> screen(Vertices);
    for (uint32_t v = 0; v < Vertices; v++) screen[v] = {float(v), float(v) + 0.5f, float(v) / 100.0f, 1.0f};
    // Each pair: the vertex doubled plus 1 for z, the value. Signed halves, an unsigned z, the
    // last vertex, and one pair past modifyCount that must not apply.
    std::vector<uint32_t> words = {
        0u << 1, 0x0004FFFCu,       1u << 1 | 1, 0x00018000u,  7u << 1, 0x80007FFFu,
        7u << 1 | 1, 0xFFFFFFFFu,   79u << 1, 0x12345678u,     40u << 1 | 1, 0u,
    };
    // These 64 pairs cover vertices 10 to 73, with i in the high half and 0x10000 - i in the low
    // half. For example, i = 5 gives 0x0005FFFB, while i = 0 gives 0x00010000 because 0x10000
    // spills into the high half. They bring the pair count above 64, so two groups run.
    for (uint32_t i = 0; i < 64; i++) words.insert(words.end(), {(10 + i) << 1, (i << 16) | (0x10000 - i)});
    // With 6 + 64 + 1 = 71 pairs, modifyCount is 70, which leaves out this final pair for vertex
    // 3.
    words.insert(words.end(), {3u << 1, 0x7FFF7FFFu});
    const uint32_t modifyCount = uint32_t(words.size() / 2) - 1;

    Prism::RSPModifyDescriptorSet set(ctx.device.get());
    bindFormatted(*set.descriptorSet, set.srcModifyPos, words, RenderFormat::R32_UINT);
    bindStructured(*set.descriptorSet, set.screenPos, screen);
    // screenPos was the last buffer pushed, and the program changes it in place, so it is read
    // back after the dispatch.
    RenderBuffer &screenBuffer = *buffers.back();
    dispatch(library->rspModify, {set.descriptorSet.get()}, &modifyCount, (modifyCount + 63) / 64, 1);

    std::vector<model::Float4> expected = screen;
    model::rspModify(expected, words, modifyCount);
    std::vector<model::Float4> gpu(Vertices);
    std::memcpy(gpu.data(), readDeviceBuffer(screenBuffer, Vertices * 16).data(), Vertices * 16);
    // The tolerance is 0: the halves are 16-bit integers divided by 4, which floats represent
    // exactly on both sides.
    EXPECT_TRUE(sameColors(gpu, expected, Vertices, 0.0f));
    EXPECT_EQ(expected[0][0], 1.0f) << "0x0004 / 4";
    EXPECT_EQ(expected[0][1], -1.0f) << "0xFFFC is -4";
    // Vertex 7's high half is 0x8000, which is -32768 as a signed half, and -32768 / 4 = -8192.
    EXPECT_EQ(expected[7][0], -8192.0f);
    // Vertex 3 keeps the 3.0 it was given at initialisation.
    EXPECT_EQ(expected[3][0], 3.0f) << "the pair past modifyCount is not applied";
}

} // namespace
} // namespace prism_test
