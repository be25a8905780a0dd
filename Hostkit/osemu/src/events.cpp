// The event threads. Host threads never touch game queues: every event reaches the game as an
// external message. The events mutex keeps the game's setters, the VI Thread's latch and the
// posting of event messages from interleaving.
#include "osemu/events.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "osemu/errors.h"
#include "osemu/glue.h"
#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "osemu/renderer.h"
#include "osemu/runtime_state.h"
#include "osemu/semaphore.h"
#include "osemu/threads.h"
#include "osemu/timer.h"
#include "immortal.h"
#include "platform/fault.h"

namespace {

// A queue of 0 means the event has no receiver; post_pair then posts nothing.
struct EventPair {
    uint32_t queue = 0;
    uint32_t message = 0;
};

// The game's setters write pending_vi; latch_vi copies it whole into current_vi once per VI.
struct ViRecord {
    const uint32_t* mode = nullptr;  // the OSViMode's 20 words
    uint32_t framebuffer = 0;
    uint32_t queue = 0;
    uint32_t message = 0;
    uint32_t flags = 0;
    uint32_t control = 0;
    // With 1, a registered VI message is posted on every VI.
    uint32_t retrace_count = 1;
};
// Set by osViBlack; latch_vi then writes 0 into h_start.
constexpr uint32_t vi_flag_black = 0x20;

// The console library's NTSC LAN1 mode (320 x 240, 16-bit), shown until the game starts.
constexpr uint32_t start_mode[20] = {
    0x02000000, 0x0000311E, 0x00000140, 0x03E52239, 0x0000020D, 0x00000C15, 0x0C150C15,
    0x006C02EC, 0x00000200, 0x00000000, 0x00000280, 0x00000400, 0x002501FF, 0x000E0204,
    0x00000002, 0x00000280, 0x00000400, 0x002501FF, 0x000E0204, 0x00000002,
};
// Equals start_mode[1], the control word that osViSetMode would take from this mode.
constexpr uint32_t start_control = 0x311E;
// Alternated on each VI before the game starts, so each dummy workload targets the other buffer.
constexpr uint32_t start_framebuffers[2] = {0x80700000, 0x80725800};

std::mutex events_mutex;
EventPair sp_event, si_event, ai_event, dp_event;
ViRecord current_vi;
ViRecord pending_vi;

// Written only by latch_vi, under the events mutex, and copied into each ScreenUpdateAction.
osemu::ViRegs latched_regs{};    // VI Thread
// Written by the Gfx Thread just before update_screen, which reads it through get_vi_regs.
osemu::ViRegs presented_regs{};  // Gfx Thread

// A copy of the 16 task words, so later writes to the guest record do not reach the Gfx Thread.
struct SpTaskAction {
    std::array<uint32_t, 16> task;
};
struct ScreenUpdateAction {
    osemu::ViRegs regs;
};
struct UpdateConfigAction {};
struct DummyWorkloadAction {
    uint32_t framebuffer;
};
using Action = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

// Consumed only by the Gfx Thread; filled by the VI Thread, submit_rsp_task and
// queue_config_update.
moodycamel::BlockingConcurrentQueue<Action>& action_queue() {
    static osemu::Immortal<moodycamel::BlockingConcurrentQueue<Action>> queue;
    return queue.value;
}
// Host pointers to OSTask records in RDRAM; null ends the SP Task Thread.
moodycamel::BlockingConcurrentQueue<const uint32_t*>& task_queue() {
    static osemu::Immortal<moodycamel::BlockingConcurrentQueue<const uint32_t*>> queue;
    return queue.value;
}
// Builds both queues during static initialisation, before any event thread starts.
[[maybe_unused]] const auto& action_queue_made = action_queue();
[[maybe_unused]] const auto& task_queue_made = task_queue();

// The number of the next VI to wait for; used only on the VI Thread.
uint64_t vi_count = 0;
bool prestart_toggle = false;
osemu::Immortal<std::thread> vi_thread, sp_thread, gfx_thread;
// Set on the start thread once the Gfx Thread's handle is stored, so that the main thread's quit
// reads the handle only after it was written.
std::atomic<bool> gfx_thread_stored{false};
// Released once the Gfx Thread has destroyed its context and is about to end.
osemu::Immortal<osemu::Semaphore> gfx_thread_ended{0};
// Stays setup_success (0) unless the Gfx Thread finds its context invalid.
std::atomic<int32_t> setup_result{0};
std::atomic<int32_t> chosen_api{0};
std::atomic<int32_t> refresh_rate{0};
std::atomic<float> res_scale{0.0f};
std::atomic<bool> task_done{false};

bool quit_requested() {
    return (recomp::quit_flag.load() & 1) != 0;
}

// Posted without jam, with the event's source deciding requeueing.
void post_pair(const EventPair& pair, osemu::MessageSource source) {
    if (pair.queue != 0) {
        enqueue_external_message(pair.queue, pair.message, false, source);
    }
}

// Takes the pending settings over; called once per VI under the events mutex.
void latch_vi() {
    // With no mode set yet the registers keep their old values, though current_vi is still
    // replaced. The origin is the physical framebuffer plus mode word 10: framebuffer 0x80700000
    // with start_mode gives 0x00700000 + 0x280 = 0x00700280. Entry 4 is never written here.
    if (const uint32_t* m = pending_vi.mode) {
        const uint32_t* f = m + 10;
        latched_regs[0] = pending_vi.control;
        latched_regs[1] = osVirtualToPhysical(pending_vi.framebuffer) + f[0];
        latched_regs[2] = m[2];
        latched_regs[3] = f[4];
        latched_regs[5] = m[3];
        latched_regs[6] = m[4];
        latched_regs[7] = m[5];
        latched_regs[8] = m[6];
        latched_regs[9] = (pending_vi.flags & vi_flag_black) ? 0 : m[7];
        latched_regs[10] = f[2];
        latched_regs[11] = f[3];
        latched_regs[12] = m[8];
        latched_regs[13] = f[1];
    }
    // Copies queue, message and retrace count as well, so a new osViSetEvent also takes effect
    // only here.
    current_vi = pending_vi;
}

void vi_thread_func() {
    set_native_thread_name("VI Thread");
    vurk::platform::install_thread_fault_stack();
    set_native_thread_priority(4);
    if (quit_requested()) {
        return;
    }
    // VIs left until the next VI message; counts down from retrace_count.
    uint32_t remaining = 1;
    do {
        // From the VI count rather than by adding 1/60 s, so that no error builds up.
        uint64_t deadline = osemu::clock_start_ns() + vi_count * 1000000 / 60 * 1000;
        const uint64_t now = osemu::host_time_ns();
        // A deadline 2 s or more ahead is not slept for; this VI runs at once.
        if (deadline >= now + 2000000000ull) {
            deadline = now;
        }
        osemu::sleep_until(deadline);
        // A late thread skips VIs instead of bursting them.
        vi_count = 60 * osemu::time_since_start_ns() / 1000000000ull + 1;

        const bool started = recomp::is_game_started();
        // Before the start the VI Thread sets pending_vi itself to the start mode and alternating
        // framebuffers, and posts no game messages.
        if (!started) {
            uint32_t framebuffer;
            {
                std::lock_guard lock(events_mutex);
                framebuffer = start_framebuffers[prestart_toggle ? 1 : 0];
                prestart_toggle = !prestart_toggle;
                pending_vi.mode = start_mode;
                pending_vi.control = start_control;
                pending_vi.framebuffer = framebuffer;
            }
            action_queue().enqueue(DummyWorkloadAction{framebuffer});
        }
        // Carries the registers latched on the previous VI, because latch_vi runs only after this
        // enqueue.
        action_queue().enqueue(ScreenUpdateAction{latched_regs});
        {
            std::lock_guard lock(events_mutex);
            latch_vi();
            if (started) {
                // With retrace_count 2 the message is posted, remaining becomes 2, the next VI
                // lowers it to 1, and the VI after that posts again: every second VI.
                if (remaining == 1) {
                    post_pair({current_vi.queue, current_vi.message}, osemu::MessageSource::VI);
                    remaining = current_vi.retrace_count;
                } else {
                    remaining -= 1;
                }
                // The AI event is posted on every VI once the game has started.
                post_pair(ai_event, osemu::MessageSource::AI);
            }
        }
        // Called after the events mutex is released.
        if (const auto vi_callback = osemu::events_callbacks().vi_callback) {
            vi_callback();
        }
    } while (!quit_requested());
}

// Gets host pointers into RDRAM, so run_task reads the guest's OSTask record in place; a failed or
// missing run_task ends the process.
void sp_task_thread_func(uint8_t* rdram, osemu::Semaphore* ready) {
    set_native_thread_name("SP Task Thread");
    vurk::platform::install_thread_fault_stack();
    set_native_thread_priority(1);
    // Signalled before the first task, so init_events waits only until the thread is running.
    ready->signal();
    while (true) {
        const uint32_t* task = nullptr;
        task_queue().wait_dequeue(task);
        if (task == nullptr) {
            return;
        }
        const auto run_task = osemu::rsp_callbacks().run_task;
        if (run_task == nullptr || !run_task(rdram, task)) {
            fprintf(stderr, "Failed to execute task type: %u\n", task[0]);
            quick_exit_with_status(__FILE__, __LINE__, "task_thread_func", 1);
        }
        // The SP event is posted after each task finishes, never before.
        send_sp_message();
    }
}

struct ActionHandler {
    osemu::renderer::RendererContext& context;
    // The Gfx Thread's local copy of the configuration in force, changed only through
    // UpdateConfigAction.
    osemu::renderer::GraphicsConfig& applied;

    void operator()(const SpTaskAction& action) const {
        context.send_dl(action.task.data());
        // Relaxed order is enough: no other data is read on the strength of this flag.
        task_done.store(true, std::memory_order_relaxed);
        send_sp_message();
        send_dp_message();
    }
    void operator()(const ScreenUpdateAction& action) const {
        // Must come before update_screen, which reads these registers through get_vi_regs.
        presented_regs = action.regs;
        context.update_screen();
        refresh_rate = context.get_display_refresh_rate();
        res_scale = context.get_resolution_scale();
    }
    void operator()(const UpdateConfigAction&) const {
        osemu::renderer::GraphicsConfig offered = osemu::renderer::get_graphics_config();
        // Only an accepted configuration becomes the applied one, so a refused one is compared
        // against the old one again next time.
        if (context.update_config(applied, offered)) {
            applied = offered;
        }
    }
    void operator()(const DummyWorkloadAction& action) const { context.send_dummy_workload(action.framebuffer); }
};

void gfx_thread_func(uint8_t* rdram, osemu::Semaphore* ready, WindowHandle window) {
    // Declared first, so that it fires after the context below has been destroyed.
    struct EndSignal {
        // Declared first, so it is destroyed last, after the context; it also signals on the
        // invalid-context return.
        ~EndSignal() { gfx_thread_ended.value.signal(); }
    } end_signal;
    set_native_thread_name("Gfx Thread");
    vurk::platform::install_thread_fault_stack();
    set_native_thread_priority(1);
    osemu::renderer::GraphicsConfig applied = osemu::renderer::get_graphics_config();
    std::unique_ptr<osemu::renderer::RendererContext> context =
        osemu::renderer::create_render_context({rdram, window, applied});
    // Stored even on failure, so setup_error_text can name the API that was tried.
    chosen_api = context->get_chosen_api();
    if (!context->is_valid()) {
        setup_result = context->get_setup_result();
        // init_events reads setup_result after this signal, then throws, and the VI Thread is
        // never started.
        ready->signal();
        return;
    }
    if (const auto gfx_init = osemu::events_callbacks().gfx_init_callback) {
        gfx_init();
    }
    if (const auto rsp_init = osemu::rsp_callbacks().init) {
        rsp_init();
    }
    // Signalled after both init callbacks have run, so init_events returns only after them.
    ready->signal();

    const ActionHandler handler{*context, applied};
    while (!quit_requested()) {
        Action action;
        // Waits at most 1000 µs, so the quit flag is checked at least once per millisecond;
        // actions still queued at quit are never handled.
        if (action_queue().wait_dequeue_timed(action, 1000)) {
            std::visit(handler, action);
        }
    }
    // The context is shut down only after the main thread, or shut_down_renderer, releases this
    // semaphore.
    recomp::gfx_shutdown_semaphore.wait();
    context->shutdown();
}

// Unknown results, success included, give an empty text, so no message box is shown.
std::string setup_error_text(int32_t result) {
    const std::string api = osemu::renderer::get_graphics_api_name(chosen_api.load());
    const std::string advice = "\nPlease make sure your GPU drivers and your OS are up to date.";
    switch (result) {
        case osemu::renderer::setup_dynamic_libraries_not_found:
            return "Failed to load dynamic libraries. Make sure the .so files are next to the recomp executable.";
        case osemu::renderer::setup_api_not_supported:
            return api + " is not supported on this platform. Please select a different graphics API.";
        case osemu::renderer::setup_api_init_failed:
            return "Unable to initialize " + api + "." + advice;
        case osemu::renderer::setup_no_compatible_device:
            return "Unable to find compatible graphics device." + advice;
        default:
            return "";
    }
}

}  // namespace

namespace osemu {

bool renderer::graphics_task_done() {
    return task_done.load(std::memory_order_relaxed);
}

const ViRegs& get_vi_regs() {
    return presented_regs;
}
int32_t renderer_setup_result() {
    return setup_result.load();
}
int32_t chosen_graphics_api() {
    return chosen_api.load();
}
int32_t display_refresh_rate() {
    return refresh_rate.load();
}
float resolution_scale() {
    return res_scale.load();
}

}  // namespace osemu

// Any other event number is ignored; a queue of 0 stops that event's messages.
void osSetEventMesg(int32_t event, uint32_t queue, uint32_t message) {
    std::lock_guard lock(events_mutex);
    switch (event) {
        case osemu::os_event_sp:
            sp_event = {queue, message};
            break;
        case osemu::os_event_si:
            si_event = {queue, message};
            break;
        case osemu::os_event_ai:
            ai_event = {queue, message};
            break;
        case osemu::os_event_dp:
            dp_event = {queue, message};
            break;
        default:
            break;
    }
}

void osViSetEvent(uint32_t queue, uint32_t message, uint32_t retrace_count) {
    std::lock_guard lock(events_mutex);
    pending_vi.queue = queue;
    pending_vi.message = message;
    pending_vi.retrace_count = retrace_count;
}

// osViGetCurrentFramebuffer keeps returning the old framebuffer until the next VI latches this
// one.
void osViSwapBuffer(uint32_t framebuffer) {
    std::lock_guard lock(events_mutex);
    pending_vi.framebuffer = framebuffer;
}

void osViSetMode(uint8_t* rdram, uint32_t mode) {
    std::lock_guard lock(events_mutex);
    // Keeps a host pointer into RDRAM, so latch_vi reads the guest's mode record on every VI and
    // sees later changes to it.
    pending_vi.mode = &osemu::rdram_word(rdram, mode);
    pending_vi.control = pending_vi.mode[1];
}

void osViSetSpecialFeatures(uint32_t features) {
    std::lock_guard lock(events_mutex);
    uint32_t& control = pending_vi.control;
    // Each pair sets then clears one bit; features 0x03 sets 0x08 and then clears it, leaving it
    // clear.
    if (features & 0x01) control |= 0x08;
    if (features & 0x02) control &= ~0x08u;
    if (features & 0x04) control |= 0x04;
    if (features & 0x08) control &= ~0x04u;
    if (features & 0x10) control |= 0x10;
    if (features & 0x20) control &= ~0x10u;
    if (features & 0x40) control = (control & ~0x10300u) | 0x10000u;
    if (features & 0x80) {
        // With no mode set, the 0x300 bits end up cleared.
        const uint32_t mode_control = pending_vi.mode ? pending_vi.mode[1] : 0;
        control = (control & ~0x10000u) | (mode_control & 0x300u);
    }
}

void osViBlack(bool black) {
    std::lock_guard lock(events_mutex);
    if (black) {
        pending_vi.flags |= vi_flag_black;
    } else {
        pending_vi.flags &= ~vi_flag_black;
    }
}

uint32_t osViGetCurrentFramebuffer() {
    std::lock_guard lock(events_mutex);
    return current_vi.framebuffer;
}

void submit_rsp_task(uint8_t* rdram, uint32_t task) {
    const uint32_t* words = &osemu::rdram_word(rdram, task);
    // Task type 1 is graphics: its words are copied for the Gfx Thread; any other type goes by
    // pointer to the SP Task Thread.
    if (words[0] == 1) {
        SpTaskAction action;
        std::copy(words, words + 16, action.task.begin());
        action_queue().enqueue(action);
    } else {
        task_queue().enqueue(words);
    }
}

void queue_config_update() {
    action_queue().enqueue(UpdateConfigAction{});
}

void send_sp_message() {
    // Takes the mutex because the SP Task and Gfx Threads post while the game may be changing its
    // events.
    std::lock_guard lock(events_mutex);
    post_pair(sp_event, osemu::MessageSource::SP);
}

void send_dp_message() {
    std::lock_guard lock(events_mutex);
    post_pair(dp_event, osemu::MessageSource::DP);
}

void send_si_message() {
    std::lock_guard lock(events_mutex);
    post_pair(si_event, osemu::MessageSource::SI);
}

void init_events(uint8_t* rdram, WindowHandle window) {
    // Local semaphores are safe to hand out because both are waited on before this function
    // returns.
    osemu::Semaphore gfx_ready;
    osemu::Semaphore sp_ready;
    gfx_thread.value = std::thread(gfx_thread_func, rdram, &gfx_ready, window);
    // Set only after the handle is stored, so shut_down_renderer never reads it half written.
    gfx_thread_stored.store(true);
    sp_thread.value = std::thread(sp_task_thread_func, rdram, &sp_ready);
    // The SP Task Thread is started even when the renderer fails, and keeps waiting for tasks.
    gfx_ready.wait();
    sp_ready.wait();
    const int32_t result = setup_result.load();
    if (result == osemu::renderer::setup_success) {
        vi_thread.value = std::thread(vi_thread_func);
        return;
    }
    const std::string text = setup_error_text(result);
    if (!text.empty()) {
        osemu::message_box("An error has been encountered on startup: " + text);
    }
    // Thrown even when no message box was shown.
    throw osemu::renderer_setup_error();
}

bool osemu::shut_down_renderer(std::chrono::milliseconds limit) {
    std::thread& thread = gfx_thread.value;
    // A thread never started or already joined counts as ended.
    if (!gfx_thread_stored.load() || !thread.joinable()) {
        return true;
    }
    // The Gfx Thread's own orderly end: its loop stops at the quit flag, and the semaphore lets it
    // go on to shut the context down.
    recomp::quit_flag.fetch_or(1);
    recomp::gfx_shutdown_semaphore.signal();
    const auto limit_us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    // On a timeout the thread is left running and unjoined.
    if (!gfx_thread_ended.value.wait_for_us(limit_us)) {
        return false;
    }
    thread.join();
    return true;
}

void join_event_threads() {
    // Joins only joinable threads, so a Gfx Thread already joined by shut_down_renderer is
    // skipped; both end through the quit flag.
    for (std::thread* thread : {&gfx_thread.value, &vi_thread.value}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    // The null pointer ends the SP Task Thread once it dequeues it.
    task_queue().enqueue(nullptr);
    if (sp_thread.value.joinable()) {
        sp_thread.value.join();
    }
}
