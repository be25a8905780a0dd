#include "cartridge.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "demo/layout.h"
#include "demo/overlay.h"
#include "elf.h"
#include "fixtures/qvk_encoder.h"
#include "link_script.h"
#include "output.h"
#include "overlays.h"
#include "qvk/qvk.h"
#include "recipes/code_blob.h"
#include "recipes/overlay_recipe.h"
#include "rom/release.h"
#include "rom/symbols.h"
#include "standin.h"

namespace demo {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const overlay_names[] = {"k4_menu", "k4_intro", "q8_results"};

std::string hex32(std::uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%08X", v);
    return t;
}

std::string hex64(std::uint64_t v) {
    char t[20];
    std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(v));
    return t;
}

std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char t[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, "%02x", p[i]);
        s += t;
    }
    return s;
}

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }


// The ELF must hold every game symbol at the host table's value, and the step profile where the
// class has one.
void check_symbols(const ElfFile& elf, const std::string& code_class) {
    const vurk::GameSymbolAddresses* table = vurk::symbol_addresses_for_class(code_class);
    for (const vurk::GameSymbolEntry& e : vurk::game_symbol_table()) {
        const auto s = elf.symbol(e.name);
        const std::uint32_t want = table->slot[std::size_t(e.slot)];
        if (!s) fail(elf.path().string() + ": game symbol " + e.name + " is missing");
        if (s->value != want)
            fail(elf.path().string() + ": " + e.name + " is at " + hex32(s->value) + ", the host's table says " + hex32(want));
    }
    for (const FixedPlace& p : step_profile(code_class)) {
        const auto s = elf.symbol(p.name);
        if (!s || s->value != p.address) fail(elf.path().string() + ": step-profile word " + p.name + " is not at " + hex32(p.address));
    }
}

// Every loaded byte must lie in the boot segment or the main image.
void check_ranges(const ElfFile& elf, const vurk::VersionInfo& release) {
    const std::uint64_t boot_end = std::uint64_t(DEMO_BOOT_VRAM) + DEMO_BOOT_SIZE;
    const std::uint64_t main_end = std::uint64_t(release.main_section_address) + release.main_section_size;
    for (const ElfSection* s : elf.loaded_sections()) {
        const std::uint64_t end = std::uint64_t(s->addr) + s->size;
        const bool in_boot = s->addr >= DEMO_BOOT_VRAM && end <= boot_end;
        const bool in_main = s->addr >= release.main_section_address && end <= main_end;
        if (!in_boot && !in_main)
            fail(elf.path().string() + ": section " + s->name + " at " + hex32(s->addr) + " lies outside the boot segment and the main image");
    }
}

struct Chunks {
    std::vector<Bytes> blocks;
    std::vector<std::uint32_t> rom;  // ROM offset of each block
    std::string tail_chunk;          // a chunk whose total length is not a multiple of 4
    vurk::testing::QvkEncodeStats stats;
};

// Even chunks method 2, odd chunks method 1 in groups that reuse their tables. Each block is
// decoded again with the host's decoder before it goes into the ROM.
Chunks pack_main(const Bytes& image) {
    Chunks c;
    const std::size_t count = (image.size() + DEMO_CHUNK_SIZE - 1) / DEMO_CHUNK_SIZE;
    if (count > DEMO_MAX_CHUNKS) fail("the main image needs more than 64 chunks");
    for (std::size_t i = 0; i < count; ++i) {
        const auto from = image.begin() + std::ptrdiff_t(i * DEMO_CHUNK_SIZE);
        const auto to = image.begin() + std::ptrdiff_t(std::min<std::size_t>(image.size(), (i + 1) * DEMO_CHUNK_SIZE));
        const Bytes data(from, to);
        vurk::testing::QvkEncodeOptions options;
        options.method = i % 2 == 0 ? 2 : 1;
        options.matches_per_chunk = 64;
        options.reuse_tables = true;
        Bytes block = vurk::testing::qvk_pack(data, options, &c.stats);
        Bytes out;
        vurk::QvkHeader header;
        std::string error;
        if (!vurk::qvk_unpack(block.data(), block.size(), out, header, error, true) || out.size() < data.size() ||
            !std::equal(data.begin(), data.end(), out.begin()) || !header.packed_crc_ok || !header.unpacked_crc_ok)
            fail("chunk " + std::to_string(i) + " does not decode to its bytes: " + error);
        if (block.size() % 4 != 0 && c.tail_chunk.empty())
            c.tail_chunk = "chunk " + std::to_string(i) + " (" + std::to_string(block.size()) + " bytes)";
        c.blocks.push_back(std::move(block));
    }
    return c;
}

Bytes byte_swapped(const Bytes& z64, int word) {
    Bytes out(z64.size());
    for (std::size_t i = 0; i < z64.size(); i += std::size_t(word))
        for (int k = 0; k < word; ++k) out[i + std::size_t(k)] = z64[i + std::size_t(word - 1 - k)];
    return out;
}

// A course file: the world's item records (0x48 bytes: +0x24 position, +0x34 sphere centre,
// +0x40 radius, +0x44 draw range), level 0 with 64 items near the start and 192 far out, level 1
// dense. Fixed seeds, so every build writes the same bytes.
Bytes course_file(int level) {
    std::uint32_t x = level == 0 ? 0x1234567u : 0x89ABCDEu;
    auto next = [&] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
    auto put_f32 = [](Bytes& b, std::size_t at, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put_be32(&b[at], bits);
    };
    const int count = level == 0 ? 256 : 1500;
    Bytes b(16 + std::size_t(count) * 0x48, 0);
    put_be32(&b[0], 0x43525331);  // "CRS1"
    put_be32(&b[4], std::uint32_t(count));
    for (int i = 0; i < count; ++i) {
        const std::size_t at = 16 + std::size_t(i) * 0x48;
        const float range = level == 0 ? (i < 64 ? 1500.0f : 8000.0f) : 3000.0f;
        const float near = level == 0 && i >= 64 ? 2000.0f : 0.0f;
        const float angle = float(next() % 6283) / 1000.0f;
        const float distance = near + float(next() % 1000) / 1000.0f * (range - near);
        // Positions on a 25-unit grid, as a level editor snaps them.
        const float px = float(int(distance * (angle < 3.14f ? 1.0f : -1.0f) * float(next() % 100) / 100.0f / 25.0f) * 25);
        const float pz = float(int((distance - (px < 0 ? -px : px) * 0.5f) / 25.0f) * 25);
        put_be32(&b[at + 0x04], 0);
        put_be32(&b[at + 0x08], std::uint32_t(i));
        put_f32(b, at + 0x24, px), put_f32(b, at + 0x28, 0.0f), put_f32(b, at + 0x2C, pz);
        put_f32(b, at + 0x34, px), put_f32(b, at + 0x38, 20.0f), put_f32(b, at + 0x3C, pz);
        put_f32(b, at + 0x40, float(10 + next() % 40));
        put_f32(b, at + 0x44, i % 97 == 5 ? -1.0f : 6000.0f);
    }
    return b;
}

// The songs of the four music channels as one delta-coded byte stream: a phrase mostly repeats
// the last few bytes, now and then one from far back, and each repeat is followed by one new
// byte. Such streams give the method-1 tables rare far distances, and so codes past the
// decoder's 9-bit fast table.
Bytes song_data() {
    std::uint32_t x = 2463534242u;
    auto next = [&] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
    Bytes b;
    for (int i = 0; i < 256; ++i) b.push_back(std::uint8_t(next()));
    while (b.size() < 60000) {
        const std::uint32_t r = next();
        const std::size_t back = (r & 0xFF) == 0 ? 200 + (r >> 8) % 40000 : 1 + (r >> 8) % 6;
        const std::size_t from = b.size() > back ? b.size() - back : 0;
        for (std::size_t k = 0; k < 3 + (r >> 28); ++k) b.push_back(b[from + k]);
        b.push_back(std::uint8_t(r >> 16));
    }
    return b;
}

struct ClassBuild {
    std::string code_class;
    const vurk::VersionInfo* release = nullptr;
    Bytes rom;
    Bytes blob;
    std::string layout;
    std::string microcode;  // identification rows of the graphics stand-in
};

std::string symbol_file(const ElfFile& elf, const vurk::VersionInfo& release) {
    struct Section {
        const char* name;
        std::uint32_t rom, vram, size;
    };
    const Section sections[] = {{"boot", DEMO_BOOT_ROM, DEMO_BOOT_VRAM, DEMO_BOOT_SIZE},
                                {"main", release.main_section_rom_offset, release.main_section_address,
                                 release.main_section_size}};
    std::string s = "# Generated by mkdemo from the demo's main ELF: do not edit.\n";
    for (const Section& sec : sections) {
        std::map<std::uint32_t, ElfSymbol> functions;
        for (const ElfSymbol& f : elf.symbols())
            if (f.type == stt_func && f.size > 0 && f.value >= sec.vram && f.value - sec.vram < sec.size)
                functions.emplace(f.value, f);  // the first name at an address wins
        std::map<std::string, int> uses;
        for (const auto& [address, f] : functions) ++uses[f.name];
        s += "\n[[section]]\nname = \"" + std::string(sec.name) + "\"\nrom = " + hex32(sec.rom) + "\nvram = " +
             hex32(sec.vram) + "\nsize = " + hex32(sec.size) + "\nfunctions = [\n";
        for (const auto& [address, f] : functions) {
            // File-local helpers of the same name in two files get their address appended.
            const std::string name = uses[f.name] > 1 ? f.name + "_" + hex32(address).substr(2) : f.name;
            s += "    { name = \"" + name + "\", vram = " + hex32(address) + ", size = " + hex32(f.size) + " },\n";
        }
        s += "]\n";
    }
    return s;
}

// The audio microcode translator's configuration: where the microcode's text and data images
// lie in the code blob, and the jump table of its commands.
std::string audio_config(const ElfFile& elf, const vurk::VersionInfo& release) {
    const auto text = elf.symbol("asp_text");
    const auto data = elf.symbol("asp_data");
    if (!text || !data || text->size == 0 || data->size < 24) fail("the main image lacks the audio microcode's images");
    auto blob_offset = [&](std::uint32_t address) {
        return release.main_section_rom_offset + (address - release.main_section_address);
    };
    return "# Generated by mkdemo: the demo's audio microcode in the code blob.\nformat = 1\n"
           "text_file = \"codeblob.bin\"\ntext_offset = " + hex32(blob_offset(text->value)) +
           "\ntext_size = " + hex32(text->size) + "\ntext_address = 0x04001080\n"
           "data_file = \"codeblob.bin\"\ndata_offset = " + hex32(blob_offset(data->value)) +
           "\ndata_size = " + hex32(data->size) + "\noutput = \"n_aspMain.cpp\"\nfunction = \"n_aspMain\"\n"
           "jump_tables = [ { dmem = 0x000, count = 6, entry_size = 4 } ]\n";
}

ClassBuild build_class(const ClassInput& in, const BuildRequest& request) {
    ClassBuild b;
    b.code_class = in.code_class;
    b.release = &release_of_class(in.code_class);
    const vurk::VersionInfo& release = *b.release;
    const ElfFile elf(in.main_elf);
    check_symbols(elf, in.code_class);
    check_ranges(elf, release);
    if (elf.symbol("GameEntry")->value != release.game_entry_address) fail("GameEntry is not the release's game entry");

    // The stand-in blocks must be the generator's bytes, whole, so that the rows name them.
    const StandinBlocks standin = make_standin();
    auto block_of = [&](const char* name, std::size_t size) {
        const auto sym = elf.symbol(name);
        if (!sym || sym->size != size) fail(std::string("the main image lacks the stand-in block ") + name);
        return elf.image(sym->value, sym->size);
    };
    const Bytes text = block_of("gfx_ucode_text", standin.text.size());
    const Bytes data = block_of("gfx_ucode_data", standin.data.size());
    if (text != standin.text || data != standin.data) fail("the main image's stand-in blocks differ from the generator's");
    b.microcode = standin_microcode_rows(text, data);

    const Bytes boot = elf.image(DEMO_BOOT_VRAM, DEMO_BOOT_SIZE);
    const Bytes image = elf.image(release.main_section_address, release.main_section_size);
    Chunks chunks = pack_main(image);
    if (chunks.tail_chunk.empty()) fail("no chunk has a length that is not a multiple of 4: the boot copy's tail completion would go untested");

    Bytes& rom = b.rom;
    rom.assign(DEMO_ROM_SIZE, 0xFF);
    std::fill(rom.begin(), rom.begin() + DEMO_BOOT_ROM, 0);
    put_be32(&rom[0x00], 0x80371240);
    put_be32(&rom[0x04], 0x0000000F);
    put_be32(&rom[0x08], release.entry_address);
    put_be32(&rom[0x0C], 0x00001449);
    const std::string name = std::string(release.header_name) + std::string(20 - std::string(release.header_name).size(), ' ');
    std::copy(name.begin(), name.end(), rom.begin() + 0x20);
    std::copy_n(release.game_code, 4, rom.begin() + 0x3B);
    rom[0x3F] = 0;
    const std::string note = "vurk2 demo cartridge: no IPL3";
    std::copy(note.begin(), note.end(), rom.begin() + 0x40);
    std::copy(boot.begin(), boot.end(), rom.begin() + DEMO_BOOT_ROM);

    put_be32(&rom[release.main_section_rom_offset], release.main_section_size);
    const std::uint32_t table = release.main_image_table_rom_offset;
    put_be32(&rom[table], std::uint32_t(chunks.blocks.size()));
    std::uint32_t at = table + 4 + 4 * std::uint32_t(chunks.blocks.size());
    for (std::size_t i = 0; i < chunks.blocks.size(); ++i) {
        if (at + chunks.blocks[i].size() > DEMO_CHUNKS_END) fail("the packed main image reaches " + hex32(DEMO_CHUNKS_END));
        put_be32(&rom[table + 4 + 4 * i], at - table);
        std::copy(chunks.blocks[i].begin(), chunks.blocks[i].end(), rom.begin() + at);
        chunks.rom.push_back(at);
        at += std::uint32_t(chunks.blocks[i].size());
    }
    const std::uint32_t chunks_end = at;

    // Front-end overlays, each code and stream 16-aligned, then the directory the game reads.
    std::vector<RomOverlay> overlays;
    vurk::OverlayRecipe recipe;
    at = DEMO_OVERLAY_ROM;
    std::vector<RomEntry> directory(DIR_ENTRIES + 1, RomEntry{0, 0, 0, 0});
    directory[0] = {DIR_MAGIC, DIR_ENTRIES, 0, 0};
    for (std::size_t i = 0; i < in.overlay_elfs.size(); ++i) {
        const ElfFile ovl(in.overlay_elfs[i]);
        overlays.push_back(make_overlay(overlay_names[i], ovl));
        const RomOverlay& o = overlays.back();
        vurk::RecipeOverlay r{o.name, at, std::uint32_t(o.code.size()), 0, std::uint32_t(o.stream.size()), o.functions};
        std::copy(o.code.begin(), o.code.end(), rom.begin() + at);
        at = (at + std::uint32_t(o.code.size()) + 15) & ~15u;
        r.reloc_rom = at;
        std::copy(o.stream.begin(), o.stream.end(), rom.begin() + at);
        at = (at + std::uint32_t(o.stream.size()) + 15) & ~15u;
        if (at > DEMO_ASSET_ROM) fail("the overlays reach the asset area");
        directory[1 + i] = {r.code_rom, r.size, r.reloc_rom, r.reloc_size};
        recipe.overlays.push_back(r);
    }
    // Course files, read by raw DMA at run time: method 1, the second one under the decoder's
    // other accepted magic.
    vurk::testing::QvkEncodeStats& stats = chunks.stats;
    std::uint32_t asset = DEMO_ASSET_ROM + 16 * std::uint32_t(directory.size());
    for (int level = 0; level < 2; ++level) {
        const Bytes course = course_file(level);
        const Bytes block = vurk::testing::qvk_pack(course, {1, level == 0, 64, true}, &stats);
        Bytes check;
        vurk::QvkHeader header;
        std::string error;
        if (!vurk::qvk_unpack(block.data(), block.size(), check, header, error, false) ||
            !std::equal(course.begin(), course.end(), check.begin()))
            fail("course file " + std::to_string(level) + " does not decode to its bytes: " + error);
        asset = (asset + 15) & ~15u;
        directory[DIR_COURSE0 + level + 1] = {asset, std::uint32_t(block.size()), std::uint32_t(course.size()), 0};
        std::copy(block.begin(), block.end(), rom.begin() + asset);
        asset += std::uint32_t(block.size());
    }
    {
        const Bytes songs = song_data();
        const Bytes block = vurk::testing::qvk_pack(songs, {1, true, 64, true}, &stats);
        Bytes check;
        vurk::QvkHeader header;
        std::string error;
        if (!vurk::qvk_unpack(block.data(), block.size(), check, header, error, false) ||
            !std::equal(songs.begin(), songs.end(), check.begin()))
            fail("the song data does not decode to its bytes: " + error);
        asset = (asset + 15) & ~15u;
        directory[DIR_SONGS + 1] = {asset, std::uint32_t(block.size()), std::uint32_t(songs.size()), 0};
        std::copy(block.begin(), block.end(), rom.begin() + asset);
        asset += std::uint32_t(block.size());
    }
    if (stats.table_reuses == 0 || stats.longest_code <= 9)
        fail("the cartridge's QVK blocks use no table reuse or no code longer than 9 bits (reuses " +
             std::to_string(stats.table_reuses) + ", longest " + std::to_string(stats.longest_code) + ")");
    for (std::size_t i = 0; i < directory.size(); ++i) {
        put_be32(&rom[DEMO_ASSET_ROM + 16 * i + 0], directory[i].rom);
        put_be32(&rom[DEMO_ASSET_ROM + 16 * i + 4], directory[i].size);
        put_be32(&rom[DEMO_ASSET_ROM + 16 * i + 8], directory[i].extra_rom);
        put_be32(&rom[DEMO_ASSET_ROM + 16 * i + 12], directory[i].extra_size);
    }

    // The code blob through the host's own reader, which must give the ROM head and the image.
    std::string error;
    if (!vurk::check_rom_chunks(release, rom, b.blob, error)) fail("the host's chunk check refuses the ROM: " + error);
    Bytes expected(rom.begin(), rom.begin() + release.main_section_rom_offset);
    expected.insert(expected.end(), image.begin(), image.end());
    if (b.blob != expected) fail("the host's code blob is not the ROM head followed by the main image");

    // The overlay recipe, read back and applied by the host's own reader.
    std::uint64_t fingerprint = 0;
    if (!vurk::front_end_fingerprint(recipe, rom, fingerprint, error)) fail(error);
    std::string overlays_txt = "# Generated by mkdemo: the demo's front-end overlays.\nvbase " + hex32(DEMO_OVERLAY_VBASE) +
                               "\nstride " + hex32(DEMO_OVERLAY_STRIDE) + "\nrom_xxh3 0x" + hex64(fingerprint) + "\n";
    for (const vurk::RecipeOverlay& r : recipe.overlays) {
        overlays_txt += "o " + r.name + " " + hex32(r.code_rom) + " " + hex32(r.size) + " " + hex32(r.reloc_rom) + " " +
                        hex32(r.reloc_size) + "\n";
        for (const vurk::RecipeFunction& f : r.functions)
            overlays_txt += "f " + hex32(f.offset) + " " + hex32(f.size) + " " + f.name + "\n";
    }
    vurk::OverlayRecipe parsed;
    vurk::OverlayExtraction extraction;
    if (!vurk::parse_overlay_recipe(overlays_txt, parsed, error) || !vurk::extract_overlays(parsed, rom, b.blob, extraction, error))
        fail("the host's overlay recipe refuses the demo's overlays: " + error);
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        const vurk::RecipeOverlay& r = parsed.overlays[i];
        std::vector<vurk::OverlayReloc> relocs;
        if (!vurk::decode_relocations(&rom[r.reloc_rom], r.reloc_size, r.size, relocs, error)) fail(error);
        Bytes code(rom.begin() + r.code_rom, rom.begin() + r.code_rom + r.size);
        for (const vurk::OverlayReloc& rel : relocs) vurk::apply_relocation(code.data(), rel, DEMO_OVERLAY_LINK_BASE);
        if (code != overlays[i].linked) fail("overlay " + r.name + " does not relocate back to its linked bytes");
    }

    // The boot load copies the first MiB behind the ROM head to the entry: only "boot" may land
    // at its own linked address there.
    struct Placed {
        std::string name;
        std::uint64_t rom, vram;
    };
    std::vector<Placed> placed = {{"boot", DEMO_BOOT_ROM, DEMO_BOOT_VRAM},
                                  {"main", release.main_section_rom_offset, release.main_section_address}};
    const std::uint64_t appended = (b.blob.size() + 15) / 16 * 16;
    std::uint64_t blob_at = appended;
    for (std::size_t i = 0; i < recipe.overlays.size(); ++i) {
        placed.push_back({overlay_names[i], blob_at, DEMO_OVERLAY_VBASE + DEMO_OVERLAY_STRIDE * i});
        blob_at += (recipe.overlays[i].size + 15) / 16 * 16;
    }
    for (const Placed& p : placed) {
        const bool copied = p.rom >= DEMO_BOOT_ROM && p.rom < DEMO_BOOT_ROM + 0x100000;
        const bool lands = copied && DEMO_BOOT_VRAM + (p.rom - DEMO_BOOT_ROM) == p.vram;
        if (lands != (p.name == "boot")) fail("the boot load would " + std::string(lands ? "" : "not ") + "map " + p.name);
    }

    // The class's recipe files.
    const auto folder = request.resources / "classes" / in.code_class;
    const std::uint64_t blob_hash = XXH3_64bits(b.blob.data(), b.blob.size());
    write_file(folder / "blob.txt", "versions = Zandrel demo cartridge (vurk2, vurk2_eu)\nxxh3." + std::string(release.id) +
                                        " = " + hex64(blob_hash) + "\n");
    write_file(folder / "overlays.txt", overlays_txt);
    write_file(folder / "vurk2.host.syms.toml", symbol_file(elf, release));
    write_file(folder / "vurk2.aspMain.toml", audio_config(elf, release));
    {
        std::ifstream config(request.host_config, std::ios::binary);
        if (!config) fail("cannot read " + request.host_config.string());
        write_file(folder / "vurk2.host.toml", std::string(std::istreambuf_iterator<char>(config), {}));
    }

    std::string& l = b.layout;
    l += "# Demo cartridge " + in.code_class + " (" + release.id + "): generated by mkdemo.\n";
    l += "boot rom " + hex32(DEMO_BOOT_ROM) + " vram " + hex32(DEMO_BOOT_VRAM) + " size " + hex32(DEMO_BOOT_SIZE) + "\n";
    l += "main rom " + hex32(release.main_section_rom_offset) + " vram " + hex32(release.main_section_address) + " size " +
         hex32(release.main_section_size) + "\n";
    for (std::size_t i = 0; i < chunks.blocks.size(); ++i)
        l += "chunk " + std::to_string(i) + " rom " + hex32(chunks.rom[i]) + " method " + std::to_string(i % 2 == 0 ? 2 : 1) +
             " total " + hex32(std::uint32_t(chunks.blocks[i].size())) + "\n";
    l += "chunks end " + hex32(chunks_end) + "; tail completion: " + chunks.tail_chunk + "\n";
    l += "qvk matches " + std::to_string(chunks.stats.matches) + " table reuses " + std::to_string(chunks.stats.table_reuses) +
         " longest code " + std::to_string(chunks.stats.longest_code) + " bits\n";
    for (std::size_t i = 0; i < recipe.overlays.size(); ++i) {
        const vurk::RecipeOverlay& r = recipe.overlays[i];
        l += "overlay " + r.name + " code " + hex32(r.code_rom) + " size " + hex32(r.size) + " relocs " + hex32(r.reloc_rom) +
             " size " + hex32(r.reloc_size) + " entries " + std::to_string(overlays[i].relocations) + "\n";
    }
    l += "blob xxh3 " + hex64(blob_hash) + "\n";
    std::vector<ElfSymbol> symbols;
    for (const ElfSymbol& s : elf.symbols())
        if (s.bind == stb_global && s.shndx != shn_undef) symbols.push_back(s);
    std::sort(symbols.begin(), symbols.end(), [](const ElfSymbol& a, const ElfSymbol& c) {
        return a.value != c.value ? a.value < c.value : a.name < c.name;
    });
    for (const ElfSymbol& s : symbols) l += "sym " + hex32(s.value) + " " + hex32(s.size) + " " + s.name + "\n";
    return b;
}

std::string release_values(const std::vector<ClassBuild>& builds) {
    std::string s = "# Dump values of the demo cartridges, written by mkdemo; the host identifies them by these\n"
                    "# values like any player's dump.\n";
    for (const ClassBuild& b : builds) {
        std::uint8_t sha1[SHA1_DIGEST_SIZE], md5[MD5_DIGEST_SIZE];
        sha1_ctx sc;
        sha1_init(&sc);
        sha1_update(&sc, b.rom.size(), b.rom.data());
        sha1_digest(&sc, sizeof sha1, sha1);
        md5_ctx mc;
        md5_init(&mc);
        md5_update(&mc, b.rom.size(), b.rom.data());
        md5_digest(&mc, sizeof md5, md5);
        const std::string id = b.release->id;
        s += "\n" + id + ".sha1 = " + hex_bytes(sha1, sizeof sha1) + "\n";
        s += id + ".md5 = " + hex_bytes(md5, sizeof md5) + "\n";
        s += id + ".xxh3 = " + hex64(XXH3_64bits(b.rom.data(), b.rom.size())) + "\n";
        s += id + ".size = " + std::to_string(b.rom.size()) + "\n";
    }
    return s;
}

}  // namespace

ClassInput parse_class_argument(const std::string& argument) {
    const auto eq = argument.find('=');
    if (eq == std::string::npos) fail("expected <class>=<main.elf>,<overlay.elf>...: " + argument);
    ClassInput in;
    in.code_class = argument.substr(0, eq);
    std::vector<std::string> files;
    std::size_t start = eq + 1;
    for (;;) {
        const auto comma = argument.find(',', start);
        files.push_back(argument.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (files.size() != 1 + std::size(overlay_names)) fail("expected a main ELF and three overlay ELFs: " + argument);
    in.main_elf = files[0];
    in.overlay_elfs.assign(files.begin() + 1, files.end());
    return in;
}

void build_demo(const BuildRequest& request) {
    std::vector<ClassBuild> builds;
    for (const ClassInput& in : request.classes) builds.push_back(build_class(in, request));
    for (const ClassBuild& b : builds) {
        const std::string stem = "vurk2-demo-" + b.code_class;
        write_file(request.out_dir / (stem + ".z64"), b.rom);
        write_file(request.out_dir / (stem + ".v64"), byte_swapped(b.rom, 2));
        write_file(request.out_dir / (stem + ".n64"), byte_swapped(b.rom, 4));
        write_file(request.out_dir / ("layout-" + b.code_class + ".txt"), b.layout);
    }
    write_file(request.resources / vurk::release_values_file_name, release_values(builds));
    if (!builds.empty()) write_file(request.resources / "microcode.txt", builds.front().microcode);
}

}  // namespace demo
