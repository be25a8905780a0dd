// The Controller Pak replacements on a temporary saves folder: the image as the console formats
// it, notes allocated, read, written and deleted, bad arguments, and the files kept on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "devices/game_hooks.h"
#include "devices/settings.h"
#include "fixtures/temp_folder.h"
#include "guest.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using vurk::test::context;
using vurk::test::GuestMemory;

namespace {

constexpr uint32_t kHandle = 0x80001000, kSp = 0x80002000, kName = 0x80003000, kExt = 0x80003020;
constexpr uint32_t kOut = 0x80003040, kBuffer = 0x80004000;
constexpr uint32_t kCompany = 0x3459, kGame = 0x4E4B3245;

// The image a new pak holds, written out from the layout rather than from the code under test.
std::vector<uint8_t> formatted_image() {
    std::vector<uint8_t> image(32768, 0);
    image[0] = 0x81;
    for (int i = 1; i < 0x20; ++i) image[i] = static_cast<uint8_t>(i);
    const uint8_t id[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x1A, 0x5F, 0x13, 0, 0, 0, 0, 0, 0,    0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0, 1, 1, 0, 0x65, 0x2C, 0x9A, 0xC6};
    for (int at : {0x20, 0x60, 0x80, 0xC0}) std::copy(id, id + 32, image.begin() + at);
    for (int page = 0; page < 128; ++page) image[0x100 + 2 * page + 1] = 0x03;
    image[0x100] = 0;
    image[0x101] = 0x71;
    std::copy(image.begin() + 0x100, image.begin() + 0x200, image.begin() + 0x200);
    return image;
}

struct Pak {
    vurk::test::TempFolder folder{"pak"};
    GuestMemory m;

    explicit Pak(bool rumble = false, std::filesystem::path saves = {}) {
        vurk::DeviceSettings settings;
        settings.save_dir = (saves.empty() ? folder / "saves" : saves).string();
        settings.rumble_pak = rumble;
        vurk::set_device_settings(settings);
        vurk::forget_pak_images();
        m.put(kName, {'S', 'K', 'A', 'T', 'E'});
        m.put(kExt, {'A', 0, 0, 0});
    }
    ~Pak() {
        vurk::set_device_settings({});
        vurk::forget_pak_images();
    }
    std::filesystem::path image_path() const { return folder / "saves" / "vurk2_pak1.mpk"; }

    // A call with the five o32 arguments beyond a0..a3 on the guest stack.
    gpr call(void (*function)(uint8_t*, recomp_context*), uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0,
             uint32_t a3 = 0, std::array<uint32_t, 3> stack = {}) {
        for (uint32_t i = 0; i < 3; ++i) m.word(kSp + 16 + 4 * i) = stack[i];
        recomp_context ctx = context(a0, a1, a2, a3, kSp);
        function(m.rdram(), &ctx);
        return ctx.r2;
    }
    gpr init() { return call(osPfsInitPak_recomp, 0x80005000, kHandle, 0); }
    gpr allocate(uint32_t size, uint32_t company = kCompany) {
        return call(osPfsAllocateFile_recomp, kHandle, company, kGame, kName, {kExt, size, kOut});
    }
    gpr read_write(bool write, uint32_t note, uint32_t offset, uint32_t size) {
        return call(osPfsReadWriteFile_recomp, kHandle, note, write ? 1 : 0, offset, {size, kBuffer});
    }
    uint32_t free_bytes() {
        EXPECT_EQ(call(osPfsFreeBlocks_recomp, kHandle, kOut), 0u);
        return m.word(kOut);
    }
};

}  // namespace

TEST(Pak, NewPakIsFormattedAsTheConsoleFormatsItAndWrittenAtOnce) {
    Pak p;
    CaptureStdout();
    EXPECT_EQ(p.init(), 0u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: new formatted pak " + p.image_path().string() + "\n");
    EXPECT_EQ(vurk::test::read_bytes(p.image_path()), formatted_image());
    EXPECT_EQ(p.free_bytes(), 31488u);

    EXPECT_EQ(p.m.word(kHandle), 1u);
    EXPECT_EQ(p.m.word(kHandle + 4), 0x80005000u);
    EXPECT_EQ(p.m.word(kHandle + 8), 0u);
    EXPECT_EQ(p.m.get(kHandle + 12, 8), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x1A, 0x5F, 0x13}));
    EXPECT_EQ(p.m.byte(kHandle + 44), 0x81);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(p.m.word(kHandle + 76 + 4 * i), (std::array<uint32_t, 6>{0, 16, 8, 16, 24, 5}[i]));
    EXPECT_EQ(p.m.byte(kHandle + 100), 1);

    // A later process finds the image on disk.
    vurk::forget_pak_images();
    CaptureStdout();
    EXPECT_EQ(p.init(), 0u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: loaded " + p.image_path().string() + "\n");
}

TEST(Pak, AllocationChainsTheLowestFreePagesAndRefusesDuplicatesAndBadArguments) {
    Pak p;
    p.init();
    CaptureStdout();
    EXPECT_EQ(p.allocate(300), 0u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: allocated note 0 (2 pages)\n");
    EXPECT_EQ(p.m.word(kOut), 0u);

    std::vector<uint8_t> expected = formatted_image();
    expected[0x100 + 2 * 5 + 1] = 0x06;
    expected[0x100 + 2 * 6 + 1] = 0x01;
    expected[0x101] = 0x72;  // 0x71 - 3 + 6 - 3 + 1
    std::copy(expected.begin() + 0x100, expected.begin() + 0x200, expected.begin() + 0x200);
    const uint8_t entry[32] = {0x4E, 0x4B, 0x32, 0x45, 0x34, 0x59, 0, 5, 2, 0, 0, 0, 'A', 0, 0, 0,
                               'S',  'K',  'A',  'T',  'E',  0,    0, 0, 0, 0, 0, 0, 0,   0, 0, 0};
    std::copy(entry, entry + 32, expected.begin() + 0x300);
    EXPECT_EQ(vurk::test::read_bytes(p.image_path()), expected);
    EXPECT_EQ(p.free_bytes(), 31488u - 512u);

    EXPECT_EQ(p.allocate(300), 9u) << "same codes, name and extension";
    EXPECT_EQ(p.allocate(300, 0), 5u) << "company code 0";
    EXPECT_EQ(p.allocate(0), 5u) << "no size";
    EXPECT_EQ(p.allocate(0x80000000u), 5u) << "a negative size";
    EXPECT_EQ(p.call(osPfsAllocateFile_recomp, kHandle, kCompany, kGame, 0x80900000, {kExt, 32, kOut}), 5u)
        << "a name outside RDRAM";
    EXPECT_EQ(p.call(osPfsAllocateFile_recomp, kHandle, kCompany, kGame + 1, kName, {kExt, 124 * 256, kOut}), 7u);
    EXPECT_EQ(vurk::test::read_bytes(p.image_path()), expected) << "refused calls change nothing";

    EXPECT_EQ(p.call(osPfsFindFile_recomp, kHandle, kCompany, kGame, kName, {kExt, kOut}), 0u);
    EXPECT_EQ(p.m.word(kOut), 0u);
    EXPECT_EQ(p.call(osPfsFindFile_recomp, kHandle, kCompany, kGame + 1, kName, {kExt, kOut}), 5u);
    EXPECT_EQ(p.m.word(kOut), 0xFFFFFFFFu);

    p.call(osPfsNumFiles_recomp, kHandle, kOut, kOut + 4);
    EXPECT_EQ(p.m.word(kOut), 16u);
    EXPECT_EQ(p.m.word(kOut + 4), 1u);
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
    EXPECT_EQ(p.read_write(true, 0, 256 + 192, 64), 0u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: wrote 64 bytes at 448 of note 0\n");
    const std::vector<uint8_t> image = vurk::test::read_bytes(p.image_path());
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 6 * 256 + 192, image.begin() + 7 * 256),
              std::vector<uint8_t>(64, 0x5C))
        << "offset 448 lies in the chain's second page, page 6";

    p.m.put(kBuffer, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(p.read_write(false, 0, 448, 64), 0u);
    EXPECT_EQ(p.m.get(kBuffer, 64), std::vector<uint8_t>(64, 0x5C));

    struct Bad {
        const char* what;
        uint32_t note, offset, size;
    };
    const Bad bad[] = {
        {"offset not a multiple of 32", 0, 16, 32},  {"size not a multiple of 32", 0, 0, 48},
        {"past the note's two pages", 0, 256, 288},  {"negative offset", 0, 0xFFFFFFE0, 32},
        {"note 16", 16, 0, 32},                      {"a note not in use", 1, 0, 32},
    };
    for (const Bad& b : bad) EXPECT_EQ(p.read_write(false, b.note, b.offset, b.size), 5u) << b.what;
    EXPECT_EQ(p.call(osPfsReadWriteFile_recomp, kHandle, 0, 0, 0, {64, 0x807FFFE0}), 5u) << "a buffer past RDRAM";
}

TEST(Pak, DeleteFreesThePagesButLeavesTheirBytes) {
    Pak p;
    p.init();
    p.allocate(200);
    p.m.put(kBuffer, std::vector<uint8_t>(32, 0xA7));
    p.read_write(true, 0, 0, 32);
    CaptureStdout();
    EXPECT_EQ(p.call(osPfsDeleteFile_recomp, kHandle, kCompany, kGame, kName, {kExt}), 0u);
    EXPECT_EQ(GetCapturedStdout(), "[vurk] pak 1: deleted note 0\n");
    EXPECT_EQ(p.free_bytes(), 31488u);
    std::vector<uint8_t> image = vurk::test::read_bytes(p.image_path());
    EXPECT_EQ(image[5 * 256], 0xA7);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x300, image.begin() + 0x320), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(p.call(osPfsDeleteFile_recomp, kHandle, kCompany, kGame, kName, {kExt}), 5u);

    EXPECT_EQ(p.allocate(100), 0u);
    image = vurk::test::read_bytes(p.image_path());
    EXPECT_EQ(image[0x307], 5) << "page 5 is taken again";
    EXPECT_EQ(image[5 * 256], 0) << "and cleared for the new note";
}

TEST(Pak, EverySaveGoesThroughATemporaryFileAndKeepsTheLastAsBak) {
    Pak p;
    p.init();
    const std::vector<uint8_t> first = vurk::test::read_bytes(p.image_path());
    EXPECT_FALSE(std::filesystem::exists(p.folder / "saves" / "vurk2_pak1.mpk.bak"));
    p.allocate(300);
    EXPECT_EQ(vurk::test::read_bytes(p.folder / "saves" / "vurk2_pak1.mpk.bak"), first);
    EXPECT_EQ(vurk::test::folder_entries(p.folder / "saves"),
              (std::vector<std::string>{"vurk2_pak1.mpk", "vurk2_pak1.mpk.bak"}));
}

TEST(Pak, AFailedFileWriteIsReportedButTheGameKeepsItsNote) {
    Pak setup;
    // A file where the saves folder should be: nothing can be written below it.
    vurk::test::write_text(setup.folder / "blocked", "x");
    Pak p(false, setup.folder / "blocked");
    CaptureStderr();
    CaptureStdout();
    EXPECT_EQ(p.init(), 0u);
    EXPECT_EQ(p.allocate(300), 0u);
    GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr("[vurk] pak: write " + (setup.folder / "blocked" / "vurk2_pak1.mpk.tmp").string() +
                                          " failed\n"));
    EXPECT_EQ(p.call(osPfsFindFile_recomp, kHandle, kCompany, kGame, kName, {kExt, kOut}), 0u);
}

TEST(Pak, RumblePakMeansNoControllerPakAnywhere) {
    Pak p(true);
    const uint32_t handle_port_0 = kHandle;
    p.m.word(handle_port_0 + 8) = 0;
    using Function = void (*)(uint8_t*, recomp_context*);
    const Function refused[] = {osPfsInitPak_recomp,   osPfsNumFiles_recomp,  osPfsFreeBlocks_recomp,
                                osPfsFindFile_recomp,  osPfsAllocateFile_recomp, osPfsDeleteFile_recomp,
                                osPfsReadWriteFile_recomp, osPfsFileState_recomp};
    for (Function f : refused) {
        const uint32_t a0 = f == osPfsInitPak_recomp ? 0x80005000 : kHandle;
        const uint32_t a1 = f == osPfsInitPak_recomp ? kHandle : 0;
        EXPECT_EQ(p.call(f, a0, a1, 0, kName, {kExt, 32, kOut}), 1u);
    }
    p.m.byte(kOut) = 0xFF;
    EXPECT_EQ(p.call(osPfsIsPlug_recomp, 0x80005000, kOut), 0u);
    EXPECT_EQ(p.m.byte(kOut), 0);

    // The console's query finds both ports answering; no pak bit is added.
    p.m.put(kBuffer, std::vector<uint8_t>(16, 0));
    recomp_context ctx = context(kBuffer);
    vurk::vurk_cont_get_query(p.m.rdram(), &ctx);
    EXPECT_EQ(p.m.byte(kBuffer + 2), 0);
    EXPECT_FALSE(std::filesystem::exists(p.folder / "saves"));
}

TEST(Pak, QueryAndIsPlugReportThePakOfPort1) {
    Pak p;
    p.m.put(kBuffer, std::vector<uint8_t>(16, 0));
    p.m.byte(kBuffer + 4 + 3) = 8;  // port 2 does not answer
    recomp_context ctx = context(kBuffer);
    vurk::vurk_cont_get_query(p.m.rdram(), &ctx);
    EXPECT_EQ(p.m.byte(kBuffer + 2), 1);
    EXPECT_EQ(p.m.byte(kBuffer + 4 + 2), 0);
    EXPECT_EQ(p.call(osPfsIsPlug_recomp, 0x80005000, kOut), 0u);
    EXPECT_EQ(p.m.byte(kOut), 1);
    EXPECT_TRUE(vurk::pak_plugged(0));
    EXPECT_FALSE(vurk::pak_plugged(1)) << "no second controller";
    EXPECT_FALSE(vurk::pak_plugged(2));
}
