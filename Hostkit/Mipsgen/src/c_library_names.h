#pragma once
// Names the C library headers claim, which glue code includes beside the generated header.
#include <string_view>

namespace Mipsgen {

bool is_c_library_name(std::string_view name);

} // namespace Mipsgen
