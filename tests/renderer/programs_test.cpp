// The built-in compute programs on the software driver, each run on synthetic inputs and compared
// with the CPU model.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "cpu_model.h"
#include "gpu_fixture.h"
#include "prism/descriptor_sets.h"

namespace prism_test {
namespace {

using namespace lattice;
namespace model = prism_model;

// Fixture for the compute-program tests; it adds one helper that runs the texture-decode program
// over a TMEM image and returns the decoded texels as floats.
class ProgramsTest : public ProgramTest {
protected:
    // Decodes one tile on the GPU.
    std::vector<Float4> decodeOnGpu(const uint8_t *tmem, const model::TextureDecode &p) {
        // The iterator constructor widens each of the 4096 TMEM bytes into its own uint32_t, so
        // every byte becomes one R32_UINT texel of the 4096-wide 1D texture rather than four bytes
        // packed into a word.
        std::vector<uint32_t> words(tmem, tmem + 4096);
        auto tmemTexture = uploadTexture(RenderTextureDimension::TEXTURE_1D, 4096, 1, RenderFormat::R32_UINT, words.data());
        // The output storage image is exactly the decoded tile's width by height, and it is read
        // back at that size.
        auto output = storageImage(p.width, p.height);
        Prism::TextureDecodeDescriptorSet set(ctx.device.get());
        set.descriptorSet->setTexture(set.TMEM, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.RGBA32, output.get(), RenderTextureLayout::GENERAL);
        // Eight words carry the TextureDecode fields in this order; the CPU model receives the
        // same struct, so both sides decode from identical parameters.
        const uint32_t constants[8] = {p.width, p.height, p.fmt, p.siz, p.address, p.stride, p.tlut, p.palette};
        // Group counts round up by 8, so a tile whose size is not a multiple of 8 still gets a
        // group for its last texels; for the 16x8 tile this is 2 x 1 groups.
        dispatch(library->textureDecode, {set.descriptorSet.get()}, constants, (p.width + 7) / 8, (p.height + 7) / 8);
        return readFloat4(*output, p.width, p.height);
    }
};

// One decode configuration: texel size code, format code, the tlut word and the palette number, as
// passed to the model unchanged.
struct DecodeCase {
    uint32_t siz, fmt, tlut, palette;
};

// Builds 28 configurations: every size 0-3 with every format 0-4 and no TLUT (20), one format 7
// case, and eight TLUT cases over sizes 0 and 1 with format 2.
std::vector<DecodeCase> decodeCases() {
    std::vector<DecodeCase> cases;
    for (uint32_t siz = 0; siz < 4; siz++) {
        for (uint32_t fmt = 0; fmt < 5; fmt++) cases.push_back({siz, fmt, 0, 0});
    }
    // Format 7 lies outside the 0-4 range the loop above covers, so it is added by itself.
    cases.push_back({2, 7, 0, 0});
    // Size 0 with palette 0, 5 and 15 under tlut 0x8000, which includes both ends of the 0-15
    // palette range.
    for (uint32_t palette : {0u, 5u, 15u}) cases.push_back({0, 2, 0x8000, palette});
    cases.push_back({0, 2, 0xC000, 3});
    cases.push_back({1, 2, 0x8000, 0});
    cases.push_back({1, 2, 0xC000, 0});
    // A tlut value whose top two bits are clear, unlike the 0x8000 and 0xC000 cases.
    cases.push_back({1, 2, 0x1234, 0});
    return cases;
}

// Turns a case into full decode parameters at a fixed TMEM address; the stride is the row length
// in bytes rounded up to 8, never below 8.
model::TextureDecode decodeParams(const DecodeCase &c, uint32_t width, uint32_t height) {
    model::TextureDecode p;
    p.width = width;
    p.height = height;
    p.siz = c.siz;
    p.fmt = c.fmt;
    p.tlut = c.tlut;
    p.palette = c.palette;
    // The size-3 format-0 case strides as if it were size 2: texels for width 16 take 32 bytes per
    // row instead of 64.
    const uint32_t a = (c.fmt == 0 && c.siz == 3) ? 2 : c.siz;
    // The row byte count is (width << a) / 2, rounded up to a multiple of 8. For width 16: a 0
    // gives 8, 1 gives 16, 2 gives 32, 3 gives 64. For width 1 and a 0 it rounds to 0, and the max
    // lifts it to 8.
    p.stride = std::max(8u, (((width << a) >> 1) + 7) & ~7u);
    p.address = 0x40;
    return p;
}

// Random TMEM bytes from a fixed seed make every run decode the same data, so any mismatch can be
// reproduced.
TEST_F(ProgramsTest, TextureDecodeMatchesTheModelForEveryFormatSizeAndPalette) {
    std::mt19937 random(23);
    uint8_t tmem[4096];
    // Only the low byte of each mt19937 output is kept.
    for (uint8_t &byte : tmem) byte = uint8_t(random());
    for (const DecodeCase &c : decodeCases()) {
        // std::hex stays in effect for the rest of the message, so the palette number is printed
        // in hex as well as the tlut.
        SCOPED_TRACE(::testing::Message() << "siz " << c.siz << " fmt " << c.fmt << " tlut " << std::hex << c.tlut
                                          << " palette " << c.palette);
        const model::TextureDecode p = decodeParams(c, 16, 8);
        // The tolerance and the comparison rules belong to sameColors; the width lets it report
        // mismatches by position.
        EXPECT_TRUE(sameColors(decodeOnGpu(tmem, p), model::decodeTexture(tmem, p), p.width));
    }
}

// One row per format: the GPU's decode of a checker beside the model's.
TEST_F(ProgramsTest, TextureDecodeOfACheckerInEveryFormatIsWrittenAsAPicture) {
    // A 16x16 tile holds four 4-texel checker squares in each direction.
    constexpr uint32_t W = 16, H = 16;
    const std::vector<DecodeCase> cases = decodeCases();
    // Each case takes a 16-row strip 34 texels wide: GPU result in columns 0-15, two magenta gap
    // columns at 16-17, model result in 18-33. Magenta is the fill colour, so the gap stays
    // magenta.
    std::vector<Float4> picture(size_t(W * 2 + 2) * H * cases.size(), Float4{1, 0, 1, 1});
    const uint32_t pictureWidth = W * 2 + 2;
    for (size_t i = 0; i < cases.size(); i++) {
        const DecodeCase &c = cases[i];
        SCOPED_TRACE(::testing::Message() << "siz " << c.siz << " fmt " << c.fmt << " tlut " << c.tlut);
        const model::TextureDecode p = decodeParams(c, W, H);
        // TMEM starts zeroed for each case, so only the palette ramp and the checker texels
        // written below are nonzero.
        uint8_t tmem[4096] = {};
        // A palette ramp: entry k is a colour that changes with k, in both palette formats.
        for (uint32_t k = 0; k < 256; k++) {
            // Entries sit 8 bytes apart from byte 2048. The first byte of each entry rises by 7
            // per entry and the second byte falls by 1, so neighbouring entries decode to
            // different colours.
            tmem[(2048 + k * 8) % 4096] = uint8_t(k * 7 + 1);
            tmem[(2048 + k * 8 + 1) % 4096] = uint8_t(0xFF - k);
        }
        for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
                // Texels in alternate 4x4 blocks get 0xF3 or 0x4A. For example, x 5 and y 1 give
                // (1 + 0) & 1 = 1, so that texel gets 0xF3.
                const uint8_t value = (((x >> 2) + (y >> 2)) & 1) ? 0xF3 : 0x4A;
                const uint32_t offset = model::texelOffset(p, x, y);
                // The checker byte fills 4 bytes per texel for 32-bit non-zero formats and 2 bytes
                // otherwise, each byte placed through tmemAddress for row y.
                const uint32_t bytes = c.siz == 3 && c.fmt != 0 ? 4 : 2;
                for (uint32_t b = 0; b < bytes; b++) tmem[model::tmemAddress(p, offset + b, y, 0)] = value;
                // Size 3 with format 0 also writes two bytes per texel through tmemAddress with
                // base 2048, matching the halved stride chosen in decodeParams.
                if (c.siz == 3 && c.fmt == 0) {
                    for (uint32_t b = 0; b < 2; b++) tmem[model::tmemAddress(p, offset + b, y, 2048)] = value;
                }
            }
        }
        const std::vector<Float4> gpu = decodeOnGpu(tmem, p);
        const std::vector<Float4> cpu = model::decodeTexture(tmem, p);
        // Both results are still written to the picture when they differ, so the PNG shows the
        // disagreement.
        EXPECT_TRUE(sameColors(gpu, cpu, W));
        for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
                // Case i owns picture rows i*16 to i*16+15; each row is pictureWidth texels.
                const size_t row = (i * H + y) * pictureWidth;
                picture[row + x] = gpu[y * W + x];
                picture[row + W + 2 + x] = cpu[y * W + x];
            }
        }
    }
    // The written image is 34 texels wide and 16 rows per case, 448 rows for the 28 cases.
    writePng("texture_decode_checker.png", picture, pictureWidth, H * uint32_t(cases.size()));
}

// Runs the colour write-back program over one random 16x8 float image for several format, size,
// dither pattern and HDR settings, comparing each output word with the model's writeColorWord.
TEST_F(ProgramsTest, ColourWriteBackMatchesTheModelForEachDitherPatternAndSize) {
    constexpr uint32_t W = 16, H = 8;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Float4> texels(W * H);
    // Fixed seed 7 makes the inputs repeat between runs.
    for (Float4 &t : texels) t = {unit(random), unit(random), unit(random), unit(random)};
    // Two fixed texels add saturated channels and alpha values of 4/255 and 3/255 to the random
    // inputs, so those inputs are covered whatever the generator gives.
    texels[0] = {1, 0, 0, 4.0f / 255.0f};
    texels[1] = {4.0f / 255.0f, 1, 0, 3.0f / 255.0f};
    auto input = uploadTexture(RenderTextureDimension::TEXTURE_2D, W, H, RenderFormat::R32G32B32A32_FLOAT, texels.data());

    // wordFormat and wordBytes must agree: the buffer view interprets the buffer with wordFormat,
    // while the readback slices it by wordBytes.
    struct Case {
        uint32_t fmt, siz, pattern, hdr;
        RenderFormat wordFormat;
        uint32_t wordBytes;
    };
    // Format 0 at size 2 covers dither patterns 0-3 and pattern 3 with HDR; size 3 gives 32-bit
    // words; formats 4, 2 and 3 at size 1 give 8-bit words.
    const Case cases[] = {
        {0, 2, 0, 0, RenderFormat::R16_UINT, 2}, {0, 2, 1, 0, RenderFormat::R16_UINT, 2},
        {0, 2, 2, 0, RenderFormat::R16_UINT, 2}, {0, 2, 3, 0, RenderFormat::R16_UINT, 2},
        {0, 2, 3, 1, RenderFormat::R16_UINT, 2}, {0, 3, 0, 0, RenderFormat::R32_UINT, 4},
        {4, 1, 0, 0, RenderFormat::R8_UINT, 1},  {2, 1, 0, 0, RenderFormat::R8_UINT, 1},
        {3, 1, 0, 0, RenderFormat::R8_UINT, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "fmt " << c.fmt << " siz " << c.siz << " pattern " << c.pattern << " hdr "
                                          << c.hdr);
        // One word per texel: for 16-bit words this is 16*8*2 = 256 bytes.
        const uint64_t size = uint64_t(W) * H * c.wordBytes;
        auto words = deviceBuffer(size, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED);
        auto view = words->createBufferFormattedView(c.wordFormat);
        Prism::FramebufferWriteDescriptorSet wordsSet(ctx.device.get());
        Prism::FramebufferWriteBufferDescriptorSet imageSet(ctx.device.get());
        wordsSet.descriptorSet->setBuffer(wordsSet.gOutput, words.get(), size, nullptr, view.get());
        imageSet.descriptorSet->setTexture(imageSet.gInput, input.get(), RenderTextureLayout::SHADER_READ);
        const uint32_t seed = 0x1234567;
        // The same width, height, format, size, pattern, seed and HDR flag are passed to the model
        // below, so both sides see identical settings.
        const uint32_t constants[9] = {0, 0, W, H, c.fmt, c.siz, c.pattern, seed, c.hdr};
        dispatch(library->fbWriteColor, {wordsSet.descriptorSet.get(), imageSet.descriptorSet.get()}, constants, 2, 1);
        const std::vector<uint8_t> bytes = readDeviceBuffer(*words, size);
        for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
                const uint32_t index = y * W + x;
                uint32_t gpu = 0;
                // Copying wordBytes bytes into a zeroed uint32_t leaves the high bytes zero, so 1-
                // and 2-byte words compare directly with the model's 32-bit result.
                std::memcpy(&gpu, bytes.data() + size_t(index) * c.wordBytes, c.wordBytes);
                const uint32_t cpu =
                    model::writeColorWord(texels[index], x, y, index, c.fmt, c.siz, c.pattern, seed, c.hdr != 0);
                // ASSERT_EQ ends the whole test at the first mismatch, so later cases are not run
                // after a failure.
                ASSERT_EQ(gpu, cpu) << "at (" << x << ", " << y << ")";
            }
        }
    }
}

// Writes 64 float depths through the depth write-back program as 16-bit words and checks them
// against the model's encoding, including two values with hand-checked results.
TEST_F(ProgramsTest, DepthEncodeAndDecodeMatchTheModel) {
    constexpr uint32_t W = 8, H = 8;
    std::vector<float> depths(W * H);
    // Values on an 18-bit scale; dividing by 262143 (2^18 - 1) maps them into 0..1, so each
    // round-trips to a known 18-bit value.
    const uint32_t documented[] = {0, 0x1FFC0, 0x20000, 0x3F800, 0x3FFFF, 0x1FFFF};
    for (uint32_t i = 0; i < W * H; i++) {
        // After the six listed values, the rest follow i*4099 mod 262143; for example i 6 gives
        // 24594/262143.
        depths[i] = i < std::size(documented) ? float(documented[i]) / 262143.0f : float(i * 4099 % 262143) / 262143.0f;
    }
    auto input = uploadTexture(RenderTextureDimension::TEXTURE_2D, W, H, RenderFormat::R32_FLOAT, depths.data());
    const uint64_t size = W * H * 2;
    auto words = deviceBuffer(size, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED);
    auto view = words->createBufferFormattedView(RenderFormat::R16_UINT);
    Prism::FramebufferWriteDescriptorSet wordsSet(ctx.device.get());
    Prism::FramebufferWriteBufferDescriptorSet imageSet(ctx.device.get());
    wordsSet.descriptorSet->setBuffer(wordsSet.gOutput, words.get(), size, nullptr, view.get());
    imageSet.descriptorSet->setTexture(imageSet.gInput, input.get(), RenderTextureLayout::SHADER_READ);
    // Format 5 at size 2 with pattern 3 and seed 0; the changes test below also uses format 5 for
    // depth.
    const uint32_t constants[9] = {0, 0, W, H, 5, 2, 3, 0, 0};
    // One group is dispatched for the 8x8 image.
    dispatch(library->fbWriteDepth, {wordsSet.descriptorSet.get(), imageSet.descriptorSet.get()}, constants, 1, 1);
    std::vector<uint16_t> gpu(W * H);
    std::memcpy(gpu.data(), readDeviceBuffer(*words, size).data(), size);
    for (uint32_t i = 0; i < W * H; i++) {
        // The GPU words are compared with the model's 16-bit depth after a 2-byte endian swap.
        ASSERT_EQ(gpu[i], model::endianSwap(model::floatToDepth16(depths[i]), 2)) << i;
    }
    // Index 4 holds 0x3FFFF.
    EXPECT_EQ(gpu[4], 0xFCFF) << "0x3FFFF encodes as 0xFFFC, byte-swapped";
    // Index 5 holds 0x1FFFF. It decodes back as 0x1FFC0, which is 0x3F lower, so the 16-bit depth
    // keeps the value only down to that step.
    EXPECT_EQ(model::depth16ToZ(model::endianSwap(gpu[5], 2)), 0x1FFC0u) << "six low bits do not fit";
}

// Runs fbChangesClear then the compare or copy record over two RDRAM images of 16-bit words.
class ChangesTest : public ProgramsTest {
protected:
    // Every run works on 16x8 images of 16-bit words, 256 bytes per input.
    static constexpr uint32_t W = 16, H = 8;

    // What one run reads back: the colour, depth and flag images, and the final counter value.
    struct Result {
        std::vector<Float4> color;
        std::vector<float> depth;
        std::vector<uint32_t> changed;
        uint32_t count;
    };

    // Uploads both word images and a counter, runs fbChangesClear, then runs the given record, and
    // reads back everything it wrote. The clear must be dispatched first, because the record adds
    // to the counter the clear has reset.
    Result run(const Prism::BuiltinPipeline &record, const std::vector<uint16_t> &newWords,
               const std::vector<uint16_t> &curWords, uint32_t fmt) {
        const uint64_t size = W * H * 2;
        auto newBuffer = ctx.uploadBuffer(newWords.data(), size, RenderBufferFlag::FORMATTED);
        auto curBuffer = ctx.uploadBuffer(curWords.data(), size, RenderBufferFlag::FORMATTED);
        // The counter starts at 0xDEAD rather than 0, so a zero read back shows that
        // fbChangesClear reset it; a count left by a skipped clear would not read as zero.
        const uint32_t before = 0xDEAD;
        auto count = ctx.uploadBuffer(&before, 4, RenderBufferFlag::STORAGE);
        auto newView = newBuffer->createBufferFormattedView(RenderFormat::R16_UINT);
        auto curView = curBuffer->createBufferFormattedView(RenderFormat::R16_UINT);
        auto color = storageImage(W, H);
        auto depth = storageImage(W, H, RenderFormat::R32_FLOAT);
        auto changed = storageImage(W, H, RenderFormat::R32_UINT);

        Prism::FramebufferChangesClearDescriptorSet clearSet(ctx.device.get());
        clearSet.descriptorSet->setBuffer(clearSet.gOutputCount, count.get(), 4);
        // The clear takes no constants and only the counter binding; one group is enough for a
        // single word.
        dispatch(library->fbChangesClear, {clearSet.descriptorSet.get()}, nullptr, 1, 1);

        Prism::FramebufferChangesDescriptorSet inputs(ctx.device.get());
        inputs.descriptorSet->setBuffer(inputs.gNewInput, newBuffer.get(), size, nullptr, newView.get());
        inputs.descriptorSet->setBuffer(inputs.gCurInput, curBuffer.get(), size, nullptr, curView.get());
        inputs.descriptorSet->setBuffer(inputs.gOutputCount, count.get(), 4);
        Prism::FramebufferChangesBufferDescriptorSet outputs(ctx.device.get());
        outputs.descriptorSet->setTexture(outputs.gOutputChangeColor, color.get(), RenderTextureLayout::GENERAL);
        outputs.descriptorSet->setTexture(outputs.gOutputChangeDepth, depth.get(), RenderTextureLayout::GENERAL);
        outputs.descriptorSet->setTexture(outputs.gOutputChangeBoolean, changed.get(), RenderTextureLayout::GENERAL);
        // The format comes from the caller (0 for colour, 5 for depth); size is fixed at 2,
        // matching the R16_UINT views.
        const uint32_t constants[9] = {0, 0, W, H, fmt, 2, 0, 0, 0};
        dispatch(record, {inputs.descriptorSet.get(), outputs.descriptorSet.get()}, constants, 2, 1);

        Result result;
        result.color = readFloat4(*color, W, H);
        // The readback is tightly packed at 4 bytes per texel, so it copies straight into the
        // 128-entry vectors.
        const auto depthBytes = readBytes(*depth, RenderFormat::R32_FLOAT, W, H, 4);
        result.depth.resize(W * H);
        std::memcpy(result.depth.data(), depthBytes.data(), depthBytes.size());
        const auto changedBytes = readBytes(*changed, RenderFormat::R32_UINT, W, H, 4);
        result.changed.resize(W * H);
        std::memcpy(result.changed.data(), changedBytes.data(), changedBytes.size());
        std::memcpy(&result.count, ctx.readBuffer(*count, 4).data(), 4);
        return result;
    }
};

TEST_F(ChangesTest, CompareTakesAndCountsOnlyTheChangedPixels) {
    std::vector<uint16_t> current(W * H), changedWords(W * H);
    // Both images start identical; i*977 wraps at 16 bits, giving varied words.
    for (uint32_t i = 0; i < W * H; i++) current[i] = changedWords[i] = uint16_t(i * 977);
    // Pixel 3 is in row 0, 17 is row 1 column 1, 64 is row 4 column 0, and 127 is the last pixel.
    const uint32_t changedAt[] = {3, 17, 64, 127};
    // XOR with the nonzero 0x5A5A alters every selected word, so all four differ from the current
    // image.
    for (uint32_t i : changedAt) changedWords[i] = uint16_t(changedWords[i] ^ 0x5A5A);

    // Identical inputs must flag nothing and add nothing to the count.
    const Result same = run(library->fbChangesCompare, current, current, 0);
    EXPECT_EQ(same.count, 0u) << "left at the value the clear set";
    for (uint32_t flag : same.changed) EXPECT_EQ(flag, 0u);

    const Result colour = run(library->fbChangesCompare, changedWords, current, 0);
    EXPECT_EQ(colour.count, std::size(changedAt));
    for (uint32_t i = 0; i < W * H; i++) {
        const bool changed = std::find(std::begin(changedAt), std::end(changedAt), i) != std::end(changedAt);
        EXPECT_EQ(colour.changed[i], changed ? 1u : 0u) << i;
        if (changed) {
            // Expected colour is the model's decode of the byte-swapped word at size 2, format 0.
            const Float4 expected = model::uintToFloat4(model::endianSwap(changedWords[i], 2), 2, 0);
            EXPECT_TRUE(sameColors({colour.color[i]}, {expected}, 1)) << i;
        }
    }

    // With format 5 the same changed words are checked in the depth image. Only the four changed
    // pixels are compared, because unchanged pixels carry no expected value here.
    const Result depth = run(library->fbChangesCompare, changedWords, current, 5);
    for (uint32_t i : changedAt) {
        EXPECT_EQ(depth.depth[i], model::depth16ToFloat(model::endianSwap(changedWords[i], 2))) << i;
    }
}

// The copy record marks every pixel and writes its colour even though both images match, and it
// leaves the cleared counter at zero.
TEST_F(ChangesTest, CopyTakesEveryPixelWithoutCounting) {
    std::vector<uint16_t> words(W * H);
    // The +1 keeps word 0 nonzero; i*613 wraps at 16 bits.
    for (uint32_t i = 0; i < W * H; i++) words[i] = uint16_t(i * 613 + 1);
    const Result copy = run(library->fbChangesCopy, words, words, 0);
    EXPECT_EQ(copy.count, 0u);
    for (uint32_t i = 0; i < W * H; i++) {
        ASSERT_EQ(copy.changed[i], 1u) << i;
        ASSERT_TRUE(sameColors({copy.color[i]}, {model::uintToFloat4(model::endianSwap(words[i], 2), 2, 0)}, 1)) << i;
    }
}

// Runs the reinterpretation program over one random float image and a random TLUT for several
// source and destination size and format pairs, comparing each pixel with model::reinterpret.
TEST_F(ProgramsTest, ReinterpretationMatchesTheModelInItsFourCasesAndOtherwiseCopies) {
    constexpr uint32_t W = 16, H = 8;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Float4> texels(W * H);
    for (Float4 &t : texels) t = {unit(random), unit(random), unit(random), unit(random)};
    // The TLUT bytes come from the same generator right after the texels, so they too repeat
    // between runs.
    uint8_t tlut[4096];
    for (uint8_t &byte : tlut) byte = uint8_t(random());
    auto input = uploadTexture(RenderTextureDimension::TEXTURE_2D, W, H, RenderFormat::R32G32B32A32_FLOAT, texels.data());
    auto tlutTexture = uploadTexture(RenderTextureDimension::TEXTURE_1D, 4096, 1, RenderFormat::R8_UINT, tlut);

    std::vector<model::Reinterpret> cases;
    // Every case shares the image size, dither seed 99 and dither offsets (1, 2); only the size
    // and format pairs, TLUT word, pattern and sample scale vary.
    auto add = [&](uint32_t srcSiz, uint32_t srcFmt, uint32_t dstSiz, uint32_t dstFmt, uint32_t tlutFormat,
                   uint32_t pattern, float sampleScale) {
        model::Reinterpret r;
        r.width = W;
        r.height = H;
        r.sampleScale = sampleScale;
        r.srcSiz = srcSiz;
        r.srcFmt = srcFmt;
        r.dstSiz = dstSiz;
        r.dstFmt = dstFmt;
        r.tlutFormat = tlutFormat;
        r.ditherPattern = pattern;
        r.ditherRandomSeed = 99;
        r.ditherOffsetX = 1;
        r.ditherOffsetY = 2;
        cases.push_back(r);
    };
    // The first three cases share source size 2 format 0 and destination size 1 format 2, with a
    // sample scale of 0.5, and differ in TLUT word and dither pattern.
    add(2, 0, 1, 2, 0x8000 + 1, 1, 0.5f);
    add(2, 0, 1, 2, 0xC000 + 1, 2, 0.5f);
    add(2, 0, 1, 2, 0x1234, 0, 0.5f);
    add(1, 4, 1, 2, 0, 0, 1.0f);
    add(1, 4, 1, 4, 0, 0, 1.0f);
    add(1, 2, 1, 3, 0, 0, 1.0f);
    add(2, 0, 2, 3, 0, 0, 1.0f);
    add(3, 0, 3, 0, 0, 0, 1.0f);
    for (const model::Reinterpret &r : cases) {
        SCOPED_TRACE(::testing::Message() << "src " << r.srcSiz << "/" << r.srcFmt << " dst " << r.dstSiz << "/"
                                          << r.dstFmt << " tlut " << std::hex << r.tlutFormat);
        auto output = storageImage(W, H);
        Prism::FramebufferReinterpretDescriptorSet set(ctx.device.get());
        set.descriptorSet->setTexture(set.gInputColor, input.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.gInputTLUT, tlutTexture.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.gOutput, output.get(), RenderTextureLayout::GENERAL);
        // Thirteen words are pushed in the order of values below.
        uint32_t constants[13];
        const uint32_t values[13] = {r.width, r.height, 0, r.srcSiz, r.srcFmt, r.dstSiz, r.dstFmt,
                                     r.tlutFormat, r.ditherPattern, r.ditherRandomSeed, r.ditherOffsetX,
                                     r.ditherOffsetY, r.usesHDR ? 1u : 0u};
        std::memcpy(constants, values, sizeof(values));
        // sampleScale is a float, so its bit pattern is copied into word 2 after the integer
        // words; converting it to uint32_t would turn 0.5 into 0.
        std::memcpy(&constants[2], &r.sampleScale, 4);
        // Two groups by one cover the 16x8 image.
        dispatch(library->fbReinterpret, {set.descriptorSet.get()}, constants, 2, 1);
        std::vector<Float4> expected(W * H);
        for (uint32_t y = 0; y < H; y++) {
            // The model is evaluated per pixel from the same texels, TLUT bytes and parameters
            // that the GPU received.
            for (uint32_t x = 0; x < W; x++) expected[y * W + x] = model::reinterpret(texels, W, tlut, r, x, y);
        }
        EXPECT_TRUE(sameColors(readFloat4(*output, W, H), expected, W));
    }
}

} // namespace
} // namespace prism_test
