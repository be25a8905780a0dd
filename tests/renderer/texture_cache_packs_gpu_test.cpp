// A pack loaded into the texture cache on the software driver under validation: its preloaded DDS
// and PNG images are read by a stream thread during the load, attached by the upload thread to
// the slots of the hashes they replace, and read back from the texture map equal to the files'
// pixels; both are written side by side as a PNG. A streamed image shows its low-mip placeholder
// first.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"
#include "gpu_fixture.h"
#include "prism/command_worker.h"
#include "prism/replacement_database.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"

namespace prism_test {
namespace {

using namespace lattice;
using namespace vurk::test;

constexpr uint64_t DdsHash = 0x00000000cafe0001ull;
constexpr uint64_t PngHash = 0x00000000cafe0002ull;
constexpr uint32_t Size = 16;

class TextureCachePacksGpuTest : public ProgramTest {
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

    void queue(uint64_t hash) {
        Prism::TileDescriptor tile;
        tile.siz = 2;
        tile.line = 2;
        cache->queueTMEMUpload(hash, 1, tmem.data(), Prism::TMEMSize, 8, 4, 0, tile, 1);
    }

    // The replacement on the hash's slot once a pass has attached it, for at most ten seconds.
    Prism::Texture *replacementOf(uint64_t hash) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        uint64_t settle = 0x5e771e00;
        while (std::chrono::steady_clock::now() < deadline) {
            queue(settle++);
            cache->waitForUploads();
            std::lock_guard<std::mutex> lock(cache->textureMapMutex);
            const auto found = cache->textureMap.hashMap.find(hash);
            if (found != cache->textureMap.hashMap.end() && cache->textureMap.replacements[found->second] != nullptr) {
                return cache->textureMap.replacements[found->second];
            }
        }
        ADD_FAILURE() << "no replacement reached hash " << hash;
        return nullptr;
    }

    std::vector<uint8_t> tmem = patternBytes(Prism::TMEMSize, 3);
    std::unique_ptr<Prism::CommandWorker> direct;
    std::unique_ptr<Prism::CommandWorker> copy;
    std::unique_ptr<Prism::TextureCache> cache;
};

std::vector<Float4> toFloat(const std::vector<uint8_t> &bytes) {
    std::vector<Float4> colors(bytes.size() / 4);
    for (size_t i = 0; i < colors.size(); i++) {
        for (size_t c = 0; c < 4; c++) colors[i][c] = float(bytes[i * 4 + c]) / 255.0f;
    }
    return colors;
}

TEST_F(TextureCachePacksGpuTest, PreloadedImagesReachTheTextureMapWithTheFilesPixels) {
    TempFolder folder("cache-packs-gpu");
    std::vector<uint8_t> ddsPixels;
    const std::vector<uint8_t> dds = writeDds(ddsRgba8(Size, Size), &ddsPixels);
    const std::vector<uint8_t> pngPixels = testPicture(Size, Size);
    const std::string database = "{\"textures\": [{\"path\": \"img/a\", \"hashes\": {\"prism\": \"" +
                                 Prism::hashToString(DdsHash) + "\"}, \"operation\": \"preload\"}, {\"path\": \"b\", "
                                 "\"hashes\": {\"prism\": \"" + Prism::hashToString(PngHash) +
                                 "\"}, \"operation\": \"preload\"}]}";
    writePackFolder(folder.path(), {{"prism.json", {database.begin(), database.end()}},
                                    {"img/a.dds", dds},
                                    {"b.png", vurk::test::writePng(Size, Size, 4, pngPixels)}});

    ASSERT_TRUE(cache->loadReplacementDirectory({folder.path(), ""}));
    queue(DdsHash);
    queue(PngHash);
    Prism::Texture *ddsImage = replacementOf(DdsHash);
    Prism::Texture *pngImage = replacementOf(PngHash);
    ASSERT_NE(ddsImage, nullptr);
    ASSERT_NE(pngImage, nullptr);
    ASSERT_EQ(ddsImage->width, Size);
    ASSERT_EQ(pngImage->width, Size);
    EXPECT_EQ(pngImage->format, uint32_t(RenderFormat::R8G8B8A8_UNORM));

    const std::vector<uint8_t> ddsRead =
        readBytes(*ddsImage->texture, RenderFormat(ddsImage->format), Size, Size, 4);
    const std::vector<uint8_t> pngRead = readBytes(*pngImage->texture, RenderFormat::R8G8B8A8_UNORM, Size, Size, 4);
    EXPECT_EQ(ddsRead, std::vector<uint8_t>(ddsPixels.begin(), ddsPixels.begin() + Size * Size * 4));
    EXPECT_EQ(pngRead, pngPixels);

    // Read back beside the files' pixels: DDS read, DDS file, PNG read, PNG file.
    std::vector<Float4> sheet(size_t(Size) * 4 * Size);
    const std::vector<uint8_t> *images[] = {&ddsRead, &ddsPixels, &pngRead, &pngPixels};
    for (uint32_t i = 0; i < 4; i++) {
        const std::vector<Float4> colors = toFloat(*images[i]);
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) sheet[size_t(y) * Size * 4 + i * Size + x] = colors[y * Size + x];
        }
    }
    prism_test::writePng("texture_cache_pack_images.png", sheet, Size * 4, Size);
}

// While the test holds the stream statistics' lock, the stream thread cannot hand its image over:
// the texture's slot shows the low-mip placeholder, then the image once it is released.
TEST_F(TextureCachePacksGpuTest, AStreamedImageShowsItsLowMipPlaceholderFirst) {
    TempFolder folder("cache-packs-gpu");
    const LowMipEntry lowMip = lowMipRgba8("b.png", 4, 4, 1, 9);
    const std::vector<uint8_t> pngPixels = testPicture(Size, Size);
    const std::string database = "{\"textures\": [{\"path\": \"b\", \"hashes\": {\"prism\": \"" +
                                 Prism::hashToString(PngHash) + "\"}, \"operation\": \"stream\"}]}";
    writePackFolder(folder.path(), {{"prism.json", {database.begin(), database.end()}},
                                    {"b.png", vurk::test::writePng(Size, Size, 4, pngPixels)},
                                    {"prism-low-mip-cache.bin", writeLowMipCache({lowMip})}});
    ASSERT_TRUE(cache->loadReplacementDirectory({folder.path(), ""}));

    std::vector<uint8_t> placeholderRead;
    {
        std::lock_guard<std::mutex> statistics(cache->streamPerformanceMutex);
        queue(PngHash);
        Prism::Texture *placeholder = replacementOf(PngHash);
        ASSERT_NE(placeholder, nullptr);
        ASSERT_EQ(placeholder->width, 4u);
        placeholderRead = readBytes(*placeholder->texture, RenderFormat::R8G8B8A8_UNORM, 4, 4, 4);
    }
    EXPECT_EQ(placeholderRead, lowMip.mips[0].first);

    Prism::Texture *image = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        image = replacementOf(PngHash);
        if (image != nullptr && image->width == Size) break;
    }
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, Size);
    EXPECT_EQ(readBytes(*image->texture, RenderFormat::R8G8B8A8_UNORM, Size, Size, 4), pngPixels);
}

} // namespace
} // namespace prism_test
