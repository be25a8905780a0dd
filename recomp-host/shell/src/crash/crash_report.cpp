// The crash handler and its report. Everything the report needs is prepared at install time;
// the report itself formats into stack buffers, writes to plain descriptors, allocates nothing
// and takes no lock, since the crashed thread may hold the heap's or the loader's.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "bridge/renderer_stats.h"
#include "crash_symbols.h"
#include "platform/exit.h"
#include "platform/fault.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "report_line.h"
#include "shell/cheats.h"
#include "shell/crash.h"

namespace vurk {
namespace {

constexpr int max_frames = 64;
constexpr std::uintptr_t rdram_window = 0x800000;
// How long a crash on another thread waits for the report under way to end the process.
constexpr auto wait_for_other_report = std::chrono::seconds(5);

// The path of "crash.log"; one form serves both the file and the report's last line here.
char g_log_path[1200];
CrashSources g_sources;  // set before the handler is installed, never changed while it runs
// The local time zone's offset at install time: the report cannot ask the time zone code.
std::int64_t g_utc_offset = 0;

std::atomic<bool> g_reporting{false};
thread_local bool t_reporting = false;

const char* fault_name(const platform::Fault& fault) {
    switch (fault.kind) {
    case platform::FaultKind::access_violation: return "EXCEPTION_ACCESS_VIOLATION";
    case platform::FaultKind::in_page_error: return "EXCEPTION_IN_PAGE_ERROR";
    case platform::FaultKind::illegal_instruction: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case platform::FaultKind::int_divide_by_zero: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case platform::FaultKind::flt_divide_by_zero: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case platform::FaultKind::stack_overflow: return "EXCEPTION_STACK_OVERFLOW";
    case platform::FaultKind::sent: return platform::fault_signal_name(fault.signal);
    case platform::FaultKind::abort: return "SIGABRT";
    case platform::FaultKind::other: break;
    }
    return "exception";
}

// Every line goes to "crash.log" (when it could be opened) and to standard error.
struct ReportOutput {
    int log = -1;
    void write(const crash::ReportLine& line) const {
        platform::write_descriptor(log, line.data(), line.size());
        platform::write_descriptor(platform::standard_error_descriptor, line.data(), line.size());
    }
};

struct Walk {
    const ReportOutput* out;
    int number = 0;
    std::uint32_t innermost_vram = 0;
};

bool write_frame(const platform::StackFrame& frame, void* user) {
    Walk& walk = *static_cast<Walk*>(user);
    const std::uint32_t vram = frame.function_start != 0 ? crash::find_crash_symbol(frame.function_start) : 0;
    const std::uint64_t offset = frame.function_start != 0 ? frame.pc - frame.function_start : 0;
    crash::ReportLine line;
    line.text("  #").decimal(static_cast<std::uint64_t>(walk.number++), 2).text(" ").pointer(frame.pc);
    platform::ModuleHit module;
    if (vram != 0) {
        if (walk.innermost_vram == 0) walk.innermost_vram = vram;
        line.text(" [game 0x").hex(vram, 8, true).text("] func_").hex(vram, 8, true);
        line.text("+0x").hex(offset);
    } else if (platform::find_loaded_module(frame.pc, module)) {
        line.text(" ").text(module.name).text("+0x").hex(frame.pc - module.base);
    } else {
        line.text(" ?+0x").hex(offset);
    }
    line.text("\n");
    walk.out->write(line);
    return true;
}

void write_crash_report(const platform::Fault& fault) {
    ReportOutput out;
    out.log = g_log_path[0] != '\0' ? platform::open_for_append(g_log_path) : -1;

    char when[20];
    crash::format_crash_time(platform::seconds_since_epoch(), g_utc_offset, when);
    const auto address = reinterpret_cast<std::uintptr_t>(fault.address);
    crash::ReportLine header;
    header.text("\n=== VURK recomp crash ").text(when).text(": ").text(fault_name(fault));
    header.text(" (").signed_decimal(fault.signal).text(") at address ").pointer(address).text(" ===\n");
    out.write(header);

    // A signal that was sent names no address: the field that would hold one holds the sender.
    if (fault.sent_with != nullptr) {
        crash::ReportLine sent;
        sent.text("sent ");
        if (fault.sender_pid != 0) sent.text("by pid ").signed_decimal(fault.sender_pid).text(" ");
        sent.text("(").text(fault.sent_with).text(")\n");
        out.write(sent);
    }

    const auto base = reinterpret_cast<std::uintptr_t>(g_sources.rdram_base != nullptr ? g_sources.rdram_base() : nullptr);
    if (base != 0 && address >= base && address - base < rdram_window) {
        crash::ReportLine rdram;
        rdram.text("fault address = N64 address 0x").hex(static_cast<std::uint32_t>(address - base + 0x80000000u), 8, true);
        rdram.text(" (in RDRAM)\n");
        out.write(rdram);
    }

    const RendererStats* renderer = g_sources.renderer;
    crash::ReportLine activity;
    activity.text("game frames displayed ").decimal(renderer != nullptr ? renderer->frames.load(std::memory_order_relaxed) : 0);
    activity.text(", gfx tasks ").decimal(renderer != nullptr ? renderer->gfx_tasks.load(std::memory_order_relaxed) : 0);
    activity.text("\n");
    out.write(activity);
    out.write(crash::ReportLine().text(cheats_crash_line()));

    Walk walk{&out};
    platform::walk_fault_stack(fault, max_frames, write_frame, &walk);

    crash::ReportLine innermost;
    innermost.text("innermost game function: ");
    if (walk.innermost_vram != 0) {
        innermost.text("func_").hex(walk.innermost_vram, 8, true).text(" (0x").hex(walk.innermost_vram, 8, true).text(")\n");
    } else {
        innermost.text("(none: host code only)\n");
    }
    out.write(innermost);

    crash::ReportLine footer;
    // Saying "appended" for a report that only reached standard error would mislead.
    if (out.log >= 0) {
        footer.text("(report appended to ").text(g_log_path).text(")\n");
    } else {
        footer.text("(report not appended to ").text(g_log_path).text(": it cannot be opened)\n");
    }
    out.write(footer);
    platform::close_descriptor(out.log);
}

void on_fault(const platform::Fault& fault) {
    if (g_reporting.exchange(true)) {
        // A fault on another thread while the report is written: let that report finish and end
        // the process with its own code, unless it never does. A fault in the report itself
        // ends at once.
        if (!t_reporting) std::this_thread::sleep_for(wait_for_other_report);
        platform::end_process_now(exit_status(ExitCode::crash_during_report));
    }
    t_reporting = true;
    write_crash_report(fault);
    platform::end_process_now(fault.kind == platform::FaultKind::abort ? exit_status(ExitCode::aborted)
                                                                       : 128 + fault.signal);
}

std::int64_t utc_offset_now() {
    const std::optional<std::tm> local = platform::local_time(std::time(nullptr));
    return local ? local->tm_gmtoff : 0;
}

}  // namespace

void install_crash_handler(const std::filesystem::path& settings_folder, const CrashSources& sources) {
    sort_crash_symbols();
    const std::string path = platform::path_to_utf8(settings_folder / "crash.log");
    // A path too long to keep leaves the report on standard error only.
    if (path.size() < sizeof g_log_path) {
        path.copy(g_log_path, path.size());
        g_log_path[path.size()] = '\0';
    } else {
        g_log_path[0] = '\0';
    }
    g_sources = sources;
    g_utc_offset = utc_offset_now();
    platform::warm_up_stack_walk();
    if (!platform::install_fault_handler(on_fault)) {
        std::fprintf(stderr, "[vurk] the crash handler cannot be installed; a crash leaves no report\n");
    }
}

}  // namespace vurk
