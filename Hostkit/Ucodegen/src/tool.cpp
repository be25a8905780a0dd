/*
 * Drives one run of the translator. It reads the configuration, loads the text range and the
 * optional data range, and packs the text into big-endian words. It then analyses the program and
 * prints its warnings. From there it either writes the listing to `out` or writes the emitted C++
 * to the configured output through a temporary file. run_ucodegen checks the arguments and turns
 * each Error into its exit code. On failure it deletes whatever file `output` names, so a stale
 * result cannot remain.
 */
#include "ucodegen/tool.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "ucodegen/config.h"
#include "ucodegen/translate.h"

namespace ucodegen {
namespace {

namespace fs = std::filesystem;

// `size` bytes at `offset` of the file named by `key`.
std::vector<uint8_t> read_range(const std::string& key, const fs::path& path, uint64_t offset, uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(exit_input, fmt::format("{}: cannot open {}: {}", key, path.string(), std::strerror(errno)));
    in.seekg(0, std::ios::end);
    const uint64_t length = static_cast<uint64_t>(in.tellg());
    // Comparing size against length - offset, rather than adding offset + size, cannot overflow.
    // For example, length 0x1000, offset 0xF00 and size 0x200 fail because 0x200 > 0x100.
    if (offset > length || size > length - offset) {
        throw Error(exit_input, fmt::format("{}: {} has {:#x} bytes; the range {:#x} + {:#x} passes its end", key, path.string(),
                                            length, offset, size));
    }
    std::vector<uint8_t> bytes(size);
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        throw Error(exit_input, fmt::format("{}: cannot read {}", key, path.string()));
    }
    return bytes;
}

// Written beside the output and renamed over it, so a reader never sees half a file.
void write_atomically(const fs::path& path, const std::string& text) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw Error(exit_output, fmt::format("output: cannot write {}: {}", tmp.string(), std::strerror(errno)));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a write error may show only after close; the state is
        // checked afterwards.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(tmp, ignored);
            throw Error(exit_output, fmt::format("output: cannot write {}", tmp.string()));
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    // If the rename fails, the temporary file is removed and the existing output is left as it
    // was.
    if (ec) {
        fs::remove(tmp, ec);
        throw Error(exit_output, fmt::format("output: cannot write {}: {}", path.string(), ec.message()));
    }
}

int translate(const fs::path& config_path, bool list, std::FILE* out, std::FILE* err, fs::path& output) {
    // Until the configuration names its output, the default beside it is the file a failure must
    // not leave.
    std::error_code ignored;
    // The default is set before read_config can throw. A configuration that fails to parse then
    // still removes a stale n_aspMain.cpp. Listing mode writes no file, so nothing is removed.
    if (!list && fs::is_regular_file(config_path, ignored)) output = config_path.parent_path() / "n_aspMain.cpp";
    const Config config = read_config(config_path);
    if (!list) output = config.output;
    const std::vector<uint8_t> text_bytes = read_range("text_file", config.text_file, config.text_offset, config.text_size);
    std::vector<uint8_t> data;
    if (!config.data_file.empty()) data = read_range("data_file", config.data_file, config.data_offset, config.data_size);

    // A size that is not a multiple of 4 drops its last one to three bytes.
    std::vector<uint32_t> text(text_bytes.size() / 4);
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes 3C 01 80 00 become 0x3C018000.
        text[i] = (uint32_t{text_bytes[4 * i]} << 24) | (uint32_t{text_bytes[4 * i + 1]} << 16) |
                  (uint32_t{text_bytes[4 * i + 2]} << 8) | text_bytes[4 * i + 3];
    }
    const Program program = analyse(config, text, data);
    for (const std::string& warning : program.warnings) std::fprintf(err, "ucodegen: warning: %s\n", warning.c_str());
    if (list) {
        const std::string text_listing = listing(program);
        std::fwrite(text_listing.data(), 1, text_listing.size(), out);
        return exit_ok;
    }
    write_atomically(config.output, emit(config, program, text, XXH3_64bits(text_bytes.data(), text_bytes.size())));
    return exit_ok;
}

}  // namespace

int run_ucodegen(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    const bool list = !args.empty() && args[0] == "--list";
    // "--list" is recognised only as the first argument; with it exactly two arguments are needed,
    // without it exactly one.
    if (args.size() != (list ? 2u : 1u)) {
        std::fprintf(err, "usage: Ucodegen [--list] <config.toml>\n");
        return exit_usage;
    }
    fs::path output;
    try {
        return translate(args.back(), list, out, err, output);
    } catch (const Error& e) {
        std::fprintf(err, "ucodegen: error: %s\n", e.what());
        // An output left from an earlier run would pass for this run's result.
        if (!output.empty()) {
            std::error_code ignored;
            fs::remove(output, ignored);
        }
        return e.code();
    } catch (const std::exception& e) {
        std::fprintf(err, "ucodegen: error: %s\n", e.what());
        return exit_output;
    }
}

}  // namespace ucodegen
