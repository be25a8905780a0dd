// The stack walk of the fault handler, on libunwind's local unwinder: it starts from the
// interrupted context of a signal, which the compiler's own unwinder cannot.
#include "platform/fault.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <ucontext.h>

namespace vurk::platform {
namespace {

bool count_frame(const StackFrame&, void* user) {
    ++*static_cast<int*>(user);
    return true;
}

}  // namespace

int walk_fault_stack(const Fault& fault, int max_frames, FrameVisitor visit, void* user) {
    // The unwinder reads the registers from its own copy, as it moves them frame by frame.
    unw_context_t context;
    unw_cursor_t cursor;
    int started;
    if (fault.context != nullptr) {
        context = *static_cast<const unw_context_t*>(fault.context);
        // The interrupted instruction is the one that faulted, not a return address.
        started = unw_init_local2(&cursor, &context, UNW_INIT_SIGNAL_FRAME);
    } else {
        unw_getcontext(&context);
        started = unw_init_local(&cursor, &context);
    }
    if (started != 0) return 0;

    int visited = 0;
    while (visited < max_frames) {
        unw_word_t pc = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &pc) != 0 || pc == 0) break;
        StackFrame frame;
        frame.pc = pc;
        unw_proc_info_t info{};
        if (unw_get_proc_info(&cursor, &info) == 0) frame.function_start = info.start_ip;
        ++visited;
        if (!visit(frame, user)) break;
        if (unw_step(&cursor) <= 0) break;
    }
    return visited;
}

void warm_up_stack_walk() {
    // No cache: a global cache would take a lock in the walk, and a crash walks only once.
    unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
    int frames = 0;
    walk_fault_stack(Fault{}, 64, count_frame, &frames);
}

}  // namespace vurk::platform
