/*
 * Saves, overwrites and restores the first bytes of a recompiled function so that calls to it land
 * in another function. patch_function_entry writes a 12-byte sequence: two fixed bytes, the
 * target's 64-bit address in host byte order, then two more fixed bytes. restore_function_entry
 * writes back the bytes that read_function_entry saved beforehand.
 */
#include "mods/entry_patch.h"

#include "platform/code_patch.h"

#include <cstring>

namespace recomp::mods {

FunctionEntryBytes read_function_entry(recomp_func_t* function) {
    FunctionEntryBytes bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(function), bytes.size());
    return bytes;
}

bool patch_function_entry(recomp_func_t* function, GenericFunction target) {
    // std::get throws std::bad_variant_access if target holds anything other than a
    // recomp_func_t*.
    const auto address = reinterpret_cast<uint64_t>(std::get<recomp_func_t*>(target));
    uint8_t jump[12] = {0x48, 0xB8};
    std::memcpy(jump + 2, &address, sizeof(address));
    jump[10] = 0xFF;
    jump[11] = 0xE0;
    return vurk::platform::write_code_bytes(reinterpret_cast<void*>(function), jump, sizeof(jump));
}

bool restore_function_entry(recomp_func_t* function, const FunctionEntryBytes& saved) {
    return vurk::platform::write_code_bytes(reinterpret_cast<void*>(function), saved.data(), saved.size());
}

}  // namespace recomp::mods
