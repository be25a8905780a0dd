// "releases.txt": the dump values of the releases, read at start.
#include <cstdint>

#include "fuzz_input.h"
#include "rom/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = vurk::fuzz::write_scratch(vurk::release_values_file_name, {data, size});
    (void)vurk::load_release_values(file);
    (void)vurk::describe_runnable_versions();
    return 0;
}
