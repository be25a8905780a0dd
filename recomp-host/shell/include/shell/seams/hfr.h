#pragma once
// Seam to the high-frame-rate interpolation's command-line options. Until that room exists its
// options are recognised (so a command line that names them still starts) and their values are
// consumed, but nothing is stored.
namespace vurk::seam {

// True when argv[index] is one of its options; the index then points at the option's value.
bool parse_hfr_option(int argc, const char* const* argv, int& index);

}  // namespace vurk::seam
