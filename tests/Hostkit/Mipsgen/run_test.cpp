// Translates the assembled fixture program, compiles the C with clang into a shared object and
// runs its functions on a register context over test RDRAM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <sys/mman.h>

#include "fixture_util.h"
#include "mipsgen/project.h"
#include "recomp.h"

namespace {

using namespace mipsgen_test;
namespace fs = std::filesystem;

// The runtime's side of the generated-C contract, reduced to what the fixture needs.
constexpr const char* kGlue = R"(
#include <stdio.h>
#include <stdlib.h>
#include "funcs.h"
uint32_t base_event_index;
recomp_func_t* get_function(int32_t vram) {
    for (uint64_t s = 0; s < mipsgen_section_count; ++s)
        for (uint64_t f = 0; f < mipsgen_sections[s].func_count; ++f)
            if (mipsgen_sections[s].vram + mipsgen_sections[s].funcs[f].offset == (uint32_t)vram)
                return mipsgen_sections[s].funcs[f].func;
    fprintf(stderr, "Failed to find function at 0x%08X\n", (uint32_t)vram);
    exit(1);
}
void switch_error(const char* func, uint32_t vram, uint32_t jtbl) {
    fprintf(stderr, "switch error in %s at 0x%08X for 0x%08X\n", func, vram, jtbl);
    exit(1);
}
void do_break(uint32_t vram) { fprintf(stderr, "break at 0x%08X\n", vram); exit(1); }
uint32_t cop0_status_read(recomp_context* ctx) { return ctx->cop0_status; }
void cop0_status_write(recomp_context* ctx, uint32_t value) { ctx->cop0_status = value; }
void pause_self(uint8_t* rdram) { (void)rdram; exit(1); }
void recomp_syscall_handler(uint8_t* rdram, recomp_context* ctx, int32_t vram) { (void)rdram; (void)ctx; (void)vram; }
void recomp_trigger_event(uint8_t* rdram, recomp_context* ctx, uint32_t index) { (void)rdram; (void)ctx; (void)index; }
)";

struct Symbol {
    std::string name;
    uint32_t vram;
    uint32_t size;
};

// "ffffffff80000560 00000008 t add_one": only sized text symbols are functions.
std::vector<Symbol> sized_functions(const std::string& nm) {
    std::vector<Symbol> out;
    std::istringstream in(nm);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string addr, size, type, name;
        if (!(row >> addr >> size >> type >> name) || (type != "t" && type != "T")) continue;
        out.push_back({name, static_cast<uint32_t>(std::stoull(addr, nullptr, 16)),
                       static_cast<uint32_t>(std::stoul(size, nullptr, 16))});
    }
    return out;
}

// A relocatable section like a front-end overlay: ovl_address returns the address of its word
// at offset 0x10, wherever the section is loaded.
constexpr uint32_t kOverlayVram = 0x80C00000;
const uint32_t kOverlayCode[] = {
    0x3C020000,  // lui v0, %hi(target)
    0x24420000,  // addiu v0, v0, %lo(target)
    0x03E00008,  // jr ra
    0x00000000,  // nop
    0x12345678,  // target
};

std::string symbol_file(const std::vector<Symbol>& functions, size_t code_size, size_t overlay_rom) {
    std::string text = fmt::format("[[section]]\nname = \".text\"\nrom = 0x0\nvram = 0x{:08X}\nsize = 0x{:X}\nfunctions = [\n",
                                   kFixtureVram, code_size);
    for (const Symbol& s : functions)
        text += fmt::format("    {{ name = \"{}\", vram = 0x{:08X}, size = 0x{:X} }},\n", s.name, s.vram, s.size);
    text += "]\n";
    text += fmt::format(
        "\n[[section]]\nname = \".ovl_test\"\nrom = 0x{:X}\nvram = 0x{:08X}\nsize = 0x14\nrelocs = [\n"
        "    {{ type = \"R_MIPS_HI16\", vram = 0x{:08X}, target_vram = 0x{:08X} }},\n"
        "    {{ type = \"R_MIPS_LO16\", vram = 0x{:08X}, target_vram = 0x{:08X} }},\n]\n"
        "functions = [\n    {{ name = \"ovl_address\", vram = 0x{:08X}, size = 0x10 }},\n]\n",
        overlay_rom, kOverlayVram, kOverlayVram, kOverlayVram + 0x10, kOverlayVram + 4, kOverlayVram + 0x10, kOverlayVram);
    return text;
}

class CompiledProgram {
public:
    CompiledProgram() {
        fs::create_directories(dir_ / "mipsgen");
        auto code = read_bytes(fixture_path("program.bin"));
        const size_t text_size = code.size();
        for (uint32_t word : kOverlayCode)
            for (int shift = 24; shift >= 0; shift -= 8) code.push_back(static_cast<uint8_t>(word >> shift));
        Mipsgen::HostConfig config;
        config.file_code_bytes = 64;  // several files, as the tool writes for a real image
        Mipsgen::Program program;
        std::string error;
        if (!Mipsgen::build_program(symbol_file(sized_functions(read_text(fixture_path("program.nm"))), text_size, text_size),
                                    code, config, program, error)) {
            failure_ = "build_program: " + error;
            return;
        }
        std::vector<Mipsgen::GeneratedFile> files;
        Mipsgen::TranslationStats stats;
        if (!Mipsgen::translate_program(program, config, files, stats)) {
            failure_ = "translation failed";
            return;
        }
        static_functions_ = stats.static_functions;
        std::string sources;
        for (const auto& file : files) {
            std::ofstream(dir_ / file.name) << file.text;
            if (file.name.ends_with(".c")) sources += " '" + (dir_ / file.name).string() + "'";
        }
        std::ofstream(dir_ / "glue.c") << kGlue;
        const fs::path library = dir_ / "program.so";
        const std::string command = fmt::format(
            "'{}' -std=gnu11 -O2 -w -fno-strict-aliasing -fPIC -shared -I'{}' -I'{}' {} '{}' -o '{}' -lm 2> '{}'",
            MIPSGEN_TEST_CC, MIPSGEN_RECOMP_INCLUDE, dir_.string(), sources, (dir_ / "glue.c").string(),
            library.string(), (dir_ / "cc.log").string());
        if (std::system(command.c_str()) != 0) {
            failure_ = "compile failed: " + read_text(dir_ / "cc.log");
            return;
        }
        handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) failure_ = dlerror();
    }
    ~CompiledProgram() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    const std::string& failure() const { return failure_; }
    size_t static_functions() const { return static_functions_; }
    void* symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
    recomp_func_t* function(const char* name) const {
        return handle_ ? reinterpret_cast<recomp_func_t*>(dlsym(handle_, name)) : nullptr;
    }

private:
    vurk::test::TempFolder folder_{"mipsgen-run"};
    const fs::path dir_ = folder_.path();
    void* handle_ = nullptr;
    std::string failure_;
    size_t static_functions_ = 0;
};

// 4 GiB reserved like the runtime's RDRAM, the first 32 MiB usable.
class TestRdram {
public:
    TestRdram() {
        base_ = static_cast<uint8_t*>(mmap(nullptr, kReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        if (base_ != MAP_FAILED) mprotect(base_, 32u << 20, PROT_READ | PROT_WRITE);
    }
    ~TestRdram() {
        if (base_ != MAP_FAILED) munmap(base_, kReserve);
    }
    uint8_t* base() const { return base_; }
    uint8_t& byte(uint32_t guest) { return base_[(guest - 0x80000000u) ^ 3u]; }

private:
    static constexpr size_t kReserve = size_t{1} << 32;
    uint8_t* base_;
};

uint64_t sext(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program_.failure().empty()) << program_.failure();
        ASSERT_NE(rdram_.base(), MAP_FAILED);
        std::memset(&ctx_, 0, sizeof(ctx_));
        ctx_.r29 = sext(0x80100000);
        ctx_.f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&ctx_) + RECOMP_F_ODD_FR0_OFFSET);
    }
    void call(const char* name) {
        recomp_func_t* fn = program_.function(name);
        ASSERT_NE(fn, nullptr) << name;
        fn(rdram_.base(), &ctx_);
    }
    CompiledProgram program_;
    TestRdram rdram_;
    recomp_context ctx_{};
};

TEST_F(RunTest, ControlFlowCallsAndJumpTables) {
    struct Case {
        const char* function;
        uint64_t a0, a1, a2;
        uint64_t v0, v1;
    };
    const Case cases[] = {
        {"loop_sum", 4, 0, 0, 10, 0},
        {"loop_sum", 0, 0, 0, 0, 0},
        {"branch_delay", 1, 0, 0, 10, 0},
        {"branch_delay", 0, 0, 0, 11, 0},
        {"likely_test", 3, 3, 7, 8, 0},
        {"likely_test", 3, 4, 7, 7, 1},
        {"jtbl_plain", 0, 0, 0, 100, 0},
        {"jtbl_plain", 3, 0, 0, 103, 0},
        {"jtbl_plain", 4, 0, 0, sext(0xFFFFFFFF), 0},
        {"jtbl_addiu", 1, 0, 0, 201, 0},
        {"jtbl_addiu", 2, 0, 0, 202, 0},
        {"jtbl_addiu", 9, 0, 0, sext(0xFFFFFFFE), 0},
        {"call_static", 0, 20, 0, 41, 0},
        {"tail_caller", 1, 0, 0, 7, 0},
        {"call_pointer", 41, 0, 0, 42, 0},
        {"zero_writes", 5, 6, 0, 5, 0},
        {"sqrtf_game", 40, 0, 0, 42, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        ctx_.r4 = c.a0;
        ctx_.r5 = c.a1;
        ctx_.r6 = c.a2;
        call(c.function);
        EXPECT_EQ(ctx_.r2, c.v0) << c.function << "(" << c.a0 << ", " << c.a1 << ", " << c.a2 << ")";
        if (std::string_view(c.function) == "likely_test") { EXPECT_EQ(ctx_.r3, c.v1) << c.function; }
        EXPECT_EQ(ctx_.r29, sext(0x80100000)) << c.function << " left the stack unbalanced";
    }
    EXPECT_EQ(program_.static_functions(), 1u);
}

TEST_F(RunTest, UnalignedLoadsAndStores) {
    for (uint32_t i = 0; i < 16; ++i) rdram_.byte(0x80200000 + i) = static_cast<uint8_t>(0x80 + i);
    for (uint32_t offset = 0; offset < 4; ++offset) {
        ctx_.r4 = sext(0x80200000 + offset);
        call("unaligned_load");
        const uint32_t expected = (0x80u + offset) << 24 | (0x81u + offset) << 16 | (0x82u + offset) << 8 | (0x83u + offset);
        EXPECT_EQ(ctx_.r2, sext(expected)) << "offset " << offset;
    }
    ctx_.r4 = sext(0x80200005);
    ctx_.r5 = 0xAABBCCDD;
    call("unaligned_store");
    const uint8_t expected[] = {0x84, 0xAA, 0xBB, 0xCC, 0xDD, 0x89};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(rdram_.byte(0x80200004 + i), expected[i]) << "byte " << i;

    for (uint32_t offset = 0; offset < 8; ++offset) {
        ctx_.r4 = sext(0x80200010 + offset);
        for (uint32_t i = 0; i < 16; ++i) rdram_.byte(0x80200010 + i) = static_cast<uint8_t>(0x40 + i);
        call("unaligned_dload");
        uint64_t want = 0;
        for (uint32_t i = 0; i < 8; ++i) want = want << 8 | (0x40 + offset + i);
        EXPECT_EQ(ctx_.r2, want) << "doubleword offset " << offset;
        ctx_.r5 = 0x0102030405060708ull;
        call("unaligned_dstore");
        for (uint32_t i = 0; i < 16; ++i) {
            const uint8_t expect = (i >= offset && i < offset + 8) ? static_cast<uint8_t>(i - offset + 1) : static_cast<uint8_t>(0x40 + i);
            EXPECT_EQ(rdram_.byte(0x80200010 + i), expect) << "doubleword store offset " << offset << " byte " << i;
        }
    }
}

TEST_F(RunTest, MultiplyAndDivideEdgeValues) {
    struct Case {
        const char* function;
        uint64_t a0, a1;
        uint64_t lo, hi;
    };
    const uint64_t int_min = sext(0x80000000);
    const uint64_t minus1 = ~uint64_t{0};
    const Case cases[] = {
        {"do_div", 7, sext(0xFFFFFFFE), sext(0xFFFFFFFD), 1},  // 7 / -2
        {"do_div", 5, 0, minus1, 5},                           // zero divisor: lo -1, hi = dividend
        {"do_div", sext(0xFFFFFFFB), 0, 1, sext(0xFFFFFFFB)},  // negative dividend: lo 1
        {"do_div", int_min, minus1, int_min, 0},               // the overflowing quotient, no trap
        {"do_divu", 0xFFFFFFFF, 0, minus1, minus1},            // zero divisor, hi = dividend sign-extended
        {"do_divu", 0xFFFFFFFF, 2, sext(0x7FFFFFFF), 1},
        {"do_ddiv", 9, 0, minus1, 9},
        {"do_ddiv", uint64_t{1} << 63, minus1, uint64_t{1} << 63, 0},
        {"do_mult", sext(0xFFFFFFFF), 2, sext(0xFFFFFFFE), minus1},
        {"do_mult", 0x40000000, 4, 0, 1},
        {"do_dmultu", minus1, 2, minus1 - 1, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        ctx_.r4 = c.a0;
        ctx_.r5 = c.a1;
        call(c.function);
        EXPECT_EQ(ctx_.r2, c.lo) << c.function << "(" << std::hex << c.a0 << ", " << c.a1 << ") lo";
        EXPECT_EQ(ctx_.r3, c.hi) << c.function << "(" << std::hex << c.a0 << ", " << c.a1 << ") hi";
    }
}

TEST_F(RunTest, FloatRoundingModesAndCompare) {
    struct Case {
        uint32_t mode;
        float value;
        int32_t converted, truncated, floored, rounded;
    };
    // round.w rounds halves to even whatever the mode; cvt.w follows the mode.
    const Case cases[] = {
        {0, 2.5f, 2, 2, 2, 2},     {1, 2.5f, 2, 2, 2, 2},     {2, 2.5f, 3, 2, 2, 2},     {3, 2.5f, 2, 2, 2, 2},
        {0, -2.5f, -2, -2, -3, -2}, {1, -2.5f, -2, -2, -3, -2}, {2, -2.5f, -2, -2, -3, -2}, {3, -2.5f, -3, -2, -3, -2},
        {0, 3.5f, 4, 3, 3, 4},     {1, -3.5f, -3, -3, -4, -4},
    };
    for (const Case& c : cases) {
        SetUp();
        ctx_.r4 = c.mode;
        ctx_.f12.fl = c.value;
        call("round_mode");
        EXPECT_EQ(ctx_.r2, sext(static_cast<uint32_t>(c.converted))) << "mode " << c.mode << " value " << c.value;
        EXPECT_EQ(ctx_.r3 & 3, c.mode) << "mode read back";
        EXPECT_EQ(ctx_.r6, sext(static_cast<uint32_t>(c.truncated))) << "trunc " << c.value;
        EXPECT_EQ(ctx_.r7, sext(static_cast<uint32_t>(c.floored))) << "floor " << c.value;
        EXPECT_EQ(ctx_.r9, sext(static_cast<uint32_t>(c.rounded))) << "round " << c.value;
    }
    SetUp();
    ctx_.f12.fl = 1.5f;
    ctx_.f14.fl = 2.0f;
    call("float_compare");
    EXPECT_EQ(ctx_.r2, 1u);
    EXPECT_FLOAT_EQ(ctx_.f0.fl, 3.0f);
    EXPECT_FLOAT_EQ(ctx_.f2.fl, std::sqrt(2.0f));
    SetUp();
    ctx_.f12.fl = 2.5f;
    ctx_.f14.fl = 2.0f;
    call("float_compare");
    EXPECT_EQ(ctx_.r2, 2u);
}

// Each game thread is an OS thread with its own host rounding mode, and on the console each has
// its own FCSR. A thread that changes its mode must not change what another one reads or does.
TEST_F(RunTest, EachGameThreadKeepsItsOwnFloatControlWord) {
    struct Result {
        uint64_t converted = 0, fcsr = 0;
    };
    auto convert = [&](recomp_context& ctx, float value) {
        ctx.f12.fl = value;
        program_.function("convert_in_mode")(rdram_.base(), &ctx);
        return Result{ctx.r2, ctx.r3};
    };
    std::promise<void> mode_set, other_done;
    Result first_own{}, other{};
    std::thread first([&] {
        recomp_context ctx = ctx_;
        ctx.r4 = 3;  // toward minus infinity
        program_.function("set_fcsr")(rdram_.base(), &ctx);
        mode_set.set_value();
        other_done.get_future().wait();
        first_own = convert(ctx, -2.5f);
    });
    mode_set.get_future().wait();
    std::thread second([&] {
        recomp_context ctx = ctx_;
        other = convert(ctx, 2.5f);
        other_done.set_value();
    });
    second.join();
    first.join();
    EXPECT_EQ(other.fcsr, 0u) << "another thread's control word leaked in";
    EXPECT_EQ(other.converted, 2u) << "nearest, halves to even";
    EXPECT_EQ(first_own.fcsr, 3u);
    EXPECT_EQ(first_own.converted, sext(static_cast<uint32_t>(-3)));
}

TEST_F(RunTest, RelocatableSectionFollowsItsLoadAddress) {
    auto** addresses = static_cast<int32_t**>(program_.symbol("mipsgen_section_addresses"));
    ASSERT_NE(addresses, nullptr);
    int32_t loaded[2] = {static_cast<int32_t>(kFixtureVram), static_cast<int32_t>(0x80D07FF0)};
    *addresses = loaded;
    call("ovl_address");
    // The low half is negative here, so the high half must carry.
    EXPECT_EQ(ctx_.r2, sext(0x80D08000));
    loaded[1] = static_cast<int32_t>(kOverlayVram);
    call("ovl_address");
    EXPECT_EQ(ctx_.r2, sext(kOverlayVram + 0x10));
}

} // namespace
