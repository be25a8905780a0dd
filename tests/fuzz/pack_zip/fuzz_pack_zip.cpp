// A texture pack's zip archive: opened with and without a base folder, every file listed, sized
// and loaded into a buffer of the size the pack states.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "prism/file_system_zip.h"

namespace {

void walk(Prism::FileSystemZip &pack) {
    const Prism::FileSystemIterator end = pack.end();
    for (Prism::FileSystemIterator it = pack.begin(); it != end; ++it) {
        const std::string name = *it;
        const uint64_t size = pack.getSize(name);
        if (size > (1u << 20)) continue;
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        (void)pack.load(name, buffer.data(), buffer.size());
        (void)pack.exists(name);
        (void)pack.makeCanonical(name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto path = vurk::fuzz::write_scratch("pack.zip", {data, size});
    std::string error;
    for (const char *base : {"", "pack"}) {
        if (auto pack = Prism::FileSystemZip::open(path, base, error)) walk(*pack);
    }
    return 0;
}
