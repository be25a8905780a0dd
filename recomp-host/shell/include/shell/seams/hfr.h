#pragma once
// Seam to the high-frame-rate interpolation's command-line options. Until that room exists the
// command line refuses its options before they get here (shell/unavailable.h); this recognises
// the names and consumes their values, for the day the refusals go.
namespace vurk::seam {

// True when argv[index] is one of its options; the index then points at the option's value.
bool parse_hfr_option(int argc, const char* const* argv, int& index);

}  // namespace vurk::seam
