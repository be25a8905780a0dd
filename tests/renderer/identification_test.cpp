/*
 * Tests microcode identification against a fake RDRAM. The fixture fills a text segment and a data
 * segment with generated bytes, then builds database rows whose hashes are XXH3 over prefixes of
 * those segments, so a row matches only when its size and hash equal the bytes at that address.
 * The tests check which build GBIManager::identify chooses, the exact diagnostics it prints to
 * stderr or stdout when nothing fits, and how family records are filled and flagged. Separate
 * tests cover the built-in build description table and MicrocodeDatabase's row parser, including
 * its refusals and sorting.
 */
#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/dl_builder.h"
#include "fixtures/microcode_segments.h"
#include "prism/gbi.h"
#include "prism/gbi_families.h"
#include "prism/microcode_database.h"

namespace {

using namespace Prism;
using fixtures::microcodeRow;

class Identification : public ::testing::Test {
public:
    // 16u << 20 is 0x1000000 bytes, that is 16 MiB.
    static constexpr uint32_t RdramSize = 16u << 20;
    // The segments start 0x10000 apart, so the 0x2000-byte text segment written below cannot reach
    // the data segment.
    static constexpr uint32_t Text = 0x00100000, Data = 0x00110000;
    uint8_t *rdram = dlb_rdram_create(RdramSize);
    MicrocodeDatabase database;
    // Members are destroyed in reverse order, so the manager goes before the database it was given
    // a pointer to.
    GBIManager manager;

    Identification() {
        manager.useDatabase(&database);
        // The segment sizes cover every prefix the tests hash: up to 0x18C0 for text and 0x800 for
        // data.
        fixtures::writeMicrocodeSegment(rdram, Text, 0x2000, 11);
        fixtures::writeMicrocodeSegment(rdram, Data, 0x1000, 12);
    }
    ~Identification() override { dlb_rdram_destroy(rdram); }

    // A row built from text(n) matches the first n bytes at Text. Flipping a bit with ^ 1 gives a
    // row that can match nothing.
    uint64_t text(uint32_t size) const { return XXH3_64bits(rdram + Text, size); }
    uint64_t data(uint32_t size) const { return XXH3_64bits(rdram + Data, size); }
    // Every row from microcodeRow ends in a newline, so the newline count is the number of rows
    // that must be accepted. Four rows must load as 4.
    void load(const std::string &rows) { ASSERT_EQ(database.loadText(rows, "rows"), uint32_t(std::count(rows.begin(), rows.end(), '\n'))); }
    GBI *identify() { return manager.identify(rdram, RdramSize, Text, Data); }
    // An empty string means no build has been identified.
    std::string chosen() const { return manager.identifiedBuild() ? manager.identifiedBuild()->name : ""; }

    // Writes a name into the data segment in the console's byte order.
    void writeDataName(const char *name, uint32_t offset) {
        DlbBuilder b;
        dlb_init(&b, rdram, RdramSize, 0);
        // The loop runs through strlen inclusive, so the terminating zero is written as well. "ab"
        // writes 3 bytes, and the name ends there even over older, longer bytes.
        for (size_t i = 0; i <= std::strlen(name); i++) {
            dlb_write8(&b, Data + offset + uint32_t(i), uint8_t(name[i]));
        }
    }
};

TEST_F(Identification, TheLongestMatchingPrefixDecides) {
    // The 0x800 and 0x1390 text rows match, while the 0x1800 row's hash is flipped. The longest
    // match is 0x1390, so the F3D build wins even though the data row also names the F3DEX2 build.
    load(microcodeRow(true, 0x800, text(0x800), {"F3DEX2.fifo 2.08"}) +
         microcodeRow(true, 0x1390, text(0x1390), {"2.0D, 04-01-96 (F3D SDK 2.0E)"}) +
         microcodeRow(true, 0x1800, text(0x1800) ^ 1, {"F3DEX 1.23"}) +
         microcodeRow(false, 0x420, data(0x420), {"F3DEX2.fifo 2.08", "2.0D, 04-01-96 (F3D SDK 2.0E)"}));
    GBI *gbi = identify();
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(chosen(), "2.0D, 04-01-96 (F3D SDK 2.0E)");
    EXPECT_EQ(gbi, &manager.record(GBIUcode::F3D));
    EXPECT_EQ(gbi->ucode, GBIUcode::F3D);
}

TEST_F(Identification, TheLastBuildBothSegmentsShareIsChosen) {
    struct Case {
        std::initializer_list<const char *> dataBuilds;
        const char *expected;
    };
    // In the third case both segments share 1.21 and 1.23 (Variant). The one chosen is last in the
    // text row's order, even though the data row lists it first.
    const Case cases[] = {
        {{"F3DEX.NoN 1.21", "F3DEX.NoN 1.21 (Variant)"}, "F3DEX.NoN 1.21"},
        {{"F3DEX.NoN 1.22"}, "F3DEX.NoN 1.22"},
        {{"F3DEX.NoN 1.23 (Variant)", "F3DEX.NoN 1.21"}, "F3DEX.NoN 1.23 (Variant)"},
    };
    for (const Case &c : cases) {
        load(microcodeRow(true, 0x1430, text(0x1430), {"F3DEX.NoN 1.21", "F3DEX.NoN 1.22", "F3DEX.NoN 1.23 (Variant)"}) +
             microcodeRow(false, 0x800, data(0x800), c.dataBuilds));
        GBI *gbi = identify();
        ASSERT_NE(gbi, nullptr);
        EXPECT_EQ(chosen(), c.expected);
        EXPECT_EQ(gbi->ucode, GBIUcode::F3DEX);
        EXPECT_EQ(gbi->flags.noN, 1);
    }

    // The data row names only 2.06, so it is the one shared build. A zero sum of the four unsigned
    // flags means each flag is clear.
    load(microcodeRow(true, 0x18C0, text(0x18C0), {"S2DEX2.fifo 2.05", "S2DEX2.fifo 2.06", "S2DEX2.fifo 2.07"}) +
         microcodeRow(false, 0x390, data(0x390), {"S2DEX2.fifo 2.06"}));
    GBI *gbi = identify();
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(chosen(), "S2DEX2.fifo 2.06");
    EXPECT_EQ(gbi->ucode, GBIUcode::S2DEX2);
    EXPECT_EQ(gbi->flags.lx + gbi->flags.noN + gbi->flags.rej + gbi->flags.h, 0);
}

TEST_F(Identification, FailuresSayWhyAndWhatTheDataSegmentNames) {
    // Text matches, data does not: the first text and the diagnostic, here without a name.
    load(microcodeRow(true, 0x1000, text(0x1000), {"F3DEX2.fifo 2.08"}) +
         microcodeRow(false, 0x420, data(0x420) ^ 1, {"F3DEX2.fifo 2.08"}));
    // At this point the data segment holds no name, so the diagnostic is the bare message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(identify(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");

    // The same with a name in the data segment: the diagnostic says what it reads.
    writeDataName("RSP SW Version: F3DEX2 2.08", 0x100);
    testing::internal::CaptureStderr();
    EXPECT_EQ(identify(), nullptr);
    const std::string named = testing::internal::GetCapturedStderr();
    // rfind from position 0 is a starts-with test, so the text-size value after "0x" is not
    // pinned.
    EXPECT_EQ(named.rfind("Unable to find a matching GBI in the current database. This game is not supported in HLE.\n"
                          "Detected name in data: RSP SW Version: F3DEX2 2.08\nDetected text size is 0x",
                          0),
              0u)
        << named;

    // Matching entries without a shared build: the second text and no diagnostic.
    load(microcodeRow(true, 0x1000, text(0x1000), {"F3DEX2.fifo 2.08"}) +
         microcodeRow(false, 0x420, data(0x420), {"F3DEX2.fifo 2.07"}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(identify(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to find a GBI that is shared between the text and data segment. Is the GBI database configured "
              "incorrectly?\n");
}

TEST_F(Identification, DetectedNameAndSizesComeFromTheConsoleWords) {
    DlbBuilder b;
    dlb_init(&b, rdram, RdramSize, 0);
    // The expected output bears out sizes built from these words. For the F3DEX2 name, 0x1000 +
    // 0x38F + 1 = 0x1390 for text, with 0x420 read for data. For the S2DEX name, 0x1700 + 0x1BF +
    // 1 = 0x18C0.
    dlb_write32(&b, Data + 0x410, 0x1000);
    dlb_write16(&b, Data + 0x414, 0x38F);
    dlb_write16(&b, Data + 0x380, 0x420);
    dlb_write32(&b, Data + 0x31C, 0x1700);
    dlb_write16(&b, Data + 0x320, 0x1BF);
    struct Case {
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"RSP SW Version: F3DEX2 2.08, test\n",
         "Detected name in data: RSP SW Version: F3DEX2 2.08, test\nDetected text size is 0x1390\n"
         "Estimated data size is 0x420\n"},
        {"RSP Gfx ucode S2DEX  fifo 2.05", "Detected name in data: RSP Gfx ucode S2DEX  fifo 2.05\n"
                                           "Detected text size is 0x18C0\n"},
        {"RSP Gfx ucode F3DEX 1.23", "Detected name in data: RSP Gfx ucode F3DEX 1.23\n"},
        {"no name here", ""},
    };
    for (const Case &c : cases) {
        // Rewriting the first 0x200 bytes wipes the previous case's longer name. It stops short of
        // 0x31C, so the size words written above survive every case.
        fixtures::writeMicrocodeSegment(rdram, Data, 0x200, 12);
        for (uint32_t i = 0; i < 0x200; i++) {
            if (rdram[Data + i] == 'R') {
                rdram[Data + i] = 'r'; // no stray "RSP" in the random bytes
            }
        }
        writeDataName(c.name, 0x40);
        testing::internal::CaptureStderr();
        // Only the name changes between cases, so the name alone decides which size lines are
        // printed, and "no name here" prints nothing.
        GBIManager::printDetectedMicrocode(rdram, RdramSize, Data);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << c.name;
    }
}

TEST_F(Identification, AnAllOnesRowPrintsTheHashItMeasured) {
    // With all-ones hashes no row can match. For each row's size, identify prints the hash it
    // computed to stdout, and the test rebuilds the same two lines from text() and data().
    load(microcodeRow(true, 0x1000, ~0ull, {"F3DEX2.fifo 2.08"}) +
         microcodeRow(false, 0x420, ~0ull, {"F3DEX2.fifo 2.08"}));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(identify(), nullptr);
    // Stderr is captured and discarded so the failure message does not reach the test log.
    testing::internal::GetCapturedStderr();
    char expected[160];
    std::snprintf(expected, sizeof expected, "HASH: 0x%016llXULL SIZE: 0x1000\nHASH: 0x%016llXULL SIZE: 0x420\n",
                  static_cast<unsigned long long>(text(0x1000)), static_cast<unsigned long long>(data(0x420)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST_F(Identification, PrefixesPastTheEndOfRdramAreNotRead) {
    load(microcodeRow(true, 0x1000, text(0x1000), {"F3DEX2.fifo 2.08"}) +
         microcodeRow(false, 0x420, data(0x420), {"F3DEX2.fifo 2.08"}));
    testing::internal::CaptureStderr();
    // A text start 0x800 before the end of RDRAM leaves only 0x800 bytes for the 0x1000-byte row,
    // so identify returns null instead of hashing past the end. The same rows at Text then
    // succeed, which shows the null came from the address alone.
    EXPECT_EQ(manager.identify(rdram, RdramSize, RdramSize - 0x800, Data), nullptr);
    EXPECT_NE(manager.identify(rdram, RdramSize, Text, Data), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST_F(Identification, FamilyRecordsFillOnceAndTakeEachBuildsFlags) {
    // Loading a text row and a data row that both name `build`, for the current segment prefixes,
    // makes that build the one chosen.
    const auto identifyAs = [&](const char *build) {
        load(microcodeRow(true, 0x1000, text(0x1000), {build}) + microcodeRow(false, 0x420, data(0x420), {build}));
        return identify();
    };
    GBI *gbi = identifyAs("F3DEX2.NoN.fifo 2.08H");
    ASSERT_EQ(gbi, &manager.record(GBIUcode::F3DEX2));
    EXPECT_EQ(gbi->flags.noN, 1);
    EXPECT_EQ(gbi->flags.h, 1);
    EXPECT_EQ(gbi->flags.lx, 0);
    EXPECT_EQ(gbi->flags.rej, 0);
    EXPECT_FALSE(gbi->pointLighting);
    EXPECT_EQ(gbi->constant(MtxPush), 1u);

    // A second build of the family reuses the filled record and only takes its flags.
    static const GBIFunction marker = [](State *, DisplayList **) {};
    gbi->handlers[0x05] = marker;
    EXPECT_EQ(identifyAs("F3DEX2.fifo 2.08 (POSLIGHT)"), gbi);
    EXPECT_EQ(gbi->handlers[0x05], marker);
    EXPECT_EQ(gbi->flags.noN, 0);
    EXPECT_EQ(gbi->flags.h, 0);
    EXPECT_TRUE(gbi->pointLighting);

    GBI *zex = identifyAs("F3DZEX2.NoN.fifo 2.08I");
    ASSERT_EQ(zex, &manager.record(GBIUcode::F3DZEX2));
    EXPECT_EQ(zex->flags.noN, 1);
    EXPECT_TRUE(zex->pointLighting);
    // The F3DZEX2 record has the same 0xDA handler as the F3DEX2 record.
    EXPECT_EQ(zex->handlers[0xDA], gbi->handlers[0xDA]);

    // A build without a family runs the RDP commands alone.
    GBI *unknown = identifyAs("ZSortp 0.33");
    ASSERT_EQ(unknown, &manager.record(GBIUcode::Unknown));
    EXPECT_EQ(unknown->ucode, GBIUcode::Unknown);
    // Only 0xE7 and 0x00 are set in this record; the geometry opcodes 0xDA and 0x01 stay empty.
    EXPECT_NE(unknown->handlers[0xE7], nullptr);
    EXPECT_NE(unknown->handlers[0x00], nullptr);
    EXPECT_EQ(unknown->handlers[0xDA], nullptr);
    EXPECT_EQ(unknown->handlers[0x01], nullptr);

    // The F3D family's own image handler replaces the RDP one in 0xFD.
    GBI *f3d = identifyAs("2.0D, 04-01-96 (F3D SDK 2.0E)");
    EXPECT_EQ(f3d->handlers[0xFD], &F3D::setTextureImage);
    EXPECT_EQ(f3d->constant(MtxPush), 4u);
    EXPECT_NE(f3d->taskReset, nullptr);
    EXPECT_EQ(f3d->loadReset, nullptr);

    GBI *rdp = manager.getRDP();
    EXPECT_EQ(manager.getRDP(), rdp);
    EXPECT_EQ(rdp->ucode, GBIUcode::RDP);
    // The RDP record's table is indexed from 0xC0, so opcode 0xE7 sits at index 0x27, and index
    // 0xE7 is empty.
    EXPECT_NE(rdp->handlers[0xE7 - 0xC0], nullptr);
    EXPECT_EQ(rdp->handlers[0xE7], nullptr);
}

TEST(GBIDescriptions, FlagsFollowTheBuildNames) {
    const auto &all = gbiDescriptions();
    ASSERT_EQ(all.size(), 110u);
    uint32_t lx = 0, noN = 0, rej = 0;
    std::vector<std::string> h, pointLighting;
    for (const GBIDescription &d : all) {
        lx += d.flags.lx;
        noN += d.flags.noN;
        rej += d.flags.rej;
        if (d.flags.h) {
            h.push_back(d.name);
        }
        if (d.pointLighting) {
            pointLighting.push_back(d.name);
        }
        // Lookup by name returns the table entry itself, not a copy; an unlisted name such as 2.09
        // returns null.
        EXPECT_EQ(findGBIDescription(d.name), &d);
    }
    EXPECT_EQ(lx, 22u);
    EXPECT_EQ(noN, 29u);
    EXPECT_EQ(rej, 16u);
    EXPECT_EQ(h, (std::vector<std::string>{"F3DEX2.fifo 2.04H", "F3DEX2.NoN.fifo 2.08H"}));
    EXPECT_EQ(pointLighting, (std::vector<std::string>{"F3DEX2.fifo 2.08 (POSLIGHT)", "F3DZEX2.NoN.fifo 2.08I",
                                                      "F3DZEX2.NoN.fifo 2.08J"}));
    EXPECT_EQ(findGBIDescription("F3DEX2.fifo 2.09"), nullptr);
}

TEST(MicrocodeRows, BadRowsAreRefusedOneLineEach) {
    struct Case {
        const char *row;
        const char *reason;
    };
    const Case cases[] = {
        {"code 0x10 0123456789abcdef \"F3DEX 1.23\"", "the segment is neither text nor data"},
        {"text 0x 0123456789abcdef \"F3DEX 1.23\"", "the size is not a hex number from 1 to 0x10000"},
        {"text 0 0123456789abcdef \"F3DEX 1.23\"", "the size is not a hex number from 1 to 0x10000"},
        {"text 10001 0123456789abcdef \"F3DEX 1.23\"", "the size is not a hex number from 1 to 0x10000"},
        {"text 0x10 0123456789abcde \"F3DEX 1.23\"", "the hash is neither 16 hex digits nor -"},
        {"text 0x10 0123456789abcdeg \"F3DEX 1.23\"", "the hash is neither 16 hex digits nor -"},
        {"text 0x10 0123456789abcdef", "no build name"},
        {"text 0x10 0123456789abcdef F3DEX", "a build name is not in double quotes"},
        {"text 0x10 0123456789abcdef \"F3DEX 1.23", "a build name has no closing quote"},
        {"text 0x10 0123456789abcdef \"F3DEX 9.99\"", "unknown build \"F3DEX 9.99\""},
        {"text 0x20 0123456789ABCDEF \"F3DEX 1.23\"", "the same size and hash as line 1"},
    };
    std::string rows = "text 0x20 0123456789abcdef \"F3DEX 1.23\"\n";
    std::string expected;
    uint32_t line = 1;
    for (const Case &c : cases) {
        rows += std::string(c.row) + "\n";
        line++;
        expected += "[prism] rows.txt:" + std::to_string(line) + ": ignoring " + c.row + " (" + c.reason + ")\n";
    }
    // The blank line and the comment are skipped, and the trailing \r is accepted. The size "420"
    // with no 0x is read as hex 0x420, and "-" loads the row without a hash.
    rows += "\n# a comment\ndata 420 - \"F3DEX 1.23\" \"F3DLX 1.23\"\r\n";
    MicrocodeDatabase database;
    testing::internal::CaptureStderr();
    EXPECT_EQ(database.loadText(rows, "rows.txt"), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    ASSERT_EQ(database.dataEntries().size(), 1u);
    EXPECT_FALSE(database.dataEntries()[0].hasHash);
    EXPECT_EQ(database.dataEntries()[0].size, 0x420u);
    EXPECT_EQ(database.dataEntries()[0].builds.size(), 2u);
    EXPECT_EQ(database.textEntries()[0].hash, 0x0123456789ABCDEFull);
}

TEST(MicrocodeRows, TheProductFileLoadsItsTenRowsQuietly) {
    MicrocodeDatabase database;
    testing::internal::CaptureStderr();
    EXPECT_EQ(database.load(PRISM_RESOURCES_DIR "/microcode.txt"), 10u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(database.textEntries().size(), 5u);
    ASSERT_EQ(database.dataEntries().size(), 5u);
    // Sorted by size; rows of one size keep their order.
    EXPECT_EQ(database.textEntries().front().size, 0x1188u);
    EXPECT_EQ(database.textEntries().back().size, 0x18C0u);
    EXPECT_EQ(database.dataEntries()[0].hash, 0x47829093527F366Bull);
    EXPECT_EQ(database.dataEntries()[1].hash, 0x507670688A6E0671ull);

    testing::internal::CaptureStderr();
    // A failed load returns 0, prints one line, and leaves the database empty, so rows from the
    // earlier load do not survive it.
    EXPECT_EQ(database.load("/nonexistent/microcode.txt"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[prism] cannot read /nonexistent/microcode.txt: no microcode can be identified\n");
    EXPECT_TRUE(database.textEntries().empty());
}

} // namespace
