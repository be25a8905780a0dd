// The compiler the build uses and the pool of workers that runs its compile jobs.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "builder/build.h"
#include "builder/build_progress.h"
#include "builder/first_run_log.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace vurk::build {
namespace fs = std::filesystem;
namespace {

// The first PATH entry holding the program, as an absolute path; empty when none does.
fs::path search_path(const char* path_variable, const char* program) {
    // A null PATH finds nothing. Entries are split on ':' and empty ones are skipped:
    // "/usr/bin::/opt/bin" tries /usr/bin/clang, then /opt/bin/clang.
    if (path_variable == nullptr) return {};
    std::string_view rest = path_variable;
    while (true) {
        const std::size_t end = rest.find(':');
        const std::string_view entry = rest.substr(0, end);
        if (!entry.empty()) {
            const fs::path candidate = fs::path(entry) / program;
            std::error_code ec;
            // Only regular files count and errors read as not found; the first match in PATH order
            // wins.
            if (fs::is_regular_file(candidate, ec)) return fs::absolute(candidate, ec);
        }
        if (end == std::string_view::npos) return {};
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

// Prefers the bundled clang under resources/toolchain/bin over one on PATH; with
// VURK_FAKE_NO_COMPILER set, both lookups are skipped and the no-compiler failure follows.
bool find_toolchain(const fs::path& resources, const char* path_variable, Toolchain& toolchain, std::string& error) {
    const fs::path bundled = resources / "toolchain" / "bin";
    std::error_code ec;
    fs::path cc;
    if (std::getenv("VURK_FAKE_NO_COMPILER") == nullptr) {
        // The bundled clang only has to exist, while a PATH entry must be a regular file.
        if (fs::exists(bundled / "clang", ec)) {
            cc = bundled / "clang";
            toolchain.description = "bundled clang (" + platform::path_to_utf8(cc) + ")";
        } else if (fs::path found = search_path(path_variable, "clang"); !found.empty()) {
            cc = found;
            toolchain.description = "system clang (" + platform::path_to_utf8(cc) + ")";
        }
    }
    if (cc.empty()) {
        // The status goes to the installed progress record, if there is one, before the failure is
        // returned.
        post_build_status(build_status_no_compiler);
        error = "The bundled compiler (resources/toolchain/bin/clang) is missing and no clang is on the PATH: "
                "reinstall the app.";
        return false;
    }
    // clang++ beside the chosen clang; a missing one fails the glue's compile with its own text.
    toolchain.cc = platform::path_to_utf8(cc);
    toolchain.cxx = platform::path_to_utf8(cc.parent_path() / "clang++");
    toolchain.arguments.clear();
    return true;
}

// A variable of 1 or more wins, capped at 4096: "8" gives 8 and "9999" gives 4096. Otherwise the
// hardware thread count is used, but never below 1.
unsigned build_job_count(const char* variable, unsigned hardware_threads) {
    if (variable != nullptr) {
        // The leading integer, sign allowed; anything else reads as 0 and is ignored.
        const long long jobs = std::strtoll(variable, nullptr, 10);
        if (jobs >= 1) return static_cast<unsigned>(std::min<long long>(jobs, 4096));
    }
    return std::max(hardware_threads, 1u);
}

std::vector<fs::path> generated_sources(const fs::path& folder) {
    std::vector<fs::path> sources;
    std::error_code ec;
    // A read error ends the listing and keeps what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= 6 && name.starts_with("funcs_") && it->path().extension() == ".c")
            sources.push_back(it->path());
    }
    // Sorted by path, so the list does not depend on the order the directory is read in.
    std::stable_sort(sources.begin(), sources.end());
    return sources;
}

namespace {

// Shared by every worker: next hands out job indices, failed stops new jobs after the first error,
// and mutex guards writing error. The references must outlive the workers, and compile_all joins
// them before it returns.
struct Pool {
    const std::vector<Command>& jobs;
    const fs::path& log_folder;
    std::string_view label;
    std::string& error;
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
};

void compile_worker(Pool& pool) {
    while (true) {
        // fetch_add gives each index to exactly one worker; an index past the end only makes that
        // worker stop.
        const std::uint64_t i = pool.next.fetch_add(1);
        // Failure and cancel are checked only before a job is taken.
        if (i >= pool.jobs.size() || pool.failed.load() || build_cancelled()) return;
        const fs::path log = pool.log_folder / (std::string(pool.label) + "-" + std::to_string(i) + ".log");
        const int result = run_logged_process(pool.jobs[i], log);
        // A result of -2 ends this worker without setting failed or error.
        if (result == -2) return;
        if (result == 0) {
            if (BuildProgress* p = installed_progress()) p->done.fetch_add(1);
            continue;
        }
        std::lock_guard lock(pool.mutex);
        // exchange lets only the first failing job write error; later failures are not reported.
        if (!pool.failed.exchange(true)) {
            pool.error = std::string(pool.label) + " job " + std::to_string(i) + " failed (" + exit_text(result) +
                         "):\n" + log_tail(log);
            first_run_log("%s", pool.error.c_str());
        }
    }
}

}  // namespace

bool compile_all(const std::vector<Command>& jobs, const fs::path& log_folder, std::string_view label,
                 std::string& error) {
    Pool pool{jobs, log_folder, label, error, {}, {}, {}};
    const unsigned threads = build_job_count(std::getenv("VURK_BUILD_JOBS"), platform::hardware_threads());
    // At least one worker and never more than jobs: 16 threads and 3 jobs give 3 workers, and 0
    // jobs still start one, which returns at once.
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads, jobs.size()));
    std::vector<std::jthread> pool_threads;
    pool_threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) pool_threads.emplace_back([&pool] { compile_worker(pool); });
    // Clearing the jthreads joins them, so every worker is done before failed is read.
    pool_threads.clear();  // joins every worker
    return !pool.failed.load();
}

}  // namespace vurk::build
