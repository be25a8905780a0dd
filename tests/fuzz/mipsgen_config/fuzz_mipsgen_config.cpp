// The translator's host configuration (TOML).
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "mipsgen/project.h"

// The host configuration is read by path, so the input is first written to the scratch folder; any
// load error is ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = vurk::fuzz::write_scratch("vurk2.host.toml", {data, size});
    Mipsgen::HostConfig config;
    std::string error;
    (void)Mipsgen::load_host_config(file, config, error);
    return 0;
}
