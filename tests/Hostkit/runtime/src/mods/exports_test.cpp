/*
 * Tests the guest-facing exports: heap allocation and freeing in guest RAM, config getters, mod
 * version and path, dependency queries, save-file renaming, and the locked wrappers around the
 * global mod context. `GuestRam` provides zeroed RDRAM, a fresh heap and a register context, so
 * each export is called as mod code would call it: arguments in r4 to r6, results read from r2 or
 * f0. The `ModConfigExports` fixture opens one mod, "cfg", in the process-wide context. Because
 * that context outlives each test, tests reset any option they change.
 */
#include "mod_fixture.h"
#include "mods/config_exports.h"
#include "mods/guest_memory.h"
#include "mods/locked.h"
#include "mods/mod_context.h"
#include "mods/services.h"
#include "recomp/heap.h"
#include "recomp/saves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

using namespace recomp::mods;
using namespace vurk::testing;

namespace {

// The heap size printed below is this size minus the heap offset: 0x20000000 - 0x01000000 =
// 0x1F000000.
constexpr uint32_t kRdramSize = 0x20000000;
// Guest addresses are sign-extended to 64 bits, so a kseg0 address returned in r2 has all of these
// upper bits set.
constexpr uint64_t kUpperOnes = 0xFFFFFFFF00000000ull;

// Zeroed RDRAM whose pages exist only once touched, with a fresh heap above the mods' area.
struct GuestRam {
    // `calloc` returns zeroed memory; the `unique_ptr` releases it with `std::free`, matching the
    // allocator.
    std::unique_ptr<uint8_t, decltype(&std::free)> memory{static_cast<uint8_t*>(std::calloc(kRdramSize, 1)),
                                                          &std::free};
    uint8_t* rdram = memory.get();
    recomp_context ctx{};

    GuestRam() {
        ::testing::internal::CaptureStdout();
        // Initialization prints a line; it is captured so that the first test can check the offset
        // and size it reports.
        recomp::init_recomp_heap(rdram, 0x81000000);
        heap_line = ::testing::internal::GetCapturedStdout();
    }
    // The heap structure starts at this offset in RDRAM, which is where the bin heads are read
    // from.
    uint8_t* heap() { return rdram + recomp::recomp_heap_offset(); }
    void put_string(uint32_t guest, const std::string& s) {
        // Guest address minus 0x80000000 gives the RDRAM offset. Each byte index is XOR-ed with 3,
        // reversing bytes within every 32-bit word, and the terminating zero byte is written as
        // well.
        for (size_t i = 0; i <= s.size(); ++i) rdram[((guest - 0x80000000u) + i) ^ 3u] = i < s.size() ? s[i] : 0;
    }
    std::string get_string(uint64_t guest) {
        ctx.r4 = guest;
        return read_guest_string_arg0(rdram, &ctx);
    }
    uint32_t header(uint64_t guest, uint32_t field) {
        uint32_t v;
        // Block headers are 16 bytes just below the returned address. Field 8 holds the block size
        // including the header, and the low byte of field 12 is zero only for a free block.
        std::memcpy(&v, host_address_of(rdram, guest) - 16 + field, 4);
        return v;
    }
    uint64_t alloc(uint32_t size) {
        ctx.r4 = size;
        recomp_alloc(rdram, &ctx);
        // The allocation export takes the size in r4 and returns the guest address in r2, with 0
        // on failure.
        return ctx.r2;
    }
    void free(uint64_t guest) {
        ctx.r4 = guest;
        recomp_free(rdram, &ctx);
    }
    std::string heap_line;
};

TEST(ModHeapExports, AllocationsAreSignExtendedKseg0AddressesOrZero) {
    GuestRam ram;
    EXPECT_EQ(ram.heap_line, "Initializing recomp heap at offset 0x01000000 with size 0x1F000000\n");
    const uint64_t a = ram.alloc(16);
    EXPECT_EQ(a & kUpperOnes, kUpperOnes);
    // The first block lies 160 + 16 bytes past the heap start; the last 16 bytes are its header.
    // Its size of 32 is the 16 requested plus that header.
    EXPECT_EQ(uint32_t(a), 0x81000000u + 160 + 16);
    EXPECT_EQ(ram.header(a, 8), 32u);
    // A zero-byte request and one as large as the whole heap, which leaves no room for a header,
    // both return 0.
    EXPECT_EQ(ram.alloc(0), 0u);
    EXPECT_EQ(ram.alloc(0x1F000000), 0u) << "a request beyond the heap has no block";
    // Freeing address 0 must leave the heap unchanged, as the invariant check that follows
    // confirms.
    ram.free(0);
    EXPECT_TRUE(recomp::GuestHeapCheckInvariants(reinterpret_cast<recomp::GuestHeap*>(ram.heap())));

    // The heap starts at the next 16-byte boundary past the first free byte.
    ::testing::internal::CaptureStdout();
    recomp::init_recomp_heap(ram.rdram, 0x81000004);
    ::testing::internal::GetCapturedStdout();
    // Worked: 0x81000004 minus the 0x80000000 base gives 0x01000004, which is rounded up to the
    // 16-byte boundary 0x01000010.
    EXPECT_EQ(recomp::recomp_heap_offset(), 0x01000010u);
}

TEST(ModHeapExports, ReleasesMergeWithFreeNeighbours) {
    struct Case {
        const char* name;
        std::vector<int> frees;  // blocks 0..3 of 32 bytes each, between used neighbours
        int merged_into;
        uint32_t merged_size;
    };
    const Case cases[] = {
        {"alone", {1}, 1, 32},
        {"then its next", {1, 2}, 1, 64},
        {"then its previous", {2, 1}, 1, 64},
        {"between two free blocks", {0, 2, 1}, 0, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuestRam ram;
        // The guard blocks stay in use, so any merge stays within blocks 0 to 3 and sizes can be
        // predicted exactly.
        const uint64_t guard_before = ram.alloc(16);
        uint64_t blocks[4];
        for (uint64_t& b : blocks) b = ram.alloc(16);
        const uint64_t guard_after = ram.alloc(16);
        for (int i : c.frees) ram.free(blocks[i]);
        const uint64_t merged = blocks[c.merged_into];
        EXPECT_EQ(ram.header(merged, 8), c.merged_size);
        // The low byte of field 12 is zero for a free block; the guards below must keep it
        // nonzero.
        EXPECT_EQ(ram.header(merged, 12) & 0xFF, 0u);
        // It heads the bin of its size.
        const uint32_t bin = std::bit_width(c.merged_size / 32) - 1;
        uint32_t head;
        std::memcpy(&head, ram.heap() + bin * 4, 4);
        // A bin head holds the heap offset of the block's header: its guest address minus the heap
        // base and minus the 16-byte header.
        EXPECT_EQ(head, uint32_t(merged) - 0x81000000u - 16);
        EXPECT_NE(ram.header(guard_before, 12) & 0xFF, 0u);
        EXPECT_NE(ram.header(guard_after, 12) & 0xFF, 0u);
        EXPECT_TRUE(recomp::GuestHeapCheckInvariants(reinterpret_cast<recomp::GuestHeap*>(ram.heap())));
    }
}

// Uses the process-wide `global_mod_context` instead of a local one, because the exports reach the
// mod by its index through that context.
class ModConfigExports : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string options =
            "\"config_schema\": {\"options\": ["
            "{\"id\": \"num\", \"name\": \"N\", \"type\": \"Number\", \"min\": -1e12, \"max\": 1e12, \"precision\": 2},"
            "{\"id\": \"flag\", \"name\": \"F\", \"type\": \"Bool\", \"default\": true},"
            "{\"id\": \"text\", \"name\": \"T\", \"type\": \"String\", \"default\": \"\"},"
            "{\"id\": \"pick\", \"name\": \"P\", \"type\": \"Enum\", \"options\": [\"a\", \"b\", \"c\"], \"default\": \"c\"}"
            "]}";
        std::string manifest = manifest_json("cfg", "zandrel", options);
        // The version is changed to 4.5.6 so that the version export's three numbers can be told
        // apart.
        manifest.replace(manifest.find("1.0.0"), 5, "4.5.6");
        write_folder_mod(settings.mods() / "cfg", {{"mod.json", manifest}});
        ModContext& context = global_mod_context();
        context.register_game("zandrel");
        context.set_mods_config_path(settings.root() / "mods.json");
        ::testing::internal::CaptureStdout();
        const auto errors = context.scan_mods_folder(settings.mods());
        ::testing::internal::GetCapturedStdout();
        // `errors[0]` is only evaluated when the assertion fails, when at least one error exists
        // to print.
        ASSERT_TRUE(errors.empty()) << errors[0].error_param;
        // The only opened mod: index 0.
        ASSERT_EQ(context.num_opened_mods(), 1u);
        ASSERT_EQ(context.get_mod_id(mod), "cfg");
    }

    void set(const std::string& option, const ConfigValue& value) {
        ASSERT_TRUE(global_mod_context().set_mod_config_value_by_id("cfg", option, value));
    }

    // Each call reads the option id from guest memory, as mod code hands it over.
    void call(void (*f)(uint8_t*, recomp_context*, size_t), const std::string& option) {
        ram.put_string(0x80400000, option);
        // The argument is sign-extended to 64 bits the way the guest passes a 32-bit kseg0
        // pointer: 0xFFFFFFFF80400000.
        ram.ctx.r4 = uint64_t(int64_t(int32_t(0x80400000)));
        // r2 is preset to a nonzero value so that a getter that leaves it untouched cannot pass a
        // check that expects 0.
        ram.ctx.r2 = 0x1234;
        f(ram.rdram, &ram.ctx, mod);
    }

    TempSettings settings;
    GuestRam ram;
    size_t mod = 0;
};

TEST_F(ModConfigExports, ValuesConvertByTheirKind) {
    struct Case {
        const char* option;
        ConfigValue value;  // none: leave the option at its default
        uint64_t u32_result;
        double double_result;
    };
    // The u32 result is the truncated value sign-extended: 3.99 gives 3, and -3.99 gives -3 (all
    // ones except the low 0xFD byte). Both 3e9 and -3e9 give the same 0x80000000, sign-extended.
    // Bool gives 0 or 1, an enum its choice index ("c" is 2), and a string or an undeclared id
    // gives 0.
    const Case cases[] = {
        {"num", 3.99, 3, 3.99},
        {"num", -3.99, 0xFFFFFFFFFFFFFFFDull, -3.99},
        {"num", 3e9, 0xFFFFFFFF80000000ull, 3e9},
        {"num", -3e9, 0xFFFFFFFF80000000ull, -3e9},
        {"num", 0.0, 0, 0.0},
        {"flag", {}, 1, 1.0},
        {"flag", false, 0, 0.0},
        {"pick", {}, 2, 2.0},
        {"text", std::string("word"), 0, 0.0},
        {"undeclared", {}, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Cases without a value test the option's default; options set earlier keep their values
        // for later cases.
        if (!std::holds_alternative<std::monostate>(c.value)) set(c.option, c.value);
        call(recomp_get_config_u32, c.option);
        EXPECT_EQ(ram.ctx.r2, c.u32_result);
        call(recomp_get_config_double, c.option);
        EXPECT_DOUBLE_EQ(ram.ctx.f0.d, c.double_result);
        call(recomp_get_config_string, c.option);
        // The string getter must clear r2 for every option that is not a string.
        if (std::string(c.option) != "text") {
            EXPECT_EQ(ram.ctx.r2, 0u);
        }
    }
}

TEST_F(ModConfigExports, StringsAreCopiedIntoTheHeapAndFreed) {
    // The mod context is the process's own: a case run before this one may have set the option.
    set("text", std::string());
    call(recomp_get_config_string, "text");
    const uint64_t empty = ram.ctx.r2;
    EXPECT_EQ(empty & kUpperOnes, kUpperOnes);
    // Worked: an empty string needs one byte for its zero terminator, which rounds up to 16 usable
    // bytes, giving a 32-byte block.
    EXPECT_EQ(ram.header(empty, 8), 32u) << "16 usable bytes plus the header";
    EXPECT_EQ(ram.get_string(empty), "");

    set("text", std::string(16, 'x'));
    call(recomp_get_config_string, "text");
    const uint64_t sixteen = ram.ctx.r2;
    // Sixteen characters plus the zero byte make 17 bytes, which rounds up to 32 usable bytes,
    // giving a 64-byte block.
    EXPECT_EQ(ram.header(sixteen, 8), 64u) << "32 usable bytes: the zero byte needs the second line";
    EXPECT_EQ(ram.get_string(sixteen), std::string(16, 'x'));

    ram.ctx.r4 = sixteen;
    // After freeing, the block's in-use byte must read zero; freeing address 0 next must be
    // accepted without effect.
    recomp_free_config_string(ram.rdram, &ram.ctx);
    EXPECT_EQ(ram.header(sixteen, 12) & 0xFF, 0u);
    ram.ctx.r4 = 0;
    recomp_free_config_string(ram.rdram, &ram.ctx);

    // An exhausted heap gives address 0, not a pointer made from nothing.
    while (ram.alloc(0x100000) != 0) {
    }
    // The loop first takes the large blocks, then every remaining 16-byte block, so not even the
    // smallest string can be placed.
    while (ram.alloc(16) != 0) {
    }
    call(recomp_get_config_string, "text");
    EXPECT_EQ(ram.ctx.r2, 0u);
}

TEST_F(ModConfigExports, VersionPathsAndDependencies) {
    // Three out-pointers: major goes to the word at 0x80500000, minor to the one at 0x80500004,
    // and patch to the one at 0x80500010, which is `words[4]`.
    ram.ctx.r4 = uint64_t(int64_t(int32_t(0x80500000)));
    ram.ctx.r5 = uint64_t(int64_t(int32_t(0x80500004)));
    ram.ctx.r6 = uint64_t(int64_t(int32_t(0x80500010)));
    recomp_get_mod_version(ram.rdram, &ram.ctx, mod);
    uint32_t words[5];
    std::memcpy(words, ram.rdram + 0x500000, sizeof words);
    // Whole aligned words need no byte reversal, so they are read directly from RDRAM.
    EXPECT_EQ(words[0], 4u);
    EXPECT_EQ(words[1], 5u);
    EXPECT_EQ(words[4], 6u);

    // The path is returned as a guest string in r2 and read back with `get_string`.
    recomp_get_mod_file_path(ram.rdram, &ram.ctx, mod);
    const std::string path = ram.get_string(ram.ctx.r2);
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
    EXPECT_EQ(std::filesystem::path(path).filename(), "cfg");

    call(recomp_is_dependency_met, "nobody");
    EXPECT_EQ(ram.ctx.r2, uint64_t(DependencyStatus::NotDeclared));
}

TEST_F(ModConfigExports, SaveNamesThatLeaveTheModsFolderAreRefused) {
    const auto before = recomp::get_save_file_path();
    // Each name either climbs out of the folder, contains a path separator of either kind, or is
    // empty; every one must be refused with a message and no change.
    for (const char* name : {"../escape", "sub/name", "sub\\name", "..", ""}) {
        SCOPED_TRACE(name);
        ::testing::internal::CaptureStderr();
        call(recomp_change_save_file, name);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("Refusing save file name"), std::string::npos);
        EXPECT_EQ(recomp::get_save_file_path(), before);
    }
}

}  // namespace

namespace {

// Each locked wrapper must give the same answer that the context gives for the one opened mod,
// "cfg".
TEST_F(ModConfigExports, LockedWrappersAnswerAsTheContextDoes) {
    EXPECT_EQ(get_mod_details_locked("cfg")->display_name, "cfg mod");
    EXPECT_EQ(get_mod_details_for_game_locked("zandrel").size(), 1u);
    EXPECT_EQ(get_mod_path_by_id_locked("cfg"), settings.mods() / "cfg");
    EXPECT_EQ(get_mod_id_from_path_locked("cfg"), "cfg");
    ASSERT_NE(get_mod_config_locked("cfg"), nullptr);
    EXPECT_EQ(get_mod_config_schema_locked("cfg").options.size(), 4u);
    EXPECT_TRUE(set_mod_config_value_locked(mod, "flag", false));
    EXPECT_EQ(get_mod_config_value_by_id_locked("cfg", "flag"), ConfigValue(false));
    EXPECT_FALSE(set_mod_config_value_by_id_locked("cfg", "flag", 3.0)) << "a value of another kind";
    // In this fixture the context never ran `load_mods_config`, and "cfg" is expected to be
    // neither enabled nor auto-enabled.
    EXPECT_FALSE(is_mod_enabled_locked("cfg"));
    EXPECT_FALSE(is_mod_auto_enabled_locked("cfg"));
    EXPECT_EQ(num_custom_gamemode_mods_locked("zandrel", true), 0u);
    EXPECT_EQ(get_mod_block_reason_locked("cfg"), ModBlockReason::NotBlocked);
    // The mod is checked as blocked against its own version, and no block was registered for it.
    EXPECT_FALSE(is_mod_blocked_locked("cfg", get_mod_version_locked(mod)));
    EXPECT_TRUE(get_mod_thumbnail_locked("cfg").empty());
    // The context and its save queue are the process's own: leave the option at its default for
    // the cases that run after this one in the same process.
    EXPECT_TRUE(set_mod_config_value_locked(mod, "flag", true));
}

}  // namespace
