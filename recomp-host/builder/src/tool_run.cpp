// Every program the build starts runs here: logged, with its output in a file of its own, and
// ended with everything it started when the build is cancelled or when it makes no output for
// too long, with a heartbeat line while it runs.
#include <atomic>
#include <mutex>

#include "builder/build.h"
#include "builder/build_progress.h"
#include "builder/first_run_log.h"
#include "platform/process.h"
#include "platform/paths.h"
#include "rom/recipe.h"

namespace vurk::build {
namespace {

std::atomic<BuildProgress*> current_progress{nullptr};
// The tool watch, in milliseconds.
std::atomic<std::int64_t> silence_limit_ms{ToolWatch{}.silence_limit.count()};
std::atomic<std::int64_t> heartbeat_interval_ms{ToolWatch{}.heartbeat_interval.count()};

long long whole_seconds(std::chrono::milliseconds time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time).count();
}

}  // namespace

void set_tool_watch(const ToolWatch& watch) {
    silence_limit_ms.store(watch.silence_limit.count());
    heartbeat_interval_ms.store(watch.heartbeat_interval.count());
}

void install_progress(BuildProgress* progress) { current_progress.store(progress); }
BuildProgress* installed_progress() { return current_progress.load(); }

void post_build_status(int code) {
    if (BuildProgress* p = installed_progress()) p->status.store(code);
}

bool build_cancelled() {
    const BuildProgress* p = installed_progress();
    return p != nullptr && p->cancel.load();
}

std::string display_command(const Command& command) {
    std::string line;
    for (const std::string& argument : command) {
        if (!line.empty()) line += ' ';
        if (argument.find(' ') != std::string::npos)
            line += '"' + argument + '"';
        else
            line += argument;
    }
    return line;
}

std::string exit_text(int result) {
    if (result == platform::process_silent) {
        return "no output for " + std::to_string(whole_seconds(std::chrono::milliseconds(silence_limit_ms.load()))) +
               " s";
    }
    return "exit " + std::to_string(result);
}

int run_logged_process(const Command& command, const std::filesystem::path& log) {
    first_run_log("run: %s", display_command(command).c_str());
    const int64_t start = monotonic_ns();
    // The run is named by its log ("cc-3.log"), which tells the jobs of a pool apart.
    std::filesystem::path named = log;
    if (named.empty() && !command.empty()) named = command.front();
    const std::string name = platform::path_to_utf8(named.filename());
    platform::ProcessWatch watch;
    watch.silence_limit = std::chrono::milliseconds(silence_limit_ms.load());
    watch.heartbeat_interval = std::chrono::milliseconds(heartbeat_interval_ms.load());
    watch.heartbeat = [&name](std::chrono::milliseconds running, std::chrono::milliseconds silent) {
        first_run_print("[first-run]   %s: still running after %lld s, no output for %lld s", name.c_str(),
                        whole_seconds(running), whole_seconds(silent));
    };
    // Console mode has no record to cancel through; its runs end by themselves or by the watch.
    const BuildProgress* progress = installed_progress();
    const int result =
        platform::run_child_process(command, log, progress != nullptr ? &progress->cancel : nullptr, watch);
    if (result == platform::process_silent) {
        first_run_print("[first-run]   %s: %s, ended with every process it started", name.c_str(),
                        exit_text(result).c_str());
    }
    const std::string output = log.empty() ? std::string("inherited") : platform::path_to_utf8(log);
    first_run_log("  -> exit %d in %.2f s (output: %s)", result, elapsed_seconds(start), output.c_str());
    return result;
}

std::string log_tail(const std::filesystem::path& log, std::size_t lines) {
    const std::string text = read_text_file(log);
    std::vector<std::string_view> all;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        all.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    std::string tail;
    const std::size_t first = all.size() > lines ? all.size() - lines : 0;
    for (std::size_t i = first; i < all.size(); ++i) {
        tail += "    ";
        tail += all[i];
        tail += '\n';
    }
    return tail;
}

}  // namespace vurk::build
