/*
 * Hands out the host state, created on first use, and the host options stored by set_host_options.
 */
#include "shell/host_state.h"

#include "shell/host_options.h"

namespace vurk {
namespace {
HostOptions g_options;
}  // namespace

HostState& host_state() {
    static HostState state;
    return state;
}

const HostOptions& host_options() { return g_options; }
void set_host_options(const HostOptions& options) { g_options = options; }

}  // namespace vurk
