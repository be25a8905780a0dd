// The texture cache on the software driver under validation: TMEM images of every format, size and
// palette are queued, copied and decoded by the upload thread on its two queues, read back from
// the texture map and compared with the CPU model of the decode, and written side by side as a
// contact sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cpu_model.h"
#include "gpu_fixture.h"
#include "prism/command_worker.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"

namespace prism_test {
namespace {

using namespace lattice;
namespace model = prism_model;

struct DecodeCase {
    std::string name;
    model::TextureDecode params;
    std::vector<uint8_t> tmem;
};

class TextureCacheGpuTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        direct = std::make_unique<Prism::CommandWorker>(ctx.device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copy = std::make_unique<Prism::CommandWorker>(ctx.device.get(), "Texture Copy", RenderCommandListType::COPY);
        cache = std::make_unique<Prism::TextureCache>(direct.get(), copy.get(), 1, library.get());
    }
    void TearDown() override {
        cache.reset();
        copy.reset();
        direct.reset();
        ProgramTest::TearDown();
    }

    void queue(uint64_t hash, const DecodeCase &c) {
        Prism::TileDescriptor tile;
        tile.fmt = uint8_t(c.params.fmt);
        tile.siz = uint8_t(c.params.siz);
        tile.address = uint16_t(c.params.address / 8);
        tile.line = uint16_t(c.params.stride / 8);
        tile.palette = uint8_t(c.params.palette);
        cache->queueTMEMUpload(hash, 1, c.tmem.data(), Prism::TMEMSize, c.params.width, c.params.height, c.params.tlut,
                               tile, 1);
    }

    // The decoded texture of a hash, read back as float colours.
    std::vector<Float4> readDecoded(uint64_t hash) {
        uint32_t slot = 0;
        if (!cache->useTextureSimple(hash, 1, slot)) {
            ADD_FAILURE() << "hash " << hash << " has no slot";
            return {};
        }
        Prism::Texture *texture = cache->getTexture(slot);
        if (texture == nullptr || texture->texture == nullptr) {
            ADD_FAILURE() << "hash " << hash << " was not decoded";
            return {};
        }
        const std::vector<uint8_t> bytes =
            readBytes(*texture->texture, RenderFormat::R8G8B8A8_UNORM, texture->width, texture->height, 4);
        std::vector<Float4> colors(bytes.size() / 4);
        for (size_t i = 0; i < colors.size(); i++) {
            for (size_t c = 0; c < 4; c++) colors[i][c] = float(bytes[i * 4 + c]) / 255.0f;
        }
        return colors;
    }

    std::unique_ptr<Prism::CommandWorker> direct;
    std::unique_ptr<Prism::CommandWorker> copy;
    std::unique_ptr<Prism::TextureCache> cache;
};

model::TextureDecode params(uint32_t siz, uint32_t fmt, uint32_t tlut, uint32_t palette, uint32_t width,
                            uint32_t height, uint32_t address = 0x40) {
    model::TextureDecode p;
    p.width = width;
    p.height = height;
    p.siz = siz;
    p.fmt = fmt;
    p.tlut = tlut;
    p.palette = palette;
    const uint32_t shift = (fmt == 0 && siz == 3) ? 2 : siz;
    p.stride = std::max(8u, (((width << shift) >> 1) + 7) & ~7u);
    p.address = address;
    return p;
}

std::vector<uint8_t> randomTMEM(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> tmem(Prism::TMEMSize);
    for (uint8_t &byte : tmem) byte = uint8_t(random());
    return tmem;
}

// Every size and format without a palette, every palette row of a 4-bit texture, both palette
// kinds, the unknown palette kind, and the cases whose bytes are named below.
std::vector<DecodeCase> decodeCases() {
    std::vector<DecodeCase> cases;
    uint32_t seed = 1;
    for (uint32_t siz = 0; siz < 4; siz++) {
        for (uint32_t fmt = 0; fmt < 5; fmt++) {
            cases.push_back({"siz " + std::to_string(siz) + " fmt " + std::to_string(fmt), params(siz, fmt, 0, 0, 16, 8),
                             randomTMEM(seed++)});
        }
    }
    for (uint32_t palette = 0; palette < 16; palette++) {
        cases.push_back({"CI4 RGBA16 palette " + std::to_string(palette), params(0, 2, 0x8000, palette, 16, 8),
                         randomTMEM(seed++)});
    }
    for (uint32_t palette : {0u, 2u, 7u, 15u}) {
        cases.push_back({"CI4 IA16 palette " + std::to_string(palette), params(0, 2, 0xC000, palette, 16, 8),
                         randomTMEM(seed++)});
    }
    cases.push_back({"CI8 RGBA16", params(1, 2, 0x8000, 0, 16, 8), randomTMEM(seed++)});
    cases.push_back({"CI8 IA16", params(1, 2, 0xC000, 0, 16, 8), randomTMEM(seed++)});
    cases.push_back({"CI8 unknown palette kind", params(1, 2, 0x1234, 0, 16, 8), randomTMEM(seed++)});
    cases.push_back({"3x3 RGBA16", params(2, 0, 0, 0, 3, 3), randomTMEM(seed++)});
    cases.push_back({"odd size 13x7 IA8", params(1, 3, 0, 0, 13, 7), randomTMEM(seed++)});
    return cases;
}

uint8_t unorm(float value) {
    return uint8_t(std::lround(value * 255.0f));
}

TEST_F(TextureCacheGpuTest, QueuedTMEMDecodesAsTheModelForEveryFormatSizeAndPalette) {
    std::vector<DecodeCase> cases = decodeCases();
    // Named bytes. RGBA32 at address 0: texel (1, 0) takes red and green from bytes 2 and 3, blue
    // and alpha from the upper half.
    DecodeCase rgba32{"RGBA32 halves", params(3, 0, 0, 0, 4, 2, 0), randomTMEM(100)};
    const uint8_t rgba32Bytes[4] = {0x11, 0x22, 0x33, 0x44};
    rgba32.tmem[2] = rgba32Bytes[0];
    rgba32.tmem[3] = rgba32Bytes[1];
    rgba32.tmem[2050] = rgba32Bytes[2];
    rgba32.tmem[2051] = rgba32Bytes[3];
    cases.push_back(rgba32);
    // An odd row swaps the 32-bit halves of each 64-bit word: texel (0, 1) with stride 16 reads
    // bytes 20 and 21 (an IA16 texel: intensity, alpha).
    DecodeCase oddRow{"odd-row swap", params(2, 3, 0, 0, 8, 2, 0), randomTMEM(101)};
    oddRow.params.stride = 16;
    oddRow.tmem[20] = 0x9C;
    oddRow.tmem[21] = 0x5E;
    cases.push_back(oddRow);
    // CI4, RGBA16 palette 2, index 5 in texel (0, 0): the entry at 2048 + 256 + 40.
    DecodeCase ci4{"CI4 palette 2 index 5", params(0, 2, 0x8000, 2, 8, 2, 0), randomTMEM(102)};
    ci4.tmem[0] = 0x5F;
    ci4.tmem[2344] = 0xF8;
    ci4.tmem[2345] = 0x01; // red 31, opaque
    cases.push_back(ci4);
    // CI8 index 255 in texel (0, 0): the entry at 4088.
    DecodeCase ci8{"CI8 index 255", params(1, 2, 0x8000, 0, 8, 2, 0), randomTMEM(103)};
    ci8.tmem[0] = 0xFF;
    ci8.tmem[4088] = 0x07;
    ci8.tmem[4089] = 0xC1; // green 31, opaque
    cases.push_back(ci8);
    // A format past the five known ones decodes to opaque black.
    cases.push_back({"format 7", params(2, 7, 0, 0, 8, 4), randomTMEM(104)});

    for (size_t i = 0; i < cases.size(); i++) queue(i + 1, cases[i]);
    cache->waitForUploads();

    std::vector<std::vector<Float4>> decoded(cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const DecodeCase &c = cases[i];
        SCOPED_TRACE(c.name);
        decoded[i] = readDecoded(i + 1);
        ASSERT_EQ(decoded[i].size(), size_t(c.params.width) * c.params.height);
        // The driver stores unsigned-normalised bytes: the model's colours rounded to 8 bits.
        EXPECT_TRUE(sameColors(decoded[i], model::decodeTexture(c.tmem.data(), c.params), c.params.width, 0.5f / 255.0f));
    }

    auto texel = [&](const std::string &name, uint32_t x, uint32_t y) {
        for (size_t i = 0; i < cases.size(); i++) {
            if (cases[i].name == name) {
                const Float4 &color = decoded[i][y * cases[i].params.width + x];
                return std::array<uint8_t, 4>{unorm(color[0]), unorm(color[1]), unorm(color[2]), unorm(color[3])};
            }
        }
        ADD_FAILURE() << "no case " << name;
        return std::array<uint8_t, 4>{};
    };
    EXPECT_EQ(texel("RGBA32 halves", 1, 0), (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(texel("odd-row swap", 0, 1), (std::array<uint8_t, 4>{0x9C, 0x9C, 0x9C, 0x5E}));
    EXPECT_EQ(texel("CI4 palette 2 index 5", 0, 0), (std::array<uint8_t, 4>{0xFF, 0, 0, 0xFF}));
    EXPECT_EQ(texel("CI8 index 255", 0, 0), (std::array<uint8_t, 4>{0, 0xFF, 0, 0xFF}));
    for (uint32_t y = 0; y < 4; y++) {
        for (uint32_t x = 0; x < 8; x++) EXPECT_EQ(texel("format 7", x, y), (std::array<uint8_t, 4>{0, 0, 0, 0xFF}));
    }

    // The contact sheet: one row per case, the GPU's decode on the left, the model's on the right,
    // each scaled up four times.
    constexpr uint32_t Cell = 16, Scale = 4, Gap = 4;
    const uint32_t sheetWidth = (Cell * Scale) * 2 + Gap * 3;
    const uint32_t rowHeight = Cell * Scale / 2 + Gap;
    std::vector<Float4> sheet(size_t(sheetWidth) * rowHeight * cases.size(), Float4{1, 0, 1, 1});
    for (size_t i = 0; i < cases.size(); i++) {
        const model::TextureDecode &p = cases[i].params;
        const std::vector<Float4> cpu = model::decodeTexture(cases[i].tmem.data(), p);
        for (uint32_t y = 0; y < p.height * Scale; y++) {
            for (uint32_t x = 0; x < p.width * Scale; x++) {
                const size_t source = size_t(y / Scale) * p.width + x / Scale;
                const size_t row = (i * rowHeight + Gap / 2 + y) * sheetWidth;
                sheet[row + Gap + x] = decoded[i][source];
                sheet[row + Gap * 2 + Cell * Scale + x] = cpu[source];
            }
        }
    }
    writePng("texture_cache_decodes.png", sheet, sheetWidth, rowHeight * uint32_t(cases.size()));
}

TEST_F(TextureCacheGpuTest, BatchesQueuedWhileTheThreadWorksAllArriveAndEvictionFreesThroughTheCache) {
    const DecodeCase c{"I8", params(1, 4, 0, 0, 8, 8), randomTMEM(7)};
    for (uint64_t hash = 1; hash <= 24; hash++) {
        queue(hash, c);
        if (hash % 8 == 0) cache->waitForUploads();
    }
    cache->waitForUploads();
    const std::vector<Float4> expected = model::decodeTexture(c.tmem.data(), c.params);
    EXPECT_TRUE(sameColors(readDecoded(24), expected, 8, 0.5f / 255.0f));

    // Nothing was drawn after frame 1: eviction in frame 9 frees all of them, and the textures go
    // once the lock is released, after the GPU work that read them.
    std::vector<uint64_t> evicted;
    cache->incrementLock();
    EXPECT_TRUE(cache->evict(9, evicted));
    EXPECT_EQ(evicted.size(), 24u);
    cache->decrementLock();
    uint32_t slot = 0;
    EXPECT_FALSE(cache->useTextureSimple(24, 9, slot));
}

} // namespace
} // namespace prism_test
