/*
 * Answers the "--blob-hash" command: it identifies the release from the ROM, hashes the code blob
 * built for that release, optionally writes the blob to a file, and prints one line on standard
 * output. Each failure goes through one helper that writes a line to standard error and returns
 * the check-failed exit status.
 */
#include <cstdio>

#include "platform/exit.h"
#include "recipes/code_blob.h"
#include "rom/check.h"
#include "rom/release.h"

namespace vurk {
namespace {

// Flushes standard error right away, so the message is out before the caller returns the exit
// status.
int refuse(const char* prefix, const std::string& text) {
    std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
    std::fflush(stderr);
    return exit_status(ExitCode::check_failed);
}

}  // namespace

int answer_blob_hash(const std::filesystem::path& rom, const std::optional<std::filesystem::path>& dump) {
    const RomCheckResult check = check_rom(rom);
    if (!check.version) return refuse("[vurk] --blob-hash: ", check.text);
    std::string hash;
    std::string error;
    if (!compute_blob_hash(*check.version, rom, hash, error)) return refuse("[vurk] --blob-hash: ", error);
    // The dump comes before the print, so a failed dump leaves standard output empty. Its error
    // text is not given the "--blob-hash: " prefix.
    if (dump && !dump_code_blob(*check.version, rom, *dump, error)) return refuse("[vurk] ", error);
    std::printf("%s %s %s\n", hash.c_str(), check.version->id, check.version->code_class);
    std::fflush(stdout);
    return exit_status(ExitCode::success);
}

}  // namespace vurk
