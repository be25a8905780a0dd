// Seeds of the texture-pack harnesses, written with the pack generator.
#include "pack_seeds.h"

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"

namespace vurk::fuzz {

// Writes the seeds for the pack_zip, pack_dds and low_mip_cache harnesses under root, each built
// by the pack generator fixtures.
void write_pack_seeds(const std::filesystem::path &root) {
    using namespace vurk::test;
    // The same three entries are packed with compression methods 0 (stored), 8 (deflate) and 93
    // (zstd); the zstd archive also sets the extra flag its zip64 name points to.
    const PackFiles files = {{"pack/prism.json", patternBytes(60, 1)},
                             {"pack/tex\\a.png", patternBytes(300, 2)},
                             {"pack/00000000000000aa.dds", writeDds(ddsDxt1(8, 8, 2))}};
    write_bytes(root / "pack_zip/stored.zip", writePackZip(files, 0));
    write_bytes(root / "pack_zip/deflate.zip", writePackZip(files, 8));
    write_bytes(root / "pack_zip/zstd_zip64.zip", writePackZip(files, 93, true));

    write_bytes(root / "pack_dds/dxt1.dds", writeDds(ddsDxt1(8, 4, 3)));
    write_bytes(root / "pack_dds/dxt5_mips.dds", writeDds(ddsDxt5(16, 8, 5)));
    write_bytes(root / "pack_dds/bc7.dds", writeDds(ddsBc7(8, 8, 2)));
    write_bytes(root / "pack_dds/rgba8.dds", writeDds(ddsRgba8(6, 3, 2)));
    DdsImage truncated = ddsDxt1(8, 8);
    // A DXT1 image with truncate set, so this DDS seed stops short of its full length.
    truncated.truncate = 5;
    write_bytes(root / "pack_dds/truncated.dds", writeDds(truncated));

    write_bytes(root / "low_mip_cache/two_entries.bin",
                writeLowMipCache({lowMipRgba8("tex\\a.png", 4, 4, 3, 1), lowMipRgba8("b.png", 2, 1, 1, 2)}));
    LowMipEntry bc1;
    bc1.name = "c.dds";
    bc1.width = 8, bc1.height = 8, bc1.dxgiFormat = 71;
    // These sizes fit 8x8 BC1 (format 71): 2x2 blocks of 8 bytes give 32 bytes, 16 per block row;
    // the 4x4 mip is one 8-byte block.
    bc1.mips = {{patternBytes(32, 3), 16}, {patternBytes(8, 4), 8}};
    write_bytes(root / "low_mip_cache/bc1.bin", writeLowMipCache({bc1}));
}

} // namespace vurk::fuzz
