/*
 * Checks loading shared libraries and looking up their symbols: failures put the loader's text
 * into the caller's error string, a success leaves that string alone, and loading with the
 * library's own folder lets the libraries it needs be found beside it.
 */
#include "platform/library.h"

#include "fixtures/temp_folder.h"

#include <gtest/gtest.h>

#include <vector>

namespace vurk::platform {
namespace {

TEST(LoadLibrary, MissingFileGivesTheLoadersText) {
    std::string error;
    Library library = load_library("/nonexistent/libvurk_missing.so", error);
    EXPECT_FALSE(library);
    // The error starts with "dlopen failed: " and names the file that was asked for.
    EXPECT_EQ(error.rfind("dlopen failed: ", 0), 0u) << error;
    EXPECT_NE(error.find("/nonexistent/libvurk_missing.so"), std::string::npos) << error;
    // Looking up a symbol in a library that failed to load gives null.
    EXPECT_EQ(library_symbol(library, "vurk_test_answer"), nullptr);
}

TEST(LoadLibrary, RealLibraryGivesItsSymbols) {
    const std::filesystem::path path = VURK_TEST_PLUGIN;
    // The test plugin's extension matches what the platform helper reports for shared libraries.
    ASSERT_EQ(path.extension().string(), std::string(".") + shared_library_extension());
    std::string error = "untouched";
    Library library = load_library(path, error);
    ASSERT_TRUE(library);
    // A successful load leaves whatever was in the error string.
    EXPECT_EQ(error, "untouched");
    auto answer = reinterpret_cast<int (*)()>(library_symbol(library, "vurk_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // A name the library does not export gives null rather than a failure.
    EXPECT_EQ(library_symbol(library, "vurk_test_absent"), nullptr);
}

// top needs middle, which needs leaf; none carries a run path, so the loader's own search finds
// neither, and only their folder holds them.
TEST(LoadLibrary, WithItsOwnFolderANeededLibraryBesideItIsFound) {
    // Each case copies top and the listed libraries into a fresh folder, then loads top either
    // plainly or with its own folder searched.
    struct Case {
        const char* what;
        std::vector<const char*> beside;  // copied into the folder with top
        bool own_folder;
        const char* missing;  // named by the error; null: loads
    };
    const Case cases[] = {
        {"plain loading does not search the library's folder", {VURK_TEST_CHAIN_MIDDLE, VURK_TEST_CHAIN_LEAF}, false,
         "libplatform_test_chain_middle.so"},
        {"a need of a need that is not there", {VURK_TEST_CHAIN_MIDDLE}, true, "libplatform_test_chain_leaf.so"},
        {"both needs beside it", {VURK_TEST_CHAIN_MIDDLE, VURK_TEST_CHAIN_LEAF}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vurk::test::TempFolder folder("library");
        const std::filesystem::path top = folder / std::filesystem::path(VURK_TEST_CHAIN_TOP).filename();
        std::filesystem::copy_file(VURK_TEST_CHAIN_TOP, top);
        for (const char* file : c.beside) {
            std::filesystem::copy_file(file, folder / std::filesystem::path(file).filename());
        }
        std::string error;
        Library library = c.own_folder ? load_library_with_own_folder(top, error) : load_library(top, error);
        if (c.missing != nullptr) {
            EXPECT_FALSE(library);
            // A failed load names the first need it could not find, so the error shows which link
            // in the chain was missing.
            EXPECT_NE(error.find(c.missing), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(library) << error;
        EXPECT_EQ(error, "");
        auto answer = reinterpret_cast<int (*)()>(library_symbol(library, "vurk_test_top"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 111) << "each library's code reached its need's";
    }
}

}  // namespace
}  // namespace vurk::platform
