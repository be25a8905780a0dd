// The benchmark's kernels, translated from their MIPS build, give the answers of the same C
// built natively, and pass their own checks on both.
#include <gtest/gtest.h>

#include "fixtures/temp_folder.h"
#include "kernel_set.h"

namespace {

TEST(Kernels, TranslatedGiveTheNativeAnswers) {
    vurk::test::TempFolder folder{"mipsgen-kernels"};
    mipsgen_test::KernelSet set;
    std::string error;
    ASSERT_TRUE(set.build(folder.path(), error)) << error;
    ASSERT_EQ(set.kernels().size(), 6u);
    for (const auto& kernel : set.kernels()) {
        for (uint32_t rounds : {1u, 3u}) {
            const uint32_t native = kernel.native(rounds);
            EXPECT_NE(native, 0u) << kernel.name << ": its own check failed natively";
            EXPECT_EQ(set.run_translated(kernel, rounds), native) << kernel.name << " with " << rounds << " rounds";
        }
    }
}

} // namespace
