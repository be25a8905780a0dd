// The host's settings folder as players leave it: a folder it needs that something else stands in
// for, and a second copy started on a folder that a running copy holds. The host runs with the
// hand-written test game as its game library, each case until the game draws, and is then ended
// as a desktop ends a program, so the cases take as long as the machine needs and no longer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "fixtures/bad_path.h"
#include "fixtures/romgen.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vurk::romgen::TestInstall;
using vurk::test::BadPath;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The host started in the background through env(1), its two streams in files of `folder`.
class RunningHost {
public:
    RunningHost(const fs::path& program, const std::vector<std::string>& env, const std::vector<std::string>& args,
                const fs::path& folder)
        : out_(folder / "host.out"), err_(folder / "host.err") {
        std::vector<std::string> argv{"/usr/bin/env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(program.string());
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, pointers[0], &files, nullptr, pointers.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~RunningHost() {
        if (pid_ > 0 && !ended()) {
            ::kill(pid_, SIGKILL);
            reap(0);
        }
    }
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    bool started() const { return pid_ > 0; }
    std::string output() const { return vurk::test::read_text(out_) + vurk::test::read_text(err_); }

    // Waits until the output shows what `ready` looks for; false when the host ended first or
    // never got there (a hang guard, far beyond any machine's start-up).
    bool wait_until(const std::function<bool(const std::string&)>& ready) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < give_up) {
            const bool was_running = !ended();
            if (ready(output())) return true;
            if (!was_running) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Asks the host to quit (SIGTERM) and waits: its exit code, 128 + the signal when one ended it.
    int stop() {
        if (!ended()) ::kill(pid_, SIGTERM);
        reap(0);
        if (WIFEXITED(status_)) return WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
        return -1;
    }

private:
    bool ended() { return reaped_ || reap(WNOHANG); }
    bool reap(int flags) {
        if (reaped_) return true;
        reaped_ = ::waitpid(pid_, &status_, flags) == pid_;
        return reaped_;
    }

    fs::path out_, err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

// Once a status line counts a graphics task, the game has started and draws.
bool game_draws(const std::string& out) {
    static const std::regex drawing("\\[vurk\\] status t=[0-9.]+s presented=[0-9]+ gfx_tasks=[1-9]");
    return std::regex_search(out, drawing);
}

class SettingsFolder : public ::testing::Test {
protected:
    TestInstall install{"settings-folder"};
    fs::path vurk;

    fs::path file(const char* name) const { return install.root() / name; }

    void SetUp() override {
        vurk = install.install_program(VURK_BINARY);
        install.add_recipe("us", {"vurk2"});
        vurk::romgen::write_rom(file("us.z64"), {.size = 0x100000, .seed = 5});
        install.write_release_values(TestInstall::release_values_for("vurk2", file("us.z64")));
    }

    // A start of the test game on `config`, with the renderer's user data under `data`.
    std::unique_ptr<RunningHost> start(const fs::path& config, const fs::path& data, const fs::path& streams) const {
        const std::vector<std::string> env{"-u", "VURK_UI", "XDG_DATA_HOME=" + data.string()};
        const std::vector<std::string> args{"--config",   config.string(),
                                            "--rom",      file("us.z64").string(),
                                            "--game-lib", std::string(TEST_GAME_DIR) + "/vurk_test_game.so",
                                            "--no-ui",    "--verbose",
                                            "--seconds",  "600"};
        return std::make_unique<RunningHost>(vurk, env, args, streams);
    }
};

TEST_F(SettingsFolder, FoldersThatCannotBeMadeAreSaidAndTheHostRunsWithoutThem) {
    // Where each folder lies and how its line ends.
    struct Folder {
        fs::path (*place)(const fs::path& config, const fs::path& data);
        const char* prefix;
        const char* consequence;
    };
    const Folder folders[] = {
        {[](const fs::path& c, const fs::path&) { return c / "saves"; }, "", ""},
        {[](const fs::path& c, const fs::path&) { return c / "mods"; }, "", "; mods are off for this run"},
        {[](const fs::path& c, const fs::path&) { return c / "mod_config"; }, "", "; mods are off for this run"},
        {[](const fs::path&, const fs::path& d) { return d / "prism"; }, "[prism] ", ""},
    };
    const struct {
        BadPath kind;
        const char* reason;
    } kinds[] = {
        {BadPath::file, "Not a directory"},
        {BadPath::fifo, "Not a directory"},
        {BadPath::link_loop, "Too many levels of symbolic links"},
        {BadPath::dangling_link, "File exists"},
    };

    // One start per kind, with every folder that kind at once: each folder's failure is its own
    // line, and the game still starts and draws.
    for (const auto& k : kinds) {
        SCOPED_TRACE(vurk::test::bad_path_name(k.kind));
        const vurk::test::TempFolder root("bad-folders");
        const fs::path config = root / "T";
        const fs::path data = root / "data";
        std::vector<std::string> lines;
        for (const Folder& folder : folders) {
            const fs::path bad = folder.place(config, data);
            vurk::test::make_bad_path(bad, k.kind);
            lines.push_back(std::string(folder.prefix) + "cannot create " + bad.string() + ": " + k.reason +
                            folder.consequence + "\n");
        }
        const std::unique_ptr<RunningHost> host = start(config, data, root.path());
        ASSERT_TRUE(host->started());
        const bool drew = host->wait_until([&](const std::string& out) {
            if (!game_draws(out)) return false;
            for (const std::string& line : lines) {
                if (out.find(line) == std::string::npos) return false;
            }
            return true;
        });
        const int code = host->stop();
        const std::string out = host->output();
        EXPECT_TRUE(drew) << out;
        for (const std::string& line : lines) EXPECT_THAT(out, HasSubstr(line));
        EXPECT_EQ(code, 0) << out;
        EXPECT_THAT(out, HasSubstr("\n[vurk] quit t="));
        EXPECT_THAT(out, Not(HasSubstr("VURK recomp crash")));
    }
}

// Every file under the folder with its bytes and its modification time.
using FolderState = std::map<std::string, std::pair<std::string, fs::file_time_type>>;
FolderState folder_state(const fs::path& folder) {
    FolderState state;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        state[fs::relative(entry.path(), folder).string()] = {vurk::test::read_text(entry.path()),
                                                               entry.last_write_time()};
    }
    return state;
}

// The files made, removed or changed between two states.
std::vector<std::string> changed_files(const FolderState& before, const FolderState& after) {
    std::vector<std::string> changed;
    for (const auto& [name, file] : after) {
        const auto old = before.find(name);
        if (old == before.end() || old->second != file) changed.push_back(name);
    }
    for (const auto& [name, file] : before) {
        if (!after.contains(name)) changed.push_back(name);
    }
    return changed;
}

TEST_F(SettingsFolder, ASecondCopyStopsAtTheLockBeforeItWritesAnySettingsFile) {
    const vurk::test::TempFolder root("second-copy");
    const fs::path config = root / "T";
    const fs::path first_streams = root / "first";
    fs::create_directories(first_streams);
    const std::unique_ptr<RunningHost> first = start(config, root / "data", first_streams);
    ASSERT_TRUE(first->wait_until(game_draws)) << first->output();
    // A settings file that a start writes when it is missing.
    fs::remove(config / "general.cfg");
    const FolderState before = folder_state(config);
    ASSERT_TRUE(before.contains("graphics.cfg"));

    // A graphics option would have the second copy write "graphics.cfg" back.
    const vurk::romgen::RunResult second = vurk::romgen::run_program(
        "/usr/bin/env", {"-u", "VURK_UI", "XDG_DATA_HOME=" + (root / "data").string(), vurk.string(), "--config",
                         config.string(), "--no-ui", "--msaa", "2"});
    EXPECT_EQ(second.exit_code, 6) << second.out << second.err;
    EXPECT_THAT(second.err, HasSubstr("[vurk] Already running: Zandrel is already open (or is still preparing the "
                                      "game) with this settings folder:\n  " + config.string() + "\n"));
    EXPECT_THAT(changed_files(before, folder_state(config)), IsEmpty());

    EXPECT_EQ(first->stop(), 0) << first->output();
}

}  // namespace
