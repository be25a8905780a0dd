#include "recipes/stamp.h"

#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/paths.h"
#include "recipes/files.h"
#include "rom/recipe.h"
#include "rom/release.h"

namespace vurk {
namespace {

namespace fs = std::filesystem;

struct StateFree {
    void operator()(XXH3_state_t* state) const noexcept { XXH3_freeState(state); }
};

// Streams the file so that large toolchain or SDK files never sit in memory whole; a file that
// cannot be read counts as empty.
std::uint64_t hash_file(const fs::path& path) {
    static const std::uint64_t empty = XXH3_64bits(nullptr, 0);
    platform::FilePtr file = platform::open_file_utf8(platform::path_to_utf8(path), "rb");
    if (!file) return empty;
    std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return empty;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        XXH3_64bits_update(state.get(), buffer.data(), n);
        if (n < buffer.size()) break;
    }
    if (std::ferror(file.get())) return empty;
    return XXH3_64bits_digest(state.get());
}

// Regular files (and anything else that is neither a folder nor a link) under `folder`, at any
// depth, without following links into folders.
void collect_files(const fs::path& folder, std::vector<fs::path>& files) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code status_error;
        const fs::file_status status = it->symlink_status(status_error);
        // An entry that vanished is skipped; one whose kind cannot be read still counts by its
        // name, so the key changes rather than the check failing.
        if (status.type() == fs::file_type::not_found) continue;
        if (!status_error && (fs::is_symlink(status) || fs::is_directory(status))) continue;
        if (it->path().filename().native().starts_with('.')) continue;
        files.push_back(it->path());
    }
}

fs::path canonical_or_absolute(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    if (!ec) return p;
    p = fs::absolute(path, ec);
    return ec ? path.lexically_normal() : p.lexically_normal();
}

}  // namespace

std::string hash_text(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

fs::path stamp_path(const fs::path& library) {
    fs::path stamp = library;
    stamp += ".stamp";
    return stamp;
}

std::uint64_t hash_resources() {
    const fs::path& resources = resources_folder_path();
    std::vector<fs::path> files;
    // No resources folder is no files, never the current folder's.
    if (!resources.empty())
        for (const char* sub : {"classes", "sdk", "tools"}) collect_files(resources / sub, files);
    std::sort(files.begin(), files.end());

    // Names are taken relative to the canonical resources folder, so a relative or differently
    // spelled resources path gives the same key.
    const fs::path root = canonical_or_absolute(resources);
    std::string lines;
    for (const fs::path& file : files) {
        lines += platform::path_to_utf8(canonical_or_absolute(file).lexically_relative(root));
        lines += ':';
        lines += hash_text(hash_file(file));
        lines += '\n';
    }
    return XXH3_64bits(lines.data(), lines.size());
}

std::string library_inputs_key(const VersionInfo& release, unsigned abi_version) {
    return "abi=" + std::to_string(abi_version) + " class=" + release.code_class + " res=" +
           hash_text(hash_resources()) + " rom=" + hash_text(release.rom_xxh3) + "\n";
}

std::string library_line(std::span<const std::uint8_t> library) {
    return "lib=" + hash_text(XXH3_64bits(library.data(), library.size())) + " size=" + std::to_string(library.size()) +
           "\n";
}

std::string check_library_stamp(const fs::path& library, std::string_view inputs_key) {
    std::error_code ec;
    if (!fs::exists(library, ec) || ec) return "no game library yet";
    const std::string stamp = read_text_file(stamp_path(library));
    if (stamp.empty()) return "no manifest next to the game library";
    if (!std::string_view(stamp).starts_with(inputs_key))
        return "the game library was built from other inputs (app update, other ROM or recipe)";
    std::vector<std::uint8_t> bytes;
    if (!read_rom_file(library, bytes)) return "the game library cannot be read";
    if (std::string_view(stamp).substr(inputs_key.size()) != library_line(bytes))
        return "the game library does not match its manifest (damaged or incomplete)";
    return {};
}

ExistingLibrary decide_existing_library(const VersionInfo& release, const fs::path& built_library,
                                        const fs::path& named_library, bool rebuild, unsigned abi_version) {
    if (!named_library.empty()) return {LibraryChoice::load_named, named_library, {}};
    if (rebuild) return {LibraryChoice::build, {}, "a rebuild was asked for"};
    if (!class_recipe_exists(release.code_class))
        return {LibraryChoice::build, {}, std::string("this app has no recipe for code class ") + release.code_class};
    std::string reason = check_library_stamp(built_library, library_inputs_key(release, abi_version));
    if (!reason.empty()) return {LibraryChoice::build, {}, std::move(reason)};
    return {LibraryChoice::load_built, built_library, {}};
}

}  // namespace vurk
