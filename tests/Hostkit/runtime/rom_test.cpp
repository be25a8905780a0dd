/*
 * Covers importing, verifying, opening and reading a registered game's stored ROM, plus cartridge
 * DMA and osCartRomInit. RomFixture points the config path at a temporary folder and registers a
 * game keyed by the xxh3 hash of a generated image. select_rom normalises a user dump's byte order
 * and writes it to stored_rom_path. check_all_stored_roms rehashes the stored copies, and
 * open_stored_rom loads one for copy_rom_to_rdram and do_dma. The config path, registered games,
 * loaded ROM and save type are all process-wide, so each test sets up what it relies on.
 */
#include "recomp/rom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "osemu/mesgqueue.h"
#include "recomp/entry_points.h"
#include "rdram_fixture.h"
#include "recomp/game.h"
#include "recomp/saves.h"
#include "test_files.h"

using namespace recomp;

namespace {

// One registered game whose image is `image`, in a fresh settings folder.
struct RomFixture {
    // The game id takes the low 16 bits of the image hash, so fixtures built from different images
    // register under different ids.
    explicit RomFixture(std::vector<uint8_t> rom) : image(std::move(rom)) {
        set_config_path(folder.path());
        GameRegistration game;
        game.rom_hash = xxh3(image);
        game.internal_name = "VURKTEST";
        game.display_name = "Vurk test game";
        game.game_id = "vurk.test." + std::to_string(xxh3(image) & 0xFFFF);
        game.rom_check_flag = true;
        game.entry_address = osemu::guest_gpr(0x80000400);
        register_game(game);
        id = game.game_id;
    }

    // Writes the bytes into the fixture's folder and returns that path, for use as the user's dump
    // in select_rom.
    std::filesystem::path user_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
        write_bytes(folder.path() / name, bytes);
        return folder.path() / name;
    }

    TempFolder folder;
    std::vector<uint8_t> image;
    std::string id;
};

// Reverses each whole 4-byte group, so 80 37 12 40 becomes 40 12 37 80. Up to three trailing bytes
// are left as they are.
std::vector<uint8_t> words_reversed(std::vector<uint8_t> bytes) {
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
    return bytes;
}

// Swaps each byte pair, so 80 37 becomes 37 80. A trailing odd byte is left as it is.
std::vector<uint8_t> halves_swapped(std::vector<uint8_t> bytes) {
    for (size_t i = 0; i + 2 <= bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

} // namespace

// Each dump order must import to the same big-endian copy, byte for byte equal to the registered
// image.
TEST(StoredRom, ImportAcceptsEveryByteOrderAndStoresBigEndian) {
    RomFixture fixture(make_rom(0x4000, "VURKTEST"));
    const std::pair<const char*, std::vector<uint8_t>> dumps[] = {
        {"big-endian", fixture.image},
        {"word-reversed", words_reversed(fixture.image)},
        {"half-swapped", halves_swapped(fixture.image)},
    };
    for (const auto& [what, bytes] : dumps) {
        // The stored copy is removed first, so each pass checks a fresh write rather than a
        // leftover.
        std::filesystem::remove(stored_rom_path(fixture.id));
        EXPECT_EQ(select_rom(fixture.user_file("dump.z64", bytes), fixture.id), rom_stored) << what;
        EXPECT_EQ(read_bytes(stored_rom_path(fixture.id)), fixture.image) << what;
    }
    check_all_stored_roms();
    EXPECT_TRUE(is_rom_valid(fixture.id));
}

// The image's last two bytes are zero, and the dump lacks exactly those two. Zero-padding the dump
// therefore restores the hashed image.
TEST(StoredRom, DumpWithATornTailIsPaddedBeforeItIsHashed) {
    std::vector<uint8_t> image = make_rom(0x1000, "VURKTEST");
    image[0xFFE] = image[0xFFF] = 0;
    RomFixture fixture(image);
    std::vector<uint8_t> short_dump(image.begin(), image.end() - 2);
    EXPECT_EQ(select_rom(fixture.user_file("short.z64", short_dump), fixture.id), rom_stored);
    EXPECT_EQ(read_bytes(stored_rom_path(fixture.id)), image);
}

// A good copy is stored first, so the last checks can prove that failed imports leave it
// untouched.
TEST(StoredRom, ImportResultCodes) {
    RomFixture fixture(make_rom(0x2000, "VURKTEST"));
    const std::vector<uint8_t> stored_before = fixture.image;
    write_bytes(stored_rom_path(fixture.id), stored_before);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;
    };
    // Byte 0x80 on its own is not enough to be a ROM. make_rom's last argument makes a different
    // image under the same header name, which gives rom_wrong_image. A 0x24-byte image counts as
    // another game rather than as not a ROM.
    const Case cases[] = {
        {"empty file", {}, rom_file_unreadable},
        {"one byte", {0x80}, rom_not_a_rom},
        {"three bytes", {0x80, 0x37, 0x12}, rom_not_a_rom},
        {"no byte-order mark", std::vector<uint8_t>(0x2000, 0x11), rom_not_a_rom},
        {"another game", make_rom(0x2000, "OTHERGAME", 2), rom_other_game},
        {"this game, another dump", make_rom(0x2000, "VURKTEST", 3), rom_wrong_image},
        {"too short for the header name", make_rom(0x24, "", 4), rom_other_game},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(select_rom(fixture.user_file("user.z64", c.bytes), fixture.id), c.code) << c.what;
    }
    EXPECT_EQ(select_rom(fixture.folder.path() / "missing.z64", fixture.id), rom_file_unreadable);
    // An unregistered id takes precedence over a missing file.
    EXPECT_EQ(select_rom(fixture.folder.path() / "missing.z64", "not.registered"), rom_game_not_registered);
    // Nothing above touched the stored copy or the user's files.
    EXPECT_EQ(read_bytes(stored_rom_path(fixture.id)), stored_before);
    EXPECT_TRUE(std::filesystem::exists(fixture.folder.path() / "user.z64"));
}

// Once a copy has been judged valid, a damaged copy found later is deleted and named, but
// is_rom_valid still reports true.
TEST(StoredRom, DamagedCopyIsDeletedButAnEarlierVerdictStands) {
    RomFixture fixture(make_rom(0x2000, "VURKTEST"));
    write_bytes(stored_rom_path(fixture.id), fixture.image);
    EXPECT_THAT(check_all_stored_roms(), ::testing::IsEmpty());
    ASSERT_TRUE(is_rom_valid(fixture.id));
    std::vector<uint8_t> damaged = fixture.image;
    damaged[0x1000] ^= 0xFF;
    write_bytes(stored_rom_path(fixture.id), damaged);
    // The damaged copy is named, so that the first run can say so; once gone it is merely missing.
    EXPECT_THAT(check_all_stored_roms(), ::testing::ElementsAre(fixture.id));
    EXPECT_FALSE(std::filesystem::exists(stored_rom_path(fixture.id)));
    EXPECT_THAT(check_all_stored_roms(), ::testing::IsEmpty());
    EXPECT_TRUE(is_rom_valid(fixture.id));
    // Opening fails because the damaged file was deleted, even though the earlier valid verdict
    // stands.
    EXPECT_FALSE(open_stored_rom(fixture.id));
}

TEST(StoredRom, OpenLoadsTheImageAndCopiesStopAtItsEnd) {
    RomFixture fixture(make_rom(0x2000, "VURKTEST"));
    write_bytes(stored_rom_path(fixture.id), fixture.image);
    ASSERT_TRUE(open_stored_rom(fixture.id));
    ASSERT_TRUE(has_rom());
    ASSERT_EQ(get_rom().size(), fixture.image.size());

    TestRdram rdram;
    // 0xCC guard bytes around the 0x18-byte target show that the copy writes nothing before or
    // after it.
    for (uint32_t i = 0; i < 0x20; ++i) rdram.byte(0x80100000 + i) = 0xCC;
    // 0x10 bytes remain from 0x1FF0; the rest reads as zero instead of past the image.
    EXPECT_EQ(copy_rom_to_rdram(rdram.base, 0x80100001, 0x10001FF0, 0x18), 0x10u);
    for (uint32_t i = 0; i < 0x10; ++i) EXPECT_EQ(rdram.byte(0x80100001 + i), fixture.image[0x1FF0 + i]) << i;
    for (uint32_t i = 0x10; i < 0x18; ++i) EXPECT_EQ(rdram.byte(0x80100001 + i), 0) << i;
    EXPECT_EQ(rdram.byte(0x80100000), 0xCC);
    EXPECT_EQ(rdram.byte(0x80100019), 0xCC);
    // Wholly past the end: nothing from the ROM.
    EXPECT_EQ(copy_rom_to_rdram(rdram.base, 0x80100000, 0x10100000, 4), 0u);
}

// A four-message queue receives the completions. Three transfers post one each: in the ROM, past
// its end, and outside RDRAM. The unknown region posts none, so three messages are expected after
// draining.
TEST(Cartridge, DmaFromTheRomPostsItsCompletion) {
    RomFixture fixture(make_rom(0x2000, "VURKTEST"));
    set_rom_contents(std::vector<uint8_t>(fixture.image));
    TestRdram rdram;
    constexpr uint32_t queue = 0x80200000, messages = 0x80200100;
    osCreateMesgQueue(rdram.base, queue, messages, 4);

    // Copies 0x40 bytes from ROM offset 0x100. The contents are checked after the drain below.
    do_dma(rdram.base, queue, 0x80300000, 0x10000100, 0x40, 0);
    // Past the end of the ROM: warned, completed, and no host memory read beyond the image.
    testing::internal::CaptureStderr();
    do_dma(rdram.base, queue, 0x80300100, 0x10001FF0, 0x40, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("past the end of the ROM"), std::string::npos);
    // Outside the writable RDRAM: refused, completed.
    testing::internal::CaptureStderr();
    // 0x9FFFFFF0 plus 0x40 bytes lies outside the writable RDRAM, so no bytes are written, but
    // completion is still posted.
    do_dma(rdram.base, queue, 0x9FFFFFF0, 0x10000000, 0x40, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("outside RDRAM"), std::string::npos);
    // An unassigned region: warned, no completion.
    testing::internal::CaptureStderr();
    do_dma(rdram.base, queue, 0x80300000, 0x04000000, 0x40, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARN] PI DMA read from unknown region, phys address 0x04000000\n");

    // Completions only appear in the guest queue's valid count after drain_external_messages.
    drain_external_messages(rdram.base);
    EXPECT_EQ(rdram.word(queue + osemu::mesgq_valid_count), 3u);
    for (uint32_t i = 0; i < 0x40; ++i) EXPECT_EQ(rdram.byte(0x80300000 + i), fixture.image[0x100 + i]) << i;
    // With a last argument of 1, a transfer aimed at the ROM address range throws instead of
    // posting completion.
    EXPECT_THROW(do_dma(rdram.base, queue, 0x80300000, 0x10000000, 4, 1), std::runtime_error);
}

// The save type is set to Eep4k, and the transfer aims at 0x08000000 with a last argument of 1.
// The process must exit with code 1 and the SRAM message.
TEST(CartridgeDeathTest, SramAccessWithoutAnSramSaveTypeEndsTheProcess) {
    TestRdram rdram;
    set_running_save_type(SaveType::Eep4k);
    EXPECT_EXIT(do_dma(rdram.base, 0x80200000, 0x80300000, 0x08000000, 0x40, 1), testing::ExitedWithCode(1),
                "Attempted to use SRAM saving with other save type");
}

TEST(Cartridge, CartRomInitWritesTheHandleAndReturnsIt) {
    TestRdram rdram;
    // Both words start as all ones, so the bytes checked as 0 below are ones the call wrote, and
    // those still 0xFF were left alone.
    rdram.word(0x80800004) = 0xFFFFFFFF;
    rdram.word(0x80800008) = 0xFFFFFFFF;
    recomp_context ctx{};
    osCartRomInit_recomp(rdram.base, &ctx);
    // r2 holds the handle address 0x80800000, sign-extended to 64 bits.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80800000ull);
    EXPECT_EQ(rdram.byte(0x80800004), 0);
    EXPECT_EQ(rdram.byte(0x80800005), 0xFF);
    EXPECT_EQ(rdram.byte(0x80800009), 0);
    EXPECT_EQ(rdram.byte(0x80800008), 0xFF);
    EXPECT_EQ(rdram.word(0x8080000C), 0xB0000000u);
}
