// A zip archive: its central directory, then every entry read with a small cap.
#include <cstdint>
#include <string>
#include <vector>

#include "zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto archive = vurk::zip::Archive::open({data, size}, error);
    if (!archive) return 0;
    for (const vurk::zip::Entry& entry : archive->entries()) {
        std::vector<std::uint8_t> out;
        (void)archive->read(entry, out, error, 1u << 20);
        (void)archive->find(entry.name);
    }
    return 0;
}
