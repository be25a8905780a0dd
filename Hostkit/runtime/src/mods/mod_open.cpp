/*
 * Opens mods from a zip file, a loose folder or bytes in memory, and registers each one as an
 * opened mod. The path and memory entry points choose a file handle and pass it to open_mod.
 * open_mod reads mod.json or, where the container allows, builds a manifest from the file name. It
 * then rejects duplicate ids and unknown games, notes which content files are present, loads
 * stored configuration and a thumbnail, and adds the mod under mod_mutex. scan_mods_folder closes
 * the current mods, opens each eligible folder entry, then opens any embedded mod whose id the
 * folder did not supply, collecting failures instead of stopping.
 */
#include "mods/mod_context.h"

#include "mods/file_handle.h"

#include <cstdio>
#include <string>
#include <system_error>

namespace recomp::mods {

namespace fs = std::filesystem;

// A status that cannot be read counts as a missing mod. A regular file is opened as a zip and a
// directory as loose files; either handle reports its own failure through error.
ModOpenError ModContext::open_mod_from_path(const fs::path& path, std::string& error_param,
                                            const std::vector<size_t>& supported_content_types,
                                            bool requires_manifest) {
    ModManifest manifest;
    manifest.mod_root_path = path;
    error_param.clear();
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return ModOpenError::ModDoesNotExist;
    ModOpenError error = ModOpenError::Good;
    if (fs::is_regular_file(status)) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
    } else if (fs::is_directory(status)) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, error);
    } else {
        return ModOpenError::NotAFileOrFolder;
    }
    if (error != ModOpenError::Good) return error;
    return open_mod(manifest, error_param, supported_content_types, requires_manifest);
}

ModOpenError ModContext::open_mod_from_memory(std::span<const uint8_t> bytes, std::string& error_param,
                                              const std::vector<size_t>& supported_content_types,
                                              bool requires_manifest) {
    ModManifest manifest;
    ModOpenError error = ModOpenError::Good;
    // Bytes in memory are always treated as a zip, and mod_root_path stays empty.
    manifest.file_handle = std::make_unique<ZipModFileHandle>(bytes, error);
    if (error != ModOpenError::Good) return error;
    return open_mod(manifest, error_param, supported_content_types, requires_manifest);
}

ModOpenError ModContext::open_mod(ModManifest& manifest, std::string& error_param,
                                  const std::vector<size_t>& supported_content_types, bool requires_manifest) {
    // The config exists before the manifest is parsed so that parse_manifest can fill in the mod's
    // configuration schema.
    recomp::config::Config config = create_mod_config();
    ModFileRead read = ModFileRead::Absent;
    const std::vector<uint8_t> manifest_bytes =
        manifest.file_handle->read_file_bounded("mod.json", max_manifest_size, read);
    // A manifest that is there but too large or damaged is a reading fault: calling it missing
    // would send the player looking for it.
    if (read == ModFileRead::TooLarge || read == ModFileRead::Unreadable) {
        error_param = read == ModFileRead::TooLarge
                          ? "mod.json is larger than " + std::to_string(max_manifest_size >> 20) + " MiB"
                          : std::string("mod.json cannot be read");
        return ModOpenError::FileError;
    }
    if (read == ModFileRead::Read) {
        const ModOpenError e = parse_manifest(manifest, manifest_bytes, error_param, &config);
        if (e != ModOpenError::Good) return e;
    } else if (requires_manifest) {
        return ModOpenError::NoManifest;
    } else {
        // A built manifest, for example from "cool_mod.zip", gets id and display name "cool_mod",
        // version 0.0.0, every registered mod game, and is enabled by default. Its id must pass
        // the same file-name check as a manifest name.
        ModManifest built;
        built.mod_root_path = std::move(manifest.mod_root_path);
        built.file_handle = std::move(manifest.file_handle);
        built.mod_game_ids = mod_game_id_order;
        built.id = built.mod_root_path.stem().string();
        built.display_name = built.id;
        built.authors = {"Unknown"};
        built.version = Version{0, 0, 0, {}};
        built.minimum_recomp_version = Version{0, 0, 0, {}};
        built.enabled_by_default = true;
        manifest = std::move(built);
        if (!is_safe_file_name(manifest.id)) {
            error_param = "id";
            return ModOpenError::UnsafeManifestName;
        }
    }
    // Ids must be unique within opened_mod_ids; the first mod opened with an id keeps it, and
    // later ones fail with that id named.
    if (opened_mod_ids.contains(manifest.id)) {
        error_param = manifest.id;
        return ModOpenError::DuplicateMod;
    }
    opened_mod_ids.insert(manifest.id);

    std::vector<size_t> game_indices;
    // Every game the mod lists must be registered; the first unknown one fails the open and is
    // named in error_param.
    for (const std::string& game_id : manifest.mod_game_ids) {
        const auto game = find_game_index(game_id);
        if (!game) {
            error_param = game_id;
            return ModOpenError::WrongGame;
        }
        game_indices.push_back(*game);
    }

    std::vector<size_t> held_types;
    auto test_type = [&](size_t type) {
        if (manifest.file_handle->file_exists(content_types[type].content_filename)) held_types.push_back(type);
    };
    // An empty list means the container sets no limit, so every content type is tested; otherwise
    // only the listed types are. held_types keeps the index of each type whose content file
    // exists.
    if (supported_content_types.empty()) {
        for (size_t type = 0; type < content_types.size(); ++type) test_type(type);
    } else {
        for (size_t type : supported_content_types) test_type(type);
    }

    config.set_id(manifest.id);
    config.set_mod_version(manifest.version.to_string());
    // Stored option values are read into config once its id and version are set.
    parse_mod_config_storage(manifest.id, config);

    bool found = false;
    std::vector<uint8_t> thumbnail = manifest.file_handle->read_file("thumb.dds", found);
    // A DDS thumbnail is preferred; PNG is tried only when thumb.dds is absent.
    if (!found) thumbnail = manifest.file_handle->read_file("thumb.png", found);

    add_opened_mod(std::move(manifest), std::move(config), std::move(game_indices), std::move(held_types),
                   std::move(thumbnail));
    return ModOpenError::Good;
}

// The new mod's index is the current count. It is recorded by id and by file name before the mod
// is appended, and goes to the end of mod_order, all under mod_mutex. emplace keeps an existing
// map entry, so a second mod with the same file name leaves the first one's index in
// opened_mods_by_filename.
void ModContext::add_opened_mod(ModManifest&& manifest, recomp::config::Config&& config,
                                std::vector<size_t>&& game_indices, std::vector<size_t>&& held_types,
                                std::vector<uint8_t>&& thumbnail) {
    std::lock_guard lock(mod_mutex);
    const size_t index = opened_mods.size();
    opened_mods_by_id.emplace(manifest.id, index);
    opened_mods_by_filename.emplace(manifest.mod_root_path.filename().string(), index);
    opened_mods.emplace_back(*this, std::move(manifest), std::move(config), std::move(game_indices),
                             std::move(held_types), std::move(thumbnail));
    mod_order.push_back(index);
}

std::vector<ModOpenErrorDetails> ModContext::scan_mods_folder(const fs::path& folder) {
    std::vector<ModOpenErrorDetails> errors;
    close_mods();

    std::error_code ec;
    // Entries denied by permissions are skipped; an error from creating or advancing the iterator
    // ends the loop without a report.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string stem = path.stem().string();
        const std::string extension = path.extension().string();
        std::error_code status_error;
        const auto status = it->status(status_error);
        std::vector<size_t> supported;
        bool requires_manifest = true;
        bool candidate = false;
        // An entry whose status cannot be read is passed over like a non-mod rather than ending
        // the scan.
        if (!status_error && fs::is_regular_file(status)) {
            // A file counts as a mod only when its extension, compared as-is with its dot, is a
            // key of container_types, which gives the allowed content types and whether a manifest
            // is required. Folders always qualify, with every content type allowed and a manifest
            // required.
            const auto container = container_types.find(extension);
            if (container != container_types.end()) {
                supported = container->second.supported_content_types;
                requires_manifest = container->second.requires_manifest;
                candidate = true;
            }
        } else if (!status_error && fs::is_directory(status)) {
            candidate = true;
        }
        if (!candidate) {
            std::printf("Skipping non-mod %s%s\n", stem.c_str(), extension.c_str());
            continue;
        }
        std::printf("Opening mod %s\n", stem.c_str());
        std::string error_param;
        const ModOpenError e = open_mod_from_path(path, error_param, supported, requires_manifest);
        if (e != ModOpenError::Good) errors.push_back({path, e, error_param});
    }
    // Pushes out the progress lines printed above before the embedded mods are opened.
    std::fflush(stdout);

    // Embedded mods come last and only when the folder gave no mod with the same id, so a folder
    // copy takes precedence. Their errors carry the mod id as the path.
    for (const auto& [mod_id, bytes] : embedded_mods) {
        if (opened_mods_by_id.contains(mod_id)) continue;
        std::string error_param;
        const ModOpenError e = open_mod_from_memory(bytes, error_param, {}, true);
        if (e != ModOpenError::Good) errors.push_back({fs::path(mod_id), e, error_param});
    }
    return errors;
}

}  // namespace recomp::mods
