// Writes the binary seeds of the fuzz harnesses into <folder>/<harness>/, made with the test data
// generators so no binary file is kept in the tree. Among them are the inputs of faults found
// earlier, each named for what it does.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/code_rom.h"
#include "fixtures/dl_builder.h"
#include "fixtures/qvk_encoder.h"
#include "fixtures/temp_folder.h"
#include "pack_seeds.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

void put_le32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

void put_be32(Bytes& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}

Bytes concat(std::string_view text, const Bytes& tail) {
    Bytes out(text.begin(), text.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Method-1 QVK bits: least significant first in little-endian 16-bit words, after two flag
// bits. Literal bytes sit right behind the word that holds the bits read before them.
class Method1Bits {
public:
    Method1Bits() { put(0, 2); }
    void put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used_ == 16) flush_word();
            word_ = std::uint16_t(word_ | ((value >> i) & 1) << used_);
            ++used_;
        }
    }
    void literal(std::uint8_t byte) { pending_literals_.push_back(byte); }
    Bytes finish() {
        flush_word();
        return std::move(out_);
    }

private:
    void flush_word() {
        out_.push_back(std::uint8_t(word_));
        out_.push_back(std::uint8_t(word_ >> 8));
        out_.insert(out_.end(), pending_literals_.begin(), pending_literals_.end());
        pending_literals_.clear();
        word_ = 0;
        used_ = 0;
    }
    Bytes out_;
    Bytes pending_literals_;
    std::uint16_t word_ = 0;
    int used_ = 0;
};

// One literal byte, then `matches` copies of 131073 bytes at distance 1, 19 bits each.
Bytes long_match_stream(int matches) {
    Method1Bits bits;
    bits.put(2, 5);  // literal runs: symbols 0 and 1, one bit each
    bits.put(1, 4);
    bits.put(1, 4);
    bits.put(1, 5);  // distances: symbol 0 only (distance 1)
    bits.put(1, 4);
    bits.put(18, 5);  // lengths: symbol 17 only (2^16 plus 16 extra bits)
    for (int s = 0; s < 17; ++s) bits.put(0, 4);
    bits.put(1, 4);
    bits.put(std::uint32_t(matches) + 1, 16);  // matches in this chunk
    for (int m = 0; m < matches; ++m) {
        bits.put(m == 0 ? 1 : 0, 1);  // a run of one literal before the first match, none after
        if (m == 0) bits.literal(0x5A);
        bits.put(0, 1);  // distance symbol 0
        bits.put(0, 1);  // length symbol 17
        bits.put(0xFFFF, 16);
    }
    bits.put(0, 1);  // no literals after the last match
    return bits.finish();
}

// A ROM laid out like the fuzzer's release: the chunk table right behind the 64-byte header.
vurk::romgen::CodeRom small_code_rom(int method) {
    vurk::romgen::CodeRomSpec spec;
    spec.rom.size = 0x40;
    spec.main_offset = 0x40;
    spec.table_offset = 0x40;
    spec.main_image = vurk::romgen::code_like_bytes(0x800, 7);
    spec.methods = {method};
    return vurk::romgen::build_code_rom(spec);
}

void rom_seeds(const fs::path& dir) {
    namespace rg = vurk::romgen;
    const rg::CodeRom method2 = small_code_rom(2);
    vurk::test::write_bytes(dir / "chunks_method2.z64", method2.image);
    vurk::test::write_bytes(dir / "chunks_method1.z64", small_code_rom(1).image);
    vurk::test::write_bytes(dir / "chunks_byte_swapped.v64", rg::in_byte_order(method2.image, rg::ByteOrder::v64));
    vurk::test::write_bytes(dir / "chunks_little_endian.n64", rg::in_byte_order(method2.image, rg::ByteOrder::n64));

    // A chunk of about 10 KB whose matches would grow it to the 1.5 GB its header states: the
    // chunk path must refuse a stated size beyond a chunk before decoding.
    Bytes huge = method2.image;
    const Bytes block = vurk::testing::qvk_block(1, long_match_stream(4500), 0x60000000, 0);
    huge.resize(0x40 + rg::get_be32(huge, 0x44));
    huge.insert(huge.end(), block.begin(), block.end());
    vurk::test::write_bytes(dir / "fault_chunk_states_huge_size.z64", huge);
}

void qvk_seeds(const fs::path& dir) {
    const Bytes data = vurk::romgen::code_like_bytes(0x600, 3);
    for (int method : {1, 2}) {
        vurk::testing::QvkEncodeOptions options;
        options.method = method;
        vurk::test::write_bytes(dir / ("method" + std::to_string(method) + ".qvk"), vurk::testing::qvk_pack(data, options));
    }
    vurk::testing::QvkEncodeOptions split;
    split.method = 1;
    split.qvk_magic = false;
    split.matches_per_chunk = 16;
    split.reuse_tables = true;
    vurk::test::write_bytes(dir / "method1_chunks_rnc.qvk", vurk::testing::qvk_pack(data, split));
}

void zip_seeds(const fs::path& dir) {
    using vurk::testing::bytes_of;
    using vurk::testing::write_zip;
    const std::vector<vurk::testing::ZipInput> entries = {
        {"mod.json", bytes_of("{\"id\": \"a\"}"), 0},
        {"dir/", {}, 0},
        {"dir/deflated.txt", bytes_of("deflate deflate deflate deflate"), 8},
        {"zstd.bin", bytes_of("zstandard zstandard zstandard"), 93},
    };
    vurk::test::write_bytes(dir / "methods.zip", write_zip(entries));
    vurk::test::write_bytes(dir / "methods_zip64.zip", write_zip(entries, {.zip64 = true}));
    // A stored entry of no bytes at all.
    vurk::test::write_bytes(dir / "fault_zero_length_stored.zip", write_zip({{"empty.txt", {}, 0}}));
}

// The mod symbol file: magic, version, ten counts, string data, then each section's record with
// its function and relocation records.
Bytes mod_symbols(std::uint32_t function_size, bool with_reloc) {
    Bytes out = {'Q', 'Z', 'V', 'L', 'S', 'Y', 'M', 'S'};
    put_le32(out, 1);
    for (std::uint32_t count : {1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) put_le32(out, count);
    for (std::uint32_t field : {0u, 0u, 0x80000000u, 0x100u, 0u, 1u, with_reloc ? 1u : 0u}) put_le32(out, field);
    put_le32(out, 0);
    put_le32(out, function_size);
    if (with_reloc) {
        for (std::uint32_t field : {4u, 4u /* R_MIPS_26 */, 0x10u, 0x80000000u}) put_le32(out, field);
    }
    return out;
}

void mod_symbols_seeds(const fs::path& dir) {
    vurk::test::write_bytes(dir / "one_function.bin", mod_symbols(0x10, false));
    vurk::test::write_bytes(dir / "one_function_reloc.bin", mod_symbols(0x10, true));
    // 88 bytes that state a function of 4 GiB.
    vurk::test::write_bytes(dir / "fault_function_size_4gib.bin", mod_symbols(0xFFFFFFFC, false));
}

void overlay_relocs_seeds(const fs::path& dir) {
    Bytes stream = {0x00, 0x40};  // a 64-byte overlay
    for (std::uint32_t word : {0x00000000u, 0x00000005u, 0x00000020u, 0x00000006u, 0x00000030u, 0x0000000Bu,
                               0xFFFFFFFFu})
        put_be32(stream, word);
    vurk::test::write_bytes(dir / "every_type.bin", stream);
}

constexpr std::uint32_t nop = 0;
constexpr std::uint32_t jr_ra = 0x03E00008;
std::uint32_t jal(std::uint32_t target) { return 0x0C000000 | ((target >> 2) & 0x03FFFFFF); }

Bytes code(std::initializer_list<std::uint32_t> words) {
    Bytes out;
    for (std::uint32_t w : words) put_be32(out, w);
    return out;
}

void mipsgen_symbols_seeds(const fs::path& dir) {
    const std::string two_functions =
        "[[section]]\nname = \".main\"\nrom = 0x0\nvram = 0x80000400\nsize = 0x30\nfunctions = [\n"
        "  { name = \"main\", vram = 0x80000400, size = 0x10 },\n"
        "  { name = \"helper\", vram = 0x80000410, size = 0x10 },\n"
        "  { name = \"stubbed\", vram = 0x80000420, size = 0x10 },\n]\n";
    const Bytes calls = code({jal(0x80000410), nop, jr_ra, nop, jr_ra, nop, nop, nop, jr_ra, nop, nop, nop});
    Bytes seed = concat(two_functions, {0});
    seed.insert(seed.end(), calls.begin(), calls.end());
    vurk::test::write_bytes(dir / "calls.bin", seed);

    // A relocatable section whose jal is relocated into a fixed section that declares no
    // function at the target.
    const std::string relocated =
        "[[section]]\nname = \".ovl\"\nrom = 0x0\nvram = 0x80C00000\nsize = 0x10\n"
        "relocs = [ { type = \"R_MIPS_26\", vram = 0x80C00000, target_vram = 0x80000410 } ]\n"
        "functions = [ { name = \"ovl_func\", vram = 0x80C00000, size = 0x10 } ]\n"
        "[[section]]\nname = \".main\"\nrom = 0x10\nvram = 0x80000400\nsize = 0x20\n"
        "functions = [ { name = \"main\", vram = 0x80000400, size = 0x8 } ]\n";
    const Bytes image = code({jal(0x80000410), nop, jr_ra, nop, jr_ra, nop, nop, nop, jr_ra, nop, nop, nop});
    seed = concat(relocated, {0});
    seed.insert(seed.end(), image.begin(), image.end());
    vurk::test::write_bytes(dir / "fault_relocated_jal_into_unnamed_code.bin", seed);
}

}  // namespace

// Display lists: byte 0 picks the family (5 F3DEX2, 10 the raw RDP record), then the RDRAM image.
void display_list_seeds(const fs::path& folder) {
    fs::create_directories(folder);
    const auto write = [&](const char* name, std::uint8_t family, const std::vector<std::uint8_t>& rdram) {
        Bytes out{family};
        out.insert(out.end(), rdram.begin(), rdram.end());
        vurk::test::write_bytes(folder / name, out);
    };
    std::vector<std::uint8_t> rdram(0x1000);
    DlbBuilder b{};
    dlb_init(&b, rdram.data(), std::uint32_t(rdram.size()), 0);
    const std::int16_t scale[4] = {640, 480, 511, 0};
    dlb_put_viewport(&b, 0x800, scale, scale);
    const float identity[16] = {0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 1};
    dlb_put_matrix(&b, 0x810, identity);
    for (std::uint32_t i = 0; i < 4; ++i) {
        dlb_put_vertex(&b, 0x900 + i * 16, std::int16_t(i * 40 - 60), std::int16_t(i & 1 ? 50 : -50), 0, 0, 0, 255,
                       255, 255, 255);
    }
    dlb_rdp_color_image(&b, 0, 2, 320, 0x2000);
    dlb_rdp_scissor(&b, 0, 0, 0, 1280, 960);
    dlb_rdp_other_mode(&b, 0x00300000, 0);
    dlb_rdp_fill_rect(&b, 0, 0, 1276, 956);
    dlb_f3dex2_viewport(&b, 0x800);
    dlb_f3dex2_matrix(&b, 0x810, DLB_F3DEX2_MTX_PROJECTION | DLB_F3DEX2_MTX_LOAD);
    dlb_f3dex2_matrix(&b, 0x810, DLB_F3DEX2_MTX_LOAD);
    dlb_f3dex2_vertex(&b, 0x900, 4, 0);
    dlb_f3dex2_triangle2(&b, 0, 1, 2, 1, 3, 2);
    dlb_rdp_tex_rect(&b, 0xE1, 0xF1, 0, 40, 40, 200, 120, 0, 0, 0, 1024, 1024);
    dlb_extended_control(&b, 0xE0, 1, 0xC8);
    dlb_extended(&b, 0xC8, 2, 0);
    dlb_command(&b, 0x00100010, 0x01000080);
    dlb_command(&b, 0, 0x04000400);
    dlb_rdp_full_sync(&b);
    dlb_f3dex2_end_display_list(&b);
    write("f3dex2_frame", 5, rdram);

    std::fill(rdram.begin(), rdram.end(), 0);
    dlb_init(&b, rdram.data(), std::uint32_t(rdram.size()), 0);
    const float x[3] = {10, 30, 40}, y[3] = {10, 50, 30};
    dlb_rdp_triangle(&b, x, y);
    dlb_rdp_tex_rect_raw(&b, 1, 40, 40, 80, 60, 1, 0, 0, 1024, 1024);
    dlb_rdp_full_sync(&b);
    write("raw_rdp", 10, rdram);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_writer <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    try {
        rom_seeds(root / "rom");
        qvk_seeds(root / "qvk");
        zip_seeds(root / "zip");
        mod_symbols_seeds(root / "mod_symbols");
        overlay_relocs_seeds(root / "overlay_relocs");
        mipsgen_symbols_seeds(root / "mipsgen_symbols");
        vurk::fuzz::write_pack_seeds(root);
        display_list_seeds(root / "display_list");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seed_writer: %s\n", e.what());
        return 1;
    }
    return 0;
}
