#pragma once
// The first-run log ("first-run.log" in the settings folder) and the small helpers the first run
// and the build share. Lines from several threads stay whole; the log is best effort and never
// reports its own failures.
#include <cstdint>
#include <filesystem>

namespace vurk {

// Opens the log once per process for appending (a log above 1 MiB becomes "first-run.log.old"
// first) and writes the start header.
void open_first_run_log(const std::filesystem::path& folder);
bool first_run_log_open();

// One line, prefixed with the seconds since the log was opened; dropped while the log is closed.
void first_run_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text (cut at 2047 bytes) and a line feed on standard output, then the same as a log line.
void first_run_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

double elapsed_seconds(int64_t start_ns);
int64_t monotonic_ns();

// Free bytes for this user where the folder lies (or would lie). "VURK_FAKE_FREE_MB" replaces
// the answer; a volume that cannot be asked counts as unlimited so it never blocks a build.
uint64_t free_disk_space(const std::filesystem::path& folder);

}  // namespace vurk
