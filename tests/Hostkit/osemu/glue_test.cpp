// Address conversion, audio, controllers, rumble and files with backups.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "fixtures/own_process.h"
#include "fixtures/temp_folder.h"
#include "osemu/callbacks.h"
#include "osemu/events.h"
#include "osemu/files.h"
#include "osemu/glue.h"
#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "osemu/threads.h"
#include "support.h"

using namespace osemu_test;

// Each case pairs a virtual address with its expected physical one. Addresses from 0x80000000
// through 0xBFFFFFFF keep only their low 29 bits, so 0xBFFFFFFF gives 0x1FFFFFFF. Addresses below
// or above that window come back unchanged.
TEST(Glue, VirtualToPhysical) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x80001234, 0x00001234}, {0xA0001234, 0x00001234}, {0x9FFFFFFF, 0x1FFFFFFF}, {0xBFFFFFFF, 0x1FFFFFFF},
        {0x7FFFFFFF, 0x7FFFFFFF}, {0xC0000000, 0xC0000000}, {0x00001234, 0x00001234}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const auto& [virt, phys] : cases) {
        EXPECT_EQ(osVirtualToPhysical(virt), phys) << std::hex << virt;
    }
}

namespace {

// The backlog callback reports this value, so each case can set the host's pending frame count
// before asking for remaining bytes.
uint32_t frames_remaining = 0;
uint32_t device_frequency = 0;
// Records each buffer handed to the host, as a sample pointer and a sample count.
std::vector<std::pair<int16_t*, size_t>> queued;

AudioCallbacks audio_with_backlog() {
    return {[](int16_t* samples, size_t count) { queued.emplace_back(samples, count); },
            [] { return frames_remaining; }, [](uint32_t hz) { device_frequency = hz; }};
}

}  // namespace

TEST(Glue, AudioBuffersAndRemainingBytes) {
    osemu_set_callbacks({}, {}, audio_with_backlog(), {}, {}, nullptr, nullptr);
    osemu::set_audio_frequency(48000);
    EXPECT_EQ(device_frequency, 48000u);
    // At 48000 Hz the expected byte counts match four bytes per frame above a 200-frame allowance.
    // For example, 500 frames gives (500 - 200) * 4 = 1200, and 200 or fewer frames gives 0.
    const std::pair<uint32_t, uint32_t> cases[] = {{500, 1200}, {200, 0}, {100, 0}, {1000, 3200}};
    for (const auto& [frames, bytes] : cases) {
        frames_remaining = frames;
        EXPECT_EQ(osemu::get_remaining_audio_bytes(), bytes) << frames;
    }
    // A one-byte buffer reaches the host as nothing, so the queue must stay empty.
    osemu::queue_audio_buffer(rdram(), 0x80100000, 1);
    EXPECT_TRUE(queued.empty());
    osemu::queue_audio_buffer(rdram(), 0x80100000, 4096);
    ASSERT_EQ(queued.size(), 1u);
    // Guest address 0x80100000 must land at offset 0x100000 into host RDRAM.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(queued[0].first), rdram() + 0x100000);
    // The host receives 16-bit samples, so 4096 bytes arrive as a count of 2048.
    EXPECT_EQ(queued[0].second, 2048u);

    osemu_set_callbacks({}, {}, {}, {}, {}, nullptr, nullptr);  // no backlog callback: 100 bytes
    osemu::set_audio_frequency(3000);
    EXPECT_EQ(osemu::get_remaining_audio_bytes(), 50u);
}

TEST(Glue, StickReachIsAnOctagon) {
    struct Case {
        float x, y;
        int x_out, y_out;
    };
    // Full deflection on one axis gives 82, but a full diagonal gives only 69 per axis. The (2, 0)
    // case shows that input beyond 1 is clamped to the edge.
    const Case cases[] = {{1, 0, 82, 0},   {1, 1, 69, 69},  {0.5f, 0, 41, 0},   {0, -1, 0, -82},
                          {-1, -1, -69, -69}, {0, 0, 0, 0}, {2, 0, 82, 0}};
    for (const auto& c : cases) {
        const auto stick = osemu::map_stick(c.x, c.y);
        EXPECT_EQ(stick.x, c.x_out) << c.x << "," << c.y;
        EXPECT_EQ(stick.y, c.y_out) << c.x << "," << c.y;
    }
}

namespace {

// Controller 0: pad with rumble pak; 1: pad alone; 2: nothing; 3: an unknown device.
uint64_t device_info(int controller) {
    // Controller 2 reports 0, meaning no device.
    const uint64_t infos[] = {1ull | (1ull << 32), 1, 0, 2ull | (2ull << 32)};
    return infos[controller];
}
// Only controller 0 gives a reading. The other controllers fail, which lets the test check that
// their pad records stay untouched.
bool read_pad(int controller, uint16_t* buttons, float* x, float* y) {
    if (controller != 0) {
        return false;
    }
    *buttons = 0x8001;
    *x = 1.0f;
    *y = -1.0f;
    return true;
}
// Collects each rumble call in order as a controller and on/off pair.
std::vector<std::pair<int, bool>> rumbles;
void rumble(int controller, bool on) {
    rumbles.emplace_back(controller, on);
}

}  // namespace

TEST(Glue, ControllerStatusAndPads) {
    osemu_set_callbacks({}, {}, {}, {nullptr, read_pad, rumble, device_info}, {}, nullptr, nullptr);
    uint8_t* mem = rdram();
    const uint32_t status = 0x80100000, pattern = 0x80100020, pads = 0x80100040;
    // The 0xEE fill makes any byte the code writes stand out from the bytes it leaves alone.
    for (uint32_t i = 0; i < 0x40; ++i) {
        osemu::rdram_byte(mem, status + i) = 0xEE;
        osemu::rdram_byte(mem, pads + i) = 0xEE;
    }
    osContGetReadData(mem, pads);  // before osContInit no record is touched
    EXPECT_EQ(osemu::rdram_byte(mem, pads), 0xEE);

    EXPECT_EQ(osContInit(mem, 0, pattern, status), 0);
    // Bits are set for controllers 0, 1 and 3. Controller 2 has no device, so its bit stays clear.
    EXPECT_EQ(osemu::rdram_byte(mem, pattern), 0b1011);
    struct Expected {
        uint16_t type;
        uint8_t status, error;
    };
    // Controller 2's record keeps its fill except for error byte 8. The unknown device on
    // controller 3 still gets a record, with type 0 and status 1.
    const Expected expected[] = {{5, 1, 0}, {5, 0, 0}, {0xEEEE, 0xEE, 8}, {0, 1, 0}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(osemu::rdram_half(mem, status + 4 * i), expected[i].type) << i;
        EXPECT_EQ(osemu::rdram_byte(mem, status + 4 * i + 2), expected[i].status) << i;
        EXPECT_EQ(osemu::rdram_byte(mem, status + 4 * i + 3), expected[i].error) << i;
    }

    osContGetReadData(mem, pads);
    // Pad records are six bytes each: buttons at +0, stick x at +2, stick y at +3, and an error
    // byte at +4. The reading (1, -1) maps to the diagonal (69, -69).
    EXPECT_EQ(osemu::rdram_half(mem, pads), 0x8001);
    EXPECT_EQ(static_cast<int8_t>(osemu::rdram_byte(mem, pads + 2)), 69);
    EXPECT_EQ(static_cast<int8_t>(osemu::rdram_byte(mem, pads + 3)), -69);
    EXPECT_EQ(osemu::rdram_byte(mem, pads + 4), 0);
    EXPECT_EQ(osemu::rdram_half(mem, pads + 6), 0xEEEE);  // controller 1 failed: untouched
    EXPECT_EQ(osemu::rdram_byte(mem, pads + 10), 0xEE);
}

// Marks the calling thread a game thread for good, so the work owns its process.
void controller_reads_poll_and_post_the_si_message() {
    // The counter is static so the captureless poll lambda can reach it.
    static int polls = 0;
    osemu_set_callbacks({}, {}, {}, {[] { ++polls; }, read_pad, rumble, device_info}, {}, nullptr, nullptr);
    mark_game_thread();
    osCreateMesgQueue(rdram(), queue_record(0), message_array(0), 4);
    osSetEventMesg(osemu::os_event_si, queue_record(0), 0x51);
    // Starting a query posts the SI message without polling the host.
    EXPECT_EQ(osContStartQuery(rdram()), 0);
    EXPECT_EQ(polls, 0);
    EXPECT_EQ(osContStartReadData(rdram()), 0);
    EXPECT_EQ(polls, 1);
    // Each start call posts 0x51 once, so exactly two messages wait. A third non-blocking receive
    // finds the queue empty and returns -1.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(osRecvMesg(rdram(), queue_record(0), scratch(0), 0), 0) << i;
        EXPECT_EQ(osemu::rdram_word(rdram(), scratch(0)), 0x51u);
    }
    EXPECT_EQ(osRecvMesg(rdram(), queue_record(0), scratch(0), 0), -1);
}

TEST(Glue, ControllerReadsPollAndPostTheSiMessage) {
    vurk::test::expect_in_own_process(controller_reads_poll_and_post_the_si_message);
}

TEST(Glue, Rumble) {
    osemu_set_callbacks({}, {}, {}, {nullptr, read_pad, rumble, device_info}, {}, nullptr, nullptr);
    uint8_t* mem = rdram();
    const uint32_t pfs = 0x80100100;
    // Channel 0 has a pad with a rumble pak and succeeds. Channel 1 has a pad without a pak and
    // gives 1. Channels 2 and 3 have no usable device and give 4.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 4}, {3, 4}};
    for (const auto& [channel, code] : cases) {
        EXPECT_EQ(osMotorInit(mem, 0x80100200, pfs, channel), code) << channel;
    }
    // A failed init leaves the record unusable, so starting the motor is refused with 5.
    EXPECT_EQ(osMotorStart(mem, pfs), 5);  // the last init failed
    EXPECT_EQ(osMotorInit(mem, 0x80100200, pfs, 0), 0);
    EXPECT_EQ(osemu::rdram_sword(mem, pfs), 8);
    EXPECT_EQ(osemu::rdram_byte(mem, pfs + 0x65), 0xFF);
    EXPECT_EQ(osMotorStart(mem, pfs), 0);
    EXPECT_EQ(osMotorStop(mem, pfs), 0);
    // Only the successful start and stop reach the host, each once, for controller 0.
    EXPECT_EQ(rumbles, (std::vector<std::pair<int, bool>>{{0, true}, {0, false}}));

    // A pad whose pak type is 7 is rejected with a code of its own, 11.
    osemu_set_callbacks({}, {}, {}, {nullptr, nullptr, nullptr, [](int) -> uint64_t { return 1 | (7ull << 32); }}, {},
                        nullptr, nullptr);
    EXPECT_EQ(osMotorInit(mem, 0, pfs, 0), 11);
    osemu_set_callbacks({}, {}, {}, {}, {}, nullptr, nullptr);
    // With no controller callbacks at all, the result is the same as for an empty port.
    EXPECT_EQ(osMotorInit(mem, 0, pfs, 0), 4);
}

TEST(Glue, FilesWithBackups) {
    const vurk::test::TempFolder dir("osemu-files");
    const auto path = dir / "save.bin";
    // The inner scope closes the stream before finalizing, so the written text is on disk when the
    // file is finalized.
    auto write = [&](const std::string& text) {
        {
            auto out = osemu::open_output_file_with_backup(path, std::ios::binary);
            out << text;
        }
        return osemu::finalize_output_file_with_backup(path);
    };
    // First write: no backup yet.
    EXPECT_TRUE(write("one"));
    EXPECT_EQ(vurk::test::read_text(path), "one");
    EXPECT_FALSE(std::filesystem::exists(dir / "save.bin.bak"));
    // The write leaves no temporary file behind once it has been finalized.
    EXPECT_FALSE(std::filesystem::exists(dir / "save.bin.temp"));
    // Second: the old version is kept.
    EXPECT_TRUE(write("two"));
    EXPECT_EQ(vurk::test::read_text(path), "two");
    EXPECT_EQ(vurk::test::read_text(dir / "save.bin.bak"), "one");
    // A missing file is read from its backup.
    std::filesystem::remove(path);
    // With the main file gone, opening for input falls back to the backup, which still holds the
    // first version.
    auto in = osemu::open_input_file_with_backup(path, std::ios::binary);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "one");
}
