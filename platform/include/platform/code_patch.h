#pragma once
// Overwriting a few bytes of code that is already mapped (a function's first instructions):
// the pages around the bytes are made writable for the copy and get their protection back.

#include <cstddef>

namespace vurk::platform {

// Copies `count` bytes to `at`, which may straddle two pages. False, with nothing written, when
// the protection of the pages cannot be read or changed. No thread may run the bytes meanwhile.
bool write_code_bytes(void* at, const void* bytes, std::size_t count);

}  // namespace vurk::platform
