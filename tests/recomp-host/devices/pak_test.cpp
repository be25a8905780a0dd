// The Controller Pak replacements on a temporary saves folder: the image as the console formats
// it, notes allocated, read, written and deleted, bad arguments, and the files kept on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "devices/game_hooks.h"
#include "devices/settings.h"
#include "fixtures/temp_folder.h"
#include "guest.h"
#include "platform/files.h"
#include "recomp/save_status.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using vurk::test::context;
using vurk::test::GuestMemory;

namespace {

// Drives the recompiled Controller Pak functions against a guest memory image. Each test checks
// what they return to the guest and what files they leave in a temporary saves folder. Each test
// builds a Pak fixture, which points the device settings at its folder and drops any cached pak
// images. Calls then go through Pak::call, which lays out the o32 arguments and hands back r2.
// formatted_image builds the expected fresh image on its own, so byte-for-byte comparisons test
// the layout itself. Where a test stands for a new process, forget_pak_images runs before init so
// the image is read again from disk.
constexpr uint32_t kHandle = 0x80001000, kSp = 0x80002000, kName = 0x80003000, kExt = 0x80003020;
constexpr uint32_t kOut = 0x80003040, kBuffer = 0x80004000;
// Every note in these tests is filed under these codes unless a test offsets one of them.
constexpr uint32_t kCompany = 0x3459, kGame = 0x4E4B3245;

// The image a new pak holds, written out from the layout rather than from the code under test.
std::vector<uint8_t> formatted_image() {
    // 32768 bytes is 128 pages of 256; every byte not set below stays zero.
    std::vector<uint8_t> image(32768, 0);
    image[0] = 0x81;
    for (int i = 1; i < 0x20; ++i) image[i] = static_cast<uint8_t>(i);
    const uint8_t id[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x1A, 0x5F, 0x13, 0, 0, 0, 0, 0, 0,    0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0, 1, 1, 0, 0x65, 0x2C, 0x9A, 0xC6};
    // The same 32-byte id block goes to four offsets within the first page.
    for (int at : {0x20, 0x60, 0x80, 0xC0}) std::copy(id, id + 32, image.begin() + at);
    // Fill the page table at 0x100, two bytes per page, before page 0's own pair is overwritten.
    for (int page = 0; page < 128; ++page) image[0x100 + 2 * page + 1] = 0x03;
    image[0x100] = 0;
    image[0x101] = 0x71;
    // The second table copy at 0x200 is taken only once the first is complete, so the two match.
    std::copy(image.begin() + 0x100, image.begin() + 0x200, image.begin() + 0x200);
    return image;
}

// Owns one temporary folder and one guest memory per test. Construction and destruction both reset
// the global device settings and the pak cache, so no test sees another's image.
struct Pak {
    vurk::test::TempFolder folder{"pak"};
    GuestMemory m;

    // Defaults to folder/saves, which is not created here; tests check it stays absent until a
    // save lands.
    std::filesystem::path saves;

    // rumble selects a Rumble Pak in place of a Controller Pak; saves_folder overrides the
    // location. The note name and extension that every helper passes are written once here.
    explicit Pak(bool rumble = false, const std::filesystem::path& saves_folder = {})
        : saves(saves_folder.empty() ? folder / "saves" : saves_folder) {
        vurk::DeviceSettings settings;
        settings.save_dir = saves.string();
        settings.rumble_pak = rumble;
        vurk::set_device_settings(settings);
        // Dropped after the settings change, so the next init reads from the new folder.
        vurk::forget_pak_images();
        m.put(kName, {'S', 'K', 'A', 'T', 'E'});
        m.put(kExt, {'A', 0, 0, 0});
    }
    ~Pak() {
        vurk::set_device_settings({});
        vurk::forget_pak_images();
    }
    std::filesystem::path image_path() const { return saves / "vurk2_pak1.mpk"; }
    std::filesystem::path bak_path() const { return saves / "vurk2_pak1.mpk.bak"; }

    // A call with the five o32 arguments beyond a0..a3 on the guest stack.
    gpr call(void (*function)(uint8_t*, recomp_context*), uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0,
             uint32_t a3 = 0, std::array<uint32_t, 3> stack = {}) {
        // kSp+16 onward are the fifth to seventh argument slots; unused slots are written as zero
        // from the default array, so a previous call's values never linger.
        for (uint32_t i = 0; i < 3; ++i) m.word(kSp + 16 + 4 * i) = stack[i];
        recomp_context ctx = context(a0, a1, a2, a3, kSp);
        function(m.rdram(), &ctx);
        // r2 is the guest's return register, so each test compares it with the expected status
        // code.
        return ctx.r2;
    }
    gpr init() { return call(osPfsInitPak_recomp, 0x80005000, kHandle, 0); }
    gpr allocate(uint32_t size, uint32_t company = kCompany) {
        // Handle, company, game and name in a0..a3; extension, size and the address receiving the
        // note number go on the stack.
        return call(osPfsAllocateFile_recomp, kHandle, company, kGame, kName, {kExt, size, kOut});
    }
    gpr read_write(bool write, uint32_t note, uint32_t offset, uint32_t size) {
        // Handle, note, direction and offset in registers; size and buffer on the stack.
        return call(osPfsReadWriteFile_recomp, kHandle, note, write ? 1 : 0, offset, {size, kBuffer});
    }
    uint32_t free_bytes() {
        // The count is only meaningful when the call returns 0, so that is checked here for every
        // caller.
        EXPECT_EQ(call(osPfsFreeBlocks_recomp, kHandle, kOut), 0u);
        return m.word(kOut);
    }
};

}  // namespace

TEST(Pak, NewPakIsFormattedAsTheConsoleFormatsItAndWrittenWhenTheGameFirstSaves) {
    Pak p;
    CaptureStdout();
    EXPECT_EQ(p.init(), 0u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: new formatted pak " + p.image_path().string() + "\n");
    // 31488 is 123 pages of 256 bytes; 128 - 123 = 5 pages are not offered to notes, which is why
    // the first note starts at page 5.
    EXPECT_EQ(p.free_bytes(), 31488u);
    EXPECT_FALSE(std::filesystem::exists(p.saves)) << "loading alone writes nothing";

    // The handle is filled from the image: the word at 4 keeps the a0 given to init, the 8 bytes
    // at 12 match the start of the id block, and the byte at 44 matches image[0].
    EXPECT_EQ(p.m.word(kHandle), 1u);
    EXPECT_EQ(p.m.word(kHandle + 4), 0x80005000u);
    EXPECT_EQ(p.m.word(kHandle + 8), 0u);
    EXPECT_EQ(p.m.get(kHandle + 12, 8), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x1A, 0x5F, 0x13}));
    EXPECT_EQ(p.m.byte(kHandle + 44), 0x81);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(p.m.word(kHandle + 76 + 4 * i), (std::array<uint32_t, 6>{0, 16, 8, 16, 24, 5}[i]));
    EXPECT_EQ(p.m.byte(kHandle + 100), 1);

    // The game's first change writes the pak; a later process finds it on disk.
    EXPECT_EQ(p.allocate(32), 0u);
    // Only the image is written: no .bak on a first save and no leftover temporary.
    EXPECT_EQ(vurk::test::folder_entries(p.saves), std::vector<std::string>{"vurk2_pak1.mpk"});
    // Dropping the cache makes the following init read the file, so it must log "loaded" rather
    // than format.
    vurk::forget_pak_images();
    CaptureStdout();
    EXPECT_EQ(p.init(), 0u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: loaded " + p.image_path().string() + "\n");
}

TEST(Pak, AllocationChainsTheLowestFreePagesAndRefusesDuplicatesAndBadArguments) {
    Pak p;
    p.init();
    CaptureStdout();
    // 300 bytes round up to two 256-byte pages, the lowest free ones, 5 and 6; note number 0 goes
    // to kOut.
    EXPECT_EQ(p.allocate(300), 0u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: allocated note 0 (2 pages)\n");
    EXPECT_EQ(p.m.word(kOut), 0u);

    std::vector<uint8_t> expected = formatted_image();
    // Page 5's entry now names page 6 and page 6's entry holds 0x01; the byte at 0x101 changes
    // with them, and the second table copy is refreshed to match.
    expected[0x100 + 2 * 5 + 1] = 0x06;
    expected[0x100 + 2 * 6 + 1] = 0x01;
    expected[0x101] = 0x72;  // 0x71 - 3 + 6 - 3 + 1
    std::copy(expected.begin() + 0x100, expected.begin() + 0x200, expected.begin() + 0x200);
    // The directory entry at 0x300 holds kGame and then kCompany in big-endian order, then start
    // page 5, then the extension and the name.
    const uint8_t entry[32] = {0x4E, 0x4B, 0x32, 0x45, 0x34, 0x59, 0, 5, 2, 0, 0, 0, 'A', 0, 0, 0,
                               'S',  'K',  'A',  'T',  'E',  0,    0, 0, 0, 0, 0, 0, 0,   0, 0, 0};
    std::copy(entry, entry + 32, expected.begin() + 0x300);
    EXPECT_EQ(vurk::test::read_bytes(p.image_path()), expected);
    // Two pages are gone: 31488 - 512.
    EXPECT_EQ(p.free_bytes(), 31488u - 512u);

    // A duplicate returns 9; the bad-argument calls that follow return 5.
    EXPECT_EQ(p.allocate(300), 9u) << "same codes, name and extension";
    EXPECT_EQ(p.allocate(300, 0), 5u) << "company code 0";
    EXPECT_EQ(p.allocate(0), 5u) << "no size";
    // 0x80000000 is negative when read as a signed size.
    EXPECT_EQ(p.allocate(0x80000000u), 5u) << "a negative size";
    EXPECT_EQ(p.call(osPfsAllocateFile_recomp, kHandle, kCompany, kGame, 0x80900000, {kExt, 32, kOut}), 5u)
        << "a name outside RDRAM";
    // 124 pages (31744 bytes) exceed the 121 pages left, so a different game's note is refused
    // with 7.
    EXPECT_EQ(p.call(osPfsAllocateFile_recomp, kHandle, kCompany, kGame + 1, kName, {kExt, 124 * 256, kOut}), 7u);
    EXPECT_EQ(vurk::test::read_bytes(p.image_path()), expected) << "refused calls change nothing";

    EXPECT_EQ(p.call(osPfsFindFile_recomp, kHandle, kCompany, kGame, kName, {kExt, kOut}), 0u);
    EXPECT_EQ(p.m.word(kOut), 0u);
    // A miss returns 5 and sets the out word to all ones.
    EXPECT_EQ(p.call(osPfsFindFile_recomp, kHandle, kCompany, kGame + 1, kName, {kExt, kOut}), 5u);
    EXPECT_EQ(p.m.word(kOut), 0xFFFFFFFFu);

    // NumFiles reports 16 note slots and 1 in use through its two out words.
    p.call(osPfsNumFiles_recomp, kHandle, kOut, kOut + 4);
    EXPECT_EQ(p.m.word(kOut), 16u);
    EXPECT_EQ(p.m.word(kOut + 4), 1u);
    // FileState writes the size in bytes (two pages), the game code, the company as a half word at
    // 8, then the extension from 10 with the name after it; note 1 is unused, so it returns 5.
    EXPECT_EQ(p.call(osPfsFileState_recomp, kHandle, 0, kBuffer), 0u);
    EXPECT_EQ(p.m.word(kBuffer), 512u);
    EXPECT_EQ(p.m.word(kBuffer + 4), kGame);
    EXPECT_EQ(osemu::rdram_half(p.m.rdram(), kBuffer + 8), kCompany);
    EXPECT_EQ(p.m.get(kBuffer + 10, 5), (std::vector<uint8_t>{'A', 0, 0, 0, 'S'}));
    EXPECT_EQ(p.call(osPfsFileState_recomp, kHandle, 1, kBuffer), 5u);
}

TEST(Pak, ReadsAndWritesStayInsideTheNote) {
    Pak p;
    p.init();
    p.allocate(300);
    p.m.put(kBuffer, std::vector<uint8_t>(64, 0x5C));
    CaptureStdout();
    // 256 + 192 = 448 skips the chain's first page, so the write lands 192 bytes into page 6.
    EXPECT_EQ(p.read_write(true, 0, 256 + 192, 64), 0u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: wrote 64 bytes at 448 of note 0\n");
    const std::vector<uint8_t> image = vurk::test::read_bytes(p.image_path());
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 6 * 256 + 192, image.begin() + 7 * 256),
              std::vector<uint8_t>(64, 0x5C))
        << "offset 448 lies in the chain's second page, page 6";

    // The buffer is cleared first so the read has to refill it.
    p.m.put(kBuffer, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(p.read_write(false, 0, 448, 64), 0u);
    EXPECT_EQ(p.m.get(kBuffer, 64), std::vector<uint8_t>(64, 0x5C));

    struct Bad {
        const char* what;
        uint32_t note, offset, size;
    };
    // Each case breaks one rule: offset and size in 32-byte steps, offset + size within 512 bytes
    // (256 + 288 = 544), offset not negative when signed, note below 16, and the note in use.
    const Bad bad[] = {
        {"offset not a multiple of 32", 0, 16, 32},  {"size not a multiple of 32", 0, 0, 48},
        {"past the note's two pages", 0, 256, 288},  {"negative offset", 0, 0xFFFFFFE0, 32},
        {"note 16", 16, 0, 32},                      {"a note not in use", 1, 0, 32},
    };
    // Every one of these is refused with 5.
    for (const Bad& b : bad) EXPECT_EQ(p.read_write(false, b.note, b.offset, b.size), 5u) << b.what;
    EXPECT_EQ(p.call(osPfsReadWriteFile_recomp, kHandle, 0, 0, 0, {64, 0x807FFFE0}), 5u) << "a buffer past RDRAM";
}

TEST(Pak, DeleteFreesThePagesButLeavesTheirBytes) {
    Pak p;
    p.init();
    // 200 bytes take a single page, page 5, which the write then marks with 0xA7.
    p.allocate(200);
    p.m.put(kBuffer, std::vector<uint8_t>(32, 0xA7));
    p.read_write(true, 0, 0, 32);
    CaptureStdout();
    EXPECT_EQ(p.call(osPfsDeleteFile_recomp, kHandle, kCompany, kGame, kName, {kExt}), 0u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: deleted note 0\n");
    EXPECT_EQ(p.free_bytes(), 31488u);
    std::vector<uint8_t> image = vurk::test::read_bytes(p.image_path());
    // The page keeps its old byte; only the 32-byte directory entry at 0x300 is zeroed.
    EXPECT_EQ(image[5 * 256], 0xA7);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x300, image.begin() + 0x320), std::vector<uint8_t>(32, 0));
    // A second delete of the same note finds nothing and returns 5.
    EXPECT_EQ(p.call(osPfsDeleteFile_recomp, kHandle, kCompany, kGame, kName, {kExt}), 5u);

    // The new note takes page 5 again as the lowest free page, and its bytes are zeroed on
    // allocation.
    EXPECT_EQ(p.allocate(100), 0u);
    image = vurk::test::read_bytes(p.image_path());
    EXPECT_EQ(image[0x307], 5) << "page 5 is taken again";
    EXPECT_EQ(image[5 * 256], 0) << "and cleared for the new note";
}

TEST(Pak, EverySaveGoesThroughATemporaryFileAndKeepsTheLastAsBak) {
    Pak p;
    p.init();
    p.allocate(300);
    // The image after the first save; the next save must move exactly this to .bak.
    const std::vector<uint8_t> first = vurk::test::read_bytes(p.image_path());
    EXPECT_FALSE(std::filesystem::exists(p.bak_path())) << "the first save has nothing to keep";
    p.m.put(kBuffer, std::vector<uint8_t>(32, 0x42));
    EXPECT_EQ(p.read_write(true, 0, 0, 32), 0u);
    EXPECT_EQ(vurk::test::read_bytes(p.bak_path()), first);
    EXPECT_EQ(vurk::test::read_bytes(p.image_path())[5 * 256], 0x42);
    // No temporary file remains after a save.
    EXPECT_EQ(vurk::test::folder_entries(p.saves),
              (std::vector<std::string>{"vurk2_pak1.mpk", "vurk2_pak1.mpk.bak"}));
}

TEST(Pak, DamagedPakFilesAreKeptBesideAndTheGamesNextSaveLands) {
    // A fixed seed keeps the random image the same in every run.
    std::mt19937 random(7);
    std::vector<uint8_t> noise(32768);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    const std::vector<uint8_t> formatted = formatted_image();
    const std::vector<uint8_t> short_image(formatted.begin(), formatted.begin() + 100);
    std::vector<uint8_t> longer = formatted;
    longer.push_back(0);
    std::vector<uint8_t> broken_page_table = formatted;
    // Changing one page-table byte breaks the table's check, giving an image of the right size
    // that is still refused.
    broken_page_table[0x100 + 2 * 9 + 1] = 0x01;

    // Besides bad bytes, the path can be a folder, a FIFO or a symlink to itself; each is moved
    // aside like bad bytes, with a reason from the size check, the type check or the system.
    enum class Kind { bytes, folder, fifo, symlink_loop };
    struct Case {
        const char* what;
        Kind kind;
        std::vector<uint8_t> bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"empty", Kind::bytes, {}, "0 bytes, not 32768"},
        {"short", Kind::bytes, short_image, "100 bytes, not 32768"},
        {"longer than a pak", Kind::bytes, longer, "32769 bytes, not 32768"},
        {"random bytes", Kind::bytes, noise, "not a Controller Pak image"},
        {"a page table that fails its checksum", Kind::bytes, broken_page_table, "not a Controller Pak image"},
        {"a folder", Kind::folder, {}, "not a file"},
        {"a FIFO", Kind::fifo, {}, "not a file"},
        {"a symlink loop", Kind::symlink_loop, {}, "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each case, so the folder starts empty and the suffix is always -1.
        Pak p;
        const std::filesystem::path aside = p.image_path().string() + ".damaged-1";
        std::filesystem::create_directories(p.saves);
        switch (c.kind) {
            case Kind::bytes: vurk::test::write_bytes(p.image_path(), c.bytes); break;
            case Kind::folder: vurk::test::write_text(p.image_path() / "inside", "x"); break;
            // Opening a FIFO for reading blocks until a writer appears, so init must refuse it
            // without reading it or this case would hang.
            case Kind::fifo: ASSERT_EQ(::mkfifo(p.image_path().c_str(), 0600), 0); break;
            case Kind::symlink_loop: std::filesystem::create_symlink(p.image_path(), p.image_path()); break;
        }
        CaptureStderr();
        CaptureStdout();
        EXPECT_EQ(p.init(), 0u);
        EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: new formatted pak " + p.image_path().string() + "\n");
        EXPECT_EQ(GetCapturedStderr(), "[vurk] pak 1: " + p.image_path().string() + " is damaged (" + c.reason +
                                           "); kept as " + aside.string() + "\n");
        EXPECT_EQ(vurk::test::folder_entries(p.saves), std::vector<std::string>{"vurk2_pak1.mpk.damaged-1"})
            << "nothing is written before the game saves";

        // The first save writes a full image at the old name while the moved copy keeps its
        // content beside it.
        EXPECT_EQ(p.allocate(300), 0u);
        EXPECT_EQ(vurk::test::read_bytes(p.image_path()).size(), 32768u);
        // The FIFO and the symlink loop have no content to compare.
        if (c.kind == Kind::bytes) {
            EXPECT_EQ(vurk::test::read_bytes(aside), c.bytes);
        } else if (c.kind == Kind::folder) {
            EXPECT_EQ(vurk::test::read_text(aside / "inside"), "x");
        }
        // Reloading in a new "process" must find the save that landed at the pak's name.
        vurk::forget_pak_images();
        CaptureStdout();
        EXPECT_EQ(p.init(), 0u);
        EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: loaded " + p.image_path().string() + "\n");
        EXPECT_EQ(p.call(osPfsFindFile_recomp, kHandle, kCompany, kGame, kName, {kExt, kOut}), 0u);
    }
}

TEST(Pak, TheBakIsLoadedWhenThePakIsMissingOrDamaged) {
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> pak;
        std::vector<std::string> files_after_load;
    };
    const Case cases[] = {
        {"missing", std::nullopt, {"vurk2_pak1.mpk.bak"}},
        {"short", std::vector<uint8_t>(10, 0x81), {"vurk2_pak1.mpk.bak", "vurk2_pak1.mpk.damaged-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pak p;
        p.init();
        p.allocate(300);
        const std::vector<uint8_t> saved = vurk::test::read_bytes(p.image_path());
        // Moving the saved image to .bak leaves the pak missing, or in the short case replaced by
        // the case's bytes.
        std::filesystem::rename(p.image_path(), p.bak_path());
        if (c.pak) vurk::test::write_bytes(p.image_path(), *c.pak);

        vurk::forget_pak_images();
        CaptureStderr();
        CaptureStdout();
        EXPECT_EQ(p.init(), 0u);
        EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: loaded " + p.bak_path().string() + "\n");
        // The short case logs the damage to stderr; that text is discarded here, not checked.
        GetCapturedStderr();
        EXPECT_EQ(vurk::test::folder_entries(p.saves), c.files_after_load);
        EXPECT_EQ(p.call(osPfsFindFile_recomp, kHandle, kCompany, kGame, kName, {kExt, kOut}), 0u);

        // The game's next save writes the pak and leaves the good ".bak" as it was.
        p.m.put(kBuffer, std::vector<uint8_t>(32, 0x42));
        EXPECT_EQ(p.read_write(true, 0, 0, 32), 0u);
        EXPECT_EQ(vurk::test::read_bytes(p.image_path())[5 * 256], 0x42);
        // With no pak file left to rotate, the save writes the pak and leaves the .bak untouched.
        EXPECT_EQ(vurk::test::read_bytes(p.bak_path()), saved);
    }

    // Both damaged: both are kept beside and a new pak takes their place.
    Pak p;
    vurk::test::write_bytes(p.image_path(), std::vector<uint8_t>(100, 1));
    vurk::test::write_bytes(p.bak_path(), std::vector<uint8_t>(200, 2));
    CaptureStderr();
    CaptureStdout();
    EXPECT_EQ(p.init(), 0u);
    EXPECT_THAT(GetCapturedStdout(), ::testing::HasSubstr("new formatted pak"));
    // The .bak is moved aside under its own name with the same suffix.
    EXPECT_THAT(GetCapturedStderr(), ::testing::HasSubstr("kept as " + p.bak_path().string() + ".damaged-1\n"));
    EXPECT_EQ(p.allocate(32), 0u);
    // No .bak afterwards: nothing whole stood at the pak's name when the first save landed.
    EXPECT_EQ(vurk::test::folder_entries(p.saves),
              (std::vector<std::string>{"vurk2_pak1.mpk", "vurk2_pak1.mpk.bak.damaged-1", "vurk2_pak1.mpk.damaged-1"}));
}

TEST(Pak, ASaveIntoAFullOrReadOnlyFolderFailsForTheGameAndThePlayer) {
    // Disk full, read-only volume and no permission, each with its system message as the reason.
    for (const int error : {ENOSPC, EROFS, EACCES}) {
        const std::string reason = std::generic_category().message(error);
        SCOPED_TRACE(reason);
        Pak p;
        p.init();
        p.allocate(300);
        p.m.put(kBuffer, std::vector<uint8_t>(32, 0x11));
        // This first write makes a .bak exist, so both files can be checked unchanged after the
        // fault.
        ASSERT_EQ(p.read_write(true, 0, 0, 32), 0u);
        const std::vector<uint8_t> on_disk = vurk::test::read_bytes(p.image_path());
        const std::vector<uint8_t> bak = vurk::test::read_bytes(p.bak_path());
        {
            // Within this block, writes under the saves folder fail with the given error, as the
            // log lines below show.
            const vurk::platform::FileFault fault(p.saves, error);
            CaptureStderr();
            CaptureStdout();
            p.m.put(kBuffer, std::vector<uint8_t>(32, 0x22));
            EXPECT_EQ(p.read_write(true, 0, 0, 32), 4u) << "as a pak that stopped answering";
            // A new company code, so the allocation is not refused as a duplicate before it
            // reaches the disk.
            EXPECT_EQ(p.allocate(32, kCompany + 1), 4u);
            EXPECT_EQ(p.call(osPfsDeleteFile_recomp, kHandle, kCompany, kGame, kName, {kExt}), 4u);
            EXPECT_EQ(GetCapturedStdout(), "") << "nothing claims a change that did not land";
            const std::string line = "[vurk] pak: write " + p.image_path().string() + ".tmp failed: " + reason + "\n";
            // One line per refused change, each naming the temporary file, which is where the
            // write fails.
            EXPECT_EQ(GetCapturedStderr(), line + line + line);
            // The player-facing text names the pak and the reason.
            EXPECT_EQ(recomp::save_failure_text(), "pak 1 not saved: " + reason);

            // The game sees what the file holds: the refused changes were taken back.
            EXPECT_EQ(p.read_write(false, 0, 0, 32), 0u);
            EXPECT_EQ(p.m.get(kBuffer, 32), std::vector<uint8_t>(32, 0x11));
            // The refused note is absent and the existing note is still found.
            EXPECT_EQ(p.call(osPfsFindFile_recomp, kHandle, kCompany + 1, kGame, kName, {kExt, kOut}), 5u);
            EXPECT_EQ(p.call(osPfsFindFile_recomp, kHandle, kCompany, kGame, kName, {kExt, kOut}), 0u);
        }
        // Neither file changed and no .tmp was left in the folder.
        EXPECT_EQ(vurk::test::read_bytes(p.image_path()), on_disk);
        EXPECT_EQ(vurk::test::read_bytes(p.bak_path()), bak);
        EXPECT_EQ(vurk::test::folder_entries(p.saves),
                  (std::vector<std::string>{"vurk2_pak1.mpk", "vurk2_pak1.mpk.bak"}));

        // The next save lands and the player's warning goes.
        p.m.put(kBuffer, std::vector<uint8_t>(32, 0x33));
        EXPECT_EQ(p.read_write(true, 0, 0, 32), 0u);
        EXPECT_EQ(vurk::test::read_bytes(p.image_path())[5 * 256], 0x33);
        // A save that lands clears the failure text.
        EXPECT_EQ(recomp::save_failure_text(), "");
    }
}

TEST(Pak, ADamagedPakThatCannotBeMovedAsideIsNeverReplaced) {
    Pak p;
    const std::vector<uint8_t> damaged(1000, 0xD0);
    vurk::test::write_bytes(p.image_path(), damaged);
    const std::string reason = std::generic_category().message(EROFS);
    {
        const vurk::platform::FileFault fault(p.saves, EROFS);
        CaptureStderr();
        CaptureStdout();
        // Init still succeeds with a new formatted pak in memory, but the damaged file stays where
        // it is.
        EXPECT_EQ(p.init(), 0u);
        EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: new formatted pak " + p.image_path().string() + "\n");
        EXPECT_EQ(GetCapturedStderr(), "[vurk] pak 1: " + p.image_path().string() +
                                           " is damaged (1000 bytes, not 32768) and cannot be moved aside: " + reason +
                                           "; the pak is not saved until it can be\n");
        CaptureStderr();
        // While the file cannot be moved, the save is refused with 4 rather than written over it.
        EXPECT_EQ(p.allocate(32), 4u);
        GetCapturedStderr();
        EXPECT_EQ(recomp::save_failure_text(), "pak 1 not saved: " + reason);
    }
    // After the fault ends, the damaged bytes are still on disk.
    EXPECT_EQ(vurk::test::read_bytes(p.image_path()), damaged);

    // Once it can be moved, the next save moves it and lands.
    CaptureStderr();
    // The first save after the fault moves the file to .damaged-1, then writes the pak.
    EXPECT_EQ(p.allocate(32), 0u);
    EXPECT_EQ(GetCapturedStderr(), "[vurk] pak 1: " + p.image_path().string() +
                                       " is damaged (1000 bytes, not 32768); kept as " + p.image_path().string() +
                                       ".damaged-1\n");
    EXPECT_EQ(vurk::test::read_bytes(p.image_path().string() + ".damaged-1"), damaged);
    EXPECT_EQ(recomp::save_failure_text(), "");
}

TEST(Pak, APakWithNoRoomForANewNoteSaysSo) {
    Pak p;
    p.init();
    // Sixteen one-page notes under game codes 1 to 16 fill every directory slot while pages are
    // still free.
    for (uint32_t game = 1; game <= 16; ++game)
        ASSERT_EQ(p.call(osPfsAllocateFile_recomp, kHandle, kCompany, game, kName, {kExt, 32, kOut}), 0u);
    CaptureStderr();
    // The 17th returns 8 and sets the player's message.
    EXPECT_EQ(p.call(osPfsAllocateFile_recomp, kHandle, kCompany, 17, kName, {kExt, 32, kOut}), 8u);
    EXPECT_EQ(GetCapturedStderr(), "[vurk] pak 1: no free note: all 16 are in use, so the game's new note was refused\n");
    EXPECT_EQ(recomp::save_failure_text(), "pak 1 full: no free note");

    // Deleting a note is a save that lands; then a note too large for the free pages.
    EXPECT_EQ(p.call(osPfsDeleteFile_recomp, kHandle, kCompany, 16, kName, {kExt}), 0u);
    EXPECT_EQ(recomp::save_failure_text(), "");
    CaptureStderr();
    // 15 notes take 15 of 123 pages, leaving 108; 124 pages cannot fit, so the call returns 7.
    EXPECT_EQ(p.call(osPfsAllocateFile_recomp, kHandle, kCompany, 17, kName, {kExt, 124 * 256, kOut}), 7u);
    EXPECT_EQ(GetCapturedStderr(), "[vurk] pak 1: not enough free pages, so the game's new note was refused\n");
    EXPECT_EQ(recomp::save_failure_text(), "pak 1 full: not enough free pages");
    // A one-page note fits, and the message goes.
    EXPECT_EQ(p.allocate(32), 0u);
    EXPECT_EQ(recomp::save_failure_text(), "");
}

// A process killed at any moment of a save leaves whole images only: the pak and its ".bak" each
// hold a save the game made, and the pak holds at least the last save the game was told landed.
TEST(Pak, AKillAtAnyPointOfASaveLeavesWholeImages) {
    // Saves on a memory-backed volume where there is one: its flush costs nothing, so the kills
    // fall on every step of a save (the ".bak" step too) instead of nearly all on the wait for
    // the disk.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vurk-pak-kill-XXXXXX" : "";
    // mkdtemp fills in the XXXXXX in place; if it fails, or /dev/shm is absent, the fixture's own
    // folder is used.
    const bool in_memory = !pattern.empty() && ::mkdtemp(pattern.data()) != nullptr;
    // Removes the memory folder on every exit from the test, a failed ASSERT included, since the
    // fixture's TempFolder does not cover it.
    struct RemoveAfter {
        std::string folder;
        ~RemoveAfter() {
            std::error_code ec;
            if (!folder.empty()) std::filesystem::remove_all(folder, ec);
        }
    } remove_after{in_memory ? pattern : ""};
    Pak p(false, in_memory ? std::filesystem::path(pattern) / "saves" : std::filesystem::path());
    p.init();
    ASSERT_EQ(p.allocate(32), 0u);
    // The first 0x500 bytes, pages 0 to 4, hold the tables and directory. Later saves only write
    // page 5, so every whole image starts with this header.
    const std::vector<uint8_t> header = [&] {
        const std::vector<uint8_t> image = vurk::test::read_bytes(p.image_path());
        return std::vector<uint8_t>(image.begin(), image.begin() + 0x500);
    }();
    // The count a whole image holds, from the 32 bytes of the game's note; -1 when torn.
    auto count_in = [&](const std::vector<uint8_t>& image) -> int64_t {
        // Any other size or header means a torn or unrelated image.
        if (image.size() != 32768 || !std::equal(header.begin(), header.end(), image.begin())) return -1;
        const uint8_t* note = image.data() + 5 * 256;
        uint32_t count = 0;
        std::memcpy(&count, note, 4);
        // The child writes the count eight times, so a mix of two counts means a half-written
        // note.
        for (int i = 4; i < 32; i += 4)
            if (std::memcmp(note, note + i, 4) != 0) return -1;
        return count;
    };

    // A fresh seed each run varies the kill points; the trace prints it so a failure can be
    // replayed.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Fifty rounds, or fewer where each costs more (a fork under the thread checker takes a tenth
    // of a second): rounds stop after two seconds once ten are done.
    const auto start = std::chrono::steady_clock::now();
    // The highest count known on disk, so each round's child counts upward from it and counts
    // never repeat, which the .bak comparison relies on.
    uint32_t landed = 0;
    for (int round = 0; round < 50 && (round < 10 || std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
         ++round) {
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        // Flushed before fork, or the child's freopen would flush the parent's buffered output a
        // second time.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The game saving as fast as it can; each landed save is told to the parent.
            ::close(acks[0]);
            // The child's log lines go nowhere, so they do not mix into the parent's captures.
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            // Each count fills the 32 bytes as eight copies, the form count_in checks.
            for (uint32_t count = landed + 1;; ++count) {
                std::vector<uint8_t> bytes(32);
                for (uint32_t i = 0; i < 32; i += 4) std::memcpy(bytes.data() + i, &count, 4);
                p.m.put(kBuffer, bytes);
                // _Exit leaves without running destructors or exit handlers, so the child never
                // removes the shared folders.
                if (p.read_write(true, 0, 0, 32) != 0) std::_Exit(1);
                // The ack is sent only after the save returned 0, so the parent is told only of
                // saves that landed.
                if (::write(acks[1], &count, sizeof count) != sizeof count) std::_Exit(1);
            }
        }
        ::close(acks[1]);
        // The kill falls at a random point once the child is saving, however slowly it started.
        uint32_t count = 0;
        // Blocks until the first ack, so the kill never lands before saving has begun; end of file
        // here means the child exited.
        const bool saving = ::read(acks[0], &count, sizeof count) == sizeof count;
        if (saving) {
            // A random delay of up to 3 ms places the kill at varying points within a save.
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that ended on its own hit a failed save or a failed ack.
        ASSERT_TRUE(saving && WIFSIGNALED(status)) << "the saving child stopped by itself, status " << status;
        uint32_t told = count;  // the last save the game was told landed
        while (::read(acks[0], &count, sizeof count) == sizeof count) told = count;
        ::close(acks[0]);

        // Every file but the temporary the new image is written to must be a whole image.
        for (const std::string& name : vurk::test::folder_entries(p.saves)) {
            // The temporary may be torn; it is the only file allowed to be.
            if (name == "vurk2_pak1.mpk.tmp") continue;
            EXPECT_GE(count_in(vurk::test::read_bytes(p.saves / name)), 0) << name << " in round " << round;
        }
        const int64_t in_pak = count_in(vurk::test::read_bytes(p.image_path()));
        // The pak can be one ahead of told: a save may have landed just before the kill stopped
        // its ack.
        EXPECT_TRUE(in_pak == told || in_pak == told + 1)
            << "round " << round << ": the pak holds " << in_pak << ", the game was last told " << told;
        if (std::filesystem::exists(p.bak_path())) {
            // The .bak holds an earlier save, so its count is not above the pak's.
            EXPECT_LE(count_in(vurk::test::read_bytes(p.bak_path())), in_pak);
        }

        // The next process loads what the kill left.
        vurk::forget_pak_images();
        CaptureStdout();
        // Loading must succeed from whatever remained, and it must read the pak, not the .bak.
        ASSERT_EQ(p.init(), 0u);
        EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: loaded " + p.image_path().string() + "\n");
        // A torn pak has already failed above; further rounds would count up from a bad value.
        if (in_pak < 0) break;
        landed = static_cast<uint32_t>(in_pak);
    }
}

TEST(Pak, RumblePakMeansNoControllerPakAnywhere) {
    // With rumble set, no pak image is loaded or saved.
    Pak p(true);
    const uint32_t handle_port_0 = kHandle;
    // Set to 0, the value init leaves there in the formatted-pak test.
    p.m.word(handle_port_0 + 8) = 0;
    using Function = void (*)(uint8_t*, recomp_context*);
    const Function refused[] = {osPfsInitPak_recomp,   osPfsNumFiles_recomp,  osPfsFreeBlocks_recomp,
                                osPfsFindFile_recomp,  osPfsAllocateFile_recomp, osPfsDeleteFile_recomp,
                                osPfsReadWriteFile_recomp, osPfsFileState_recomp};
    for (Function f : refused) {
        // InitPak takes the handle as its second argument; the others take it first.
        const uint32_t a0 = f == osPfsInitPak_recomp ? 0x80005000 : kHandle;
        const uint32_t a1 = f == osPfsInitPak_recomp ? kHandle : 0;
        // Every function returns 1, whatever its remaining arguments.
        EXPECT_EQ(p.call(f, a0, a1, 0, kName, {kExt, 32, kOut}), 1u);
    }
    p.m.byte(kOut) = 0xFF;
    // IsPlug returns 0 and writes 0 to its out byte, which starts at 0xFF so the write shows.
    EXPECT_EQ(p.call(osPfsIsPlug_recomp, 0x80005000, kOut), 0u);
    EXPECT_EQ(p.m.byte(kOut), 0);

    // The console's query finds both ports answering; no pak bit is added.
    p.m.put(kBuffer, std::vector<uint8_t>(16, 0));
    recomp_context ctx = context(kBuffer);
    vurk::vurk_cont_get_query(p.m.rdram(), &ctx);
    // The pak byte of port 1's 4-byte record stays 0, and no saves folder appears.
    EXPECT_EQ(p.m.byte(kBuffer + 2), 0);
    EXPECT_FALSE(std::filesystem::exists(p.saves));
}

TEST(Pak, QueryAndIsPlugReportThePakOfPort1) {
    Pak p;
    p.m.put(kBuffer, std::vector<uint8_t>(16, 0));
    p.m.byte(kBuffer + 4 + 3) = 8;  // port 2 does not answer
    recomp_context ctx = context(kBuffer);
    // The query fills one 4-byte record per port, starting at kBuffer.
    vurk::vurk_cont_get_query(p.m.rdram(), &ctx);
    // Port 1 gains 1 at offset 2; port 2, which does not answer, gets none.
    EXPECT_EQ(p.m.byte(kBuffer + 2), 1);
    EXPECT_EQ(p.m.byte(kBuffer + 4 + 2), 0);
    EXPECT_EQ(p.call(osPfsIsPlug_recomp, 0x80005000, kOut), 0u);
    EXPECT_EQ(p.m.byte(kOut), 1);
    // pak_plugged counts ports from 0, and only port 1 reports a pak.
    EXPECT_TRUE(vurk::pak_plugged(0));
    EXPECT_FALSE(vurk::pak_plugged(1)) << "no second controller";
    EXPECT_FALSE(vurk::pak_plugged(2));
}
