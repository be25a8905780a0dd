#include "platform/fault.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/exit.h"

namespace vurk::platform {
namespace {

// The report formats into buffers on this stack and the unwinder parses unwind tables on it:
// a few kilobytes, with room to spare for the processor state the kernel saves below them.
constexpr std::size_t fault_stack_size = 128 * 1024;
// An access this close to the interrupted stack pointer is the stack's own guard: below it for
// a call or push, above it for a store into a frame that was just reserved.
constexpr std::uintptr_t stack_overflow_window = 64 * 1024;

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<FaultHandler> g_handler{nullptr};

// Owns one thread's alternate signal stack, with a guard page below it so that a report that
// overflows it ends the process instead of writing over other memory.
class FaultStack {
public:
    FaultStack() {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* mapping = ::mmap(nullptr, fault_stack_size + page, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapping == MAP_FAILED) return;
        ::mprotect(mapping, page, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(mapping) + page;
        stack.ss_size = fault_stack_size;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(mapping, fault_stack_size + page);
            return;
        }
        mapping_ = mapping;
        mapping_size_ = fault_stack_size + page;
    }
    ~FaultStack() {
        if (mapping_ == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(mapping_, mapping_size_);
    }
    FaultStack(const FaultStack&) = delete;
    FaultStack& operator=(const FaultStack&) = delete;

    bool ready() const { return mapping_ != nullptr; }

private:
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
};

// The ways a signal is sent rather than raised by an instruction; the kernel marks them with a
// code of zero or below, and its address field then holds the sender's pid, not an address.
const char* sent_with_name(int code) {
    switch (code) {
    case SI_USER: return "SI_USER";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_TIMER: return "SI_TIMER";
    case SI_MESGQ: return "SI_MESGQ";
    case SI_ASYNCIO: return "SI_ASYNCIO";
    case SI_SIGIO: return "SI_SIGIO";
    case SI_TKILL: return "SI_TKILL";
    default: return "SI_OTHER";
    }
}

bool carries_sender(int code) {
    return code == SI_USER || code == SI_QUEUE || code == SI_TKILL;
}

FaultKind classify(int signal, const siginfo_t* info, const ucontext_t* context) {
    switch (signal) {
    case SIGSEGV: {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        const auto sp = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
        const bool near_stack = address + stack_overflow_window > sp && address < sp + stack_overflow_window;
        return near_stack ? FaultKind::stack_overflow : FaultKind::access_violation;
    }
    case SIGBUS:
        return FaultKind::in_page_error;
    case SIGILL:
        return FaultKind::illegal_instruction;
    case SIGFPE:
        if (info->si_code == FPE_INTDIV) return FaultKind::int_divide_by_zero;
        if (info->si_code == FPE_FLTDIV) return FaultKind::flt_divide_by_zero;
        return FaultKind::other;
    default:
        return FaultKind::other;
    }
}

void on_fault_signal(int signal, siginfo_t* info, void* raw_context) {
    const auto* context = static_cast<const ucontext_t*>(raw_context);
    Fault fault;
    fault.signal = signal;
    fault.context = context;
    const bool sent = info->si_code <= 0;
    if (sent) {
        const int sender = carries_sender(info->si_code) ? static_cast<int>(info->si_pid) : 0;
        // abort raises SIGABRT on its own thread: that is the abort itself, not a signal sent.
        if (signal != SIGABRT || sender != ::getpid()) {
            fault.sent_with = sent_with_name(info->si_code);
            fault.sender_pid = sender;
        }
    }
    if (signal == SIGABRT) {
        fault.kind = FaultKind::abort;
    } else if (sent) {
        fault.kind = FaultKind::sent;
    } else {
        fault.kind = classify(signal, info, context);
        fault.address = signal == SIGSEGV || signal == SIGBUS
                            ? info->si_addr
                            : reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]);
    }
    if (FaultHandler handler = g_handler.load()) handler(fault);
    // A handler must not return into the faulting code, which would only fault again.
    end_process_now(128 + signal);
}

}  // namespace

const char* fault_signal_name(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

bool install_thread_fault_stack() {
    thread_local FaultStack stack;
    return stack.ready();
}

bool install_fault_handler(FaultHandler handler) {
    g_handler.store(handler);
    bool ok = install_thread_fault_stack();
    struct sigaction action{};
    action.sa_sigaction = on_fault_signal;
    // SA_NODEFER: a fault inside the handler enters it again, which ends the process with the
    // code of a crash during a report, instead of the kernel killing it silently.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : fault_signals) {
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    }
    return ok;
}

int open_for_append(const char* path) {
    int descriptor;
    do {
        descriptor = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

void write_descriptor(int descriptor, const char* text, std::size_t size) {
    if (descriptor < 0) return;
    while (size > 0) {
        const ssize_t written = ::write(descriptor, text, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

void close_descriptor(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

std::int64_t seconds_since_epoch() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

}  // namespace vurk::platform
