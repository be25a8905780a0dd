// Texture dumps: the regions of RDRAM the load records give, the files written for a hash, and the
// hashes queued once with the texture cache.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/temp_folder.h"
#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/texture_dumps.h"
#include "prism/tmem_hash.h"

namespace {

using Prism::LoadOperation;
using Prism::RDRAMRegion;
using Prism::TileDescriptor;

// Builds a load record holding only the fields the region and dump code read. The tests pass tile
// coordinates in quarter texels (shifted left by two), and the tile's siz defaults to 2, which the
// cases read as 16-bit texels.
LoadOperation load(uint32_t type, uint32_t address, uint8_t siz, uint16_t width, uint16_t uls, uint16_t ult,
                   uint16_t lrs, uint16_t lrt, uint8_t tileSiz = 2) {
    LoadOperation record;
    record.type = type;
    record.texture.address = address;
    record.texture.siz = siz;
    record.texture.width = width;
    record.tile.siz = tileSiz;
    record.tile.uls = uls;
    record.tile.ult = ult;
    record.tile.lrs = lrs;
    record.tile.lrt = lrt;
    return record;
}

// Describes the tile being drawn. line is its row pitch in 64-bit words, so a line of 8 gives
// 64-byte rows. address is the TMEM word that the dump tests store a load record under.
TileDescriptor drawnTile(uint8_t siz, uint16_t line, uint16_t address = 0, uint8_t palette = 0) {
    TileDescriptor tile;
    tile.siz = siz;
    tile.line = line;
    tile.address = address;
    tile.palette = palette;
    return tile;
}

TEST(TextureDumpRegions, TextureRegionsFollowTheLoadRecord) {
    struct Case {
        const char *name;
        LoadOperation record;
        TileDescriptor tile;
        uint16_t width, height;
        uint32_t start, length;
    };
    const Case cases[] = {
        // 32 texels of 16 bits a row from row 2, column 4: the rows the load covered.
        {"tile load", load(LoadOperation::Tile, 0x1000, 2, 32, 4 << 2, 2 << 2, 19 << 2, 9 << 2), drawnTile(2, 4), 16, 8,
         0x1000 + 2 * 64 + 8, 8 * 64},
        // The drawn rows reach further than the load did.
        {"tile load shorter than drawn", load(LoadOperation::Tile, 0x1000, 2, 32, 0, 0, 0, 1 << 2), drawnTile(2, 4), 16,
         8, 0x1000, 8 * 64},
        // 2048 texels of 16 bits: (2047 >> 2) x 8 + 8 bytes.
        {"block load", load(LoadOperation::Block, 0x2000, 2, 1, 0, 0, 2047, 0), drawnTile(2, 4), 32, 64, 0x2000, 4096},
        // A block's rows are the drawn tile's line when the image is narrower.
        {"block rows from the drawn line", load(LoadOperation::Block, 0x2000, 2, 1, 0, 0, 63, 0), drawnTile(2, 8), 16, 8,
         0x2000, 8 * 64},
        // A negative span is shifted as a signed value.
        {"block with lrs below uls", load(LoadOperation::Block, 0x2000, 2, 1, 16, 0, 0, 0), drawnTile(2, 1), 1, 1,
         0x2000 + 8, uint32_t((-16 >> 2) * 8 + 8)},
        {"TLUT record, height 0", load(LoadOperation::TLUT, 0x3000, 2, 16, 0, 0, 15 << 2, 0), drawnTile(0, 1), 16, 0,
         0x3000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Tracing the first case: 32 texels of 2 bytes make a 64-byte row. ult of 8 quarter texels
        // is row 2 and uls of 16 is texel 4, so the start is 0x1000 + 128 + 8. The eight drawn
        // rows then give 512 bytes.
        const RDRAMRegion region = Prism::textureRegion(c.record, c.tile, c.width, c.height);
        EXPECT_EQ(region.start, c.start);
        EXPECT_EQ(region.length, c.length);
    }
}

TEST(TextureDumpRegions, PaletteRegionsCoverTheLoadedEntries) {
    // Sixteen entries of one row: 15 x 8 + 8 bytes; one entry (lrs = uls, lrt = ult): 8 bytes.
    EXPECT_EQ(Prism::paletteRegion(load(LoadOperation::TLUT, 0x4000, 2, 256, 0, 0, 15 << 2, 0)).length, 128u);
    // With uls at entry 3 and 2 bytes an entry, the start is 6 bytes in, and a single entry still
    // spans one 8-byte word.
    const RDRAMRegion single = Prism::paletteRegion(load(LoadOperation::TLUT, 0x4000, 2, 256, 3 << 2, 0, 3 << 2, 0));
    EXPECT_EQ(single.start, 0x4000u + 6);
    EXPECT_EQ(single.length, 8u);
}

struct DumpFixture {
    // RDRAM holds each offset's low byte and TMEM a different pattern, so a written file can be
    // matched against the exact range it came from.
    DumpFixture() : rdram(RDRAMSize), tmem(Prism::TMEMSize) {
        std::iota(rdram.begin(), rdram.end(), uint8_t(0));
        for (size_t i = 0; i < tmem.size(); i++) tmem[i] = uint8_t(i * 7);
        source.textureDumpPath = folder.path();
        source.rdram = rdram.data();
        source.rdramSize = RDRAMSize;
        source.tmem = tmem.data();
        // The source refers to the records array, so records the tests fill in after construction
        // are the ones the dumper reads.
        source.loadRecords = records;
    }
    std::vector<std::string> files() const { return vurk::test::folder_entries(folder.path()); }
    nlohmann::json json(const std::string &name) const {
        return nlohmann::json::parse(vurk::test::read_text(folder / name));
    }

    static constexpr uint32_t RDRAMSize = 0x10000;
    vurk::test::TempFolder folder{"texture-dumps"};
    std::vector<uint8_t> rdram;
    std::vector<uint8_t> tmem;
    LoadOperation records[512];
    Prism::TextureDumpSource source;
    Prism::TextureDumper dumper;
};

TEST(TextureDumps, AHashWithoutPaletteWritesTMEMItsRDRAMAndDescriptions) {
    DumpFixture f;
    f.records[0x10] = load(LoadOperation::Tile, 0x100, 2, 8, 0, 0, 7 << 2, 3 << 2);
    f.records[0x10].tile.address = 0x10;
    // The drawn tile starts at TMEM word 0x10, the index the record sits at. The second call with
    // the same hash must add no files to the listing below.
    f.dumper.dumpTexture(0xab, f.source, drawnTile(2, 2, 0x10), 8, 4, 0);
    f.dumper.dumpTexture(0xab, f.source, drawnTile(2, 2, 0x10), 8, 4, 0);

    EXPECT_EQ(f.files(), (std::vector<std::string>{"00000000000000ab.v5.rice.json", "00000000000000ab.v5.rice.rdram",
                                                   "00000000000000ab.v5.tile.json", "00000000000000ab.v5.tmem"}));
    EXPECT_EQ(vurk::test::read_bytes(f.folder / "00000000000000ab.v5.tmem"), f.tmem);
    const std::vector<uint8_t> rdram = vurk::test::read_bytes(f.folder / "00000000000000ab.v5.rice.rdram");
    // Eight 16-bit texels make 16-byte rows, and the drawn height of 4 takes 64 bytes from the
    // image address 0x100.
    EXPECT_EQ(rdram, std::vector<uint8_t>(f.rdram.begin() + 0x100, f.rdram.begin() + 0x100 + 4 * 16));
    EXPECT_EQ(f.json("00000000000000ab.v5.rice.json"),
              nlohmann::json::parse(R"({"tile": {"fmt": 0, "siz": 2, "line": 0, "tmem": 16, "palette": 0, "cms": 0,
                                     "cmt": 0, "masks": 0, "maskt": 0, "shifts": 0, "shiftt": 0, "uls": 0, "ult": 0,
                                     "lrs": 28, "lrt": 12},
                                     "type": "Tile", "texture": {"address": 256, "fmt": 0, "siz": 2, "width": 8}})"));
    const std::string tileText = vurk::test::read_text(f.folder / "00000000000000ab.v5.tile.json");
    EXPECT_EQ(tileText.back(), '\n');
    // The tile description's layout is checked on the raw text: four-space indentation and a
    // closing newline.
    EXPECT_NE(tileText.find("\n    \"height\": 4,"), std::string::npos) << tileText;
    const nlohmann::json tile = f.json("00000000000000ab.v5.tile.json");
    EXPECT_EQ(tile["width"], 8);
    // A tlut of 0 reads as None, and the saved line is the drawn tile's 2 rather than the load
    // tile's 0.
    EXPECT_EQ(tile["tlut"], "None");
    EXPECT_EQ(tile["tile"]["line"], 2);
}

TEST(TextureDumps, PalettesAndTheirKinds) {
    struct Case {
        uint32_t tlut;
        uint8_t siz;
        uint8_t palette;
        uint32_t paletteWord;
        const char *kind;
    };
    // 4-bit texels (siz 0) with palette 3 find the TLUT record at word 256 + 3 x 16. The 8-bit
    // case finds it at word 256 despite its palette number. Each tlut value names the kind written
    // to the tile description.
    const Case cases[] = {{0x8000, 0, 3, 256 + 48, "RGBA16"}, {0xC000, 1, 3, 256, "IA16"}, {0x4000, 0, 0, 256, "None"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        DumpFixture f;
        f.records[0] = load(LoadOperation::Tile, 0x100, 1, 8, 0, 0, 7 << 2, 1 << 2);
        f.records[c.paletteWord] = load(LoadOperation::TLUT, 0x800, 2, 64, 1 << 2, 0, 1 << 2, 0);
        f.dumper.dumpTexture(0x1234, f.source, drawnTile(c.siz, 1, 0, c.palette), 8, 2, c.tlut);
        const std::string base = "0000000000001234.v5";
        // One entry from entry 1 of the palette's image.
        EXPECT_EQ(vurk::test::read_bytes(f.folder / (base + ".rice.palette.rdram")),
                  std::vector<uint8_t>(f.rdram.begin() + 0x802, f.rdram.begin() + 0x80A));
        EXPECT_EQ(f.json(base + ".rice.palette.json")["type"], "TLUT");
        EXPECT_EQ(f.json(base + ".rice.palette.json")["texture"]["address"], 0x800);
        EXPECT_EQ(f.json(base + ".tile.json")["tlut"], c.kind);
    }
}

TEST(TextureDumps, HeightZeroWithATLUTRecordWritesOnlyTMEMAndTheTile) {
    DumpFixture f;
    f.records[0] = load(LoadOperation::TLUT, 0x100, 2, 16, 0, 0, 15 << 2, 0);
    // The record at word 0 is a TLUT load and the drawn height is 0, so no rice files come out,
    // yet TMEM and the tile description are still written.
    f.dumper.dumpTexture(1, f.source, drawnTile(2, 2), 8, 0, 0);
    EXPECT_EQ(f.files(), (std::vector<std::string>{"0000000000000001.v5.tile.json", "0000000000000001.v5.tmem"}));
}

TEST(TextureDumps, RDRAMReadsStayInsideRDRAM) {
    struct Case {
        const char *name;
        uint32_t address;
        size_t expectedBytes; // 0: no RDRAM file
    };
    const uint32_t end = DumpFixture::RDRAMSize;
    const Case cases[] = {
        {"inside", end - 64, 64},
        {"running past the end", end - 16, 16},
        {"wholly outside", end + 64, 0},
        {"far outside, where start plus length wraps", 0xFFFFFFF0u, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DumpFixture f;
        // Eight 16-bit texels over four rows ask for 64 bytes. A start 16 bytes before the end
        // keeps 16 of them. At 0xFFFFFFF0, start plus length wraps past zero in 32 bits, and that
        // must not count as inside.
        f.records[0] = load(LoadOperation::Tile, c.address, 2, 8, 0, 0, 7 << 2, 3 << 2);
        f.dumper.dumpTexture(2, f.source, drawnTile(2, 2), 8, 4, 0);
        const auto path = f.folder / "0000000000000002.v5.rice.rdram";
        // The file exists only when some bytes fall inside RDRAM, and it holds just those bytes.
        EXPECT_EQ(std::filesystem::exists(path), c.expectedBytes != 0);
        if (c.expectedBytes != 0) {
            EXPECT_EQ(vurk::test::read_bytes(path),
                      std::vector<uint8_t>(f.rdram.begin() + c.address, f.rdram.begin() + c.address + c.expectedBytes));
        }
        // The load is still described.
        EXPECT_TRUE(std::filesystem::exists(f.folder / "0000000000000002.v5.rice.json"));
    }
}

TEST(TextureDumps, EachHashIsQueuedOnceAndDumpedOncePerRun) {
    auto log = std::make_shared<lattice::NullLog>();
    auto renderInterface = lattice::CreateNullInterface(log);
    auto device = renderInterface->createDevice("");
    Prism::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    Prism::CommandWorker direct(device.get(), "Texture Direct", lattice::RenderCommandListType::DIRECT);
    Prism::CommandWorker copy(device.get(), "Texture Copy", lattice::RenderCommandListType::COPY);
    Prism::TextureCache cache(&direct, &copy, 1, &library);

    DumpFixture f;
    // With no dump path the call still hashes and queues the texture but writes nothing.
    f.source.textureDumpPath.clear();
    const TileDescriptor tile = drawnTile(2, 2);
    // The returned hash is the TMEM hash at the current version, and 5 is the frame the cache
    // records as the texture's creation.
    const uint64_t hash = f.dumper.dumpLoadedTexture(f.source, tile, &cache, 5, 8, 4, 0);
    EXPECT_EQ(hash, Prism::hashTMEM(f.tmem.data(), tile, 8, 4, 0, Prism::TMEMHashCurrentVersion));
    EXPECT_TRUE(f.files().empty());

    // Dumping starts: a queued hash is not queued again but is dumped, once.
    f.source.textureDumpPath = f.folder.path();
    EXPECT_EQ(f.dumper.dumpLoadedTexture(f.source, tile, &cache, 6, 8, 4, 0), hash);
    EXPECT_EQ(f.dumper.dumpLoadedTexture(f.source, tile, &cache, 7, 8, 4, 0), hash);
    // Uploads finish before the cache's map is inspected.
    cache.waitForUploads();
    EXPECT_EQ(f.dumper.queuedHashes.size(), 1u);
    EXPECT_EQ(cache.textureMap.hashMap.size(), 1u);
    // The calls at frames 6 and 7 left the first entry alone, so its creation frame is still 5.
    EXPECT_EQ(cache.getTexture(cache.textureMap.hashMap.at(hash))->creationFrame, 5u);
    EXPECT_FALSE(f.files().empty());

    // Starting again dumps again.
    for (const std::string &name : f.files()) std::filesystem::remove(f.folder / name);
    // Clearing dumpedHashes alone lets the files be written again; the hash stays queued.
    f.dumper.dumpedHashes.clear();
    f.dumper.dumpLoadedTexture(f.source, tile, &cache, 8, 8, 4, 0);
    EXPECT_FALSE(f.files().empty());

    // An evicted hash is forgotten and queued again when next drawn.
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(cache.evict(100, evicted));
    // forgetHashes drops the evicted hashes from queuedHashes, so the next call queues the texture
    // anew and it is created at frame 101.
    f.dumper.forgetHashes(evicted);
    EXPECT_TRUE(f.dumper.queuedHashes.empty());
    f.dumper.dumpLoadedTexture(f.source, tile, &cache, 101, 8, 4, 0);
    cache.waitForUploads();
    uint32_t slot = 0;
    ASSERT_TRUE(cache.useTextureSimple(hash, 101, slot));
    EXPECT_EQ(cache.getTexture(slot)->creationFrame, 101u);
}

} // namespace
