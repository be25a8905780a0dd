#include "platform/library.h"

#include <gtest/gtest.h>

namespace vurk::platform {
namespace {

TEST(LoadLibrary, MissingFileGivesTheLoadersText) {
    std::string error;
    Library library = load_library("/nonexistent/libvurk_missing.so", error);
    EXPECT_FALSE(library);
    EXPECT_EQ(error.rfind("dlopen failed: ", 0), 0u) << error;
    EXPECT_NE(error.find("/nonexistent/libvurk_missing.so"), std::string::npos) << error;
    EXPECT_EQ(library_symbol(library, "vurk_test_answer"), nullptr);
}

TEST(LoadLibrary, RealLibraryGivesItsSymbols) {
    const std::filesystem::path path = VURK_TEST_PLUGIN;
    ASSERT_EQ(path.extension().string(), std::string(".") + shared_library_extension());
    std::string error = "untouched";
    Library library = load_library(path, error);
    ASSERT_TRUE(library);
    EXPECT_EQ(error, "untouched");
    auto answer = reinterpret_cast<int (*)()>(library_symbol(library, "vurk_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library_symbol(library, "vurk_test_absent"), nullptr);
}

}  // namespace
}  // namespace vurk::platform
