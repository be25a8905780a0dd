/*
 * Keeps one log file, first-run.log in the given folder, behind a process-wide mutex, and stamps
 * each line with seconds since the log was opened. Until open_first_run_log succeeds,
 * first_run_log drops its text, while first_run_print still reaches stdout. Both format into a
 * 2048-byte buffer, so longer lines are cut short. Also holds the monotonic clock helpers and a
 * free-disk-space probe used around the build.
 */
#include "builder/first_run_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>

#include "builder/game_abi.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace vurk {
namespace {

// 1 MiB; a bigger log is renamed to first-run.log.old at the next open, so the log starts again.
constexpr uintmax_t log_size_limit = 1048576;

struct Log {
    std::mutex lock;
    platform::FilePtr file;
    int64_t start_ns = 0;
};

Log& log() {
    static Log l;
    return l;
}

void write_line(const char* text) {
    Log& l = log();
    std::lock_guard guard(l.lock);
    if (!l.file) return;
    // An elapsed time of 2.5 s prints as "[   2.500]".
    std::fprintf(l.file.get(), "[%8.3f] %s\n", elapsed_seconds(l.start_ns), text);
    std::fflush(l.file.get());
}

void format_line(char (&buffer)[2048], const char* format, va_list args) {
    std::vsnprintf(buffer, sizeof buffer, format, args);
}

}  // namespace

int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double elapsed_seconds(int64_t start_ns) { return static_cast<double>(monotonic_ns() - start_ns) / 1e9; }

void open_first_run_log(const std::filesystem::path& folder) {
    Log& l = log();
    std::lock_guard guard(l.lock);
    // A second open keeps the first file and its start time.
    if (l.file) return;
    const auto path = folder / "first-run.log";
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        const uintmax_t size = std::filesystem::file_size(path, ec);
        // A size that cannot be read also moves the file aside; a failed rename is ignored and
        // appending goes on.
        if (ec || size > log_size_limit) std::filesystem::rename(path, folder / "first-run.log.old", ec);
    }
    l.file = platform::open_file_utf8(platform::path_to_utf8(path), "ab");
    // Set even when the open failed, so elapsed_seconds still has a start.
    l.start_ns = monotonic_ns();
    if (!l.file) return;
    char when[64] = "";
    if (const auto local = platform::local_time(std::time(nullptr))) {
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &*local);
    }
    std::fprintf(l.file.get(), "\n=== %s  engine ABI %d  (times are seconds since this start) ===\n", when,
                 static_cast<int>(VURK_GAME_ABI_VERSION));
    std::fflush(l.file.get());
}

bool first_run_log_open() {
    Log& l = log();
    std::lock_guard guard(l.lock);
    return l.file != nullptr;
}

void first_run_log(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    format_line(buffer, format, args);
    va_end(args);
    write_line(buffer);
}

void first_run_print(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    format_line(buffer, format, args);
    va_end(args);
    // One call, so that lines printed by several compile workers stay whole.
    std::fprintf(stdout, "%s\n", buffer);
    std::fflush(stdout);
    write_line(buffer);
}

uint64_t free_disk_space(const std::filesystem::path& folder) {
    // A test override: VURK_FAKE_FREE_MB=500 gives 500 × 1048576 = 524288000 bytes; text atoll
    // cannot read counts as 0.
    if (const char* fake = std::getenv("VURK_FAKE_FREE_MB"); fake != nullptr && *fake != '\0') {
        return static_cast<uint64_t>(std::atoll(fake)) * 1048576u;
    }
    std::filesystem::path p = folder;
    std::error_code ec;
    // The folder may not exist yet, so this climbs to the nearest existing ancestor and stops at
    // the root, where parent_path returns itself.
    while (!p.empty() && !std::filesystem::exists(p, ec)) {
        std::filesystem::path parent = p.parent_path();
        if (parent == p) break;
        p = std::move(parent);
    }
    const auto mib = platform::free_disk_space_mib(p);
    // Free space that cannot be read is reported as unlimited.
    if (!mib) return std::numeric_limits<uint64_t>::max();
    return *mib * 1048576u;
}

}  // namespace vurk
