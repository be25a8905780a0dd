/*
 * Checks the two ways of running a child program. run_process waits for the exit code and appends
 * the child's output to an optional log. run_child_process adds a cancel flag and a watch for
 * silence and heartbeats. Exit codes follow shell convention, with 128 plus the signal for a
 * killed child, and the named constants mark a start that failed, a cancel and silence. The later
 * tests watch the child's process group and any grandchild through /proc, polling with eventually
 * until a process is gone or only a zombie.
 */
#include "platform/process.h"

#include "fixtures/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace vurk::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempFolder;
using test::write_text;

TEST(RunProcess, ReturnsTheChildsExitCode) {
    const struct {
        const char* script;
        int expected;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    // Each script runs through both calls. The bare "sh" shows that run_child_process finds
    // programs through PATH, and a kill from inside maps to 128 plus the signal number.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run_process({"/bin/sh", "-c", c.script}, {}), c.expected);
        std::atomic<bool> cancel{false};
        EXPECT_EQ(run_child_process({"sh", "-c", c.script}, {}, &cancel), c.expected);
    }
}

TEST(RunProcess, AppendsStdoutAndStderrToTheLog) {
    TempFolder root;
    const fs::path log = root / "mipsgen.log";
    write_text(log, "earlier run\n");
    EXPECT_EQ(run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 1"}, log), 1);
    // Both streams go into the log after what it already held, in the order the child wrote them.
    EXPECT_EQ(read_text(log), "earlier run\nout\nerr\n");

    const fs::path fresh = root / "fresh.log";
    // A log that does not exist yet is created.
    EXPECT_EQ(run_process({"/bin/sh", "-c", "echo made"}, fresh), 0);
    EXPECT_EQ(read_text(fresh), "made\n");

    // A log that cannot be opened is skipped; the run goes on.
    EXPECT_EQ(run_process({"/bin/sh", "-c", "exit 4"}, root / "missing" / "x.log"), 4);
}

TEST(RunProcess, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    TempFolder root;
    const fs::path marker = root / "x";
    const fs::path victim = root / "victim";
    write_text(victim / "keep", "keep");
    const std::string hostile = "$(touch " + marker.string() + "); rm -rf " + victim.string() + " `touch " +
                                marker.string() + "` ; | & > \"'\\ *";
    const std::vector<std::string> arguments = {hostile, "", "two words", "a\"b\\"};
    std::vector<std::string> argv = {"printf", "[%s]\\n"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    const fs::path log = root / "args.log";
    // printf is found through PATH, and each argument reaches it as one word, the empty one
    // included.
    ASSERT_EQ(run_process(argv, log), 0);
    std::string expected;
    for (const std::string& argument : arguments) {
        expected += "[" + argument + "]\n";
    }
    EXPECT_EQ(read_text(log), expected);
    // Neither command substitution ran and the folder survived, so no shell ever read the hostile
    // argument.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::exists(victim / "keep"));
}

TEST(RunProcess, ProgramThatCannotStartGivesMinusOne) {
    TempFolder root;
    const fs::path not_program = root / "notes.txt";
    write_text(not_program, "just text, no interpreter line\n");
    fs::permissions(not_program, fs::perms::owner_all);
    const fs::path log = root / "run.log";
    const struct {
        const char* what;
        std::vector<std::string> argv;
    } cases[] = {
        {"no arguments", {}},
        {"missing path", {(root / "absent").string()}},
        {"not found in PATH", {"vurk-no-such-tool-anywhere"}},
        {"a folder", {root.path().string() + "/"}},
        {"executable but not a program", {not_program.string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gives process_cannot_start from both calls, never an exit code from a child.
        EXPECT_EQ(run_process(c.argv, log), process_cannot_start);
        std::atomic<bool> cancel{false};
        EXPECT_EQ(run_child_process(c.argv, log, &cancel), process_cannot_start);
    }
    // Nothing reaches the log from any run that could not start.
    EXPECT_EQ(read_text(log), "");
}

TEST(RunProcess, ChildLeadsItsOwnGroupAndGetsOnlyTheStandardStreams) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);  // inheritable on purpose
    // The fifth field of /proc/PID/stat is the process group, so equality with $$ means the shell
    // leads its own group. Exit 10 marks a wrong group and exit 11 an inherited pipe end, which
    // tells the two failures apart.
    const std::string script = "set -- $(cat /proc/$$/stat); [ \"$5\" = \"$$\" ] || exit 10; "
                               "[ -e /proc/$$/fd/" + std::to_string(ends[1]) + " ] && exit 11; exit 0";
    EXPECT_EQ(run_process({"/bin/sh", "-c", script}, {}), 0);
    ::close(ends[0]);
    ::close(ends[1]);
}

bool process_gone(pid_t pid) {
    // kill with signal 0 only probes. ESRCH means the process no longer exists, and any other
    // failure does not count as gone.
    if (::kill(pid, 0) != 0) {
        return errno == ESRCH;
    }
    // A killed process may linger as a zombie until its new parent reaps it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    // The state letter comes two characters after the last ')', since the command name between
    // parentheses can itself hold parentheses.
    const std::size_t end = fields.rfind(')');
    return end != std::string::npos && end + 2 < fields.size() && fields[end + 2] == 'Z';
}

template <typename Condition>
bool eventually(Condition condition) {
    // Polls every 10 ms for up to about 10 seconds, then checks one last time.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST(RunChildProcess, CancelKillsTheWholeProcessGroup) {
    TempFolder root;
    const fs::path pids = root / "pids";
    // The grandchild's pid is written to a temporary and renamed into place, so the file is
    // complete whenever it exists.
    const std::string script = "sleep 1000 & echo $! > " + pids.string() + ".tmp; mv " + pids.string() +
                               ".tmp " + pids.string() + "; wait";
    std::atomic<bool> cancel{false};
    int result = 0;
    std::thread runner([&] { result = run_child_process({"/bin/sh", "-c", script}, {}, &cancel); });
    // Cancelling before the pid file exists would not show that the grandchild was killed too.
    ASSERT_TRUE(eventually([&] { return fs::exists(pids); })) << "the child never started its grandchild";
    const pid_t grandchild = std::stoi(read_text(pids));
    ASSERT_FALSE(process_gone(grandchild));
    cancel = true;
    runner.join();
    EXPECT_EQ(result, process_cancelled);
    // The grandchild dies as well, which shows the cancel reached the whole group and not only the
    // shell.
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
}

TEST(RunChildProcess, SilenceKillsTheWholeProcessGroupAndHeartbeatsComeMeanwhile) {
    TempFolder root;
    const fs::path pids = root / "pids";
    const fs::path log = root / "run.log";
    // Silent: a grandchild started, then nothing written.
    const std::string silent = "sleep 1000 & echo $! > " + pids.string() + ".tmp; mv " + pids.string() + ".tmp " +
                               pids.string() + "; wait";
    // Talkative: a line every 100 ms for longer than the limit, then a clean end.
    const std::string talkative = "for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.1; done";
    std::vector<std::chrono::milliseconds> running;
    std::vector<std::chrono::milliseconds> quiet;
    ProcessWatch watch;
    watch.silence_limit = 500ms;
    watch.heartbeat_interval = 100ms;
    // Each heartbeat reports the time since the start and the time since the last output, which
    // the assertions below compare against the limit.
    watch.heartbeat = [&](std::chrono::milliseconds run, std::chrono::milliseconds silent) {
        running.push_back(run);
        quiet.push_back(silent);
    };

    // Output every 100 ms keeps the silent time under 500 ms, so the run lasts longer than the
    // limit yet ends normally.
    EXPECT_EQ(run_child_process({"/bin/sh", "-c", talkative}, log, nullptr, watch), 0);
    EXPECT_EQ(read_text(log), "1\n2\n3\n4\n5\n6\n7\n8\n");
    for (const std::chrono::milliseconds silent : quiet) {
        EXPECT_LT(silent, watch.silence_limit);
    }

    running.clear();
    quiet.clear();
    std::atomic<bool> cancel{false};
    // Only the silence ends this run, since the cancel flag stays false.
    EXPECT_EQ(run_child_process({"/bin/sh", "-c", silent}, log, &cancel, watch), process_silent);
    ASSERT_TRUE(fs::exists(pids)) << "the child never started its grandchild";
    const pid_t grandchild = std::stoi(read_text(pids));
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
    ASSERT_FALSE(running.empty());
    EXPECT_TRUE(std::is_sorted(running.begin(), running.end()));
    // Nothing was written since the start, so the first heartbeat's running and silent times are
    // equal.
    EXPECT_EQ(running.front(), quiet.front()) << "nothing was written since the start";

    // Without a log no output is seen: the limit counts from the start, also with no cancel flag.
    EXPECT_EQ(run_child_process({"/bin/sh", "-c", "exec sleep 1000"}, {}, nullptr, watch),
              process_silent);
}

TEST(RunChildProcess, ChildDiesWithTheHost) {
    TempFolder root;
    const fs::path pid_file = root / "pid";
    const std::string script = "echo $$ > " + pid_file.string() + ".tmp; mv " + pid_file.string() + ".tmp " +
                               pid_file.string() + "; exec sleep 1000";
    // The forked host stands in for the program: it runs the child and is then killed without any
    // chance to clean up.
    const pid_t host = ::fork();
    if (host == 0) {
        ::_exit(run_process({"/bin/sh", "-c", script}, {}));
    }
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); })) << "the child never started";
    const pid_t child = std::stoi(read_text(pid_file));
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    // With the host gone, its child goes too, here a sleep that kept the shell's pid through exec.
    EXPECT_TRUE(eventually([&] { return process_gone(child); }));
}

TEST(RunChildProcess, AlreadyCancelledRunStartsNothing) {
    TempFolder root;
    std::atomic<bool> cancel{true};
    const fs::path marker = root / "ran";
    // A cancel flag that is already set returns process_cancelled before any child starts, so the
    // marker is never touched.
    EXPECT_EQ(run_child_process({"/bin/sh", "-c", "touch " + marker.string()}, {}, &cancel), process_cancelled);
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace vurk::platform
