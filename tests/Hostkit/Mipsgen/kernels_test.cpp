// The benchmark's kernels, translated from their MIPS build into C and into live code, give the
// answers of the same C built natively, and pass their own checks on all three.
#include <gtest/gtest.h>

#include "fixtures/temp_folder.h"
#include "kernel_set.h"

namespace {

TEST(Kernels, TranslatedAndLiveGiveTheNativeAnswers) {
    vurk::test::TempFolder folder{"mipsgen-kernels"};
    mipsgen_test::KernelSet set;
    std::string error;
    ASSERT_TRUE(set.build(folder.path(), error)) << error;
    ASSERT_TRUE(set.build_live(error)) << error;
    ASSERT_EQ(set.kernels().size(), 6u);
    for (const auto& kernel : set.kernels()) {
        for (uint32_t rounds : {1u, 3u}) {
            const uint32_t native = kernel.native(rounds);
            EXPECT_NE(native, 0u) << kernel.name << ": its own check failed natively";
            EXPECT_EQ(set.run_translated(kernel, rounds), native) << kernel.name << " with " << rounds << " rounds";
            EXPECT_EQ(set.run_live(kernel, rounds), native) << kernel.name << " with " << rounds << " rounds, live";
        }
    }
}

} // namespace
