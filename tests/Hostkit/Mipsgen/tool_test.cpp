// The tool as the first-run build runs it: one configuration file in a work folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>

#include "fixture_util.h"
#include "mips_encode.h"
#include "mipsgen/project.h"

namespace {

using namespace mipsgen_test;
namespace fs = std::filesystem;

// One section at rom 0 and vram 0x80000400 declares three back-to-back 16-byte functions: main at
// 0x80000400, helper at 0x80000410 and stubbed at 0x80000420. 3 × 0x10 gives the section size
// 0x30, which is also the length of the blob SetUp writes.
constexpr const char* kSymbols =
    "[[section]]\nname = \".main\"\nrom = 0x0\nvram = 0x80000400\nsize = 0x30\nfunctions = [\n"
    "    { name = \"main\", vram = 0x80000400, size = 0x10 },\n"
    "    { name = \"helper\", vram = 0x80000410, size = 0x10 },\n"
    "    { name = \"stubbed\", vram = 0x80000420, size = 0x10 },\n]\n";

// Each test gets a fresh temporary folder holding SetUp's code blob and symbol file, so a test
// usually writes only host.toml, or overwrites one of those two files to change the input.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // main calls helper (replaced by a host function) and stubbed; all three are 16 bytes.
        std::vector<uint8_t> blob;
        // The twelve words fill 48 bytes. With rom = 0, a function's byte offset is its vram minus
        // 0x80000400, so the jal target 0x80000410 is word 4. helper's addiu sits in the delay
        // slot of jr 31. stubbed gets through the tool when it is listed as a stub or routed with
        // replace_method; otherwise the run exits with 1.
        const uint32_t words[] = {jal(0x80000410), nop(), jr(31), nop(),  // main
                                  jr(31), addiu(2, 0, 1), nop(), nop(),   // helper
                                  0x00000001, 0x00000001, jr(31), nop()}; // stubbed: undecodable words
        for (size_t i = 0; i < std::size(words); ++i) put_be32(blob, 4 * i, words[i]);
        write("codeblob.bin", std::string(blob.begin(), blob.end()));
        write("game.syms.toml", kSymbols);
    }
    void write(const std::string& name, const std::string& text) { vurk::test::write_text(dir_ / name, text); }
    std::string read(const std::string& name) { return read_text(dir_ / name); }

    // folder_ must stay declared before dir_: members are initialised in declaration order, so
    // dir_ reads the path of a folder that already exists.
    vurk::test::TempFolder folder_{"mipsgen-tool"};
    const fs::path dir_ = folder_.path();
};

// The run removes funcs_9.c, which is named like its own output, but keeps notes.txt beside it.
// helper is swapped for helper_recomp, and stubbed gets a body without its words being translated.
TEST_F(ToolTest, WritesHeaderSourcesAndTables) {
    write("host.toml",
          "[input]\ncode_blob = \"codeblob.bin\"\nsymbols = \"game.syms.toml\"\n"
          "[output]\nfolder = \"RecompiledFuncs\"\n"
          "[functions]\nstubs = [\"stubbed\"]\n[functions.replace]\nhelper = \"helper_recomp\"\n");
    fs::create_directories(dir_ / "RecompiledFuncs");
    write("RecompiledFuncs/funcs_9.c", "stale output of an earlier run");
    write("RecompiledFuncs/notes.txt", "not the tool's");
    ASSERT_EQ(Mipsgen::run_mipsgen(dir_ / "host.toml"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "RecompiledFuncs/funcs_9.c"));
    EXPECT_TRUE(fs::exists(dir_ / "RecompiledFuncs/notes.txt"));
    const std::string header = read("RecompiledFuncs/funcs.h");
    // The header declares the replacement under its new name with the rdram and ctx parameters.
    EXPECT_NE(header.find("void helper_recomp(uint8_t* rdram, recomp_context* ctx);"), std::string::npos);
    EXPECT_NE(header.find("#include \"mipsgen/recomp_macros.h\""), std::string::npos);
    // The header includes the macros by a path relative to the output folder, so that file must be
    // present in RecompiledFuncs/mipsgen.
    EXPECT_TRUE(fs::exists(dir_ / "RecompiledFuncs/mipsgen/recomp_macros.h"));
    const std::string code = read("RecompiledFuncs/funcs_0.c");
    // main's jal to 0x80000410 becomes a direct call to the replacement name, and no body is
    // emitted for helper itself.
    EXPECT_NE(code.find("helper_recomp(rdram, ctx);"), std::string::npos) << code;
    EXPECT_EQ(code.find("RECOMP_FUNC void helper_recomp"), std::string::npos) << "a replaced function is not translated";
    EXPECT_NE(code.find("RECOMP_FUNC void stubbed"), std::string::npos);
    const std::string tables = read("RecompiledFuncs/funcs_tables.c");
    // The entry pairs helper_recomp with 0x10 and 0x10: helper starts 0x10 past the section's vram
    // 0x80000400 and is 0x10 bytes long.
    EXPECT_NE(tables.find("{ helper_recomp, 0x10, 0x10 }"), std::string::npos) << tables;
    EXPECT_NE(tables.find("const uint64_t mipsgen_section_count = 1;"), std::string::npos);
}

// Exit code 2 marks a configuration or symbol file the tool refuses, and 1 marks a function that
// fails to translate. In both cases funcs.h must not appear in RecompiledFuncs, the folder used
// when no [output] is given.
TEST_F(ToolTest, RefusesBadInputWithAMessage) {
    struct Case {
        const char* config;
        const char* symbols;  // null keeps the good symbol file
        int exit_code;
    };
    // The cases run in order and share the folder. The two symbol-file cases overwrite
    // game.syms.toml, so the last case writes kSymbols back. The fifth puts a function at
    // 0x80000402, off a 4-byte boundary, in a section with no name. The last names no stubs, so
    // stubbed's undecodable words reach the translator.
    const Case cases[] = {
        {"[input]\nsymbols = \"game.syms.toml\"\n", nullptr, 2},                        // no code blob named
        {"[input]\ncode_blob = \"missing.bin\"\nsymbols = \"game.syms.toml\"\n", nullptr, 2},
        {"[input\n", nullptr, 2},                                                        // not TOML
        {"[input]\ncode_blob = \"codeblob.bin\"\nsymbols = \"game.syms.toml\"\n",
         "[[section]]\nname = \"x\"\nrom = 0x0\nvram = 0x80000400\nsize = 0x1000\n", 2},  // section beyond the blob
        {"[input]\ncode_blob = \"codeblob.bin\"\nsymbols = \"game.syms.toml\"\n",
         "[[section]]\nrom = 0\nvram = 0x80000400\nsize = 0x30\nfunctions = [ { name = \"a\", vram = 0x80000402, size = 4 } ]\n", 2},
        {"[input]\ncode_blob = \"codeblob.bin\"\nsymbols = \"game.syms.toml\"\n", kSymbols, 1},  // stubbed's words fail
    };
    for (const Case& c : cases) {
        write("host.toml", c.config);
        if (c.symbols) write("game.syms.toml", c.symbols);
        EXPECT_EQ(Mipsgen::run_mipsgen(dir_ / "host.toml"), c.exit_code) << c.config;
        EXPECT_FALSE(fs::exists(dir_ / "RecompiledFuncs/funcs.h")) << c.config;
    }
}

// A relocated call into another fixed section names an address there; where the symbol file
// declares no function, the code cannot be built from the caller's section.
TEST(TranslateProgram, CallIntoUndeclaredCodeOfAnotherSectionFailsNamingCallerAndTarget) {
    // The blob holds two four-word sections, and rom 0x10 starts section 1 at vram 0x80100000.
    // There, other covers the first 8 bytes, and the jal's relocated target 0x80100008 lies in the
    // undeclared second half.
    std::vector<uint8_t> blob;
    const uint32_t words[] = {jal(0x80100008), nop(), jr(31), nop(),  // section 0: main
                              jr(31), nop(), jr(31), nop()};          // section 1: only its first function is declared
    for (size_t i = 0; i < std::size(words); ++i) put_be32(blob, 4 * i, words[i]);
    const std::string symbols =
        "[[section]]\nname = \".main\"\nrom = 0x0\nvram = 0x80000400\nsize = 0x10\n"
        "relocs = [ { type = \"R_MIPS_26\", vram = 0x80000400, target_vram = 0x80100008 } ]\n"
        "functions = [ { name = \"main\", vram = 0x80000400, size = 0x10 } ]\n"
        "[[section]]\nname = \".other\"\nrom = 0x10\nvram = 0x80100000\nsize = 0x10\n"
        "functions = [ { name = \"other\", vram = 0x80100000, size = 0x8 } ]\n";
    Mipsgen::HostConfig config;
    Mipsgen::Program program;
    std::string error;
    // build_program accepts this input; the undeclared target is reported by translate_program.
    ASSERT_TRUE(Mipsgen::build_program(symbols, blob, config, program, error)) << error;
    std::vector<Mipsgen::GeneratedFile> files;
    Mipsgen::TranslationStats stats;
    ::testing::internal::CaptureStderr();
    const bool ok = Mipsgen::translate_program(program, config, files, stats);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    // main is the one failure. The target does not become a static function the way an unnamed
    // address inside the caller's own section does.
    EXPECT_EQ(stats.failed, 1u);
    EXPECT_EQ(stats.static_functions, 0u);
    EXPECT_NE(messages.find("main"), std::string::npos) << messages;
    EXPECT_NE(messages.find("0x80100008"), std::string::npos) << messages;
}

// Games carry their own memcpy, sinf or sprintf. Glue, in C or C++, includes the C library's
// headers beside the generated one, so such functions must come out under other names.
TEST_F(ToolTest, GameFunctionsNamedLikeTheCLibraryLeaveItsNamesToTheGlue) {
    // These are forty names that are functions, macros or types of the C library's headers, or
    // predefined in GNU C mode. Each becomes an 8-byte jr ra; nop function at 0x80000400 + 8 * i,
    // so sinf, at index 19, sits at 0x80000498, and the section spans 8 * 40 = 0x140 bytes.
    const std::vector<std::string> library_names = {
        "memcpy", "memset", "memmove", "memcmp", "strlen", "strcmp", "strncpy", "strchr", "bzero", "bcopy", "bcmp",
        "abs", "rand", "srand", "qsort", "malloc", "free", "atoi", "div", "sinf", "cosf", "sqrtf", "atan2f", "powf",
        "fmodf", "sincosf", "isnan", "isinf", "signbit", "fpclassify", "sprintf", "printf", "puts", "fesetround",
        "M_PI", "NAN", "EOF", "FILE", "unix", "linux"};
    std::string symbols = fmt::format("[[section]]\nrom = 0\nvram = 0x80000400\nsize = 0x{:X}\nfunctions = [\n",
                                      8 * library_names.size());
    std::vector<uint8_t> blob;
    for (size_t i = 0; i < library_names.size(); ++i) {
        symbols += fmt::format("    {{ name = \"{}\", vram = 0x{:08X}, size = 8 }},\n", library_names[i], 0x80000400 + 8 * i);
        put_be32(blob, 8 * i, jr(31));
        put_be32(blob, 8 * i + 4, nop());
    }
    symbols += "]\n";
    write("codeblob.bin", std::string(blob.begin(), blob.end()));
    write("game.syms.toml", symbols);
    write("host.toml", "[input]\ncode_blob = \"codeblob.bin\"\nsymbols = \"game.syms.toml\"\n[output]\nfolder = \"out\"\n");
    ASSERT_EQ(Mipsgen::run_mipsgen(dir_ / "host.toml"), 0);
    const std::string header = read("out/funcs.h");
    for (const std::string& name : library_names)
        EXPECT_NE(header.find("void " + name + "_game(uint8_t* rdram"), std::string::npos) << name;

    // The C glue includes the library headers before funcs.h and the C++ glue includes them after
    // it, so a clash shows up in either order. Both call a _game function beside the library one.
    const std::string c_headers = "#include <string.h>\n#include <strings.h>\n#include <stdlib.h>\n#include <math.h>\n"
                                  "#include <stdio.h>\n#include <fenv.h>\n";
    write("out/glue.c", c_headers + "#include \"funcs.h\"\nvoid glue(uint8_t* rdram, recomp_context* ctx) { memcpy_game(rdram, ctx); }\n");
    write("out/glue.cpp", "#include \"funcs.h\"\n#include <cstring>\n#include <cstdlib>\n#include <cmath>\n#include <cstdio>\n"
                          "void glue(uint8_t* rdram, recomp_context* ctx) { std::memcpy(rdram, ctx, 1); strlen_game(rdram, ctx); }\n");
    const std::string include = fmt::format("-I'{}' -I'{}'", MIPSGEN_RECOMP_INCLUDE, (dir_ / "out").string());
    // -Werror fails the glue on any warning a clash could raise. funcs_0.c is checked with -w so
    // that only errors count. -fsyntax-only writes nothing, and std::system returns 0 when the
    // compiler succeeds.
    const std::string commands[] = {
        fmt::format("'{}' -x c -std=gnu11 -fsyntax-only -Werror {} '{}'", MIPSGEN_TEST_CC, include, (dir_ / "out/glue.c").string()),
        fmt::format("'{}' -x c++ -std=c++20 -fsyntax-only -Werror {} '{}'", MIPSGEN_TEST_CC, include, (dir_ / "out/glue.cpp").string()),
        fmt::format("'{}' -std=gnu11 -fsyntax-only -w {} '{}'", MIPSGEN_TEST_CC, include,
                    (dir_ / "out/funcs_0.c").string()),
    };
    for (const std::string& command : commands) EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace

namespace {

// There are three routes, one per function: main is wrapped by slots 89 and 90, helper asks slot
// 92 for an answer, and stubbed is replaced by a call to slot 84 with method 2. The run succeeds
// without stubbing stubbed, so the replace_method route keeps its undecodable words from being
// translated.
TEST_F(ToolTest, RoutesAreWrittenInTheirFormsAndMustFitTheirSlot) {
    const std::string input = "[input]\ncode_blob = \"codeblob.bin\"\nsymbols = \"game.syms.toml\"\n";
    write("host.toml", input +
                           "[[route]]\nfunction = \"main\"\nslot = 89\nform = \"around\"\nend_slot = 90\n"
                           "[[route]]\nfunction = \"helper\"\nslot = 92\nform = \"hook_answer\"\n"
                           "[[route]]\nfunction = \"stubbed\"\nslot = 84\nform = \"replace_method\"\nmethod = 2\n");
    ASSERT_EQ(Mipsgen::run_mipsgen(dir_ / "host.toml"), 0);
    EXPECT_NE(read("RecompiledFuncs/funcs.h").find("extern const vurk_host_function* vurk_host_table;"), std::string::npos);
    const std::string code = read("RecompiledFuncs/funcs_0.c");
    // The around form calls the end slot just before return. hook_answer returns early with a
    // nonzero answer sign-extended into r2. replace_method leaves only the call before the closing
    // ;}.
    const char* expected[] = {
        "VURK_HOST_CALL(vurk_host_table, vurk_ride_step_begin, game)(rdram, ctx);",
        "VURK_HOST_CALL(vurk_host_table, vurk_ride_step_end, game)(rdram, ctx);\n    return;",
        "{ int32_t answer = VURK_HOST_CALL(vurk_host_table, vurk_unlock_level, answer)(rdram, ctx); if (answer != 0) "
        "{ ctx->r2 = (gpr)(int64_t)answer; return; } }",
        "VURK_HOST_CALL(vurk_host_table, vurk_qvk_unpack, method)(rdram, ctx, 2);\n;}",
    };
    for (const char* text : expected) EXPECT_NE(code.find(text), std::string::npos) << text << "\n" << code;

    struct Case {
        const char* route;
        const char* message;
    };
    // Each refusal exits with 2 and names the problem on stderr: a form that differs from the
    // slot's own, an end slot of the wrong form, an unknown form, a method other than 1 or 2, a
    // slot past 103, or a function the symbol file lacks.
    const Case refused[] = {
        {"function = \"main\"\nslot = 84\nform = \"replace\"\n", "slot 84 (vurk_qvk_unpack) has form method"},
        {"function = \"main\"\nslot = 92\nform = \"hook_done\"\n", "slot 92 (vurk_unlock_level) has form answer"},
        {"function = \"main\"\nslot = 89\nform = \"around\"\nend_slot = 93\n", "slot 93 (vurk_cheat_is_on)"},
        {"function = \"main\"\nslot = 80\nform = \"notify_rdram\"\n", "unknown form \"notify_rdram\""},
        {"function = \"main\"\nslot = 84\nform = \"replace_method\"\nmethod = 3\n", "needs method = 1 or 2"},
        {"function = \"main\"\nslot = 104\nform = \"replace\"\n", "slot must be a slot from 0 to 103"},
        {"function = \"main\"\nslot = 0\nform = \"wrap\"\n", "unknown form \"wrap\""},
        {"function = \"absent\"\nslot = 0\nform = \"replace\"\n", "route for absent, which the symbol file does not name"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.route);
        // host.toml is rewritten with this route alone, so the refusals do not build on each
        // other.
        write("host.toml", input + "[[route]]\n" + c.route);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Mipsgen::run_mipsgen(dir_ / "host.toml"), 2);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
    }
}

}  // namespace
