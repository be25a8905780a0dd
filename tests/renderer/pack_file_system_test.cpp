// The pack file systems: a folder, and zip archives of every kind over a read-only mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"
#include "prism/file_system_directory.h"
#include "prism/file_system_zip.h"

namespace {

using namespace vurk::test;
namespace fs = std::filesystem;

// Walks the iterator from begin to end and gathers the names into a set, so the walk's order does
// not matter. A name the walk yields twice adds a failure and is kept once.
std::set<std::string> listing(Prism::FileSystem &fileSystem) {
    std::set<std::string> names;
    const Prism::FileSystemIterator end = fileSystem.end();
    for (Prism::FileSystemIterator it = fileSystem.begin(); it != end; ++it) {
        EXPECT_TRUE(names.insert(*it).second) << *it << " was visited twice";
    }
    return names;
}

// Sizes the buffer from getSize and loads exactly that many bytes. A failed load returns the
// two-byte marker 0xDE 0xAD instead, so a comparison with the expected contents fails rather than
// passing on a zero-filled buffer. An entry that getSize reports as 0 loads into an empty buffer.
std::vector<uint8_t> loadWhole(Prism::FileSystem &fileSystem, const std::string &path) {
    std::vector<uint8_t> bytes(size_t(fileSystem.getSize(path)));
    if (!fileSystem.load(path, bytes.data(), bytes.size())) return {0xDE, 0xAD};
    return bytes;
}

// Writes the archive bytes to pack.zip in the folder, replacing any earlier file there, and opens
// it with `base` as the root inside the archive. A failed open adds a failure with the open's
// error text and still returns null, so callers assert on the result.
std::unique_ptr<Prism::FileSystemZip> openZip(const TempFolder &folder, const std::vector<uint8_t> &zip,
                                              const std::string &base = "") {
    write_bytes(folder / "pack.zip", zip);
    std::string error;
    auto fileSystem = Prism::FileSystemZip::open(folder / "pack.zip", base, error);
    EXPECT_NE(fileSystem, nullptr) << error;
    return fileSystem;
}

TEST(PackDirectory, ListsRegularFilesOnlyAndReadsThemWhole) {
    TempFolder folder("pack");
    writePackFolder(folder.path(), {{"a.png", patternBytes(300, 1)}, {"sub/b.png", patternBytes(20, 2)}});
    fs::create_directories(folder / "empty");
    fs::create_symlink(folder / "sub", folder / "folder-link");
    fs::create_symlink(folder / "a.png", folder / "file-link.png");
    fs::create_symlink(folder / "missing", folder / "broken-link");
    Prism::FileSystemDirectory pack(folder.path());

    // Only regular files are listed, and a file reached through a link counts. The folder link's
    // contents, the broken link and the empty directory are all absent.
    EXPECT_EQ(listing(pack), (std::set<std::string>{"a.png", "sub/b.png", "file-link.png"}));
    EXPECT_EQ(loadWhole(pack, "sub/b.png"), patternBytes(20, 2));
    EXPECT_EQ(pack.getSize("a.png"), 300u);
    EXPECT_EQ(pack.getSize("missing.png"), 0u);
    // exists answers true for a directory but false for the empty path.
    EXPECT_FALSE(pack.exists(""));
    EXPECT_TRUE(pack.exists("sub"));
    // makeCanonical resolves ".." against the root and returns "" for a path that names nothing.
    EXPECT_EQ(pack.makeCanonical("sub/../a.png"), "a.png");
    EXPECT_EQ(pack.makeCanonical("missing.png"), "");

    // The value is computed once per position and afresh after increment.
    Prism::FileSystemIterator it = pack.begin();
    // Two dereferences at one position give the same string object.
    const std::string *first = &*it;
    EXPECT_EQ(first, &*it);
    const std::string firstText = *it;
    ++it;
    EXPECT_NE(*it, firstText);
}

TEST(PackDirectory, RefusesWhatWouldLeaveThePackOrReadStaleBytes) {
    TempFolder folder("pack");
    writePackFolder(folder.path(), {{"pack/a.png", patternBytes(10, 1)}, {"outside.png", patternBytes(10, 2)}});
    Prism::FileSystemDirectory pack(folder / "pack");
    // A file outside the root has no name in the pack.
    EXPECT_EQ(pack.makeCanonical("../outside.png"), "");
    EXPECT_EQ(pack.makeCanonical((folder / "outside.png").string()), "");

    // A missing file writes nothing; a file shorter than asked fails instead of passing off the
    // buffer's old bytes; a longer buffer than the file is not filled as if it were read.
    std::vector<uint8_t> buffer(16, 0xAA);
    EXPECT_FALSE(pack.load("missing.png", buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xAA));
    // The 16-byte buffer is longer than the 10-byte file, so this load fails; only the exact size
    // on the next line succeeds.
    EXPECT_FALSE(pack.load("a.png", buffer.data(), buffer.size()));
    EXPECT_TRUE(pack.load("a.png", buffer.data(), 10));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, patternBytes(10, 1).begin()));
    // A size past the cap is refused.
    EXPECT_FALSE(pack.load("a.png", buffer.data(), Prism::MaxPackFileSize + 1));
}

TEST(PackDirectory, WalksOfMissingOrEmptyRootsAndAFileOfMoreThanTheCap) {
    TempFolder folder("pack");
    fs::create_directories(folder / "empty/inner");
    Prism::FileSystemDirectory empty(folder / "empty");
    // A root holding only an empty directory walks nothing, while a root that does not exist
    // throws as soon as the walk starts.
    EXPECT_TRUE(empty.begin() == empty.end());
    Prism::FileSystemDirectory missing(folder / "missing");
    EXPECT_THROW(missing.begin(), fs::filesystem_error);

    // A sparse file just past the cap reads as empty, so no buffer is ever sized for it.
    { std::ofstream(folder / "huge.dds"); }
    fs::resize_file(folder / "huge.dds", Prism::MaxPackFileSize + 1);
    Prism::FileSystemDirectory pack(folder.path());
    // The file is still found; only its size reads as 0.
    EXPECT_TRUE(pack.exists("huge.dds"));
    EXPECT_EQ(pack.getSize("huge.dds"), 0u);
}

TEST(PackZip, EveryKindOfArchiveListsAndExtractsTheSameFiles) {
    const PackFiles files = {{"prism.json", patternBytes(40, 1)},
                             {"tex/a.png", patternBytes(70000, 2)},
                             {"tex/b.dds", patternBytes(4096, 3)},
                             {"empty.png", {}}};
    struct Kind {
        const char *name;
        uint16_t method;
        bool zip64;
    };
    // Methods 0, 8 and 93 are the zip numbers for stored, deflate and zstd entries. The last kind
    // writes zip64 records around deflate data.
    for (const Kind &kind : {Kind{"stored", 0, false}, Kind{"deflate", 8, false}, Kind{"zstd", 93, false},
                             Kind{"zip64 deflate", 8, true}}) {
        SCOPED_TRACE(kind.name);
        TempFolder folder("zip");
        auto pack = openZip(folder, writePackZip(files, kind.method, kind.zip64));
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(listing(*pack), (std::set<std::string>{"prism.json", "tex/a.png", "tex/b.dds", "empty.png"}));
        for (const auto &[name, bytes] : files) {
            EXPECT_EQ(pack->getSize(name), bytes.size()) << name;
            EXPECT_EQ(loadWhole(*pack, name), bytes) << name;
        }
    }
}

TEST(PackZip, NamesBasePathsDirectoriesMethodsAndDuplicates) {
    TempFolder folder("zip");
    const std::vector<uint8_t> zip = writePackZip(std::vector<PackZipFile>{
        {"pack/prism.json", patternBytes(5, 1), 0},
        {"pack/a.png", patternBytes(6, 2), 8},
        {"pack/textures\\c.png", patternBytes(7, 3), 0},
        {"pack/textures/", {}, 0},
        {"pack/odd.png", patternBytes(8, 4), 14},
        {"pack/dup.png", patternBytes(9, 5), 0},
        {"pack/dup.png", patternBytes(10, 6), 93},
        {"pack/Case.png", patternBytes(3, 7), 0},
        {"other/x.png", patternBytes(4, 8), 0},
    });
    auto whole = openZip(folder, zip);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->exists("pack/prism.json"));
    EXPECT_TRUE(whole->exists("other/x.png"));

    // With base "pack", names lose their "pack/" prefix, and entries outside it, like other/x.png,
    // are not listed.
    auto pack = openZip(folder, zip, "pack");
    ASSERT_NE(pack, nullptr);
    // A backslash in a stored name becomes a slash. The directory entry is dropped, the entry of
    // method 14 is left out, and the duplicate name appears once.
    EXPECT_EQ(listing(*pack),
              (std::set<std::string>{"prism.json", "a.png", "textures/c.png", "dup.png", "Case.png"}));
    EXPECT_FALSE(pack->exists("textures\\c.png"));
    EXPECT_FALSE(pack->exists("textures/"));
    EXPECT_FALSE(pack->exists("odd.png"));
    EXPECT_EQ(pack->getSize("odd.png"), 0u);
    // Lookups are case-sensitive.
    EXPECT_FALSE(pack->exists("case.png"));
    EXPECT_FALSE(pack->exists("x.png"));
    // Of the two dup.png entries, the later one of 10 bytes is the one read.
    EXPECT_EQ(loadWhole(*pack, "dup.png"), patternBytes(10, 6));
    // In a zip the name is not resolved: "a/../b.png" stays as given, and only a leading "../" is
    // refused.
    EXPECT_EQ(pack->makeCanonical("a/../b.png"), "a/../b.png");
    EXPECT_EQ(pack->makeCanonical("../b.png"), "");
}

// Every refused entry: what load says, and that the buffer keeps what it held.
TEST(PackZip, RefusedEntriesAndTheirReasons) {
    // writePackZip fills `at` with the offset of each entry's local header and central-directory
    // entry, in file order, so each patch below hits one entry.
    PackZipOffsets at;
    const std::vector<PackZipFile> files = {
        {"short.png", patternBytes(100, 1), 0},     {"badheader.png", patternBytes(100, 2), 0},
        {"early.png", patternBytes(5000, 3), 8},    {"zstdsize.png", patternBytes(5000, 4), 93},
        {"huge.png", patternBytes(100, 5), 8},      {"storedlie.png", patternBytes(100, 6), 0},
        {"pastend.png", patternBytes(100, 7), 0},   {"crc.png", patternBytes(100, 8), 0},
    };
    std::vector<uint8_t> zip = writePackZip(files, false, &at);
    // Overwrites the first word of badheader.png's local header, its signature.
    patch32(zip, at.localHeaders[1], 0x12345678);
    // Sizes stated larger than the data: the central directory's uncompressed size (and the
    // compressed one for stored entries, so they stay a pair).
    patch32(zip, at.centralEntries[2] + 24, 5010);
    // zstdsize.png gets the same 5010 against 5000 real bytes as early.png, so each decoder meets
    // a size mismatch.
    patch32(zip, at.centralEntries[3] + 24, 5010);
    // 0x7FFFFFFF is 2147483647, the size named in huge.png's expected reason.
    patch32(zip, at.centralEntries[4] + 24, 0x7FFFFFFF);
    patch32(zip, at.centralEntries[5] + 24, 100000);
    // pastEnd is 50 bytes short of the archive's length and is set as both the compressed and the
    // uncompressed size, so pastend.png's data, starting at its offset, cannot fit.
    const uint32_t pastEnd = uint32_t(zip.size() - 50);
    patch32(zip, at.centralEntries[6] + 20, pastEnd);
    patch32(zip, at.centralEntries[6] + 24, pastEnd);
    // Offset 16 of a central entry is the CRC-32, and 0 no longer matches crc.png's bytes.
    patch32(zip, at.centralEntries[7] + 16, 0);
    TempFolder folder("zip");
    auto pack = openZip(folder, zip);
    ASSERT_NE(pack, nullptr);

    struct Case {
        const char *path;
        uint64_t bufferSize;
        uint64_t statedSize;
        const char *reason;
    };
    // statedSize is 0 for a missing entry and for an entry stating more than the cap. Every other
    // entry reports its stated size, damaged or not.
    const Case cases[] = {
        {"missing.png", 100, 0, "missing.png is not in the pack"},
        {"short.png", 99, 100, "short.png needs 100 bytes, the buffer holds 99"},
        {"badheader.png", 100, 100, "local header of badheader.png is damaged"},
        {"early.png", 5010, 5010, "deflate data is corrupt or of another size than stated"},
        {"zstdsize.png", 5010, 5010, "zstd data is corrupt or of another size than stated"},
        {"huge.png", 100, 0, "huge.png states a size of 2147483647 bytes, more than the pack allows"},
        {"storedlie.png", 100000, 0, "storedlie.png states a size of 100000 bytes, more than the pack allows"},
        {"pastend.png", pastEnd, pastEnd, "data of pastend.png runs past the end of the archive"},
        {"crc.png", 100, 100, "checksum of crc.png does not match"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pack->getSize(c.path), c.statedSize);
        std::vector<uint8_t> buffer(size_t(c.bufferSize), 0xAA);
        std::string error;
        // read gives the reason in `error`; load fails for the same entry without one.
        EXPECT_FALSE(pack->read(c.path, buffer, error));
        EXPECT_EQ(error, c.reason);
        EXPECT_FALSE(pack->load(c.path, buffer.data(), buffer.size()));
        // The buffer one byte too small keeps what it held after both calls.
        if (std::string(c.path) == "short.png") {
            EXPECT_EQ(buffer, std::vector<uint8_t>(99, 0xAA));
        }
    }
    // A damaged local header does not hide the entry: exists answers true, and only reading finds
    // the damage.
    EXPECT_TRUE(pack->exists("badheader.png"));
}

TEST(PackZip, ArchivesThatCannotOpen) {
    TempFolder folder("zip");
    std::string error;
    EXPECT_EQ(Prism::FileSystemZip::open(folder / "missing.zip", "", error), nullptr);
    // A missing file fails at mapping, with the system's error number and text in the message.
    EXPECT_EQ(error, "Mapping " + (folder / "missing.zip").string() + " failed (error 2: No such file or directory).");
    write_bytes(folder / "text.zip", patternBytes(300, 1));
    EXPECT_EQ(Prism::FileSystemZip::open(folder / "text.zip", "", error), nullptr);
    // A file that maps but has no zip structure fails with its own message.
    EXPECT_EQ(error, "not a zip archive");
    testing::internal::CaptureStderr();
    // create reports failures on stderr instead of through an error string. Of these two, only the
    // missing file's mapping failure is printed, ending in a newline.
    EXPECT_EQ(Prism::FileSystemZip::create(folder / "text.zip", ""), nullptr);
    EXPECT_EQ(Prism::FileSystemZip::create(folder / "missing.zip", ""), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Mapping " + (folder / "missing.zip").string() + " failed (error 2: No such file or directory).\n");
}

TEST(PackZip, LoadsFromManyThreadsAtOnce) {
    PackFiles files;
    // Sixteen deflate files of 20000 to 20015 bytes, each with its own pattern.
    for (int i = 0; i < 16; i++) files.push_back({"t" + std::to_string(i) + ".png", patternBytes(20000 + i, uint8_t(i))});
    TempFolder folder("zip");
    auto pack = openZip(folder, writePackZip(files, 8));
    ASSERT_NE(pack, nullptr);
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    // Four threads load every file twenty times over the one open archive.
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; round++) {
                // Each thread counts mismatches only in its own slot of failures, so the counters
                // need no lock.
                for (const auto &[name, bytes] : files) failures[t] += loadWhole(*pack, name) != bytes;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
