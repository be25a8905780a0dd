// The first run's existing-library check: the stamp decides whether the library in the settings
// folder is loaded, a named library is loaded without one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "builder/first_run.h"
#include "builder/loader.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "recipes/stamp.h"
#include "rom/recipe.h"
#include "rom/release.h"

namespace vurk {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

using test::write_text;

// The fixture registers a "us" recipe for vurk2 and points the process-wide resources folder at
// the install; TearDown clears it so later tests do not inherit it.
class ExistingLibraryCheck : public ::testing::Test {
protected:
    romgen::TestInstall install{"existing-library"};
    const VersionInfo& us = release_table()[0];
    fs::path settings = install.root() / "T";
    fs::path built = settings / "game" / game_library_path("us");

    void SetUp() override {
        install.add_recipe("us", {"vurk2"});
        set_resources_folder(install.resources(), false);
    }
    void TearDown() override { set_resources_folder({}, false); }

    // Not a loadable library: reaching the loader shows that the stamp let it through.
    void stamp_built(unsigned abi) {
        // The text is not a loadable library, so a "cannot load" reason shows that the stamp check
        // passed and the loader was reached.
        write_text(built, "not a library");
        const std::vector<std::uint8_t> bytes{'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'b', 'r', 'a', 'r', 'y'};
        // The stamp holds the inputs key for the given abi followed by library_line over the same
        // bytes as the written file; in the test abi 7 is accepted and abi 6 is refused.
        write_text(stamp_path(built), library_inputs_key(us, abi) + library_line(bytes));
    }

    std::string attempt(const firstrun::LibraryOptions& options) {
        std::string reason;
        // Every path in these tests fails, so the reason string is the only result checked.
        EXPECT_FALSE(firstrun::try_existing_library(us, settings, options, reason));
        return reason;
    }
};

TEST_F(ExistingLibraryCheck, TheStampDecidesAndANamedLibraryNeedsNone) {
    EXPECT_EQ(attempt({}), "no game library yet");

    firstrun::LibraryOptions rebuild;
    rebuild.rebuild = true;
    stamp_built(7);
    EXPECT_THAT(attempt({}), StartsWith("cannot load " + built.string() + ": "));
    // The rebuild option refuses the existing library even though its stamp matched one call
    // earlier.
    EXPECT_EQ(attempt(rebuild), "a rebuild was asked for");

    stamp_built(6);
    EXPECT_EQ(attempt({}), "the game library was built from other inputs (app update, other ROM or recipe)");

    const fs::path named = install.root() / "mine.so";
    write_text(named, "not a library either");
    // With game_lib set, the named file is loaded even though rebuild is set and the file has no
    // stamp.
    rebuild.game_lib = named;
    EXPECT_THAT(attempt(rebuild), StartsWith("cannot load " + named.string() + ": "));
}

}  // namespace
}  // namespace vurk
