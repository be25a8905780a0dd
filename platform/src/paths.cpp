/*
 * Finds the folders the program uses and offers small helpers that take paths as plain byte
 * strings. settings_folder gathers candidate places from the working folder, the executable's
 * folder, the environment and the home folder. choose_settings_folder then takes the first that
 * applies. A portable.txt marker in the working folder, the program folder or beside an app bundle
 * wins over the per-user data folders. Gathering is kept apart from choosing, so places can be
 * passed in directly.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace vurk::platform {

namespace fs = std::filesystem;

namespace {

std::string environment_text(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both come back empty, and callers treat them alike.
    return value != nullptr ? value : "";
}

bool has_portable_marker(const fs::path& folder) {
    std::error_code ec;
    // An empty folder would test a relative portable.txt in the working folder, so it is refused.
    // An error while checking counts as no marker.
    return !folder.empty() && fs::exists(folder / "portable.txt", ec);
}

bool is_bundle_program_folder(const fs::path& folder) {
    // For example /Apps/Game.app/Contents/MacOS matches.
    return folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents";
}

std::string home_folder() {
    std::string home = environment_text("HOME");
    if (!home.empty()) {
        return home;
    }
    // If the entry does not fit in this buffer, the lookup fails and home is left empty.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        home = found->pw_dir;
    }
    return home;
}

}  // namespace

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::string(text));
}

std::string path_to_utf8(const fs::path& path) {
    return path.string();
}

void FileCloser::operator()(std::FILE* file) const noexcept {
    if (file != nullptr) {
        std::fclose(file);
    }
}

FilePtr open_file_utf8(std::string_view path, std::string_view mode) {
    // "e": the descriptor must not leak into the build's compilers and tools.
    const std::string cloexec_mode = std::string(mode) + "e";
    return FilePtr(std::fopen(std::string(path).c_str(), cloexec_mode.c_str()));
}

fs::path program_folder(const fs::path& program_path) {
    std::vector<char> buffer(32768);
    // readlink writes no terminator, and a result that fills the whole buffer may be cut short, so
    // only a shorter one is used.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length > 0 && static_cast<std::size_t>(length) < buffer.size()) {
        return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length))).parent_path();
    }
    // Fallback: the given program path is made absolute against the working folder. An error gives
    // an empty path.
    std::error_code ec;
    const fs::path absolute = fs::absolute(program_path, ec);
    return ec ? fs::path() : absolute.parent_path();
}

fs::path choose_settings_folder(const SettingsFolderPlaces& places, std::string_view name) {
    if (has_portable_marker(places.current_folder)) {
        return places.current_folder;
    }
    if (has_portable_marker(places.program_folder)) {
        return places.program_folder;
    }
    if (is_bundle_program_folder(places.program_folder)) {
        // Three parents up from /Apps/Game.app/Contents/MacOS is /Apps, the folder that holds the
        // bundle.
        const fs::path beside_bundle = places.program_folder.parent_path().parent_path().parent_path();
        if (has_portable_marker(beside_bundle)) {
            return beside_bundle;
        }
    }
    // LOCALAPPDATA, when set, is checked before XDG_DATA_HOME and HOME.
    if (!places.local_app_data.empty()) {
        return fs::path(places.local_app_data) / name;
    }
    // A relative XDG_DATA_HOME is invalid by its own convention and is ignored.
    if (!places.xdg_data_home.empty() && fs::path(places.xdg_data_home).is_absolute()) {
        return fs::path(places.xdg_data_home) / name;
    }
    if (!places.home.empty()) {
        return fs::path(places.home) / ".local" / "share" / name;
    }
    if (!places.current_folder.empty()) {
        return places.current_folder / name;
    }
    // Empty only when no place at all is known.
    return {};
}

SettingsFolderPlaces settings_folder_places(const fs::path& program_path) {
    SettingsFolderPlaces places;
    std::error_code ec;
    places.current_folder = fs::current_path(ec);
    // An empty current folder makes both the marker check and the last fallback pass it by.
    if (ec) {
        places.current_folder.clear();
    }
    places.program_folder = program_folder(program_path);
    places.local_app_data = environment_text("LOCALAPPDATA");
    places.xdg_data_home = environment_text("XDG_DATA_HOME");
    places.home = home_folder();
    return places;
}

fs::path settings_folder(const fs::path& program_path, std::string_view name) {
    return choose_settings_folder(settings_folder_places(program_path), name);
}

fs::path resources_folder_of(const fs::path& program_folder) {
    // Inside a bundle, resources lie in Contents/Resources. Elsewhere they lie in a resources
    // folder beside the program.
    if (is_bundle_program_folder(program_folder)) {
        return program_folder.parent_path() / "Resources";
    }
    return program_folder / "resources";
}

std::error_code create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ec;
    // Something other than a folder may stand at the name without the creation saying so.
    if (!fs::is_directory(folder, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    return {};
}

fs::path resources_folder(const fs::path& program_path) {
    return resources_folder_of(program_folder(program_path));
}

}  // namespace vurk::platform
