#include "shell/host_state.h"

namespace vurk {

HostState& host_state() {
    static HostState state;
    return state;
}

}  // namespace vurk
