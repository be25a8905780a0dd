/*
 * Implements the host functions that mod code calls for its configuration values, its version, its
 * save file and paths, and registers them under their export names. Each one reads its arguments
 * from the guest context registers and guest memory and fetches data through the locked accessors.
 * Integers go back through write_return_s32 and doubles in f0.d. Strings are copied onto the guest
 * heap, where recomp_free_config_string releases them. Functions registered with a mod index
 * receive the calling mod's index.
 */
#include "mods/config_exports.h"

#include "mods/guest_memory.h"
#include "mods/locked.h"
#include "recomp/runtime.h"
#include "recomp/saves.h"
#include "recomp/sections.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <variant>

namespace recomp::mods {
namespace {

// Truncation toward zero, with the out-of-range and NaN cases giving what the console's own
// conversion gives rather than undefined behaviour.
int32_t double_to_s32(double d) {
    // Example: 3.9 gives 3 and -3.9 gives -3, while 3e9 and NaN give INT32_MIN. A NaN fails both
    // comparisons, so the negated test catches it.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(d);
}

void return_path(uint8_t* rdram, recomp_context* ctx, const std::filesystem::path& path) {
    // Relative paths are made absolute and handed over as UTF-8 bytes.
    const std::u8string text = std::filesystem::absolute(path).u8string();
    copy_string_to_guest_heap(rdram, ctx, {reinterpret_cast<const char*>(text.data()), text.size()});
}

}  // namespace

void recomp_get_config_u32(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    const ConfigValue value = get_mod_config_value_locked(mod_index, read_guest_string_arg0(rdram, ctx));
    int32_t result = 0;
    // Enum values pass through bit for bit, so 0xFFFFFFFF reads as -1. Bools give 1 or 0, and
    // strings or unknown options give 0.
    if (const auto* u = std::get_if<uint32_t>(&value)) result = static_cast<int32_t>(*u);
    else if (const auto* d = std::get_if<double>(&value)) result = double_to_s32(*d);
    else if (const auto* b = std::get_if<bool>(&value)) result = *b ? 1 : 0;
    write_return_s32(ctx, result);
}

void recomp_get_config_double(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    const ConfigValue value = get_mod_config_value_locked(mod_index, read_guest_string_arg0(rdram, ctx));
    double result = 0.0;
    // Same conversions as the u32 getter but without truncation; strings and unknown ids give 0.0.
    if (const auto* u = std::get_if<uint32_t>(&value)) result = static_cast<double>(*u);
    else if (const auto* d = std::get_if<double>(&value)) result = *d;
    else if (const auto* b = std::get_if<bool>(&value)) result = *b ? 1.0 : 0.0;
    ctx->f0.d = result;
}

void recomp_get_config_string(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    const ConfigValue value = get_mod_config_value_locked(mod_index, read_guest_string_arg0(rdram, ctx));
    if (const auto* s = std::get_if<std::string>(&value)) {
        copy_string_to_guest_heap(rdram, ctx, *s);
    } else {
        // A zero address tells the guest that the option has no string value.
        ctx->r2 = 0;
    }
}

void recomp_free_config_string(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t address = static_cast<uint32_t>(ctx->r4);
    // A zero address is ignored, matching the zero returned for non-string options.
    if (address == 0) return;
    guest_heap_free(rdram, host_address_of(rdram, address));
}

void recomp_get_mod_version(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    // r4, r5 and r6 hold the guest addresses of three 32-bit outputs, filled in major, minor,
    // patch order.
    uint8_t* major = host_address_of(rdram, ctx->r4);
    uint8_t* minor = host_address_of(rdram, ctx->r5);
    uint8_t* patch = host_address_of(rdram, ctx->r6);
    const Version version = get_mod_version_locked(mod_index);
    const uint32_t words[] = {uint32_t(version.major), uint32_t(version.minor), uint32_t(version.patch)};
    std::memcpy(major, &words[0], 4);
    std::memcpy(minor, &words[1], 4);
    std::memcpy(patch, &words[2], 4);
}

void recomp_change_save_file(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    const std::string name = read_guest_string_arg0(rdram, ctx);
    // The name becomes a file name under the mod's own save folder; one that could leave it
    // (or name a folder) is refused, and the current save stays.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos) {
        // Any "..", even inside a name such as "a..b", is refused as well.
        std::fprintf(stderr, "Refusing save file name \"%s\": it must be a plain file name\n", name.c_str());
        return;
    }
    recomp::change_save_file(get_mod_save_name_locked(mod_index), name);
}

void recomp_get_save_file_path(uint8_t* rdram, recomp_context* ctx) {
    return_path(rdram, ctx, recomp::get_save_file_path());
}

void recomp_get_mod_folder_path(uint8_t* rdram, recomp_context* ctx) {
    return_path(rdram, ctx, recomp::get_mods_folder_path());
}

void recomp_get_mod_file_path(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    return_path(rdram, ctx, get_mod_file_path_locked(mod_index));
}

void recomp_is_dependency_met(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    const std::string id = read_guest_string_arg0(rdram, ctx);
    // The bool result becomes 1 or 0.
    write_return_s32(ctx, static_cast<int32_t>(is_dependency_met_locked(mod_index, id)));
}

void register_config_exports() {
    // Exports registered through the mod index variant get the calling mod's index as a third
    // argument; the others take only rdram and the context.
    recomp::register_base_export_with_mod_index("recomp_get_config_u32", recomp_get_config_u32);
    recomp::register_base_export_with_mod_index("recomp_get_config_double", recomp_get_config_double);
    recomp::register_base_export_with_mod_index("recomp_get_config_string", recomp_get_config_string);
    recomp::register_base_export("recomp_free_config_string", recomp_free_config_string);
    recomp::register_base_export_with_mod_index("recomp_get_mod_version", recomp_get_mod_version);
    recomp::register_base_export_with_mod_index("recomp_change_save_file", recomp_change_save_file);
    recomp::register_base_export("recomp_get_save_file_path", recomp_get_save_file_path);
    recomp::register_base_export("recomp_get_mod_folder_path", recomp_get_mod_folder_path);
    recomp::register_base_export_with_mod_index("recomp_get_mod_file_path", recomp_get_mod_file_path);
    recomp::register_base_export_with_mod_index("recomp_is_dependency_met", recomp_is_dependency_met);
}

}  // namespace recomp::mods
