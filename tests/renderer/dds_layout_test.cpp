// DDS headers and the upload layout of their mips, and every file the decoder refuses.
#include <gtest/gtest.h>

#include "fixtures/pack_generator.h"
#include "prism/replacement_image.h"

namespace {

using namespace Prism;
using namespace vurk::test;

// Each image is written to bytes by the pack generator and decoded, and each row lists the format
// number, bits per pixel or per block, block edge, header size and mip count the decoder must
// report; a block edge of 1 marks an uncompressed format.
TEST(DDSHeader, FormatsTypesAndSizes) {
    struct Case {
        const char *what;
        DdsImage image;
        uint32_t format;
        uint32_t bits;
        uint32_t block;
        uint32_t headerSize;
        uint32_t mips;
    };
    // A stated mip count of 0 must still come out as one mip.
    DdsImage noMips = ddsDxt1(8, 8, 0);
    DdsImage bgra = ddsRgba8(4, 4);
    // Swapping the red and blue masks of the default RGBA8 image gives the B8G8R8A8 case; clearing
    // the alpha mask as well gives the X variant, for which the decoder reports 0 bits.
    bgra.masks[0] = 0xFF0000, bgra.masks[2] = 0xFF;
    DdsImage bgrx = bgra;
    bgrx.masks[3] = 0;
    DdsImage luminance = ddsRgba8(4, 4);
    // Different pixel flags with an 8-bit red-only mask, which must decode with 8 bits per pixel.
    luminance.pixelFlags = 0x20000, luminance.bitCount = 8;
    luminance.masks[0] = 0xFF, luminance.masks[1] = 0, luminance.masks[2] = 0, luminance.masks[3] = 0;
    DdsImage odd = ddsRgba8(4, 4);
    // A red mask that matches no layout still passes the header with format 0; the refusal comes
    // later, as the last test shows.
    odd.masks[0] = 0x1234;
    DdsImage ati2 = ddsDxt5(4, 4);
    // Only the FourCC changes, so the format, the 4 × 4 block and its 128 bits all follow from
    // that code.
    ati2.fourCC = "ATI2";
    const Case cases[] = {
        {"DXT1", ddsDxt1(4, 4), 71, 64, 4, 128, 1},
        {"DXT5 with 9 mips", ddsDxt5(256, 128, 9), 77, 128, 4, 128, 9},
        {"BC7 in the extended header", ddsBc7(64, 64, 2), 98, 128, 4, 148, 2},
        {"a mip count of 0 is one mip", noMips, 71, 64, 4, 128, 1},
        {"R8G8B8A8", ddsRgba8(4, 4), 28, 32, 1, 128, 1},
        {"B8G8R8A8", bgra, 87, 32, 1, 128, 1},
        {"B8G8R8X8", bgrx, 88, 0, 1, 128, 1},
        {"luminance", luminance, 61, 8, 1, 128, 1},
        {"ATI2", ati2, 83, 128, 4, 128, 1},
        {"masks of no known format", odd, 0, 0, 1, 128, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DDSDescriptor descriptor;
        std::string error;
        // Decoding must succeed for every row before its fields are compared.
        ASSERT_TRUE(decodeDDSHeader(writeDds(c.image), descriptor, error)) << error;
        EXPECT_EQ(descriptor.format, c.format);
        EXPECT_EQ(descriptor.bitsPerPixelOrBlock, c.bits);
        EXPECT_EQ(descriptor.blockWidth, c.block);
        EXPECT_EQ(descriptor.blockHeight, c.block);
        EXPECT_EQ(descriptor.headerSize, c.headerSize);
        EXPECT_EQ(descriptor.mipCount, c.mips);
        EXPECT_EQ(descriptor.type, DDSType::Texture2D);
    }
}

// Mip 0 has 64 blocks of 16 bytes per row, a pitch of 1024, over 32 block rows, so mip 1 starts at
// 32768. From mip 3 on the tight pitch (8 × 16 = 128) is raised to 256, and every buffer offset is
// rounded up to a multiple of 512, so mip 5's 256 bytes at 44544 still push mip 6 to 45056. The
// last mip adds 256 bytes: 46080 + 256 = 46336.
TEST(DDSLayout, MipsOfA256By128Dxt5) {
    DDSDescriptor descriptor;
    DDSLayout layout;
    std::string error;
    const std::vector<uint8_t> file = writeDds(ddsDxt5(256, 128, 9));
    ASSERT_TRUE(decodeDDSHeader(file, descriptor, error)) << error;
    ASSERT_TRUE(layoutDDS(descriptor, file.size(), layout, error)) << error;
    std::vector<uint64_t> offsets, fileOffsets;
    std::vector<uint32_t> pitches;
    for (const DDSMip &mip : layout.mips) {
        offsets.push_back(mip.bufferOffset);
        pitches.push_back(mip.pitch);
        // File offsets use tight sizes instead: 128 header bytes, then 32768, 8192, 2048, 512,
        // 128, 32 and three 16-byte mips, ending at 43856.
        fileOffsets.push_back(mip.fileOffset);
    }
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 32768, 40960, 43008, 44032, 44544, 45056, 45568, 46080}));
    EXPECT_EQ(pitches, (std::vector<uint32_t>{1024, 512, 256, 256, 256, 256, 256, 256, 256}));
    EXPECT_EQ(fileOffsets, (std::vector<uint64_t>{128, 32896, 41088, 43136, 43648, 43776, 43808, 43824, 43840}));
    EXPECT_EQ(layout.uploadSize, 46336u);
    EXPECT_EQ(layout.renderFormat, 61u); // BC3_UNORM
}

TEST(DDSLayout, BlockImagesAreRoundedUpToWholeBlocks) {
    DDSDescriptor descriptor;
    DDSLayout layout;
    std::string error;
    // 250 × 130 rounds up to whole 4 × 4 blocks, 252 × 132, which is 63 blocks of 8 bytes per row
    // and 33 block rows, in the buffer and in the file alike.
    const std::vector<uint8_t> file = writeDds(ddsDxt1(250, 130));
    ASSERT_TRUE(decodeDDSHeader(file, descriptor, error));
    ASSERT_TRUE(layoutDDS(descriptor, file.size(), layout, error)) << error;
    EXPECT_EQ(layout.alignedWidth, 252u);
    EXPECT_EQ(layout.alignedHeight, 132u);
    EXPECT_EQ(layout.mips[0].rows, 33u);
    EXPECT_EQ(layout.mips[0].fileRows, 33u);
    EXPECT_EQ(layout.mips[0].rowBytes, 63u * 8);
}

// Each row must fail in decodeDDSHeader or in layoutDDS and leave exactly its message in error.
TEST(DDSLayout, RefusedFilesAndTheirReasons) {
    DdsImage cubePart = ddsDxt1(4, 4);
    cubePart.caps2 = 0x200 | 0x400;
    DdsImage cube = ddsDxt1(4, 4);
    cube.caps2 = 0xFE00;
    DdsImage volume = ddsDxt1(4, 4);
    volume.caps2 = 0x200000;
    DdsImage truncated = ddsDxt5(256, 128, 9);
    // Dropping one byte leaves 43855 of the 43856 bytes that the nine mips need.
    truncated.truncate = 1;
    DdsImage odd = ddsRgba8(4, 4);
    odd.masks[0] = 0x1234;
    DdsImage typeless = ddsBc7(4, 4);
    typeless.dxgiFormat = 97;
    // A 4 × 4 image has room for only three mips (4, 2 and 1), so a count of 4 is refused.
    DdsImage tooManyMips = ddsDxt1(4, 4, 4);
    std::vector<uint8_t> header = writeDds(ddsDxt1(4, 4));
    // 127 bytes is one short of the 128-byte header, and 140 falls short of the 148 bytes the
    // extended header reaches.
    header.resize(127);
    std::vector<uint8_t> extended = writeDds(ddsBc7(4, 4));
    extended.resize(140);
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        const char *reason;
    };
    const Case cases[] = {
        {"no magic", {'D', 'D', 'S'}, "not a DDS file"},
        {"a header cut short", header, "DDS header is cut short"},
        {"an extended header cut short", extended, "DDS extended header is cut short"},
        {"a cube map without all faces", writeDds(cubePart), "DDS cube map lacks some of its six faces"},
        {"a cube map", writeDds(cube), "DDS file is not a two-dimensional texture"},
        {"a volume", writeDds(volume), "DDS file is not a two-dimensional texture"},
        {"unknown masks", writeDds(odd), "DDS format 0 is not supported"},
        {"typeless BC7", writeDds(typeless), "DDS format 97 is not supported"},
        {"a file one byte short of its mips", writeDds(truncated),
         "DDS file of 43855 bytes is shorter than its 9 mips (43856 bytes)"},
        {"more mips than the size has", writeDds(tooManyMips), "DDS file states 4 mips, more than its size allows"},
        {"an image too large", writeDds(ddsDxt1(20000, 4)), "DDS image of 20000x4 texels is larger than 16384"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DDSDescriptor descriptor;
        DDSLayout layout;
        std::string error;
        // The && skips layoutDDS once the header is refused, so error holds the message of
        // whichever step failed first.
        const bool read = decodeDDSHeader(c.file, descriptor, error) && layoutDDS(descriptor, c.file.size(), layout, error);
        EXPECT_FALSE(read);
        EXPECT_EQ(error, c.reason);
    }
}

} // namespace
