// "controls.cfg": the bindings file read at start (and written back when it held something to
// mend), then each of its lines as a single binding field, as the bindings editor reads one.
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/bindings.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vurk::fuzz::write_scratch("controls.cfg", {data, size});
    vurk::load_controls_cfg(vurk::fuzz::scratch_folder());

    std::string_view text = vurk::fuzz::as_text(data, size);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        vurk::InputBinding binding;
        (void)vurk::parse_binding_field(std::string(text.substr(0, end)), binding);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return 0;
}
