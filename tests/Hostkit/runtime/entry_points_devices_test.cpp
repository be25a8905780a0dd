/*
 * Tests the device entry points. Arguments go into a recomp_context's a0–a2 registers, the entry
 * point is called, and the result is read from r2 or from guest memory. Each test installs only
 * the audio and input callbacks it needs through osemu_set_callbacks, with stub functions that
 * return fixed, recognisable values. Address translation, the audio length calculation and
 * controller stick clamping are each checked against worked tables.
 */
#include "recomp/entry_points.h"

#include <gtest/gtest.h>

#include "osemu/callbacks.h"
#include "rdram_fixture.h"

namespace {

// Fills a0, a1 and a2 (r4–r6) and leaves every other register zero.
recomp_context with_args(uint64_t a0, uint64_t a1 = 0, uint64_t a2 = 0) {
    recomp_context ctx{};
    ctx.r4 = a0;
    ctx.r5 = a1;
    ctx.r6 = a2;
    return ctx;
}

// Passes empty values for every callback group except audio and input.
void set_callbacks(const AudioCallbacks& audio, const InputCallbacks& input) {
    osemu_set_callbacks({}, {}, audio, input, {}, nullptr, nullptr);
}

// Globals rather than captures, because the audio lambdas capture nothing: one reads the queued
// frame count and the other stores the rate handed to the device.
uint32_t frames_queued = 0;
uint32_t device_rate = 0;

// Four controllers, each holding its stick somewhere else.
const float sticks[4][2] = {{1.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.0f}, {-1.0f, 0.0f}};

// The buttons 0x1000 + controller tag each pad record with its index, and every read reports
// success.
bool read_pad(int controller, uint16_t* buttons, float* x, float* y) {
    *buttons = static_cast<uint16_t>(0x1000 + controller);
    *x = sticks[controller][0];
    *y = sticks[controller][1];
    return true;
}

uint64_t one_controller_each(int) { return 1; }

} // namespace

TEST(DeviceEntryPoints, VirtualToPhysicalIsZeroExtended) {
    // KSEG0 and KSEG1 addresses lose their top three bits (0x80000400 and 0xA0000400 both give
    // 0x400), while addresses outside them pass unchanged. Each result must be zero-extended in
    // r2.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x80000400, 0x00000400}, {0xA0000400, 0x00000400}, {0x9FFFFFFF, 0x1FFFFFFF}, {0xBFFFFFFF, 0x1FFFFFFF},
        {0x7FFFFFFF, 0x7FFFFFFF}, {0xC0000000, 0xC0000000}, {0x00001000, 0x00001000},
    };
    for (const auto& [virt, phys] : cases) {
        recomp_context ctx = with_args(osemu::guest_gpr(virt));
        osVirtualToPhysical_recomp(nullptr, &ctx);
        EXPECT_EQ(ctx.r2, uint64_t{phys}) << std::hex << virt;
    }
}

TEST(DeviceEntryPoints, RemainingAudioBytesSubtractOneFrameOfTheRequestedRate) {
    set_callbacks({nullptr, [] { return frames_queued; }, [](uint32_t hz) { device_rate = hz; }}, {});
    recomp_context rate = with_args(48000);
    osAiSetFrequency_recomp(nullptr, &rate);
    EXPECT_EQ(rate.r2, 48000u);
    EXPECT_EQ(device_rate, 48000u);
    // At 48000 Hz each frame counts 4 bytes, less 800 bytes: 500 frames gives 2000 − 800 = 1200.
    // 200 and 100 frames give 0 rather than a negative value. 0x3FFFFFFF × 4 wraps to 0xFFFFFFFC,
    // and 0xFFFFFFFC − 0x320 = 0xFFFFFCDC.
    const std::pair<uint32_t, uint64_t> cases[] = {{500, 1200}, {200, 0}, {100, 0}, {0x3FFFFFFF, 0xFFFFFCDC}};
    for (const auto& [frames, bytes] : cases) {
        frames_queued = frames;
        recomp_context ctx{};
        osAiGetLength_recomp(nullptr, &ctx);
        EXPECT_EQ(ctx.r2, bytes) << frames;
    }
}

TEST(DeviceEntryPoints, SticksAreClampedToTheConsoleOctagon) {
    set_callbacks({}, {nullptr, read_pad, nullptr, one_controller_each});
    TestRdram rdram;
    constexpr uint32_t queue = 0x80100000, bits = 0x80100100, status = 0x80100200, pads = 0x80100300;
    recomp_context init = with_args(osemu::guest_gpr(queue), osemu::guest_gpr(bits), osemu::guest_gpr(status));
    osContInit_recomp(rdram.base, &init);
    EXPECT_EQ(init.r2, 0u);
    // One bit per controller found, so four controllers give the low four bits set.
    EXPECT_EQ(rdram.byte(bits), 0x0F);

    recomp_context read = with_args(osemu::guest_gpr(pads));
    osContGetReadData_recomp(rdram.base, &read);
    // Full deflection on an axis becomes 82 and the diagonal (1, 1) becomes 69 on each axis. Half
    // deflection gives 41, and full left gives −82.
    const int8_t expected[4][2] = {{82, 0}, {69, 69}, {41, 0}, {-82, 0}};
    for (uint32_t i = 0; i < 4; ++i) {
        // Pad records are 6 bytes: the button half-word, stick x, stick y, then an error byte that
        // must be 0.
        const uint32_t pad = pads + 6 * i;
        EXPECT_EQ(osemu::rdram_half(rdram.base, pad), 0x1000 + i) << i;
        EXPECT_EQ(static_cast<int8_t>(rdram.byte(pad + 2)), expected[i][0]) << i;
        EXPECT_EQ(static_cast<int8_t>(rdram.byte(pad + 3)), expected[i][1]) << i;
        EXPECT_EQ(rdram.byte(pad + 4), 0) << i;
    }
}
