// Every program the build starts runs here: logged, with its output in a file of its own, and
// ended with everything it started when the build is cancelled.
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

}  // namespace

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

int run_logged_process(const Command& command, const std::filesystem::path& log) {
    first_run_log("run: %s", display_command(command).c_str());
    const int64_t start = monotonic_ns();
    // Console mode has no record to cancel through; its runs are waited for to their end.
    const BuildProgress* progress = installed_progress();
    const int result = progress != nullptr ? platform::run_child_process(command, log, &progress->cancel)
                                           : platform::run_process(command, log);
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
