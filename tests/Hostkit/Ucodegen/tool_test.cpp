// The tool's command line, configuration checks, exit codes and output file, run as the
// first-run build runs it.
#include <gtest/gtest.h>

#include <regex>

#include "microcode_harness.h"
#include "platform/process.h"

namespace {

using namespace ucodegen_test;
using vurk::test::folder_entries;
using vurk::test::read_text;
using vurk::test::write_bytes;
using vurk::test::write_text;

// A work folder with the fixture's images under the names a configuration uses.
struct Work {
    // Each Work owns a fresh temporary folder, so one test's outputs are never seen by another.
    vurk::test::TempFolder folder{"ucodegen-tool"};
    // The fixture's images are copied under the fixed names text.bin and data.bin that every
    // configuration in this file refers to.
    explicit Work(const std::string& name) {
        write_bytes(folder / "text.bin", vurk::test::read_bytes(fixture(name + ".text.bin")));
        write_bytes(folder / "data.bin", vurk::test::read_bytes(fixture(name + ".data.bin")));
    }
    // Every call rewrites the same file, so a path returned earlier now names the new text; the
    // first test relies on this when it reruns with its original `config` path.
    fs::path config(const std::string& text) const {
        write_text(folder / "vurk2.aspMain.toml", text);
        return folder / "vurk2.aspMain.toml";
    }
};

// text_size 0x130 is the 304 bytes the output's header line must report, and a jump table of 5
// entries of 4 bytes at DMEM 0 fills exactly the 20 bytes of data_size.
const char* kMixerConfig = R"(format = 1
text_file = "text.bin"
text_size = 0x130
text_address = 0x04001080
data_file = "data.bin"
data_size = 20
jump_tables = [ { dmem = 0x000, count = 5, entry_size = 4 } ]
)";

// The "bad" fixture's first 0x20 bytes at IMEM 0x080; `entry` picks where the walk starts, so each
// entry reaches a different fault in the same text.
std::string bad_config(const std::string& entry) {
    return "format = 1\ntext_file = \"text.bin\"\ntext_size = 0x20\ntext_address = 0x04001080\nentry = " + entry + "\n";
}

TEST(UcodegenTool, TranslatesIntoTheConfigsFolderWithTheSameTextEachTime) {
    Work work("mixer");
    const fs::path config = work.config(kMixerConfig);
    const ToolRun first = run_tool(config);
    ASSERT_EQ(first.exit_code, 0) << first.log;
    // A successful run prints nothing at all.
    EXPECT_EQ(first.log, "");
    const std::string text = read_text(work.folder / "n_aspMain.cpp");
    // Only the output file is added to the folder: no log, no temporary file beside it.
    EXPECT_EQ(folder_entries(work.folder.path()), (std::vector<std::string>{"data.bin", "n_aspMain.cpp", "text.bin", "vurk2.aspMain.toml"}));
    EXPECT_TRUE(std::regex_search(text.substr(0, text.find('\n')),
                                  std::regex("^// Ucodegen 1: 304 bytes of RSP text with XXH3 [0-9a-f]{16}\\.")))
        << text.substr(0, 120);

    ASSERT_EQ(run_tool(config).exit_code, 0);
    // A second run over the same input must give the same file byte for byte.
    EXPECT_EQ(read_text(work.folder / "n_aspMain.cpp"), text) << "two runs differ";

    // Another function name and output file.
    work.config(std::string(kMixerConfig) + "output = \"out/../mixer.cpp\"\nfunction = \"mixer_main\"\n");
    // The "out" folder must exist for "out/../mixer.cpp" to resolve; the file then lands in the
    // configuration's folder as mixer.cpp.
    fs::create_directory(work.folder / "out");
    ASSERT_EQ(run_tool(config).exit_code, 0);
    EXPECT_NE(read_text(work.folder / "mixer.cpp").find("extern \"C\" int32_t mixer_main("), std::string::npos);
}

TEST(UcodegenTool, ListsReachableCodeAndCountsItsInstructions) {
    Work work("mixer");
    // With --list the listing goes to the log and, as checked below, no source file is written.
    const ToolRun run = run_tool(work.config(kMixerConfig), {"--list"});
    ASSERT_EQ(run.exit_code, 0) << run.log;
    // Listing lines read "offset: word  disassembly", offsets in IMEM and in hex.
    EXPECT_NE(run.log.find("0B4: 01A00008  jr $13\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("* 0BC: 0000000D  break\n"), std::string::npos) << "jump-table targets are marked";
    // The instruction counts appear as a right-aligned count followed by the mnemonic, one per
    // line.
    EXPECT_TRUE(std::regex_search(run.log, std::regex("\n +1  vmulf\n"))) << run.log;
    EXPECT_FALSE(fs::exists(work.folder / "n_aspMain.cpp"));
}

// Every failure: its exit code, one error line naming the key or the address and word, and no
// output file afterwards, not even one left from an earlier run.
TEST(UcodegenTool, RefusesBadInputWithOneLineAndNoOutput) {
    struct Case {
        std::string config;
        int exit_code;
        std::string message;
    };
    // A configuration that translates, starting at the text's first word.
    const std::string valid = bad_config("0x04001080");
    // The expected codes group as 2 for files that cannot be read or ranges past a file's end, 1
    // for configuration errors, and 3 for faults found while translating, where the message gives
    // the IMEM offset and the word.
    const Case cases[] = {
        {"format = 1\ntext_file = \"missing.bin\"\ntext_size = 0x20\ntext_address = 0x04001080\n", 2,
         "text_file: cannot open "},
        {"format = 1\ntext_file = \"text.bin\"\ntext_offset = 0x10\ntext_size = 0x20\ntext_address = 0x04001080\n", 2,
         "the range 0x10 + 0x20 passes its end"},
        {valid + "data_file = \"data.bin\"\ndata_size = 4\n", 2, "data_file: "},
        {valid + "frobnicate = 1\n", 1, "frobnicate: unknown key"},
        {"format = 2\n", 1, "format: only format 1 is known"},
        {"format = 1\ntext_file = \"text.bin\"\ntext_address = 0x04001080\n", 1, "text_size: missing"},
        {"format = 1\ntext_file = \"text.bin\"\ntext_size = 0x22\ntext_address = 0x04001080\n", 1, "text_size: 0x22 is not"},
        {"format = 1\ntext_file = \"text.bin\"\ntext_size = 0x20\ntext_address = 0x04001FF0\n", 1, "text_size: 0x20 does not fit"},
        {valid + "budget = \"lots\"\n", 1, "budget: expected an integer"},
        {valid + "unsupported = \"ignore\"\n", 1, "unsupported: expected \"error\" or \"exit\""},
        {valid + "jump_tables = [ { dmem = 0, count = 1, size = 4 } ]\n", 1, "jump_tables.size: unknown key"},
        {valid + "[[overlay]]\nname = \"x\"\n", 1, "overlay: IMEM overlays are reserved"},
        {"format = 1\ntext_file = \"text.bin\"\n= 3\n", 1, "vurk2.aspMain.toml:3:"},
        {bad_config("0x04001080"), 3, "0x080: unsupported instruction mult (word 0x00220018)"},
        {bad_config("0x04001088"), 3, "0x08c: beq in the delay slot of the j at 0x088 (word 0x1000fffc)"},
        {bad_config("0x04001094"), 3, "0x094: the target 0xf80 lies outside the text (word 0x1000ffba)"},
    };
    Work work("bad");
    for (const Case& c : cases) {
        // A stale output is planted before each run, so the folder check below also shows that a
        // failing run removes it.
        write_text(work.folder / "n_aspMain.cpp", "from an earlier run");
        const ToolRun run = run_tool(work.config(c.config));
        EXPECT_EQ(run.exit_code, c.exit_code) << c.config << run.log;
        // rfind with position 0 only matches at the start, so this tests for the prefix.
        EXPECT_EQ(run.log.rfind("ucodegen: error: ", 0), 0u) << run.log;
        // Exactly one newline means the log is one error line and nothing else.
        EXPECT_EQ(std::count(run.log.begin(), run.log.end(), '\n'), 1) << run.log;
        EXPECT_NE(run.log.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << run.log;
        EXPECT_EQ(folder_entries(work.folder.path()), (std::vector<std::string>{"data.bin", "text.bin", "vurk2.aspMain.toml"}))
            << c.config;
    }

    // A configuration that is not there, or is a folder.
    for (const fs::path& config : {work.folder / "missing.toml", work.folder.path()}) {
        const ToolRun run = run_tool(config);
        EXPECT_EQ(run.exit_code, 2) << run.log;
        EXPECT_EQ(run.log.rfind("ucodegen: error: cannot read the configuration " + config.string() + ": ", 0), 0u) << run.log;
    }

    // Usage.
    EXPECT_EQ(vurk::platform::run_process({UCODEGEN_TOOL}, work.folder / "usage.log"), 1);
    EXPECT_EQ(read_text(work.folder / "usage.log"), "usage: Ucodegen [--list] <config.toml>\n");

    // An output folder that does not exist: exit 4 and nothing half-written.
    fs::remove(work.folder / "usage.log");
    // The output path names folders that do not exist; exit 4 is the code for failing to write the
    // output.
    const ToolRun unwritable = run_tool(work.config(bad_config("0x04001084") + "output = \"no/such/folder/n.cpp\"\n"));
    EXPECT_EQ(unwritable.exit_code, 4) << unwritable.log;
    EXPECT_NE(unwritable.log.find("ucodegen: error: output: cannot write "), std::string::npos) << unwritable.log;
}

}  // namespace
