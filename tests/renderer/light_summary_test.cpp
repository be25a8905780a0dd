// Light summaries from the RSP's raw light records, the scene light they give, and TMEM texture
// names: what they hash, and that each texture is queued once per workload.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <xxhash.h>

#include "display_list_fixture.h"
#include "prism/light_summary.h"
#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/texture_dumps.h"
#include "prism/tmem_hash.h"

namespace {

using namespace Prism;

// Fixture whose setLight writes a 16-byte light record straight into the RSP state held by the
// display-list fixture, and whose rsp() hands that state to LightSummary calls as a const
// reference.
class LightSummaries : public DisplayListFixture {
public:
    // Colour bytes, k0, and the signed direction bytes, in the console's byte order.
    void setLight(uint32_t index, uint8_t r, uint8_t g, uint8_t b, int8_t x, int8_t y, int8_t z, uint8_t k0 = 0) {
        uint8_t *bytes = state->rsp->lights[index].bytes;
        std::memset(bytes, 0, 16);
        // Record layout before reordering: colour at bytes 0 to 2, k0 at 3, the colour again at 4
        // to 6, the direction at 8 to 10, zeros elsewhere.
        const uint8_t console[16] = {r, g, b, k0, r, g, b, 0, uint8_t(x), uint8_t(y), uint8_t(z), 0};
        // Index n ^ 3 reverses the bytes of each 4-byte word: r, at console byte 0, is stored at
        // byte 3, and k0, at console byte 3, is stored at byte 0.
        for (uint32_t n = 0; n < 16; n++) bytes[n ^ 3] = console[n];
    }
    const RSP &rsp() { return *state->rsp; }
};

TEST_F(LightSummaries, EqualDirectionsMergeWeightedByBrightness) {
    LightSummary summary;
    // Lights 0 and 1 share the +x direction, so they merge into one entry; light 2 has a nonzero
    // k0 and is skipped while point lighting is on.
    setLight(0, 255, 0, 0, 127, 0, 0);
    setLight(1, 0, 0, 51, 127, 0, 0);
    setLight(2, 0, 255, 0, 0, 127, 0, 8); // a point light while point lighting is on
    setLight(3, 10, 20, 30, 0, 0, 0);
    summary.addLight(rsp(), 0, true);
    summary.addLight(rsp(), 1, true);
    summary.addLight(rsp(), 2, true);
    summary.addAmbient(rsp(), 3);
    ASSERT_EQ(summary.directional.size(), 1u) << "point lights are not summarised";
    const LightSummary::Directional &entry = summary.directional[0];
    // Each expected weight is the square of the light's only nonzero channel: 255/255 gives 1.0
    // for red, and 51/255 = 0.2 gives 0.04 for blue, so the merged weight is 1.04.
    const float wRed = 1.0f, wBlue = 0.2f * 0.2f;
    EXPECT_FLOAT_EQ(entry.weight, wRed + wBlue);
    EXPECT_FLOAT_EQ(entry.colorSum[0], 1.0f * wRed);
    EXPECT_FLOAT_EQ(entry.colorSum[2], 0.2f * wBlue);
    EXPECT_FLOAT_EQ(entry.direction[0], 1.0f);
    EXPECT_EQ(summary.ambientCount, 1u);
    EXPECT_FLOAT_EQ(summary.ambientSum[2], 30.0f / 255.0f);

    // With point lighting off the same record counts as directional, and its +y direction differs
    // from +x, so it adds a second entry of weight 1.0 instead of merging.
    summary.addLight(rsp(), 2, false);
    EXPECT_EQ(summary.directional.size(), 2u) << "without point lighting every light is directional";

    // The heavier entry gives the scene light, its colour the weight-averaged one.
    const LightDescription light = summary.sceneLight(1.5f, 25000.0f);
    EXPECT_FLOAT_EQ(light.position[0], 25000.0f);
    EXPECT_FLOAT_EQ(light.direction[0], 1.0f);
    EXPECT_FLOAT_EQ(light.diffuseColor[0], (wRed * 1.0f) / (wRed + wBlue) * 1.5f);
    EXPECT_FLOAT_EQ(light.diffuseColor[2], (wBlue * 0.2f) / (wRed + wBlue) * 1.5f);
    EXPECT_FLOAT_EQ(light.specularColor[0], light.diffuseColor[0] * 0.5f);
    uint32_t radiusBits;
    // The radius is compared bit for bit through memcpy, so even a one-ulp change fails.
    std::memcpy(&radiusBits, &light.attenuationRadius, 4);
    EXPECT_EQ(radiusBits, 0x51BA43B7u);
    EXPECT_FLOAT_EQ(light.pointRadius, 250.0f);
    EXPECT_EQ(light.groupBits, 1u);
}

TEST_F(LightSummaries, WithoutDirectionalLightsTheSceneLightIsWarmAndHigh) {
    LightSummary summary;
    setLight(0, 0, 0, 0, 0, 0, 0);
    // An all-zero colour gives weight zero, so the fallback light is expected although one entry
    // exists.
    summary.addDirectional(rsp(), 0); // weightless: never chosen
    const LightDescription light = summary.sceneLight(2.0f, 100.0f);
    // The fallback direction (0.5, 1) normalised by sqrt(1.25) ≈ 1.118 and scaled by 100 puts the
    // light near (44.7, 89.4); its colour is (0.8, 0.7, 0.6) times the intensity 2.
    const float length = std::sqrt(0.5f * 0.5f + 1.0f);
    EXPECT_FLOAT_EQ(light.position[0], 0.5f / length * 100.0f);
    EXPECT_FLOAT_EQ(light.position[1], 1.0f / length * 100.0f);
    EXPECT_FLOAT_EQ(light.diffuseColor[0], 0.8f * 2.0f);
    EXPECT_FLOAT_EQ(light.diffuseColor[1], 0.7f * 2.0f);
    EXPECT_FLOAT_EQ(light.diffuseColor[2], 0.6f * 2.0f);

    // A bright light without a direction stands at the origin, not at a position of NaNs.
    LightSummary flat;
    // Full white with a zero direction has weight but no direction to normalise.
    setLight(1, 255, 255, 255, 0, 0, 0);
    flat.addDirectional(rsp(), 1);
    const LightDescription origin = flat.sceneLight(1.0f, 100.0f);
    for (float p : origin.position) EXPECT_EQ(p, 0.0f);
}

TEST_F(LightSummaries, AClosingDrawCallSummarisesItsLightSetIntoItsProjection) {
    useMicrocode("F3DEX2.fifo 2.08");
    setLight(0, 255, 0, 0, 127, 0, 0);
    setLight(1, 0, 255, 0, 127, 0, 0);
    // With lightsCount at 2, the record after the last directional one, index 2, is read as
    // ambient.
    setLight(2, 40, 40, 40, 0, 0, 0); // the ambient record, after the two directional ones
    state->rsp->lightsCount = 2;
    workload().addFramebufferPair(0x00400000, 0, 2, 320, 0);
    workload().lastPair().addProjection(0, Projection::Perspective);
    // The unlit draw call is flushed first, then the lit one, each with one triangle; only the lit
    // one should feed the summary.
    for (const bool lit : {false, true}) {
        state->lightsPresent = lit;
        state->drawState.triangleCount = 1;
        state->flush();
    }
    const LightSummary &summary = workload().lastPair().projections[0].lights;
    ASSERT_EQ(summary.directional.size(), 1u) << "only the lit draw call adds, and one direction merges";
    // Two full-brightness +x lights of weight 1.0 each merge into one entry of weight 2.0.
    EXPECT_FLOAT_EQ(summary.directional[0].weight, 2.0f);
    EXPECT_EQ(summary.ambientCount, 1u);
    EXPECT_FLOAT_EQ(summary.ambientSum[0], 40.0f / 255.0f);

    // Adding projection 1 must not carry over the summary gathered into projection 0.
    workload().lastPair().addProjection(1, Projection::Perspective);
    EXPECT_TRUE(workload().lastPair().projections[1].lights.directional.empty()) << "a new projection starts empty";
}

TEST(TextureDumper, RangesHashTheirBytesWithOffsetAndSizeAndQueueOnce) {
    using namespace lattice;
    // A null device stack (interface, device, shader library, direct and copy workers) is all the
    // texture cache is built on here.
    std::shared_ptr<NullLog> log = std::make_shared<NullLog>();
    std::unique_ptr<RenderInterface> renderInterface = CreateNullInterface(log);
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    CommandWorker direct(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    CommandWorker copy(device.get(), "Texture Copy", RenderCommandListType::COPY);
    auto cache = std::make_unique<TextureCache>(&direct, &copy, 1, &library);

    std::vector<uint8_t> tmem(4096);
    // Byte i holds (i * 13 + 5) mod 256, so ranges at different offsets hold different bytes.
    for (uint32_t i = 0; i < tmem.size(); i++) tmem[i] = uint8_t(i * 13 + 5);
    TextureDumper dumper;
    // Reference hash: XXH3 of the range's bytes followed by offset and size, each as two low-first
    // bytes; offset 0 and size 4096 append 0x00, 0x00, 0x00, 0x10.
    const auto reference = [&](uint32_t offset, uint32_t size) {
        std::vector<uint8_t> bytes(tmem.begin() + offset, tmem.begin() + offset + size);
        for (uint32_t value : {offset, size}) {
            bytes.push_back(uint8_t(value));
            bytes.push_back(uint8_t(value >> 8));
        }
        return XXH3_64bits(bytes.data(), bytes.size());
    };
    // A null cache still yields the hash but leaves queuedHashes untouched.
    EXPECT_EQ(dumper.hashTMEMRange(tmem.data(), nullptr, 3, 0, 4096, 32, 32), reference(0, 4096));
    EXPECT_TRUE(dumper.queuedHashes.empty()) << "without a cache nothing is queued";

    const uint64_t whole = dumper.hashTMEMRange(tmem.data(), cache.get(), 3, 0, 4096, 32, 32);
    // 64 by 8 covers the same bytes as 32 by 32, and only bytes, offset and size reach the hash,
    // so the value matches and the set still holds it once.
    EXPECT_EQ(dumper.hashTMEMRange(tmem.data(), cache.get(), 3, 0, 4096, 64, 8), whole) << "the shape is not hashed";
    EXPECT_EQ(dumper.queuedHashes, std::set<uint64_t>{whole});
    // Lets the queued upload finish before useTextureSimple looks the hash up.
    cache->waitForUploads();
    uint32_t slot;
    EXPECT_TRUE(cache->useTextureSimple(whole, 3, slot)) << "queued with the cache";

    // A palette of a high number reaches past TMEM: only TMEM is hashed.
    EXPECT_EQ(dumper.hashTMEMRange(tmem.data(), nullptr, 3, 2048 + 128 * 15, 256, 0, 0), reference(3968, 128));

    dumper.queueTexture(cache.get(), 4, 16, 16, 0x1234);
    // The second call finds 0x1234 already in queuedHashes and queues nothing more.
    dumper.queueTexture(cache.get(), 4, 16, 16, 0x1234);
    EXPECT_EQ(dumper.queuedHashes.count(0x1234), 1u) << "a known hash queues by itself";

    // Forgetting the hash lets the next draw of the same bytes queue it again.
    dumper.forgetHashes({whole});
    EXPECT_EQ(dumper.queuedHashes.count(whole), 0u);
    dumper.hashTMEMRange(tmem.data(), cache.get(), 5, 0, 4096, 32, 32);
    EXPECT_EQ(dumper.queuedHashes.count(whole), 1u) << "an evicted texture is queued again when next drawn";
    // The cache is destroyed explicitly while the workers and library it was built on still exist.
    cache.reset();
}

} // namespace
