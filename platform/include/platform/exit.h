#pragma once
// How the process ends. Every exit code the program can end with has a name here, and every way
// of ending the process early goes through end_process, so the codes stay one interface.

namespace vurk {

// Some codes carry two meanings; each meaning has its own name.
enum class ExitCode : int {
    success = 0,
    // No runnable release, a failed registration, no release chosen, a run that never produced a
    // frame; also the runtime's fatal errors and the traps of translated code.
    failure = 1,
    bad_options = 2,        // also a refused graphics override or controls preset, an unrunnable "--version"
    activation_failed = 2,  // the chosen release's code class cannot be made current
    sdl_init_failed = 2,
    check_failed = 3,  // "--check-rom" outcome other than 0, any "--blob-hash" failure
    window_creation_failed = 3,
    crash_during_report = 3,
    no_window_handle = 4,
    library_not_prepared = 4,
    settings_folder_in_use = 6,
    settings_folder_not_writable = 7,  // also when it cannot be created
    first_run_window_closed = 10,
    first_run_script_timeout = 11,
    // What an abort ends with (128 + SIGABRT's number as the crash report gives it); the
    // renderer's set-up failure ends the same way, without the abort.
    aborted = 150,
    renderer_setup_failed = 150,
};

inline constexpr int exit_status(ExitCode code) { return static_cast<int>(code); }

}  // namespace vurk

namespace vurk::platform {

// Flushes every C stream and ends the process at once: no exit handlers and no static
// destructors run, since other threads may still use those objects. The one way the process ends
// early; `status` is for codes handed on from elsewhere (a child's, the first run's).
[[noreturn]] void end_process(int status);
[[noreturn]] inline void end_process(ExitCode code) { end_process(exit_status(code)); }

// From a signal handler: ends at once without flushing the C streams, whose locks the
// interrupted code may hold.
[[noreturn]] void end_process_now(int status);

}  // namespace vurk::platform
