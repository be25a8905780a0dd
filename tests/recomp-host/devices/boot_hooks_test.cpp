// The boot copy, the QVK hook and the game-entry check on a test RDRAM and a ROM of the test's own
// making, with no game running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "devices/game_hooks.h"
#include "devices/hook_counters.h"
#include "devices/host_links.h"
#include "devices/settings.h"
#include "fixtures/qvk_encoder.h"
#include "guest.h"
#include "recomp/rom.h"
#include "rom/release.h"

using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using vurk::test::context;
using vurk::test::GuestMemory;
using vurk::testing::qvk_pack;
using vurk::testing::QvkEncodeOptions;

namespace {

// Physical cartridge address the ROM is mapped at. ROM offsets in these tests are added to it, so
// offset 0xF0 prints as 0x100000F0.
constexpr uint32_t kRomBase = 0x10000000;

// Replaces the whole device settings with defaults, changing only verbose.
void set_verbose(bool on) {
    vurk::DeviceSettings settings;
    settings.verbose = on;
    vurk::set_device_settings(settings);
}

// Deterministic data: every fifth byte is random from the seed, and the rest follow the ramp i / 3
// truncated to a byte. The result mixes repeats with noise.
std::vector<uint8_t> data_of(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = i % 5 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i / 3);
    return d;
}

// Packs data as a QVK block with the given method. As the tests below edit it, byte 0 is part of
// the magic and bytes 8..11 hold the packed size as a big-endian word.
std::vector<uint8_t> pack(const std::vector<uint8_t>& data, int method) {
    QvkEncodeOptions options;
    options.method = method;
    return qvk_pack(data, options);
}

// The boot code leaves the cartridge's base address at RDRAM 0x80000308.
void boot_words(GuestMemory& m) { m.word(0x80000308) = kRomBase; }

// Grows rom as needed, then copies bytes to offset at.
void put_rom(std::vector<uint8_t>& rom, uint32_t at, const std::vector<uint8_t>& bytes) {
    if (rom.size() < at + bytes.size()) rom.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), rom.begin() + at);
}

}  // namespace

TEST(BootHooks, QvkCompletesTheTailThatTheBootCopyLeftBehind) {
    set_verbose(true);
    for (uint32_t missing = 1; missing <= 3; ++missing) {
        SCOPED_TRACE(missing);
        // A block whose length leaves `missing` bytes after the last whole word.
        std::vector<uint8_t> data, block;
        // Seeds count up from 1 with length 300 + seed until the packed block's length mod 4
        // equals missing.
        for (unsigned seed = 1; block.empty() || block.size() % 4 != missing; ++seed) {
            data = data_of(300 + seed, seed);
            block = pack(data, 2);
        }
        std::vector<uint8_t> rom(0x100, 0);
        put_rom(rom, 0x40, block);
        recomp::set_rom_contents(std::vector<uint8_t>(rom));

        GuestMemory m;
        boot_words(m);
        const uint32_t source = 0x80180000, destination = 0x80200000;
        // The source is pre-filled with 0xEE so the bytes the boot copy skips stay visible.
        m.put(source, std::vector<uint8_t>(block.size(), 0xEE));
        // The ROM argument 0x40 is where put_rom placed the block, and the count is the block's
        // full length.
        recomp_context copy = context(0x40, source, static_cast<uint32_t>(block.size()));
        CaptureStdout();
        vurk::vurk_boot_pio_copy(m.rdram(), &copy);
        EXPECT_EQ(m.byte(source + static_cast<uint32_t>(block.size()) - 1), 0xEE) << "only whole words are copied";

        recomp_context unpack = context(source, destination);
        vurk::vurk_qvk_unpack(m.rdram(), &unpack, 2);
        const std::string out = GetCapturedStdout();
        // After unpack the source holds the whole block, tail included, and the destination holds
        // the original data.
        EXPECT_EQ(m.get(source, block.size()), block);
        EXPECT_EQ(m.get(destination, data.size()), data);
        char tail[160];
        std::snprintf(tail, sizeof tail,
                      "[vurk] Boot_PioCopy tail: completed %u missing byte(s) of the chunk at 0x80180000 from the ROM\n",
                      missing);
        EXPECT_THAT(out, HasSubstr(tail));
    }
    set_verbose(false);
}

TEST(BootHooks, QvkMethodMismatchStillWritesAndAFailedDecodeWritesNothing) {
    const std::vector<uint8_t> data = data_of(500, 7);
    GuestMemory m;
    m.put(0x80100000, pack(data, 2));
    const uint64_t errors = vurk::hook_counters().qvk_errors.load();
    const uint64_t unpacks = vurk::hook_counters().qvk_unpacks.load();

    recomp_context ctx = context(0x80100000, 0x80200000);
    CaptureStderr();
    // Calling a method-2 block as method 1 reports a mismatch on stderr, but the output is still
    // decoded and written.
    vurk::vurk_qvk_unpack(m.rdram(), &ctx, 1);
    EXPECT_EQ(GetCapturedStderr(),
              "[vurk] QVK unpack at 0x80100000 (method 2, called as 1) -> 0x80200000 failed: method mismatch\n");
    EXPECT_EQ(m.get(0x80200000, data.size()), data);
    // r2 must read 0x5A5A5A5A after the hook returns.
    EXPECT_EQ(ctx.r2, 0x5A5A5A5Au);

    std::vector<uint8_t> bad = pack(data, 1);
    bad[0] = 'X';
    m.put(0x80300000, bad);
    const std::vector<uint8_t> before = m.raw();
    ctx = context(0x80300000, 0x80400000);
    CaptureStderr();
    vurk::vurk_qvk_unpack(m.rdram(), &ctx, 1);
    EXPECT_EQ(GetCapturedStderr(),
              "[vurk] QVK unpack at 0x80300000 (method 0, called as 1) -> 0x80400000 failed: bad magic\n")
        << "a block without its magic has no method to name";
    // A bad magic writes nothing anywhere in RDRAM. Each of the two calls counts as one unpack and
    // one error.
    EXPECT_TRUE(m.raw() == before);
    EXPECT_EQ(vurk::hook_counters().qvk_errors.load() - errors, 2u);
    EXPECT_EQ(vurk::hook_counters().qvk_unpacks.load() - unpacks, 2u);
}

// A corrupt header or pointer must not reach host memory beyond RDRAM.
TEST(BootHooks, QvkRefusesRangesOutsideRdramAndTouchesNothing) {
    const std::vector<uint8_t> block = pack(data_of(400, 3), 2);
    struct Case {
        const char* what;
        uint32_t source;
        uint32_t destination;
        uint32_t packed_size;  // 0: the block's own
        int method_printed;
    };
    // method_printed is the method read from the header, or 0 when the source is not in KSEG0
    // RDRAM. The cut-header case starts 8 bytes before the end of the 8 MiB RDRAM: the method is
    // readable but the rest is not.
    const Case cases[] = {
        {"source in KSEG1", 0xA0100000, 0x80200000, 0, 0},
        {"source below KSEG0", 0x00100000, 0x80200000, 0, 0},
        {"header cut by the end of RDRAM", 0x807FFFF8, 0x80200000, 0, 2},
        {"packed size past the end", 0x80100000, 0x80200000, 0x00800000, 2},
        {"packed size that wraps", 0x80100000, 0x80200000, 0xFFFFFFF0, 2},
        {"destination past the end", 0x80100000, 0x807FFF00, 0, 2},
        {"destination in KSEG1", 0x80100000, 0xA0200000, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestMemory m;
        std::vector<uint8_t> placed = block;
        // Overwrites bytes 8..11 with packed_size big-endian. 0xFFFFFFF0 added to the source would
        // wrap 32 bits.
        if (c.packed_size != 0)
            for (int i = 0; i < 4; ++i) placed[8 + i] = static_cast<uint8_t>(c.packed_size >> (24 - 8 * i));
        // Only bytes inside 0x80000000..0x807FFFFF are placed, so out-of-range sources leave RDRAM
        // all zero.
        if (c.source >= 0x80000000 && c.source < 0x80800000)
            for (size_t i = 0; i < placed.size() && c.source + i < 0x80800000; ++i)
                m.byte(c.source + static_cast<uint32_t>(i)) = placed[i];
        // The snapshot lets the case require that a refused call changes nothing in RDRAM.
        const std::vector<uint8_t> before = m.raw();
        const uint64_t errors = vurk::hook_counters().qvk_errors.load();

        recomp_context ctx = context(c.source, c.destination);
        CaptureStderr();
        vurk::vurk_qvk_unpack(m.rdram(), &ctx, 2);
        char line[160];
        std::snprintf(line, sizeof line,
                      "[vurk] QVK unpack at 0x%08X (method %d, called as 2) -> 0x%08X failed: range outside RDRAM\n",
                      c.source, c.method_printed, c.destination);
        EXPECT_EQ(GetCapturedStderr(), line);
        EXPECT_TRUE(m.raw() == before);
        EXPECT_EQ(vurk::hook_counters().qvk_errors.load() - errors, 1u);
    }
}

TEST(BootHooks, RomReadsOutsideTheRomOrRdramAreRefused) {
    recomp::set_rom_contents(std::vector<uint8_t>(0x100, 0x11));
    GuestMemory m;
    const std::vector<uint8_t> before = m.raw();
    CaptureStderr();
    // With a 0x100-byte ROM filled with 0x11, 0x20 bytes at offset 0xF0 overrun its end by 0x10.
    // The next address lies below kRomBase, and the last read's destination is 0x10 bytes from the
    // end of RDRAM, too little for 0x20.
    EXPECT_FALSE(vurk::read_rom_checked(m.rdram(), vurk::test::reg(0x80001000), kRomBase + 0xF0, 0x20));
    EXPECT_FALSE(vurk::read_rom_checked(m.rdram(), vurk::test::reg(0x80001000), 0x0FFFFFFF, 1));
    EXPECT_FALSE(vurk::read_rom_checked(m.rdram(), vurk::test::reg(0x807FFFF0), kRomBase, 0x20));
    EXPECT_EQ(GetCapturedStderr(),
              "[vurk] ROM read out of range: phys 0x100000F0 len 0x20 (rom 0x100)\n"
              "[vurk] ROM read out of range: phys 0x0FFFFFFF len 0x1 (rom 0x100)\n"
              "[vurk] ROM read to 0x807FFFF0 len 0x20: destination outside RDRAM\n");
    EXPECT_TRUE(m.raw() == before);
    // 0x10 bytes at 0xF0 end exactly at the ROM's end, and a zero-length read at the end is
    // accepted.
    EXPECT_TRUE(vurk::read_rom_checked(m.rdram(), vurk::test::reg(0x80001000), kRomBase + 0xF0, 0x10));
    EXPECT_TRUE(vurk::read_rom_checked(m.rdram(), vurk::test::reg(0x80001000), kRomBase + 0x100, 0));
    // The last byte copied, at 0x80001000 + 0xF, holds the ROM's fill.
    EXPECT_EQ(m.byte(0x8000100F), 0x11);
}

namespace {

// The version record returned through the active_version link. MainImage fills in its chunk table
// offset and main section address.
vurk::VersionInfo g_version{};
const vurk::VersionInfo* test_version() { return &g_version; }

// A ROM with the main image as two QVK chunks behind a chunk table, and that image in RDRAM.
struct MainImage {
    std::vector<uint8_t> data;
    GuestMemory memory;

    // The ROM is built once, through a static, and a fresh copy is installed each time so a case
    // may alter it. The expected image is placed at 0x80100000.
    MainImage() {
        static const std::vector<uint8_t> rom = make_rom();
        recomp::set_rom_contents(std::vector<uint8_t>(rom));
        data = image_data();
        g_version.main_image_table_rom_offset = 0x1000;
        g_version.main_section_address = 0x80100000;
        vurk::DeviceHostLinks links;
        links.active_version = test_version;
        vurk::set_device_host_links(links);
        memory.put(0x80100000, data);
    }
    // Clears the links so later tests do not see this version record.
    ~MainImage() { vurk::set_device_host_links({}); }

    // 0x10000 + 0x1234 = 70196 bytes, the size the entry-check log names.
    static std::vector<uint8_t> image_data() { return data_of(0x10000 + 0x1234, 11); }
    // The first chunk holds the first 0x10000 bytes packed with method 1, and the second holds the
    // rest with method 2.
    static std::vector<uint8_t> make_rom() {
        const std::vector<uint8_t> data = image_data();
        const std::vector<uint8_t> first(data.begin(), data.begin() + 0x10000);
        const std::vector<uint8_t> second(data.begin() + 0x10000, data.end());
        const std::vector<uint8_t> a = pack(first, 1), b = pack(second, 2);
        const uint32_t table = 0x1000;
        std::vector<uint8_t> rom(table, 0);
        auto be = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) rom.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
        };
        // The big-endian table holds the chunk count 2, then each chunk's offset from the table.
        // The first is 12, right after these three words, and the second is 12 plus the first
        // chunk's size.
        be(2);
        be(12);
        be(12 + static_cast<uint32_t>(a.size()));
        rom.insert(rom.end(), a.begin(), a.end());
        rom.insert(rom.end(), b.begin(), b.end());
        return rom;
    }
};

// Runs the game-entry hook at the given verbosity, returns its stdout, and turns verbose back off.
std::string entry_check(MainImage& image, bool verbose) {
    set_verbose(verbose);
    CaptureStdout();
    recomp_context ctx = vurk::test::context();
    vurk::vurk_on_game_entry(image.memory.rdram(), &ctx);
    set_verbose(false);
    return GetCapturedStdout();
}

}  // namespace

// A matching image prints only when verbose, and so does a single difference, with its address.
// Two differences print even without verbose, naming the lower address first.
TEST(BootHooks, GameEntryCheckReportsDifferencesByHowManyThereAre) {
    const std::string matches =
        "[vurk] GameEntry reached: main image in RDRAM matches a native inflate (70196 bytes, 2 chunks)\n";
    {
        MainImage image;
        EXPECT_EQ(entry_check(image, false), "");
        EXPECT_EQ(entry_check(image, true), matches);
    }
    const std::string one = "[vurk] GameEntry reached: main image differs from a native inflate in 1 of 70196 bytes "
                            "(first at 0x80110005)\n";
    {
        MainImage image;
        // 0x80110005 is 0x10005 into the image, inside the second chunk.
        image.memory.byte(0x80110005) ^= 0xFF;
        EXPECT_EQ(entry_check(image, false), "");
        EXPECT_EQ(entry_check(image, true), one);
    }
    {
        MainImage image;
        image.memory.byte(0x80100010) ^= 1;
        image.memory.byte(0x80111000) ^= 1;
        EXPECT_EQ(entry_check(image, false), "[vurk] GameEntry reached: main image differs from a native inflate in 2 "
                                             "of 70196 bytes (first at 0x80100010)\n");
    }
}

TEST(BootHooks, GameEntryCheckStopsAtAChunkThatDoesNotDecode) {
    MainImage image;
    std::vector<uint8_t> rom(recomp::get_rom().begin(), recomp::get_rom().end());
    // Chunk 0 starts 12 bytes past the table at 0x1000.
    rom[0x1000 + 12 + 0] = 'Z';  // the first chunk's magic
    recomp::set_rom_contents(std::move(rom));
    EXPECT_EQ(entry_check(image, true), "[vurk] GameEntry check: chunk 0: bad magic\n");

    // A ROM cut to 0x1002 bytes cannot hold the table's first 4-byte word at 0x1000.
    std::vector<uint8_t> cut(recomp::get_rom().begin(), recomp::get_rom().begin() + 0x1002);
    recomp::set_rom_contents(std::move(cut));
    EXPECT_EQ(entry_check(image, true), "[vurk] GameEntry check: chunk 0: chunk table outside the ROM\n");
}

namespace {
bool g_unlock = false;
// Reports cheat 0 as on only while g_unlock is set; every other index is off.
bool cheat(int index) { return index == 0 && g_unlock; }
}  // namespace

TEST(BootHooks, LevelUnlockAnswersOnlyWithTheCheatAndBelowTen) {
    vurk::DeviceHostLinks links;
    links.cheat_is_on = cheat;
    vurk::set_device_host_links(links);
    for (bool on : {false, true}) {
        g_unlock = on;
        for (uint32_t level : {0u, 9u, 10u, 0xFFFFFFFFu}) {
            recomp_context ctx = context(level);
            // The hook returns 1 only with cheat 0 on and a level below 10, and 0 for levels 10
            // and 0xFFFFFFFF. rdram is null, and r2 must still read 0x5A5A5A5A.
            EXPECT_EQ(vurk::vurk_unlock_level(nullptr, &ctx), on && level < 10 ? 1 : 0) << on << " " << level;
            EXPECT_EQ(ctx.r2, 0x5A5A5A5Au);
        }
    }
    vurk::set_device_host_links({});
}
