/*
 * Checks Mipsgen::parse_mod_symbols against binary symbol files built by hand, and checks
 * write_mod_symbols through a write-then-read round trip. FileBuilder lays out the magic, version,
 * nine table counts, string length and strings, and each case then appends section and record
 * words through u32. parse pairs every file with a code image of 0xAB bytes and one known original
 * at vrom 0x1000. The cases check the returned error, that a refused file leaves the Context
 * without sections, functions or imports, and that oversized claims are refused before any
 * allocation. For that last check, the parser runs in a child process under an address-space
 * limit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include "mipsgen/mod_symbols.h"

namespace {

using Mipsgen::ModSymbolsError;

// Builds a symbol file by hand: header, counts, string data, then whatever the case appends.
struct FileBuilder {
    // The file built so far; each case reads it once complete.
    std::vector<uint8_t> bytes;
    // Missing counts are zero-filled to nine. The header comes to 52 bytes: 8 magic, 4 version, 36
    // counts and 4 string length. The strings follow with no padding.
    explicit FileBuilder(std::vector<uint32_t> counts, const std::string& strings = "", uint32_t version = 1) {
        const std::string_view magic = "QZVLSYMS";
        bytes.assign(magic.begin(), magic.end());
        u32(version);
        counts.resize(9);
        for (uint32_t c : counts) u32(c);
        u32(static_cast<uint32_t>(strings.size()));
        bytes.insert(bytes.end(), strings.begin(), strings.end());
    }
    FileBuilder& u32(uint32_t v) {
        const size_t at = bytes.size();
        bytes.resize(at + 4);
        // Copies v in host byte order.
        std::memcpy(bytes.data() + at, &v, 4);
        return *this;
    }
    // flags, file offset, vram, size, bss, function count, reloc count
    FileBuilder& section(uint32_t flags, uint32_t offset, uint32_t vram, uint32_t funcs, uint32_t relocs) {
        // Every section built this way has size 0x100 and bss 0.
        return u32(flags).u32(offset).u32(vram).u32(0x100).u32(0).u32(funcs).u32(relocs);
    }
};

// The image is code_size bytes of 0xAB. originals maps vrom 0x1000 to section 7, so a relocation
// naming 0x1000 resolves there and any other vrom is refused.
ModSymbolsError parse(const std::vector<uint8_t>& file, size_t code_size, Mipsgen::Context& ctx) {
    const std::vector<uint8_t> code(code_size, 0xAB);
    const std::unordered_map<uint32_t, uint16_t> originals{{0x1000, 7}};
    return Mipsgen::parse_mod_symbols(file, code, originals, ctx);
}

TEST(ModSymbols, HeaderCountsAndSectionChecks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        ModSymbolsError result;
    };
    // A file of 11 zero bytes is reported as BadMagic, not Malformed.
    std::vector<uint8_t> short_file(11, 0);
    // An empty file plus one extra byte must be refused, so records have to end exactly at the end
    // of the file.
    auto trailing = FileBuilder({}).bytes;
    trailing.push_back(0);
    // Flags 1 and 2 are refused alone but accepted together. Selector 0x80000002 names local
    // section 2 when only sections 0 and 1 exist. Selector 0x2000 is a vrom missing from
    // originals.
    const Case cases[] = {
        {"too short", short_file, ModSymbolsError::BadMagic},
        {"version 2", FileBuilder({}, "", 2).bytes, ModSymbolsError::BadVersion},
        {"empty file", FileBuilder({}).bytes, ModSymbolsError::Ok},
        {"one trailing byte", trailing, ModSymbolsError::Malformed},
        {"string size 6", FileBuilder({}, "abcdef").bytes, ModSymbolsError::Malformed},
        {"fixed only", FileBuilder({1}).section(1, 0, 0x80000000, 0, 0).bytes, ModSymbolsError::Malformed},
        {"global only", FileBuilder({1}).section(2, 0, 0x80000000, 0, 0).bytes, ModSymbolsError::Malformed},
        {"fixed and global", FileBuilder({1}).section(3, 0, 0x80000000, 0, 0).bytes, ModSymbolsError::Ok},
        {"a million sections promised", FileBuilder({1000000}).bytes, ModSymbolsError::Malformed},
        {"local section 2 of 2",
         FileBuilder({2}).section(0, 0, 0x80000000, 0, 1).u32(0).u32(6).u32(0).u32(0x80000002).section(0, 0, 0x80001000, 0, 0).bytes,
         ModSymbolsError::Malformed},
        {"unknown base vrom", FileBuilder({1}).section(0, 0, 0x80000000, 0, 1).u32(0).u32(6).u32(0).u32(0x2000).bytes,
         ModSymbolsError::Malformed},
        {"function past the image", FileBuilder({1}).section(0, 0x100, 0x80000000, 1, 0).u32(0).u32(16).bytes,
         ModSymbolsError::CodeOutOfRange},
    };
    for (const Case& c : cases) {
        Mipsgen::Context ctx;
        // The image is 0x10F bytes, one short of what the last case's function at section offset
        // 0x100 with size 16 needs.
        EXPECT_EQ(parse(c.file, 0x10F, ctx), c.result) << c.what;
        // A refused file must leave no sections behind in the Context.
        if (c.result != ModSymbolsError::Ok) { EXPECT_TRUE(ctx.sections.empty()) << c.what; }
    }
    Mipsgen::Context ctx;
    // The same file against a 0x110-byte image fits exactly, and its 16 bytes give 4 words.
    EXPECT_EQ(parse(FileBuilder({1}).section(0, 0x100, 0x80000000, 1, 0).u32(0).u32(16).bytes, 0x110, ctx), ModSymbolsError::Ok);
    ASSERT_EQ(ctx.functions.size(), 1u);
    EXPECT_EQ(ctx.functions[0].words.size(), 4u);
}

// The address space this process maps now plus `headroom`: more fails to allocate.
void limit_address_space(size_t headroom) {
    // Reads the first field of /proc/self/statm, the total mapped size in pages. For example,
    // 50,000 pages of 4096 bytes plus 256 MiB allows about 451 MiB. Both soft and hard limits
    // drop, and an unprivileged process cannot raise the hard limit again, so this is called only
    // inside EXPECT_EXIT children.
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit value{limit, limit};
    setrlimit(RLIMIT_AS, &value);
}

TEST(ModSymbols, StatedFunctionSizeIsCheckedAgainstTheImageBeforeAnyAllocation) {
    // 88 bytes whose one function claims almost 4 GiB of a 256-byte code image.
    const auto file = FileBuilder({1}).section(0, 0, 0x80000000, 1, 0).u32(0).u32(0xFFFFFFFC).bytes;
    // 52 header bytes, plus 28 for the section, plus 8 for the one function record.
    ASSERT_EQ(file.size(), 88u);
    // The child exits 0 only if the claim is refused as CodeOutOfRange and no function was
    // recorded. The parent expects exit code 0 and accepts any stderr.
    EXPECT_EXIT(
        {
            limit_address_space(size_t{256} << 20);
            Mipsgen::Context ctx;
            // _Exit: under the limit the leak checker's pass at a normal exit cannot map its own
            // thread, and its crash would be taken for the parser's.
            std::_Exit(parse(file, 0x100, ctx) == ModSymbolsError::CodeOutOfRange && ctx.functions.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ModSymbols, RecordsClaimingMoreThanTheFilesHoldAreRefusedBeforeAnyAllocation) {
    // Every record here is within bounds alone; together they ask for gigabytes. Each file is
    // read in a child that may map only 256 MiB more, so a copy per record would fail there.
    constexpr uint32_t kImage = 1u << 20;
    // count function records, each at offset 0 with the given size. For example, 4000 × 1 MiB =
    // 4,194,304,000 bytes, the total quoted in the expected message.
    auto functions = [](uint32_t count, uint32_t size) {
        FileBuilder f({1});
        f.section(0, 0, 0x80000000, count, 0);
        for (uint32_t i = 0; i < count; ++i) f.u32(0).u32(size);
        return f.bytes;
    };
    const std::string strings(256 * 1024, 'n');
    auto named = [&](size_t table, uint32_t count) {
        // One dependency (so imports have one to name), then `count` records of the given table,
        // each naming the whole string data.
        std::vector<uint32_t> counts(9, 0);
        // Table 1 holds the dependencies and must have one entry so that an import's dependency
        // index 0 exists.
        counts[1] = 1;
        counts[table] = count;
        FileBuilder f(counts, strings);
        f.u32(0).u32(0).u32(1);  // the dependency "n"
        for (uint32_t i = 0; i < count; ++i) {
            // An import record is three words and an event record two, and each names all 262,144
            // string bytes. For example, 20,000 of them claim 5,242,880,000 bytes of names.
            if (table == 2) f.u32(0).u32(static_cast<uint32_t>(strings.size())).u32(0);  // import
            if (table == 7) f.u32(0).u32(static_cast<uint32_t>(strings.size()));         // event
        }
        return f.bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        ModSymbolsError result;
        std::string line;
    };
    // Built once, so names_line quotes the size of the very file each case parses.
    const auto imports = named(2, 20000), events = named(7, 20000);
    auto names_line = [](const std::vector<uint8_t>& file) {
        return "The symbol file's names take more than its " + std::to_string(file.size()) + " bytes together\n";
    };
    const Case cases[] = {
        {"4,000 functions, each the whole image", functions(4000, kImage), ModSymbolsError::CodeOutOfRange,
         "The symbol file's functions claim 4194304000 bytes of code together, but the code image holds 1048576\n"},
        {"two functions sharing the image, claiming exactly its size", functions(2, kImage / 2), ModSymbolsError::Ok, ""},
        {"20,000 imports, each all the strings", imports, ModSymbolsError::Malformed, names_line(imports)},
        {"20,000 events, each all the strings", events, ModSymbolsError::Malformed, names_line(events)},
        {"one import of all the strings", named(2, 1), ModSymbolsError::Ok, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                limit_address_space(size_t{256} << 20);
                Mipsgen::Context ctx;
                ::testing::internal::CaptureStdout();
                const ModSymbolsError result = parse(c.file, kImage, ctx);
                const std::string printed = ::testing::internal::GetCapturedStdout();
                std::fputs(printed.c_str(), stderr);
                const bool emptied = result == ModSymbolsError::Ok || (ctx.functions.empty() && ctx.imports.empty());
                // _Exit, as in the test above.
                std::_Exit(result == c.result && printed == c.line && emptied ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(ModSymbols, RelocationSelectors) {
    // Bit 31 with junk in bits 16-30 still names local section 1 by the low 16 bits.
    const auto file = FileBuilder({2, 0, 0, 0, 0, 0, 0, 1}, "evnt")
                          .section(0, 0, 0x80000000, 0, 3)
                          .u32(0x10).u32(5).u32(0x20).u32(0xC0010001)
                          .u32(0x14).u32(6).u32(0x24).u32(0x1000)
                          .u32(0x18).u32(4).u32(0).u32(Mipsgen::SELECTOR_EVENT)
                          .section(0, 0, 0x80001000, 0, 0)
                          .u32(0).u32(4)  // event "evnt"
                          .bytes;
    Mipsgen::Context ctx;
    ASSERT_EQ(parse(file, 0x100, ctx), ModSymbolsError::Ok);
    const auto& relocs = ctx.sections[0].relocs;
    ASSERT_EQ(relocs.size(), 3u);
    // Selector 0xC0010001 resolves by its low 16 bits to section 1.
    EXPECT_EQ(relocs[0].target_section, 1);
    EXPECT_FALSE(relocs[0].is_reference);
    // The address is the section vram plus the record's offset: 0x80000000 + 0x10.
    EXPECT_EQ(relocs[0].address, 0x80000010u);
    // vrom 0x1000 maps to section 7 through originals, and the relocation is marked as a
    // reference.
    EXPECT_EQ(relocs[1].target_section, 7);
    EXPECT_TRUE(relocs[1].is_reference);
    EXPECT_EQ(relocs[2].target_section, Mipsgen::SECTION_EVENT);
    EXPECT_EQ(relocs[2].symbol_index, 0u);
    EXPECT_EQ(ctx.events.at(0).base.name, "evnt");
    // The second section has no name in the file and gets one built from its index.
    EXPECT_EQ(ctx.sections[1].name, "mod_section_1");
}

TEST(ModSymbols, DependenciesImportsAndExports) {
    // Two records of one mod id give one dependency; an import of dependency 1 is then refused.
    Mipsgen::Context ctx;
    // Two dependency records with the same string "modA", and a count of one import.
    auto deps = FileBuilder({0, 2, 1}, "modA").u32(0).u32(0).u32(4).u32(0).u32(0).u32(4);
    // With only one dependency, index 0, an import naming dependency 1 is refused.
    EXPECT_EQ(parse(FileBuilder(deps).u32(0).u32(4).u32(1).bytes, 0, ctx), ModSymbolsError::Malformed);
    EXPECT_EQ(parse(FileBuilder(deps).u32(0).u32(4).u32(0).bytes, 0, ctx), ModSymbolsError::Ok);
    // The two records of one mod id collapse to a single dependency id.
    EXPECT_EQ(ctx.dependency_ids.size(), 1u);
    // One function exported under two names.
    const auto twice = FileBuilder({1, 0, 0, 0, 0, 2}, std::string("onetwo\0\0", 8))
                           .section(0, 0, 0x80000000, 1, 0).u32(0).u32(4)
                           .u32(0).u32(0).u32(3).u32(0).u32(3).u32(3);
    EXPECT_EQ(parse(twice.bytes, 0x10, ctx), ModSymbolsError::Malformed);
}

TEST(ModSymbols, WriteThenReadGivesTheSameContext) {
    Mipsgen::Context ctx;
    Mipsgen::Section sec;
    sec.rom = 0;
    sec.vram = 0x80000000;
    sec.size = 0x10;
    sec.relocatable = true;
    Mipsgen::Reloc reloc;
    reloc.address = 0x80000004;
    reloc.type = Mipsgen::R_MIPS_26;
    reloc.target_section = Mipsgen::SECTION_IMPORT;
    reloc.symbol_index = 0;
    reloc.is_reference = true;
    sec.relocs.push_back(reloc);
    ctx.sections.push_back(sec);
    // Both functions belong to section 0.
    ctx.section_functions.push_back({0, 1});
    for (uint32_t i = 0; i < 2; ++i) {
        Mipsgen::Function fn;
        fn.vram = 0x80000000 + 8 * i;
        fn.rom = 8 * i;
        fn.words = {0x11111111u * (i + 1), 0x22222222u * (i + 1)};
        ctx.functions_at_vram[fn.vram].push_back(i);
        ctx.functions.push_back(fn);
    }
    ctx.code_image.resize(16);
    // Copies the words' bytes as they lie in memory, so words read back from the image compare
    // equal to the originals.
    std::memcpy(ctx.code_image.data(), ctx.functions[0].words.data(), 8);
    std::memcpy(ctx.code_image.data() + 8, ctx.functions[1].words.data(), 8);
    ctx.add_dependency("other_mod");
    // The import names dependency 0, the one just added.
    ctx.add_import("imported_fn", 0);
    ctx.exported_functions.push_back(1);
    ctx.functions[1].name = "exported_fn";

    const auto bytes = Mipsgen::write_mod_symbols(ctx);
    ASSERT_FALSE(bytes.empty());
    Mipsgen::Context back;
    // Empty originals are enough here because the only relocation targets the import table, not a
    // vrom.
    ASSERT_EQ(Mipsgen::parse_mod_symbols(bytes, ctx.code_image, {}, back), ModSymbolsError::Ok);
    ASSERT_EQ(back.sections.size(), 1u);
    EXPECT_EQ(back.sections[0].vram, sec.vram);
    EXPECT_EQ(back.sections[0].size, sec.size);
    ASSERT_EQ(back.sections[0].relocs.size(), 1u);
    EXPECT_EQ(back.sections[0].relocs[0].target_section, Mipsgen::SECTION_IMPORT);
    ASSERT_EQ(back.functions.size(), 2u);
    EXPECT_EQ(back.functions[0].words, ctx.functions[0].words);
    EXPECT_EQ(back.functions[1].words, ctx.functions[1].words);
    EXPECT_EQ(back.dependency_ids, ctx.dependency_ids);
    ASSERT_EQ(back.imports.size(), 1u);
    EXPECT_EQ(back.imports[0].base.name, "imported_fn");
    EXPECT_EQ(back.exported_functions, ctx.exported_functions);
    EXPECT_EQ(back.functions[1].name, "exported_fn");

    ctx.sections[0].relocs[0].target_section = Mipsgen::SECTION_ABSOLUTE;
    // A relocation targeting SECTION_ABSOLUTE makes the writer return no bytes at all.
    EXPECT_TRUE(Mipsgen::write_mod_symbols(ctx).empty());
}

} // namespace
