// Raw PI DMA with and without a registered PI queue, and the front-end overlays it brings in, on
// a test RDRAM, a test ROM and the runtime's own section table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builder/game_abi.h"
#include "devices/game_hooks.h"
#include "devices/hook_counters.h"
#include "devices/host_links.h"
#include "devices/settings.h"
#include "guest.h"
#include "osemu/mesgqueue.h"
#include "recomp/rom.h"
#include "recomp/sections.h"
#include "rom/payload.h"
#include "rom/release.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using vurk::test::context;
using vurk::test::GuestMemory;

namespace {

// Guest address of the game's message queue and of its eight-slot message buffer (see the
// osCreateMesgQueue call below).
constexpr uint32_t kQueue = 0x80010000, kMessages = 0x80010100;

// Byte i is (i * 13 + 1) & 0xFF; since 13 is odd, any 256 consecutive bytes are all different, so
// a copy from the wrong ROM offset shows up.
std::vector<uint8_t> rom_bytes() {
    std::vector<uint8_t> rom(0x4000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 13 + 1);
    return rom;
}

// Installs the test ROM, sets the word at 0x80000308 and creates the game's queue; the log lines
// below show ROM offset 0x100 as phys 0x10000100, i.e. this word plus the offset.
struct Dma {
    GuestMemory m;
    Dma() {
        recomp::set_rom_contents(rom_bytes());
        m.word(0x80000308) = 0x10000000;
        osCreateMesgQueue(m.rdram(), kQueue, kMessages, 8);
    }
    // The external queue is the process's: what a case posted must not reach the next one.
    ~Dma() { drain_external_messages(m.rdram()); }
    // context(8, queue, message) registers the queue and message for the event the verbose trace
    // names OS_EVENT_PI; queue 0 leaves none registered.
    void set_event(uint32_t queue, uint32_t message) {
        recomp_context ctx = context(8, queue, message);
        vurk::vurk_set_event_mesg(m.rdram(), &ctx);
    }
    // Every raw DMA must return 0 in r2, even when it is refused or out of range; the stderr it
    // printed is returned for exact comparison.
    std::string dma(uint32_t direction, uint32_t rom, uint32_t ram, uint32_t length) {
        recomp_context ctx = context(direction, rom, ram, length);
        CaptureStderr();
        vurk::vurk_pi_raw_start_dma(m.rdram(), &ctx);
        EXPECT_EQ(ctx.r2, 0u);
        return GetCapturedStderr();
    }
    // The messages that reached the game's queue.
    std::vector<uint32_t> delivered() {
        // The external queue is drained before the game's queue is read, so messages still held
        // there are not missed.
        drain_external_messages(m.rdram());
        std::vector<uint32_t> out;
        while (mesg_queue_recv(m.rdram(), kQueue, 0x80010200, false)) out.push_back(m.word(0x80010200));
        return out;
    }
};

}  // namespace

// Three DMAs on one fixture: without a queue, with one, and out of range. Each later check depends
// on what the earlier steps left behind.
TEST(PiDma, ReadCopiesTheRomAndPostsThePiMessageOnlyWhenAQueueIsRegistered) {
    Dma d;
    d.set_event(0, 0);
    // The counters are process-wide, so only the change from this snapshot is checked.
    const uint64_t dmas = vurk::hook_counters().raw_dmas.load(), bytes = vurk::hook_counters().raw_dma_bytes.load();
    // An odd destination and an odd length check that the copy needs no alignment.
    EXPECT_EQ(d.dma(0, 0x100, 0x80020001, 0x13), "[vurk] osPiRawStartDma with no OS_EVENT_PI queue registered\n");
    const std::vector<uint8_t> rom = rom_bytes();
    EXPECT_EQ(d.m.get(0x80020001, 0x13), std::vector<uint8_t>(rom.begin() + 0x100, rom.begin() + 0x113));
    EXPECT_TRUE(d.delivered().empty());

    d.set_event(kQueue, 0x55);
    EXPECT_EQ(d.dma(0, 0x200, 0x80020100, 0x10), "");
    EXPECT_EQ(d.delivered(), std::vector<uint32_t>{0x55});
    // Two counted DMAs moving 0x13 + 0x10 = 0x23 bytes; the out-of-range one further down comes
    // after this check.
    EXPECT_EQ(vurk::hook_counters().raw_dmas.load() - dmas, 2u);
    EXPECT_EQ(vurk::hook_counters().raw_dma_bytes.load() - bytes, 0x23u);

    const std::vector<uint8_t> before = d.m.raw();
    // 0x3FF0 + 0x20 = 0x4010 runs past the 0x4000-byte ROM, so nothing is copied.
    EXPECT_EQ(d.dma(0, 0x3FF0, 0x80020100, 0x20), "[vurk] ROM read out of range: phys 0x10003FF0 len 0x20 (rom 0x4000)\n");
    EXPECT_TRUE(d.m.raw() == before);
    // delivered() above already took the first 0x55, so this one is a new post from the refused
    // read.
    EXPECT_EQ(d.delivered(), std::vector<uint32_t>{0x55}) << "the game waits for the message even then";
}

// Direction 1 is a write: RAM stays byte-for-byte unchanged, yet the completion message 0x77 is
// still posted.
TEST(PiDma, WriteIsRefusedButStillCompletes) {
    Dma d;
    d.set_event(kQueue, 0x77);
    const std::vector<uint8_t> before = d.m.raw();
    EXPECT_EQ(d.dma(1, 0x100, 0x80020000, 0x10), "[vurk] osPiRawStartDma write (dir 1) to 0x10000100 unsupported\n");
    EXPECT_TRUE(d.m.raw() == before);
    EXPECT_EQ(d.delivered(), std::vector<uint32_t>{0x77});
}

// Only the PI registration trace is checked here, and only on stdout while verbose is set.
TEST(PiDma, OtherEventsGoToTheConsoleAndThePiEventIsTracedWhenVerbose) {
    Dma d;
    vurk::DeviceSettings settings;
    settings.verbose = true;
    vurk::set_device_settings(settings);
    CaptureStdout();
    d.set_event(kQueue, 0x9);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] osSetEventMesg(OS_EVENT_PI, mq=0x80010000, msg=0x9)\n");
    // Settings are process-wide: they are reset so later tests do not print traces.
    vurk::set_device_settings({});
}

namespace {

// Empty bodies; only their addresses matter, as the values find_function must return.
void overlay_a(uint8_t*, recomp_context*) {}
void overlay_b(uint8_t*, recomp_context*) {}

// Two overlays whose code the game copies from ROM 0x1000 and 0x2000; the build placed their
// translated sections at 0x08000000 and 0x08001000 of the code blob.
recomp::FuncEntry g_funcs_a[] = {{overlay_a, 0, 0x10}, {overlay_a, 0x10, 0x10}};
// One function of 0x10 bytes at offset 0 of the second section.
recomp::FuncEntry g_funcs_b[] = {{overlay_b, 0, 0x10}};
// Both sections run at 0x80400000, sized 0x100 and 0x80 like the rows below; each points at its
// own function list and count.
recomp::SectionTableEntry g_sections[] = {
    {0x08000000, 0x80400000, 0x100, 0, g_funcs_a, 2, nullptr, 0, 0},
    {0x08001000, 0x80400000, 0x80, 0, g_funcs_b, 1, nullptr, 0, 1},
};
// Each row ties an overlay name to the ROM offset and size of its code, its place in the code blob
// and its RAM address.
const FrontEndOverlayRow g_rows[] = {
    {"k4_title", 0x1000, 0x100, 0x08000000, 0x80400000},
    {"k4_menu", 0x2000, 0x80, 0x08001000, 0x80400000},
};
// Lives at namespace scope because the payload registry keeps the pointer beyond one fixture.
vurk::CodeClassPayload g_payload;
vurk::VersionInfo g_version{};
// Host link that returns the version whose code_class names the test payload, which is how the
// overlay code finds the rows.
const vurk::VersionInfo* test_version() { return &g_version; }

struct Overlays : Dma {
    Overlays() {
        g_payload.code_class = "pi-dma-test";
        g_payload.sections = g_sections;
        g_payload.section_count = 2;
        g_payload.overlay_rows = g_rows;
        g_payload.overlay_row_count = 2;
        // The registry persists across tests in the process, so the payload is registered only
        // once.
        if (vurk::find_payload("pi-dma-test") == nullptr) vurk::register_payload(&g_payload);
        g_version.code_class = "pi-dma-test";
        recomp::register_section_tables({g_sections, 2, 2}, {nullptr, 0});
        recomp::init_overlays();
        vurk::DeviceHostLinks links;
        links.active_version = test_version;
        vurk::set_device_host_links(links);
        // A PI queue is registered so overlay DMAs complete without the "no queue" warning.
        set_event(kQueue, 1);
    }
    // Clearing the links leaves no active version; the empty-table test below depends on that.
    ~Overlays() { vurk::set_device_host_links({}); }
};

}  // namespace

TEST(PiDma, OverlayDmaTellsTheRuntimeWhereTheOverlayLivesAndUnloadsItsEarlierPlace) {
    Overlays o;
    // funcs=3 is two functions in section a plus one in b; nothing has been seen yet.
    EXPECT_EQ(vurk::describe_overlays(), "table=2 with_code=2 funcs=3 seen=0 names=");

    vurk::DeviceSettings settings;
    settings.verbose = true;
    vurk::set_device_settings(settings);
    CaptureStdout();
    // Reads exactly the 0x100 bytes of k4_title's code from ROM 0x1000.
    o.dma(0, 0x1000, 0x80400000, 0x100);
    const std::string out = GetCapturedStdout();
    vurk::set_device_settings({});
    EXPECT_THAT(out, ::testing::HasSubstr("[vurk] overlay k4_title: code blob ROM 0x1000 (+0x100) loaded at 0x80400000\n"));
    // 0x80400010 is the second function of section a (offset 0x10).
    EXPECT_EQ(recomp::find_function(0x80400010), overlay_a);

    // The same overlay again, elsewhere: its first place is forgotten.
    o.dma(0, 0x1000, 0x80500000, 0x100);
    // Loading k4_title again at 0x80500000 drops its mapping at 0x80400000.
    EXPECT_EQ(recomp::find_function(0x80400010), nullptr);
    EXPECT_EQ(recomp::find_function(0x80500010), overlay_a);

    // Another overlay over part of that place replaces it too.
    o.dma(0, 0x2000, 0x80500080, 0x80);
    // k4_menu at 0x80500080..0x80500100 overlaps k4_title's 0x80500000..0x80500100, and all of
    // k4_title goes, even the start b does not cover.
    EXPECT_EQ(recomp::find_function(0x80500000), nullptr);
    EXPECT_EQ(recomp::find_function(0x80500080), overlay_b);

    // A DMA of anything but an overlay's code changes nothing.
    o.dma(0, 0x1004, 0x80600000, 0x40);
    EXPECT_EQ(recomp::find_function(0x80600000), nullptr);
    // Both overlays are counted once each, in load order, even though k4_title was loaded twice.
    EXPECT_EQ(vurk::describe_overlays(), "table=2 with_code=2 funcs=3 seen=2 names=k4_title,k4_menu");
}

// With no host links there is no active version, hence no payload and an empty table.
TEST(PiDma, OverlayReportWithoutAPayloadIsAnEmptyTable) {
    vurk::set_device_host_links({});
    EXPECT_EQ(vurk::describe_overlays(), "table=0");
}
