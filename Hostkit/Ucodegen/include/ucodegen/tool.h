#pragma once
// The tool as the first-run build runs it: `Ucodegen <config.toml>` writes the translated
// microcode; `Ucodegen --list <config.toml>` prints what the text holds instead.
#include <cstdio>
#include <string>
#include <vector>

namespace ucodegen {

// Arguments without the program name. Errors go to `err` as "ucodegen: error: ..." lines; the
// result is the exit code (see ExitCode).
int run_ucodegen(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace ucodegen
