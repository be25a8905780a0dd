#pragma once
// Faults and aborts reach one handler, on a stack of its own, with what a crash report needs:
// what went wrong, where, and the interrupted context to walk the stack from. Everything here
// that the handler calls is safe inside a signal handler: no allocation, no lock.
#include <cstddef>
#include <cstdint>

namespace vurk::platform {

enum class FaultKind {
    access_violation,     // a load or store the memory map refuses
    in_page_error,        // memory that exists but cannot be read in (SIGBUS)
    illegal_instruction,
    int_divide_by_zero,
    flt_divide_by_zero,
    stack_overflow,       // an access violation right at the interrupted stack pointer
    sent,                 // a fault signal another process or thread sent (kill, sigqueue, tgkill)
    abort,                // also a SIGABRT sent from outside, which carries its sender too
    other,
};

struct Fault {
    FaultKind kind = FaultKind::other;
    int signal = 0;
    // The data address for access violations and page errors, the instruction for the other
    // faults, null for an abort and a signal that was sent.
    const void* address = nullptr;
    const void* context = nullptr;  // the interrupted thread's machine context, for walk_fault_stack
    // How a sent signal came ("SI_USER" for kill, "SI_QUEUE", "SI_TKILL", ...), null for a signal
    // the processor raised and for this process's own abort. The sender's pid where the way it
    // came carries one, else 0.
    const char* sent_with = nullptr;
    int sender_pid = 0;
};

// "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE" or "SIGABRT"; "signal" for any other.
const char* fault_signal_name(int signal);

// Must end the process; it is entered on the faulting thread, and again should it fault itself.
using FaultHandler = void (*)(const Fault& fault);

// Routes SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT to `handler` on the alternate signal
// stack, and gives the calling thread its alternate stack. False when the system refused.
bool install_fault_handler(FaultHandler handler);

// The alternate signal stack of the calling thread, so that a stack overflow on it still reaches
// the handler. Every thread calls it once as it starts (again is harmless); the stack is freed
// when the thread ends. False when no stack could be had.
bool install_thread_fault_stack();

// One frame of a walk: the instruction address and the entry of the function that holds it, as
// the unwind tables give it (0 when they have no entry for it).
struct StackFrame {
    std::uintptr_t pc = 0;
    std::uintptr_t function_start = 0;
};
// Returns false to stop the walk.
using FrameVisitor = bool (*)(const StackFrame& frame, void* user);

// Walks the stack innermost first from the fault's context (from the caller when the fault has
// none), at most `max_frames` frames; returns the number visited.
int walk_fault_stack(const Fault& fault, int max_frames, FrameVisitor visit, void* user);

// Runs one walk so that everything the unwinder sets up on first use exists before a fault.
void warm_up_stack_walk();

// Plain descriptor output for the handler; no C streams.
inline constexpr int standard_error_descriptor = 2;
// A file opened for appending (created when missing); -1 when it cannot be.
int open_for_append(const char* path);
// Writes all of `text` unless the descriptor refuses; nothing for a negative descriptor.
void write_descriptor(int descriptor, const char* text, std::size_t size);
void close_descriptor(int descriptor);

// The current calendar time in seconds since 1970, UTC.
std::int64_t seconds_since_epoch();

}  // namespace vurk::platform
