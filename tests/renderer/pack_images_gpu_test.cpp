// Replacement images and the low-mip cache uploaded on the software driver under validation, and
// read back: every uploaded mip holds the file's bytes, every PNG its decoded pixels as RGBA8.
#include <gtest/gtest.h>

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"
#include "prism/file_system_directory.h"
#include "prism/low_mip_cache.h"
#include "prism/replacement_image.h"
#include "prism/replacement_packs.h"
#include "vulkan_context.h"

namespace {

using namespace lattice;
using namespace vurk::test;

// The helpers do their GPU work inside ctx.submit: decode runs the replacement decoder in one
// submitted list, and readMip copies one mip of a texture back to the CPU in another.
class PackImages : public lattice::test::VulkanTest {
protected:
    // The bytes of one mip, rows packed tightly (block rows for compressed formats).
    std::vector<uint8_t> readMip(RenderTexture &texture, RenderFormat format, uint32_t mip, uint32_t width,
                                 uint32_t height) {
        // Block formats are measured in 4x4 blocks, rounding up, and formatBytesPerPixel must then
        // give bytes per block; a 1x1 BC3 mip is (1+3)/4 = 1 block, and it reads back as 16 bytes.
        const uint32_t block = formatIsBlockCompressed(format) ? 4 : 1;
        const uint64_t size = uint64_t((width + block - 1) / block) * ((height + block - 1) / block) *
                              formatBytesPerPixel(format);
        // The buffer is exactly the tight size, since the footprint below lays out rows of `width`
        // with no padding to strip afterwards.
        auto readback = ctx.device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::READBACK));
        ctx.submit([&](RenderCommandList &list) {
            // The texture goes to COPY_SOURCE before the copy; without the barrier the copy would
            // read it in another layout, which the validation layer reports and the test fails.
            const RenderTextureBarrier toSource{&texture, RenderTextureLayout::COPY_SOURCE};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
            list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, width, height, 1,
                                                                              width),
                                   RenderTextureCopyLocation::Subresource(&texture, mip));
        });
        return ctx.readBuffer(*readback, size);
    }

    // Returns null when the decoder refuses the file, and then `error`, if given, holds its
    // reason.
    std::unique_ptr<Prism::Texture> decode(const std::vector<uint8_t> &file, std::string *error = nullptr) {
        std::unique_ptr<Prism::Texture> texture;
        // Holds the staging buffer the decoder may fill for the copies it records; it lives until
        // after submit has returned.
        std::unique_ptr<RenderBuffer> upload;
        ctx.submit([&](RenderCommandList &list) {
            texture = Prism::decodeReplacementTexture(ctx.device.get(), &list, file, upload, error);
        });
        return texture;
    }
};

// Copies bytes [offset, offset + size) of `bytes`; the caller keeps that range inside the vector.
std::vector<uint8_t> slice(const std::vector<uint8_t> &bytes, size_t offset, size_t size) {
    return {bytes.begin() + offset, bytes.begin() + offset + size};
}

TEST_F(PackImages, DdsMipsReadBackAsTheFileHoldsThem) {
    const DdsImage dxt5 = ddsDxt5(256, 128, 9);
    const std::vector<uint8_t> file = writeDds(dxt5);
    auto texture = decode(file);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->format, uint32_t(RenderFormat::BC3_UNORM));
    EXPECT_EQ(texture->width, 256u);
    EXPECT_EQ(texture->height, 128u);
    EXPECT_EQ(texture->mipmaps, 9u);
    // 46336 is what tight mips give with rows padded to a 256-byte pitch and each mip placed on a
    // 512-byte boundary: mips 0 to 4 take 32768+8192+2048+1024+512 = 44544, and the four 256-byte
    // mips after them start at 44544, 45056, 45568 and 46080, the last ending at 46336.
    EXPECT_EQ(texture->memorySize, 46336u);
    // Mip 0 follows the 128-byte DDS header and is 64x32 blocks of 16 bytes, 32768.
    EXPECT_EQ(readMip(*texture->texture, RenderFormat::BC3_UNORM, 0, 256, 128), slice(file, 128, 32768));
    // Mip 3 has rows of 128 bytes at a pitch of 256 in the upload buffer.
    EXPECT_EQ(readMip(*texture->texture, RenderFormat::BC3_UNORM, 3, 32, 16), slice(file, 43136, 512));
    // Mip 3 starts at 128+32768+8192+2048 = 43136 and is 8x4 blocks, 512 bytes; mips 4 to 7 add
    // 128, 32, 16 and 16, so the 1x1 mip 8 starts at 43840.
    EXPECT_EQ(readMip(*texture->texture, RenderFormat::BC3_UNORM, 8, 1, 1), slice(file, 43840, 16));

    const std::vector<uint8_t> bc7 = writeDds(ddsBc7(64, 32, 1));
    auto bc7Texture = decode(bc7);
    ASSERT_NE(bc7Texture, nullptr);
    // BC7 data starts at 148, past the 128-byte header and a 20-byte DX10 extension; 64x32 texels
    // are 16x8 blocks of 16 bytes, 2048.
    EXPECT_EQ(readMip(*bc7Texture->texture, RenderFormat::BC7_UNORM, 0, 64, 32), slice(bc7, 148, 2048));

    // Rows the texture has beyond the file's are zero: a 250x130 DXT1 becomes 252x132.
    const std::vector<uint8_t> odd = writeDds(ddsDxt1(250, 130));
    auto oddTexture = decode(odd);
    ASSERT_NE(oddTexture, nullptr);
    EXPECT_EQ(oddTexture->width, 252u);
    // 250x130 rounds up to 63x33 blocks of 8 bytes, the 252x132 texture read back as 16632 bytes.
    EXPECT_EQ(readMip(*oddTexture->texture, RenderFormat::BC1_UNORM, 0, 252, 132), slice(odd, 128, 63 * 33 * 8));
}

TEST_F(PackImages, PngsBecomeRgba8Whatever) {
    TempFolder output("pack-images");
    struct Case {
        const char *name;
        uint32_t channels;
    };
    // One picture is written as each PNG colour type, so each case checks how the decoder widens
    // that type to RGBA8.
    for (const Case &c : {Case{"rgba", 4}, Case{"rgb", 3}, Case{"grey", 1}, Case{"grey_alpha", 2}}) {
        SCOPED_TRACE(c.name);
        const uint32_t width = 100, height = 60;
        const std::vector<uint8_t> rgba = testPicture(width, height);
        std::vector<uint8_t> source, expected(rgba.size());
        for (size_t i = 0; i < size_t(width) * height; i++) {
            const uint8_t *p = &rgba[i * 4];
            // Only the 2- and 4-channel PNGs carry alpha, and it varies as 255 - i % 200 (pixel
            // 250 gets 205), so it stays within 56..255; the others must read back 255.
            const uint8_t alpha = c.channels % 2 == 0 ? uint8_t(255 - i % 200) : 255;
            switch (c.channels) {
            case 4: source.insert(source.end(), {p[0], p[1], p[2], alpha}); break;
            case 3: source.insert(source.end(), {p[0], p[1], p[2]}); break;
            case 2: source.insert(source.end(), {p[1], alpha}); break;
            default: source.push_back(p[1]); break;
            }
            // Grey sources store the picture's green byte, which the decoder must copy into red,
            // green and blue.
            const bool grey = c.channels <= 2;
            expected[i * 4 + 0] = grey ? p[1] : p[0];
            expected[i * 4 + 1] = p[1];
            expected[i * 4 + 2] = grey ? p[1] : p[2];
            expected[i * 4 + 3] = alpha;
        }
        auto texture = decode(writePng(width, height, c.channels, source));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, uint32_t(RenderFormat::R8G8B8A8_UNORM));
        EXPECT_EQ(texture->mipmaps, 1u);
        // A 100-texel row of 400 bytes takes a 512-byte pitch in the upload buffer.
        EXPECT_EQ(texture->memorySize, 60u * 512);
        // readMip strips the 512-byte pitch, so `read` holds 400-byte rows like `expected`.
        const std::vector<uint8_t> read = readMip(*texture->texture, RenderFormat::R8G8B8A8_UNORM, 0, width, height);
        // Written before the comparison, so a failing case still leaves its picture under
        // PRISM_TEST_OUTPUT_DIR.
        write_bytes(std::filesystem::path(PRISM_TEST_OUTPUT_DIR) / (std::string("pack_png_") + c.name + ".png"),
                    writePng(width, height, 4, read));
        EXPECT_EQ(read, expected);
    }
}

TEST_F(PackImages, FilesNeitherDecoderTakes) {
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        const char *reason;
    };
    std::vector<uint8_t> brokenPng = writePng(4, 4, 4, testPicture(4, 4));
    // Keeps only the PNG's first 40 bytes, so the file is taken for a PNG and fails inside the PNG
    // decoder with the reason below.
    brokenPng.resize(40);
    // The DDS case is 128 header bytes plus 2x2 blocks of 8 bytes, 160, and `truncate = 8` leaves
    // 152.
    const Case cases[] = {
        {"three bytes", {0x89, 'P', 'N'}, "neither a DDS nor a PNG file"},
        {"a JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, "neither a DDS nor a PNG file"},
        {"a PNG cut short", brokenPng, "PNG file cannot be decoded: PNG not supported: unknown PNG chunk type"},
        {"a DDS short of its mips", writeDds([] { DdsImage i = ddsDxt1(8, 8); i.truncate = 8; return i; }()),
         "DDS file of 152 bytes is shorter than its 1 mips (160 bytes)"},
    };
    // Each file must be refused with exactly its reason, not just yield null.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(decode(c.file, &error), nullptr);
        EXPECT_EQ(error, c.reason);
    }
}

TEST_F(PackImages, LowMipCacheEntriesBecomeTexturesOnce) {
    // 71 is the DXGI code for BC1_UNORM, which the format check below confirms; each mip's bytes
    // are paired with 16 and 8, its bytes per block row.
    LowMipEntry bc1;
    bc1.name = "b.dds";
    bc1.width = 8, bc1.height = 8, bc1.dxgiFormat = 71;
    bc1.mips = {{patternBytes(32, 2), 16}, {patternBytes(8, 3), 8}};
    const LowMipEntry rgba = lowMipRgba8("tex\\a.png", 4, 4, 3, 9);
    // Four entries: "kept.png" is already in the map below, and "b.dds" appears twice, the BC1 one
    // first.
    const std::vector<uint8_t> file =
        writeLowMipCache({rgba, bc1, lowMipRgba8("kept.png", 2, 2, 1, 5), lowMipRgba8("b.dds", 4, 4, 1, 7)});

    Prism::LowMipTextureMap textures;
    // A present entry with no GPU texture and `transitioned` set; the checks below show the load
    // leaves it as it was.
    textures["kept.png"] = Prism::LowMipTexture{std::make_unique<Prism::Texture>(), true};
    std::unique_ptr<RenderBuffer> upload;
    // Starts at 100 to show the load adds to `total` rather than overwriting it.
    uint64_t total = 100;
    bool loaded = false;
    ctx.submit([&](RenderCommandList &list) {
        loaded = Prism::loadLowMipCache(ctx.device.get(), &list, file.data(), file.size(), upload, textures, total);
    });
    ASSERT_TRUE(loaded);
    // Three names: neither the duplicate "b.dds" nor the present "kept.png" adds an entry.
    ASSERT_EQ(textures.size(), 3u);
    EXPECT_EQ(textures.at("kept.png").texture->texture, nullptr);
    EXPECT_TRUE(textures.at("kept.png").transitioned);
    // The entry's backslash is stored as a slash.
    const Prism::Texture &a = *textures.at("tex/a.png").texture;
    const Prism::Texture &b = *textures.at("b.dds").texture;
    // The first "b.dds", the BC1 entry, is the one kept; new entries are not yet transitioned.
    EXPECT_FALSE(textures.at("b.dds").transitioned);
    EXPECT_EQ(a.mipmaps, 3u);
    EXPECT_EQ(b.format, uint32_t(RenderFormat::BC1_UNORM));
    // 4x4, 2x2 and 1x1 mips of 4 bytes a texel: 64, 16 and 4.
    EXPECT_EQ(a.memorySize, 64u + 16 + 4);
    // 84 for "tex/a.png" and 32 + 8 = 40 for "b.dds"; the skipped entries add nothing.
    EXPECT_EQ(total, 100u + 84 + 40);
    for (uint32_t j = 0; j < 3; j++) {
        // Mip j is (4 >> j) square: 4, 2 and 1.
        EXPECT_EQ(readMip(*a.texture, RenderFormat::R8G8B8A8_UNORM, j, 4 >> j, 4 >> j), rgba.mips[j].first) << j;
    }
    EXPECT_EQ(readMip(*b.texture, RenderFormat::BC1_UNORM, 0, 8, 8), bc1.mips[0].first);
    EXPECT_EQ(readMip(*b.texture, RenderFormat::BC1_UNORM, 1, 4, 4), bc1.mips[1].first);

    // A refused file leaves the map as it was.
    std::vector<uint8_t> bad = file;
    // Four zero bytes past the last entry, which the loader reads as an entry cut short at the old
    // end.
    bad.insert(bad.end(), 4, 0);
    Prism::LowMipTextureMap untouched;
    std::string error;
    ctx.submit([&](RenderCommandList &list) {
        loaded = Prism::loadLowMipCache(ctx.device.get(), &list, bad.data(), bad.size(), upload, untouched, total,
                                        &error);
    });
    EXPECT_FALSE(loaded);
    // Though every earlier entry is sound, a refused file inserts none of them.
    EXPECT_TRUE(untouched.empty());
    EXPECT_EQ(error, "low mip cache entry at byte " + std::to_string(file.size()) + " is cut short");
}

TEST_F(PackImages, APacksLowMipCacheIsReadWhenItHasOne) {
    TempFolder folder("pack-images");
    const std::vector<uint8_t> good = writeLowMipCache({lowMipRgba8("a.png", 2, 2, 1, 1)});
    std::vector<uint8_t> bad = good;
    // Puts 9 into the word at byte 4, which the loader refuses.
    patch32(bad, 4, 9);
    struct Case {
        const char *what;
        PackFiles files;
        bool read;
        const char *messages;
    };
    const Case cases[] = {
        {"a cache", {{"prism-low-mip-cache.bin", good}}, true, ""},
        {"no cache", {{"a.png", {1}}}, false, ""},
        {"an empty cache", {{"prism-low-mip-cache.bin", {}}}, false, ""},
        {"a refused cache", {{"prism-low-mip-cache.bin", bad}}, false, "Failed to load low mip cache.\n"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, numbered by its place in `cases`.
        const std::filesystem::path pack = folder / std::to_string(index++);
        writePackFolder(pack, c.files);
        Prism::FileSystemDirectory fileSystem(pack);
        Prism::LowMipTextureMap textures;
        std::unique_ptr<RenderBuffer> upload;
        uint64_t total = 0;
        bool read = false;
        // Only a refused cache prints; a missing or empty one is passed over silently.
        testing::internal::CaptureStderr();
        ctx.submit([&](RenderCommandList &list) {
            read = Prism::readLowMipCache(fileSystem, ctx.device.get(), &list, upload, textures, total);
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(read, c.read);
        // The map gains the cache's one entry only when it was read.
        EXPECT_EQ(textures.size(), c.read ? 1u : 0u);
    }
}

} // namespace
