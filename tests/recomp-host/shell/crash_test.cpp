// The crash report, from child processes that really crash: what each kind of fault writes to
// "crash.log" and standard error, and the exit status it ends with.
#include "shell/crash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bridge/renderer_stats.h"
#include "fixtures/temp_folder.h"
#include "platform/fault.h"
#include "platform/library.h"
#include "platform/memory.h"
#include "platform/modules.h"
#include "report_line.h"
#include "shell/cheats.h"

namespace vurk {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using test::read_text;
using test::TempFolder;

// Regex for the start of every report: a newline, the banner and a date and time, followed by the
// fault's name.
constexpr const char* header_start = "\n=== VURK recomp crash [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: ";

// Stands in for the host's RDRAM base. It stays null unless a case reserves memory, which is why
// most reports carry no fault address line.
std::uint8_t* g_test_rdram = nullptr;
std::uint8_t* test_rdram() { return g_test_rdram; }
// The counters the report prints as "game frames displayed ..., gfx tasks ...".
RendererStats g_test_stats;
// The handler is given a function that yields the RDRAM base, and a pointer to the renderer
// counters.
const CrashSources test_sources{.rdram_base = test_rdram, .renderer = &g_test_stats};

// Keeps what the child wrote on standard error for the checks after it ended.
::testing::Matcher<const std::string&> kept_in(std::string* kept) {
    // EXPECT_EXIT checks standard error with a matcher. This one always matches and copies the
    // text out, so it can be compared with crash.log afterwards.
    return ::testing::Truly([kept](const std::string& text) {
        *kept = text;
        return true;
    });
}

// Counts occurrences, overlapping ones included, since each search restarts one past the last hit.
int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// noinline gives this store a frame of its own, so the backtrace's #00 is this function inside
// crash_test. The volatile store cannot be removed.
__attribute__((noinline)) void store_through(std::uintptr_t address) {
    *reinterpret_cast<volatile int*>(address) = 1;
}

// Volatile, so the check on it in recurse cannot be dropped.
volatile bool g_never = false;

// Each call keeps a 256-byte volatile frame and adds to the result after the inner call returns,
// so the calls cannot become a loop. The stack grows until it overflows.
__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (g_never) return frame[0];
    return recurse(depth + 1) + frame[0];
}

// The child turns unlock_levels on and sets the counters before installing the handler, then
// stores to address 16. The header therefore names 0x10 and the body lists those values. The
// report in the file and the one on standard error must be identical.
TEST(CrashReportDeathTest, BadHostStoreIsReportedInFileAndOnStandardErrorAlike) {
    TempFolder folder;
    std::string error_output;
    EXPECT_EXIT(
        {
            load_cheats_cfg(folder.path());
            set_cheat(0, true);
            g_test_stats.frames = 7;
            g_test_stats.gfx_tasks = 3;
            install_crash_handler(folder.path(), test_sources);
            store_through(16);
        },
        ::testing::ExitedWithCode(139), kept_in(&error_output));

    const std::string report = read_text(folder / "crash.log");
    EXPECT_EQ(report, error_output);
    EXPECT_THAT(report, ContainsRegex(std::string("^") + header_start + "EXCEPTION_ACCESS_VIOLATION \\(11\\) at address 0x10 ===\n"));
    EXPECT_THAT(report, HasSubstr("===\ngame frames displayed 7, gfx tasks 3\n"
                                  "cheats on (test aids, not in the save): unlock_levels\n  #00 "));
    EXPECT_THAT(report, Not(HasSubstr("fault address")));  // no RDRAM recorded
    // The faulting function's frame, named by the module that holds it.
    EXPECT_THAT(report, ContainsRegex("\n  #00 0x[0-9a-f]+ crash_test\\+0x[0-9a-f]+\n  #01 0x[0-9a-f]+ "));
    EXPECT_THAT(report, HasSubstr("\ninnermost game function: (none: host code only)\n(report appended to " +
                                  (folder / "crash.log").string() + ")\n"));
    EXPECT_EQ(report.substr(report.size() - 1), "\n");
}

// The report maps an RDRAM offset to 0x80000000 plus that offset, but only below 8 MiB. 0x1234
// gives 0x80001234 and the last word, 0x7FFFFC, gives 0x807FFFFC. 0x800000 is still inside the 16
// MiB reservation but gives no line.
TEST(CrashReportDeathTest, FaultInRdramNamesTheConsoleAddressOnlyWithinItsEightMegabytes) {
    // Pages without access stand for the RDRAM the game reads and writes.
    constexpr std::size_t size = 16u << 20;
    // Reserved in the parent before each fork, so every child sees the same inaccessible pages,
    // and a store to them faults.
    g_test_rdram = static_cast<std::uint8_t*>(platform::reserve_address_space(size));
    ASSERT_NE(g_test_rdram, nullptr);
    struct Case {
        std::uintptr_t offset;
        const char* line;
    };
    for (const Case& c : {Case{0x1234, "fault address = N64 address 0x80001234 (in RDRAM)\n"},
                          Case{0x7FFFFC, "fault address = N64 address 0x807FFFFC (in RDRAM)\n"},
                          Case{0x800000, nullptr}}) {
        TempFolder folder;
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(g_test_rdram) + c.offset;
        EXPECT_EXIT(
            {
                install_crash_handler(folder.path(), test_sources);
                store_through(address);
            },
            ::testing::ExitedWithCode(139), "");
        const std::string report = read_text(folder / "crash.log");
        EXPECT_THAT(report, HasSubstr("EXCEPTION_ACCESS_VIOLATION (11)")) << c.offset;
        if (c.line != nullptr) {
            EXPECT_THAT(report, HasSubstr(std::string(" ===\n") + c.line + "game frames displayed")) << c.offset;
        } else {
            EXPECT_THAT(report, Not(HasSubstr("fault address"))) << c.offset;
        }
    }
    // Released only after every child has ended.
    platform::release_address_space(g_test_rdram, size);
    g_test_rdram = nullptr;
}

// Each fault kind must produce its own header and exit status, and none of these reports names a
// sender.
TEST(CrashReportDeathTest, EachFaultKindHasItsNameCodeAndExitStatus) {
    struct Case {
        const char* what;
        void (*crash)();
        const char* header;  // after the time
        int status;
    };
    const Case cases[] = {
        {"abort", [] { std::abort(); }, "SIGABRT \\(6\\) at address \\(nil\\) ===\n", 150},
        {"integer division",
         [] {
             // Volatile operands keep the compiler from folding or dropping the division, so it
             // really runs and traps.
             volatile int dividend = 100;
             volatile int zero = 0;
             volatile int quotient = dividend / zero;
             (void)quotient;
         },
         "EXCEPTION_INT_DIVIDE_BY_ZERO \\(8\\) at address 0x[0-9a-f]+ ===\n", 136},
        {"recursion on the main thread", [] { recurse(0); }, "EXCEPTION_STACK_OVERFLOW \\(11\\) at address 0x[0-9a-f]+ ===\n",
         139},
        {"recursion on a thread of its own",
         [] {
             // The thread installs its fault stack before recursing, so the handler can report an
             // overflow on this thread as it does on the main thread.
             std::thread([] {
                 platform::install_thread_fault_stack();
                 recurse(0);
             }).join();
         },
         "EXCEPTION_STACK_OVERFLOW \\(11\\) at address 0x[0-9a-f]+ ===\n", 139},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        std::string error_output;
        EXPECT_EXIT(
            {
                install_crash_handler(folder.path(), test_sources);
                c.crash();
            },
            ::testing::ExitedWithCode(c.status), kept_in(&error_output))
            << c.what;
        const std::string report = read_text(folder / "crash.log");
        EXPECT_EQ(report, error_output) << c.what;
        EXPECT_THAT(report, ContainsRegex(std::string("^") + header_start + c.header)) << c.what;
        EXPECT_THAT(report, HasSubstr("  #00 0x")) << c.what;
        EXPECT_THAT(report, HasSubstr("innermost game function: (none: host code only)\n")) << c.what;
        EXPECT_THAT(report, Not(HasSubstr("\nsent "))) << c.what;  // raised here, by the processor or abort
    }
}

// A fault signal another process sends carries the sender's pid where a fault's address would
// be: the report names the signal and its sender, and no address.
TEST(CrashReportDeathTest, SignalSentFromOutsideNamesItsSenderAndNoAddress) {
    // A signal from another process is reported at address (nil), followed by a "sent by pid ...
    // (code)" line. kill gives SI_USER and sigqueue gives SI_QUEUE.
    struct Case {
        const char* what;
        int signal;
        bool queued;
        const char* header;  // after the time
        const char* sent_with;
        int status;
    };
    const Case cases[] = {
        {"kill", SIGSEGV, false, "SIGSEGV \\(11\\) at address \\(nil\\) ===\n", "SI_USER", 139},
        {"sigqueue", SIGSEGV, true, "SIGSEGV \\(11\\) at address \\(nil\\) ===\n", "SI_QUEUE", 139},
        {"kill with SIGBUS", SIGBUS, false, "SIGBUS \\(7\\) at address \\(nil\\) ===\n", "SI_USER", 135},
        {"kill with SIGABRT", SIGABRT, false, "SIGABRT \\(6\\) at address \\(nil\\) ===\n", "SI_USER", 150},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string sender_file = (folder / "sender").string();
        std::string error_output;
        EXPECT_EXIT(
            {
                install_crash_handler(folder.path(), test_sources);
                const pid_t target = getpid();
                const pid_t sender = fork();
                if (sender == 0) {
                    // The sender notes its pid for the checks, then signals the process under test.
                    const std::string pid = std::to_string(getpid());
                    // The pid is written before the signal is sent. If writing fails, the sender
                    // ends with 1 and the empty file fails the check below.
                    const int out = open(sender_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (out < 0 || write(out, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) _exit(1);
                    close(out);
                    const int sent = c.queued ? sigqueue(target, c.signal, sigval{.sival_int = 5}) : kill(target, c.signal);
                    // _exit skips the test framework's exit handlers in this second fork.
                    _exit(sent == 0 ? 0 : 1);
                }
                // The signal ends this wait; should it never come, the child ends without a report.
                waitpid(sender, nullptr, 0);
                for (int i = 0; i < 100; ++i) usleep(10000);
                _exit(1);
            },
            ::testing::ExitedWithCode(c.status), kept_in(&error_output))
            << c.what;
        const std::string report = read_text(folder / "crash.log");
        const std::string sender = read_text(folder / "sender");
        ASSERT_FALSE(sender.empty()) << c.what;
        EXPECT_EQ(report, error_output) << c.what;
        EXPECT_THAT(report, ContainsRegex(std::string("^") + header_start + c.header + "sent by pid " + sender + " \\(" +
                                          c.sent_with + "\\)\ngame frames displayed "))
            << c.what;
        // No EXCEPTION_ name appears, since nothing in the process itself faulted.
        EXPECT_THAT(report, Not(HasSubstr("EXCEPTION_"))) << c.what;
        EXPECT_THAT(report, HasSubstr("innermost game function: (none: host code only)\n")) << c.what;
    }
}

// A library that something other than the host opens after start-up, as the Vulkan loader opens
// the graphics driver, faulting on a thread of its own: its frames are named by its file, once
// the module list is taken after it loaded (by the host's own loader, or by the host's call after
// the renderer's set-up).
TEST(CrashReportDeathTest, FaultInALibraryLoadedAfterStartUpNamesItsFile) {
    // Whichever way the driver is loaded, its frames must be named libcrash_driver.so, never by
    // the unnamed ?+ form.
    struct Case {
        const char* what;
        bool through_platform;  // else opened behind the platform's back, then the list is taken again
        bool by_tgkill;         // else a bad store
        const char* header;     // after the time
    };
    // The driver's bad store writes to address 64, hence 0x40 in the header. The tgkill case is
    // reported as sent, with SI_TKILL.
    const Case cases[] = {
        {"loaded by the host, bad store", true, false,
         "EXCEPTION_ACCESS_VIOLATION \\(11\\) at address 0x40 ===\ngame frames displayed "},
        {"loaded by another loader, signal to its thread", false, true,
         "SIGSEGV \\(11\\) at address \\(nil\\) ===\nsent by pid [0-9]+ \\(SI_TKILL\\)\ngame frames displayed "},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        std::string error_output;
        EXPECT_EXIT(
            {
                install_crash_handler(folder.path(), test_sources);
                void (*fault)(int) = nullptr;
                std::string error;
                platform::Library kept;
                if (c.through_platform) {
                    // kept holds the library for the rest of the child, so the driver is still
                    // mapped when it faults.
                    kept = platform::load_library(VURK_CRASH_DRIVER_LIBRARY, error);
                    fault = reinterpret_cast<void (*)(int)>(platform::library_symbol(kept, "crash_driver_fault"));
                } else {
                    void* driver = dlopen(VURK_CRASH_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
                    if (driver != nullptr) fault = reinterpret_cast<void (*)(int)>(dlsym(driver, "crash_driver_fault"));
                    // The platform did not see this dlopen, so the module list is taken again, as
                    // the host does after the renderer's set-up.
                    platform::snapshot_loaded_modules();
                }
                if (fault == nullptr) _exit(1);
                fault(c.by_tgkill ? 1 : 0);
                _exit(1);
            },
            ::testing::ExitedWithCode(139), kept_in(&error_output))
            << c.what;
        const std::string report = read_text(folder / "crash.log");
        EXPECT_EQ(report, error_output) << c.what;
        EXPECT_THAT(report, ContainsRegex(std::string("^") + header_start + c.header)) << c.what;
        EXPECT_THAT(report, ContainsRegex("\n  #0[0-9] 0x[0-9a-f]+ libcrash_driver\\.so\\+0x[0-9a-f]+\n")) << c.what;
        EXPECT_THAT(report, Not(HasSubstr(" ?+0x"))) << c.what;
    }
}

// add_crash_symbol ties a host function to a console address, and sort_crash_symbols runs after
// the last add and before the fault. The neighbour entry checks that the right one of several
// symbols is chosen.
TEST(CrashReportDeathTest, FrameInATranslatedFunctionIsNamedByItsConsoleAddress) {
    TempFolder folder;
    std::string error_output;
    EXPECT_EXIT(
        {
            // As at start-up: the handler first, the game library and its functions later.
            install_crash_handler(folder.path(), test_sources);
            std::string error;
            platform::Library game = platform::load_library(VURK_CRASH_GAME_LIBRARY, error);
            if (!game) std::abort();
            void* function = platform::library_symbol(game, "crash_game_store");
            add_crash_symbol(reinterpret_cast<const void*>(&store_through), 0x80000400);  // a neighbour
            add_crash_symbol(function, 0x80012345);
            sort_crash_symbols();
            reinterpret_cast<void (*)(volatile int*)>(function)(reinterpret_cast<volatile int*>(64));
        },
        ::testing::ExitedWithCode(139), kept_in(&error_output));
    const std::string report = read_text(folder / "crash.log");
    EXPECT_EQ(report, error_output);
    // The translated frame is named by its console address instead of libcrash_game.so, and the
    // frame below it is still in the test's own module.
    EXPECT_THAT(report, ContainsRegex("\n  #00 0x[0-9a-f]+ \\[game 0x80012345\\] func_80012345\\+0x[0-9a-f]+\n"
                                      "  #01 0x[0-9a-f]+ crash_test\\+0x[0-9a-f]+\n"));
    EXPECT_THAT(report, HasSubstr("\ninnermost game function: func_80012345 (0x80012345)\n"));
    EXPECT_THAT(report, Not(HasSubstr("libcrash_game.so")));
}

// Both children append to the same crash.log. The file starts with the first banner and holds
// exactly two banners and two trailer lines.
TEST(CrashReportDeathTest, TwoRunsLeaveTwoReportsInOneLog) {
    TempFolder folder;
    for (int run = 0; run < 2; ++run) {
        EXPECT_EXIT(
            {
                install_crash_handler(folder.path(), test_sources);
                store_through(16);
            },
            ::testing::ExitedWithCode(139), "");
    }
    const std::string log = read_text(folder / "crash.log");
    EXPECT_EQ(log.rfind("\n=== VURK recomp crash ", 0), 0u);
    EXPECT_EQ(count_of(log, "\n=== VURK recomp crash "), 2);
    EXPECT_EQ(count_of(log, "\n(report appended to "), 2);
}

TEST(CrashReportDeathTest, UnwritableLogLeavesTheReportOnStandardError) {
    TempFolder folder;
    // A folder in the log's place refuses the file even to a superuser.
    std::filesystem::create_directory(folder / "crash.log");
    // Only standard error is checked. It still carries the whole report, ending with a line saying
    // the log could not be opened.
    EXPECT_EXIT(
        {
            install_crash_handler(folder.path(), test_sources);
            store_through(16);
        },
        ::testing::ExitedWithCode(139),
        AllOf(ContainsRegex(std::string("^") + header_start + "EXCEPTION_ACCESS_VIOLATION"),
              HasSubstr("innermost game function: (none: host code only)\n(report not appended to " +
                        (folder / "crash.log").string() + ": it cannot be opened)\n")));
}

// Standard error's reader is gone, so the report's first write raises SIGPIPE, which aborts:
// a second crash while the first report is being written.
void abort_on_broken_pipe(int) { std::abort(); }

// Standard error becomes a pipe with no reader, so writing the report raises SIGPIPE, and the
// handler below aborts. This nested crash ends the process with 3. The log holds the first report
// only, and no report for the abort is started.
TEST(CrashReportDeathTest, CrashWhileReportingEndsWithThreeAndOneReport) {
    TempFolder folder;
    EXPECT_EXIT(
        {
            install_crash_handler(folder.path(), test_sources);
            int ends[2];
            if (pipe(ends) != 0) std::abort();
            close(ends[0]);
            dup2(ends[1], 2);
            std::signal(SIGPIPE, abort_on_broken_pipe);
            store_through(16);
        },
        ::testing::ExitedWithCode(3), "");
    const std::string log = read_text(folder / "crash.log");
    EXPECT_EQ(count_of(log, "=== VURK recomp crash "), 1) << log;
    EXPECT_THAT(log, HasSubstr("EXCEPTION_ACCESS_VIOLATION (11)"));
    EXPECT_THAT(log, Not(HasSubstr("SIGABRT")));
}

// format_crash_time must equal strftime of gmtime on the shifted time, over a span of more than a
// century. The offsets tested are zero, +1 h, -5 h and +13 h 45 min.
TEST(CrashTime, CalendarFieldsMatchTheCLibrarysOverCenturiesAndOffsets) {
    for (const std::int64_t offset : {0LL, 3600LL, -5 * 3600LL, 13 * 3600LL + 45 * 60}) {
        // Each step is three days plus 3607 seconds, so the time of day moves by an hour and seven
        // seconds per step and the checks reach many hours, minutes and seconds.
        for (std::int64_t seconds = 0; seconds < 4102444800LL; seconds += 86400 * 3 + 3607) {
            // Holds the 19 characters of "YYYY-MM-DD HH:MM:SS" plus the terminator.
            char ours[20];
            crash::format_crash_time(seconds, offset, ours);
            // time_t must hold values beyond the signed 32-bit range here.
            const std::time_t shifted = static_cast<std::time_t>(seconds + offset);
            char expected[32];
            std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", std::gmtime(&shifted));
            ASSERT_STREQ(ours, expected) << seconds << " " << offset;
        }
    }
}

}  // namespace
}  // namespace vurk
