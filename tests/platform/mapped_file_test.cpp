/*
 * Checks that MappedFile maps a whole regular file read-only into memory, hands the mapping over
 * on move, and reports the system's error number for a missing file or a folder.
 */
#include "platform/mapped_file.h"

#include "fixtures/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace vurk::platform {

TEST(MappedFile, MapsWholeFilesAndRefusesWhatIsNoFile) {
    test::TempFolder folder;
    std::ofstream(folder / "data.bin", std::ios::binary) << "zip bytes";
    std::ofstream(folder / "empty.bin", std::ios::binary);

    MappedFile data = MappedFile::open(folder / "data.bin");
    ASSERT_TRUE(data.is_open());
    EXPECT_EQ(std::string(data.bytes().begin(), data.bytes().end()), "zip bytes");

    MappedFile moved = std::move(data);
    // The moved-from object is closed, and the new owner keeps all 9 bytes.
    EXPECT_FALSE(data.is_open());
    EXPECT_EQ(moved.bytes().size(), 9u);

    MappedFile empty = MappedFile::open(folder / "empty.bin");
    // An empty file still opens, with no bytes, rather than failing.
    EXPECT_TRUE(empty.is_open());
    EXPECT_TRUE(empty.bytes().empty());

    MappedFile missing = MappedFile::open(folder / "absent.bin");
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(missing.error_number(), ENOENT);

    MappedFile dir = MappedFile::open(folder.path());
    EXPECT_FALSE(dir.is_open());
    // A folder is refused with EISDIR instead of being mapped.
    EXPECT_EQ(dir.error_number(), EISDIR);
}

}  // namespace vurk::platform
