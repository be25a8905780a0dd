/*
 * Checks three process helpers: whether a descriptor still refers to an open file, how the
 * argument vector becomes a list of strings, and how an error number is rendered as text.
 */
#include "platform/console.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace vurk::platform {
namespace {

TEST(StdHandle, OpenDescriptorsAreUsableClosedOnesAreNot) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_TRUE(std_handle_usable(ends[0]));
    EXPECT_TRUE(std_handle_usable(ends[1]));
    ::close(ends[1]);
    // A closed descriptor reports false even while the other end of the same pipe is still open.
    EXPECT_FALSE(std_handle_usable(ends[1]));
    ::close(ends[0]);
    EXPECT_FALSE(std_handle_usable(-1));
}

TEST(Utf8Argv, ArgumentsPassUnchangedAndMissingOnesGiveNone) {
    char program[] = "vurk";
    char text[] = "--config=/tmp/Zandrel \xc3\xbc";
    char empty[] = "";
    char* argv[] = {program, text, empty, nullptr};
    EXPECT_EQ(utf8_argv(3, argv), (std::vector<std::string>{"vurk", "--config=/tmp/Zandrel \xc3\xbc", ""}));
    EXPECT_TRUE(utf8_argv(0, argv).empty());
    // A null argument array gives no strings, whatever count comes with it.
    EXPECT_TRUE(utf8_argv(2, nullptr).empty());
}

TEST(SystemErrorText, NamesTheNumberAndTheSystemsText) {
    EXPECT_EQ(system_error_text(ENOENT), "(error 2: No such file or directory)");
    EXPECT_EQ(system_error_text(EACCES), "(error 13: Permission denied)");
    // A number the system has no text for still gets the system's own fallback wording after the
    // number.
    EXPECT_EQ(system_error_text(99999), "(error 99999: Unknown error 99999)");
}

}  // namespace
}  // namespace vurk::platform
