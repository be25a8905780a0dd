// One QVK block, decoded with and without its CRCs checked.
#include <cstdint>
#include <string>
#include <vector>

#include "qvk/qvk.h"

namespace {

// Every caller knows the most it can take (a 64 KiB code chunk, an RDRAM range) and refuses a
// larger stated size; the ROM harness drives that path. Here a statement beyond any caller's
// limit would only measure how fast zeros are written.
constexpr std::uint32_t largest_stated_size = 1u << 20;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= vurk::qvk_header_size && be32(data + 4) > largest_stated_size) return -1;
    for (const bool check_crc : {false, true}) {
        std::vector<std::uint8_t> out;
        vurk::QvkHeader header;
        std::string error;
        (void)vurk::qvk_unpack(data, size, out, header, error, check_crc);
    }
    return 0;
}
