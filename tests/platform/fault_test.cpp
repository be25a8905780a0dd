// The fault handler's helpers that run outside a fault: the module snapshot that names frames
// and the stack walk. The handler itself is exercised by the crash report's death tests.
#include "platform/fault.h"
#include "platform/library.h"
#include "platform/modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "fixtures/temp_folder.h"

namespace vurk::platform {
namespace {

TEST(ModuleSnapshot, NamesTheProgramAndALibraryJustLoadedByFileAndBase) {
    std::string error;
    // Loading takes the snapshot again by itself.
    Library plugin = load_library(VURK_TEST_PLUGIN, error);
    ASSERT_TRUE(plugin) << error;
    const auto in_plugin = reinterpret_cast<std::uintptr_t>(library_symbol(plugin, "vurk_test_answer"));
    const auto in_program = reinterpret_cast<std::uintptr_t>(&snapshot_loaded_modules);

    struct Case {
        std::uintptr_t address;
        const char* name;
    };
    for (const Case& c : {Case{in_plugin, "libplatform_test_plugin.so"}, Case{in_program, "platform_tests"}}) {
        ModuleHit hit;
        ASSERT_TRUE(find_loaded_module(c.address, hit)) << c.name;
        EXPECT_STREQ(hit.name, c.name);
        EXPECT_LE(hit.base, c.address);
        EXPECT_EQ(hit.base % 4096, 0u) << c.name;
        EXPECT_LT(c.address - hit.base, 64u << 20) << c.name;
    }
    ModuleHit hit;
    EXPECT_FALSE(find_loaded_module(16, hit));
}

// A fault handler may be reading a snapshot on one thread while another loads a library: what
// it found stays as it was however many snapshots are published after it.
TEST(ModuleSnapshot, WhatALookupFoundOutlivesLaterSnapshots) {
    test::TempFolder folder;
    const std::filesystem::path copy = folder / "libplatform_test_copy.so";
    std::filesystem::copy_file(VURK_TEST_PLUGIN, copy);
    std::string error;
    Library plugin = load_library(VURK_TEST_PLUGIN, error);
    ASSERT_TRUE(plugin) << error;
    ModuleHit hit;
    ASSERT_TRUE(find_loaded_module(reinterpret_cast<std::uintptr_t>(library_symbol(plugin, "vurk_test_answer")), hit));
    const std::uintptr_t base = hit.base;
    plugin.reset();
    // Another library in the first one's place in the list, then more snapshots than a pair of
    // buffers would hold.
    Library other = load_library(copy, error);
    ASSERT_TRUE(other) << error;
    snapshot_loaded_modules();
    other.reset();
    snapshot_loaded_modules();
    EXPECT_STREQ(hit.name, "libplatform_test_plugin.so");
    EXPECT_EQ(hit.base, base);
}

bool keep_frame(const StackFrame& frame, void* user) {
    static_cast<std::vector<StackFrame>*>(user)->push_back(frame);
    return true;
}

__attribute__((noinline)) std::vector<StackFrame> walk_here(int max_frames) {
    std::vector<StackFrame> frames;
    frames.reserve(64);
    walk_fault_stack(Fault{}, max_frames, keep_frame, &frames);
    asm volatile("");  // keeps the call above from becoming a tail call
    return frames;
}

TEST(StackWalk, GivesEachFramesFunctionEntryFromTheUnwindTablesAndStopsAtTheLimit) {
    const std::vector<StackFrame> frames = walk_here(64);
    const auto entry = reinterpret_cast<std::uintptr_t>(&walk_here);
    bool found = false;
    for (const StackFrame& frame : frames) {
        if (frame.function_start == entry) {
            found = true;
            EXPECT_GT(frame.pc, entry);
        }
    }
    EXPECT_TRUE(found) << frames.size() << " frames, none in walk_here";
    EXPECT_GT(frames.size(), 3u);  // the walk, walk_here, this test and the test framework
    EXPECT_EQ(walk_here(2).size(), 2u);
}

}  // namespace
}  // namespace vurk::platform
