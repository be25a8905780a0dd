/*
 * Tests the renderer's State against a 1 MiB RDRAM buffer, a local MI register and a counting
 * interrupt callback. It covers the defaults, the change mask, the settings that last one
 * workload, the return stack, interrupts, RDRAM bounds and object groups, along with the
 * change-bit names and UTF-8 decoding. The fixture links State and DisplayListProcessor to each
 * other before each test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "prism/display_list_processor.h"
#include "prism/rsp.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace {

using namespace Prism;

// A plain global because State takes a bare function pointer with no context; SetUp zeroes it for
// each test.
int interruptChecks = 0;
void countCheck() { interruptChecks++; }

struct StateFixture : ::testing::Test {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(1 << 20);
    uint32_t miRegister = 0;
    WorkloadQueue queue;
    DisplayListProcessor processor;
    State state{rdram.data(), uint32_t(rdram.size()), &miRegister, &countCheck};

    void SetUp() override {
        interruptChecks = 0;
        StateContext context;
        context.processor = &processor;
        context.workloadQueue = &queue;
        state.setup(context);
        processor.setup(&state);
    }
};

TEST(ChangeBits, TheInspectorsNameOfEachBit) {
    struct Case {
        uint32_t bit;
        const char *name;
    };
    // Bits without a name, including 32 and above, all map to "Unknown".
    const Case cases[] = {{0, "Zero"},          {1, "UID"},           {2, "Tris"},         {5, "Scissor"},
                          {7, "Combine"},       {8, "Texture"},       {9, "OtherMode"},    {11, "GeometryMode"},
                          {12, "PrimColor"},    {13, "EnvColor"},     {14, "FogColor"},    {15, "FillColor"},
                          {16, "BlendColor"},   {18, "Lights"},       {26, "Extended"},    {3, "Unknown"},
                          {21, "Unknown"},      {27, "Unknown"},      {31, "Unknown"},     {32, "Unknown"},
                          {0xFFFFFFFF, "Unknown"}};
    for (const Case &c : cases) {
        EXPECT_STREQ(changeBitName(c.bit), c.name) << "bit " << c.bit;
    }
}

TEST_F(StateFixture, StartsWithItsDefaults) {
    EXPECT_EQ(state.changeMask, 0x0FFFFFFFu);
    EXPECT_TRUE(state.checkRdramFramebuffers);
    EXPECT_EQ(state.workloadIdCounter, 0u);
    EXPECT_EQ(state.presentIdCounter, 0u);
    EXPECT_EQ(state.gameFrameRate, 0xFFFF);
    EXPECT_EQ(state.renderToRamOverride, 0xFF);
    EXPECT_EQ(state.ditherNoiseStrength, 1.0f);
    EXPECT_EQ(state.texcoordWrapPeriod[0], 8092.0f);
    EXPECT_EQ(state.texcoordWrapPeriod[1], 8092.0f);
    EXPECT_FALSE(state.extendedAddressing);
    EXPECT_TRUE(state.drawState.scissor.isNull());
}

TEST_F(StateFixture, ChangeMaskAndExtendedValues) {
    state.changeMask = 0;
    EXPECT_FALSE(state.flushIfChanged());
    EXPECT_EQ(state.changeMask, 0u);
    // Bit 37 sets bit 5, so the bit number is taken modulo 32.
    state.markChanged(37);
    EXPECT_EQ(state.changeMask, 1u << 5);
    EXPECT_TRUE(state.flushIfChanged());
    // Flushing reports a pending change but leaves the mask as it was.
    EXPECT_EQ(state.changeMask, 1u << 5);

    state.setTexcoordWrapPeriod(0xFFFC, 8);
    // Both results match a signed 16-bit number with two fraction bits: 0xFFFC is -4, a quarter of
    // it -1, and 8 gives 2.
    EXPECT_EQ(state.texcoordWrapPeriod[0], -1.0f);
    EXPECT_EQ(state.texcoordWrapPeriod[1], 2.0f);
    state.setGameFrameRate(30);
    state.setExtendedRdram(true);
    EXPECT_EQ(state.setExtendedOpcode(0x33), &processor);
    EXPECT_EQ(processor.extendedOpcode, 0x33);
    state.clearExtendedOpcode();
    EXPECT_EQ(processor.extendedOpcode, 0);
    // Resetting restores the frame rate, the addressing mode and the wrap period.
    state.resetForNextWorkload();
    EXPECT_EQ(state.gameFrameRate, 0xFFFF);
    EXPECT_FALSE(state.extendedAddressing);
    EXPECT_EQ(state.texcoordWrapPeriod[0], 8092.0f);

    state.sampleCountShift = 1;
    // 3 and 16 leave the previous shift in place, while 8 becomes its base-two logarithm, 3.
    for (uint32_t count : {3u, 16u}) {
        state.updateSampleCountShift(count);
        EXPECT_EQ(state.sampleCountShift, 1u);
    }
    state.updateSampleCountShift(8);
    EXPECT_EQ(state.sampleCountShift, 3u);
}

TEST_F(StateFixture, ReturnStackAndInterrupts) {
    DisplayList a{}, b{};
    // Popping an empty stack yields null.
    EXPECT_EQ(state.popReturnAddress(), nullptr);
    state.pushReturnAddress(&a);
    state.pushReturnAddress(&b);
    EXPECT_EQ(state.popReturnAddress(), &b);
    EXPECT_EQ(state.popReturnAddress(), &a);
    EXPECT_EQ(state.popReturnAddress(), nullptr);

    miRegister = 0x01;
    state.raiseDpInterrupt();
    // The DP interrupt ORs in 0x20 and keeps the existing 0x01; the SP interrupt sets 0x01; each
    // calls the check callback once.
    EXPECT_EQ(miRegister, 0x21u);
    EXPECT_EQ(interruptChecks, 1);
    miRegister = 0;
    state.raiseSpInterrupt();
    EXPECT_EQ(miRegister, 0x01u);
    EXPECT_EQ(interruptChecks, 2);
}

TEST_F(StateFixture, RdramRangesOutsideAreRefusedOncePerWorkload) {
    EXPECT_EQ(state.rdramRange(0, 64), rdram.data());
    // With 1 MiB of RDRAM, the last eight bytes still fit.
    EXPECT_EQ(state.rdramRange(uint32_t(rdram.size()) - 8, 8), rdram.data() + rdram.size() - 8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(state.rdramRange(uint32_t(rdram.size()) - 8, 16), nullptr);
    // 0xFFFFFFF0 plus 64 wraps past 32 bits and is refused, but only the first refusal of a
    // workload is logged below.
    EXPECT_EQ(state.rdramRange(0xFFFFFFF0u, 64), nullptr);
    state.resetForNextWorkload();
    // After a reset the next refusal is logged again.
    EXPECT_EQ(state.rdramRange(0x7FFFFFF8u, 8), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[prism] address 0x000FFFF8 (16 bytes) lies outside RDRAM, command skipped\n"
                   "[prism] address 0x7FFFFFF8 (8 bytes) lies outside RDRAM, command skipped\n");
}

TEST_F(StateFixture, ObjectGroupsOpenOnceAndRecordOnlyWhatTheyHold) {
    int key = 0;
    state.beginObjectGroup(&key);
    // Beginning again while the group is open keeps it as it is.
    state.beginObjectGroup(&key);
    EXPECT_EQ(state.objectGroup.key, &key);
    state.endObjectGroup();
    EXPECT_EQ(state.objectGroup.key, nullptr);
    // A group that holds nothing is not recorded.
    EXPECT_TRUE(state.workload().objectGroups.empty());

    state.beginObjectGroup(&key);
    state.objectGroup.count = 2;
    state.endObjectGroup();
    ASSERT_EQ(state.workload().objectGroups.size(), 1u);
    EXPECT_EQ(state.workload().objectGroups[0].count, 2u);
    EXPECT_EQ(state.workload().objectGroups[0].key, &key);
}

TEST(Utf8ToUtf16, DecodesAndRefusesInvalidSequences) {
    EXPECT_EQ(utf8ToUtf16(""), u"");
    EXPECT_EQ(utf8ToUtf16("abc"), u"abc");
    EXPECT_EQ(utf8ToUtf16("\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9");
    EXPECT_EQ(utf8ToUtf16("\xE2\x82\xAC"), u"\u20AC");
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    // In order: a bad continuation byte, a truncated sequence, overlong two- and three-byte forms,
    // a UTF-16 surrogate, a code point above U+10FFFF, and a byte never used in UTF-8.
    for (const char *bad : {"\xC3\x28", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        try {
            utf8ToUtf16(bad);
            ADD_FAILURE() << "accepted an invalid sequence";
        } catch (const Utf8ConversionException &error) {
            EXPECT_STREQ(error.what(), "Invalid UTF-8 sequence found in input string.");
        }
    }
}

} // namespace
