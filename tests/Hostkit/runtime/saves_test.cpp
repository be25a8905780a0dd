/*
 * Tests the save-memory runtime end to end. Each test builds a SaveFixture, which points the
 * config path at a temporary folder and registers and starts a game with one save type. The test
 * then starts the saving thread and drives writes, fills, reads or DMA through the save API.
 * Because file writes happen on the saving thread, every on-disk check polls with eventually()
 * until the expected bytes or files appear. The fixture's destructor stops and joins that thread
 * before the temporary folder goes, so the next test begins with no thread running.
 */
#include "recomp/saves.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "osemu/callbacks.h"
#include "osemu/mesgqueue.h"
#include "osemu/runtime_state.h"
#include "platform/files.h"
#include "rdram_fixture.h"
#include "recomp/rom.h"
#include "recomp/runtime.h"
#include "recomp/save_status.h"
#include "test_files.h"

using namespace recomp;
using namespace std::chrono_literals;

namespace {

// A started game with the given save type and a running saving thread; stopped in order after.
struct SaveFixture {
    // The config path is set before the game is registered and started, so the save file lands
    // under the temporary folder, as save_path() expects.
    explicit SaveFixture(SaveType type) {
        set_config_path(folder.path());
        GameRegistration game;
        game.display_name = "Vurk save test";
        game.game_id = "vurk.save";
        game.save_type = type;
        register_game(game);
        start_game(game.game_id, "");
        set_running_save_type(type);
    }
    // The quit flag lets the saving thread end so the join can return. It is cleared again
    // afterwards, or the next fixture's thread would quit at once.
    ~SaveFixture() {
        quit_flag.store(1);
        join_saving_thread();
        quit_flag.store(0);
    }

    // The file name is the game_id "vurk.save" plus ".bin", inside the "saves" folder.
    std::filesystem::path save_path() const { return folder.path() / "saves" / "vurk.save.bin"; }

    // The member is destroyed after the destructor body, so the saving thread is joined before the
    // folder is removed.
    TempFolder folder;
};

// Waits for a condition that the saving thread brings about; gives up after a generous time.
template <typename Condition>
bool eventually(Condition condition) {
    // At most 500 tries 10 ms apart, about 5 s. The check after the loop makes the result reflect
    // the final state, not the last try.
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(10ms);
    return condition();
}

// Copies the first size bytes of the save buffer into a fresh TestRdram at 0x80100000, then reads
// them out one by one. A refused read fails the test but still returns the (zeroed) bytes.
std::vector<uint8_t> buffer_contents(uint32_t size) {
    TestRdram rdram;
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(save_read_to_rdram(rdram.base, 0x80100000, 0, size));
    for (uint32_t i = 0; i < size; ++i) bytes[i] = rdram.byte(0x80100000 + i);
    return bytes;
}

} // namespace

TEST(SaveFiles, NoSaveMemoryMeansNoFileButTheFolderExists) {
    SaveFixture fixture(SaveType::None);
    start_saving_thread(nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(fixture.folder.path() / "saves"));
    // With no save memory, even a one-byte fill is refused, and after 50 ms no file has been
    // written. The path is still reported.
    EXPECT_FALSE(save_fill(0, 1, 0xAA));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(fixture.save_path()));
    EXPECT_EQ(get_save_file_path(), fixture.save_path());
}

TEST(SaveFiles, BurstOfWritesBecomesOneFileWriteAndTheNextKeepsABackup) {
    SaveFixture fixture(SaveType::Eep4k);
    start_saving_thread(nullptr);
    const std::filesystem::path bak = fixture.save_path().string() + ".bak";
    // Eep4k holds 512 bytes. Anything the bursts do not touch stays zero.
    std::vector<uint8_t> expected(512, 0);
    // Writes less than 10 ms apart are one burst. A busy machine can hold this thread up for
    // longer than that between two writes, so a burst that took too long proves nothing and is
    // tried again on a fresh file.
    bool timely_burst = false;
    for (uint8_t attempt = 0; attempt < 5 && !timely_burst; ++attempt) {
        // Each attempt starts without a file or backup, so a backup can only come from this
        // attempt's writes.
        std::filesystem::remove(fixture.save_path());
        std::filesystem::remove(bak);
        const auto start = std::chrono::steady_clock::now();
        // Ten 4-byte fills cover bytes 0 to 39. For example, in attempt 1 bytes 0 to 3 become 11
        // and bytes 36 to 39 become 20.
        for (uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(save_fill(i * 4, 4, static_cast<uint8_t>(attempt * 10 + i + 1)));
        // The 8 ms limit leaves margin under the 10 ms burst gap.
        timely_burst = std::chrono::steady_clock::now() - start < 8ms;
        // i / 4 picks the fill that wrote byte i. For example, byte 37 in attempt 0 comes from
        // fill 9 and holds 10.
        for (size_t i = 0; i < 40; ++i) expected[i] = static_cast<uint8_t>(attempt * 10 + i / 4 + 1);
        ASSERT_TRUE(eventually([&] { return read_bytes(fixture.save_path()) == expected; }));
        // A second file write would have turned the first file into a ".bak".
        std::this_thread::sleep_for(100ms);
        // Only a burst that finished in time proves that it became a single file write.
        if (timely_burst) {
            EXPECT_FALSE(std::filesystem::exists(bak));
        }
    }
    ASSERT_TRUE(timely_burst) << "no burst of ten writes stayed within 8 ms on this machine";
    // Once the writes have settled, no ".temp" file is left behind.
    EXPECT_FALSE(std::filesystem::exists(fixture.save_path().string() + ".temp"));

    const uint8_t later[] = {0xDE, 0xAD};
    // This write comes well after the burst, so it becomes a second file write. The file holding
    // the burst is expected to become the ".bak".
    ASSERT_TRUE(save_write_bytes(later, 510, 2));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bak); }));
    EXPECT_EQ(read_bytes(bak), expected);
    expected[510] = 0xDE;
    expected[511] = 0xAD;
    EXPECT_TRUE(eventually([&] { return read_bytes(fixture.save_path()) == expected; }));
}

TEST(SaveFiles, ReadingFallsBackToTheBackupOnlyWhenTheFileCannotBeOpened) {
    SaveFixture fixture(SaveType::Eep4k);
    const auto saves = fixture.folder.path() / "saves";
    std::filesystem::create_directories(saves / "slots");
    const std::vector<uint8_t> main_bytes(512, 0x11), backup_bytes(512, 0x22), short_bytes(100, 0x33);
    // A readable file is used as it is, even beside a backup: save files carry no checksum.
    write_bytes(saves / "slots" / "both.bin", main_bytes);
    write_bytes(saves / "slots" / "both.bin.bak", backup_bytes);
    write_bytes(saves / "slots" / "missing.bin.bak", backup_bytes);
    // A dangling link exists as a name but cannot be opened, so it counts like a missing file.
    std::filesystem::create_symlink(saves / "slots" / "nowhere", saves / "slots" / "dangling.bin");
    write_bytes(saves / "slots" / "dangling.bin.bak", backup_bytes);
    // A file shorter than the 512-byte buffer only overwrites its own length.
    write_bytes(saves / "slots" / "short.bin", short_bytes);
    start_saving_thread(nullptr);

    struct Case {
        const char* stem;
        std::vector<uint8_t> expected;
    };
    // The short file is read right after the "dangling" case. Its 100 bytes therefore land on top
    // of the backup bytes already in the buffer, so the case order matters.
    std::vector<uint8_t> short_then_previous = backup_bytes;
    std::copy(short_bytes.begin(), short_bytes.end(), short_then_previous.begin());
    // "none" has neither a file nor a backup and reads as all zeros.
    const Case cases[] = {
        {"both", main_bytes},
        {"missing", backup_bytes},
        {"dangling", backup_bytes},
        {"short", short_then_previous},
        {"none", std::vector<uint8_t>(512, 0)},
    };
    for (const Case& c : cases) {
        // Switching to a stem under "slots" also reloads the buffer, which buffer_contents then
        // checks.
        change_save_file("slots", c.stem);
        EXPECT_EQ(get_save_file_path(), saves / "slots" / (std::string(c.stem) + ".bin"));
        EXPECT_EQ(buffer_contents(512), c.expected) << c.stem;
    }
}

TEST(SaveFiles, RangesOutsideTheBufferAreRefused) {
    SaveFixture fixture(SaveType::Sram);
    start_saving_thread(nullptr);
    TestRdram rdram;
    const uint8_t byte = 1;
    // SRAM is 32768 bytes, so offset 32767 is the last byte that may be written.
    EXPECT_TRUE(save_write_bytes(&byte, 32767, 1));
    EXPECT_FALSE(save_write_bytes(&byte, 32768, 1));
    // 0xFFFFFFFF plus 2 wraps to 1 in 32 bits. Refusing this shows the bounds check is not fooled
    // by the wrapped end.
    EXPECT_FALSE(save_fill(0xFFFFFFFF, 2, 0));
    // 32000 + 1000 = 33000 runs past 32768, so the whole range is refused in both directions.
    EXPECT_FALSE(save_write_from_rdram(rdram.base, 0x80100000, 32000, 1000));
    EXPECT_FALSE(save_read_to_rdram(rdram.base, 0x80100000, 32000, 1000));
    EXPECT_TRUE(save_read_to_rdram(rdram.base, 0x80100000, 0, 32768));
}

// Atomic because the polling loop in the test reads it while messages may arrive from elsewhere.
std::atomic<int> failed_write_messages{0};

// Only messages with this prefix are counted, so unrelated messages cannot satisfy the wait.
void count_failed_writes(const char* text) {
    if (std::string(text).starts_with("Failed to write to the save file.")) ++failed_write_messages;
}

TEST(SaveFiles, AFailedWriteIsReportedWithItsReasonAndTheThreadGoesOn) {
    SaveFixture fixture(SaveType::Eep4k);
    // The counter is installed as the sixth callback, and all other callbacks are left empty.
    osemu_set_callbacks({}, {}, {}, {}, {}, count_failed_writes, nullptr);
    start_saving_thread(nullptr);
    const std::filesystem::path bak = fixture.save_path().string() + ".bak";
    ASSERT_TRUE(save_fill(0, 4, 0x11));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(fixture.save_path()); }));
    ASSERT_TRUE(save_fill(0, 4, 0x22));
    // After a second write, the file holds 0x22 and the ".bak" holds the first write. Both are
    // snapshotted next to check that failures leave them alone.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bak) && read_bytes(fixture.save_path())[0] == 0x22; }));
    const std::vector<uint8_t> file = read_bytes(fixture.save_path()), backup = read_bytes(bak);

    // A folder where the temporary goes, a full folder and a read-only one.
    struct Case {
        const char* what;
        int error;
    };
    const Case cases[] = {{"a folder at the temporary's path", EISDIR}, {"a full folder", ENOSPC}, {"a read-only folder", EROFS}};
    // Each case fills with a new value (0x31, 0x32, 0x33), so a write that slipped through would
    // show.
    uint8_t value = 0x30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected reason is the standard text for the errno, as it appears in both stderr and
        // the failure text.
        const std::string reason = std::generic_category().message(c.error);
        const int messages = failed_write_messages.load();
        std::optional<vurk::platform::FileFault> fault;
        if (c.error == EISDIR) {
            // A directory at the temporary's path makes writing the temporary fail with EISDIR.
            std::filesystem::create_directories(fixture.save_path().string() + ".temp");
        } else {
            // The fault lives in the optional and is reset after the checks, so it only affects
            // this case's write.
            fault.emplace(fixture.save_path().parent_path(), c.error);
        }
        testing::internal::CaptureStderr();
        ASSERT_TRUE(save_fill(0, 4, ++value));
        // The wait is for exactly one more message than before this case.
        ASSERT_TRUE(eventually([&] { return failed_write_messages.load() == messages + 1; }));
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    testing::HasSubstr("[vurk] save: writing " + fixture.save_path().string() + " failed: " + reason + "\n"));
        EXPECT_EQ(save_failure_text(), "save file not saved: " + reason);
        EXPECT_EQ(read_bytes(fixture.save_path()), file);
        EXPECT_EQ(read_bytes(bak), backup);
        fault.reset();
        // Removes the EISDIR case's directory so later writes can create the temporary again.
        std::filesystem::remove(fixture.save_path().string() + ".temp");
    }
    // The next write lands and the warning goes.
    ASSERT_TRUE(save_fill(4, 4, 0x66));
    EXPECT_TRUE(eventually([&] { return read_bytes(fixture.save_path())[4] == 0x66; }));
    EXPECT_TRUE(eventually([] { return save_failure_text().empty(); }));
}

TEST(SaveFiles, SramDmaWritesTheBufferAndReadsItBack) {
    SaveFixture fixture(SaveType::Sram);
    start_saving_thread(nullptr);
    TestRdram rdram;
    constexpr uint32_t queue = 0x80200000;
    // A queue of 8 messages at 0x80200000, with its message buffer 0x100 bytes after it.
    osCreateMesgQueue(rdram.base, queue, queue + 0x100, 8);
    for (uint32_t i = 0; i < 0x80; ++i) rdram.byte(0x80300000 + i) = static_cast<uint8_t>(i * 3);

    // Writes 0x80 bytes from RDRAM into save offset 0x100 (direction 1). The next line reads them
    // back to another address (direction 0).
    do_dma(rdram.base, queue, 0x80300000, 0x08000100, 0x80, 1);
    do_dma(rdram.base, queue, 0x80310000, 0x08000100, 0x80, 0);
    for (uint32_t i = 0; i < 0x80; ++i) EXPECT_EQ(rdram.byte(0x80310000 + i), static_cast<uint8_t>(i * 3)) << i;
    // Past the 32 KiB of SRAM: refused and warned about, but still completed for the game.
    testing::internal::CaptureStderr();
    // 0x7FC0 + 0x80 = 0x8040 passes the 0x8000-byte end.
    do_dma(rdram.base, queue, 0x80300000, 0x08007FC0, 0x80, 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("outside the save memory"), std::string::npos);
    drain_external_messages(rdram.base);
    // All three DMAs posted a message, including the refused one, so the count is 3.
    EXPECT_EQ(rdram.word(queue + osemu::mesgq_valid_count), 3u);
    // The written bytes reach the save file, in the console's byte order.
    EXPECT_TRUE(eventually([&] {
        const std::vector<uint8_t> file = read_bytes(fixture.save_path());
        // Byte 0x105 holds 5 × 3 = 15. Byte 0x17F holds 0x7F × 3 truncated to 8 bits.
        return file.size() == 32768 && file[0x100 + 5] == 15 && file[0x100 + 0x7F] == static_cast<uint8_t>(0x7F * 3);
    }));
}
