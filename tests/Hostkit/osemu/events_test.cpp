// The event threads over a recording renderer context.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "osemu/errors.h"
#include "osemu/events.h"
#include "osemu/glue.h"
#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "osemu/renderer.h"
#include "osemu/runtime_state.h"
#include "osemu/threads.h"
#include "osemu/timer.h"
#include "recording_renderer.h"
#include "support.h"

using namespace osemu_test;
using namespace std::chrono_literals;

namespace osemu_test {
// Never destroyed: a trap ends the process with exit(), which runs static destructors while the
// Gfx Thread may still record into it.
RendererRecord& renderer_record() {
    // The unique_ptr gives up its object at once, so the record lives on the heap with no owner
    // and no destructor ever runs for it. The function-local static only binds a reference, and
    // the language initializes it once even if several threads call this at the same time.
    static RendererRecord& record = *std::make_unique<RendererRecord>().release();
    return record;
}
}  // namespace osemu_test

namespace {

// This is the render-context factory passed to osemu_set_callbacks. It copies the setup it is
// given into the shared record, so tests can check which RDRAM and configuration were used, then
// returns a fresh RecordingContext that reports into that same record.
std::unique_ptr<osemu::renderer::RendererContext> make_recording_context(const osemu::renderer::ContextSetup& setup) {
    renderer_record().setup = setup;
    return std::make_unique<RecordingContext>();
}

// Never destroyed either: the console OS's threads may show a message box while the process exits.
struct Boxes {
    std::mutex mutex;
    std::vector<std::string> texts;
};
Boxes& boxes() {
    // This uses the same released-unique_ptr pattern as renderer_record, so no destructor runs at
    // exit.
    static Boxes& shown = *std::make_unique<Boxes>().release();
    return shown;
}
// This is the message-box callback. The lock serializes callers on different threads, and the text
// is copied into a std::string so the record does not depend on the caller's buffer.
void record_box(const char* text) {
    std::lock_guard lock(boxes().mutex);
    boxes().texts.emplace_back(text);
}

// This counts every task handed to run_task. It is atomic because it is bumped on whichever thread
// runs RSP tasks and read by the test and by wait_for_audio.
std::atomic<int> audio_tasks{0};
// This is the RSP task runner; returning false reports a failed task.
// FailedAudioTaskEndsTheProcess writes 0xBAD into word 1 of a type-2 task to get the failing exit.
// The RDRAM argument is ignored.
bool run_task(uint8_t*, const uint32_t* task) {
    audio_tasks++;
    return task[1] != 0xBAD;  // a task word the test uses to ask for a failure
}

// Callbacks are registered before osemu_init. MissingRenderCallbackEndsTheProcess shows that init
// ends the process when no render-context factory is registered. By default the second RSP
// callback is run_task and the first is null.
void start_console_os(RspCallbacks rsp = {nullptr, run_task}) {
    RendererCallbacks renderer{make_recording_context, nullptr};
    osemu_set_callbacks(rsp, renderer, {}, {}, {}, record_box, nullptr);
    // The host's choices: timer, SP and DP held.
    set_requeue_flags(true, true, false, false, false, false, true);
    osemu_init(rdram(), WindowHandle{});
}

// This builds guest queue i over its record and message array from the support helpers; capacity
// is how many messages it can hold.
void make_queue(int i, int32_t capacity) {
    osCreateMesgQueue(rdram(), queue_record(i), message_array(i), capacity);
}

// Takes every message that waits in the queue (each receive drains the external queue first).
int take_all(int queue) {
    int count = 0;
    // The null destination discards each message, and the final 0 asks for a non-blocking receive.
    // The loop ends on the first nonzero result, which means the queue is empty.
    while (osRecvMesg(rdram(), queue_record(queue), 0, 0) == 0) {
        ++count;
    }
    return count;
}

}  // namespace

TEST(EventThreads, SixtyScreenUpdatesASecondAndDummyWorkloadsBeforeTheStart) {
    EXPECT_CHILD_OK([] {
        start_console_os();
        make_queue(0, 256);
        osViSetEvent(queue_record(0), 1, 1);
        // A baseline is taken after the VI event is set, so only updates inside the measured
        // second are counted.
        const int before = renderer_record().screen_updates;
        std::this_thread::sleep_for(1s);
        const int updates = renderer_record().screen_updates - before;
        // About 60, with room for a loaded machine.
        if (updates < 40 || updates > 66) {
            return "screen updates in one second: " + std::to_string(updates);
        }
        std::vector<uint32_t> framebuffers;
        {
            std::lock_guard lock(renderer_record().mutex);
            framebuffers = renderer_record().dummy_framebuffers;
        }
        // Before the game counts as started, the Gfx Thread receives dummy workloads. The test
        // demands at least 40 of them in the second, with the first one on framebuffer 0x80700000.
        if (framebuffers.size() < 40 || framebuffers[0] != 0x80700000u) {
            return "dummy workloads: " + std::to_string(framebuffers.size());
        }
        // No two consecutive dummy framebuffers may be equal, which is what "alternate" means
        // here.
        for (size_t i = 1; i < framebuffers.size(); ++i) {
            if (framebuffers[i] == framebuffers[i - 1]) {
                return std::string("pre-start framebuffers do not alternate");
            }
        }
        // The VI event was set with a count of 1, yet the game queue must still be empty because
        // the status is not started.
        if (take_all(0) != 0) {
            return std::string("a VI message reached the game before the start");
        }
        for (const char* name : {"VI Thread", "Gfx Thread", "SP Task Thread", "Timer Thread"}) {
            if (!os_thread_named(name)) {
                return std::string("no thread named ") + name;
            }
        }
        return std::string();
    });
}

// These helpers copy under the record's mutex, because the Gfx Thread writes the same fields
// concurrently.
size_t dummy_workloads() {
    std::lock_guard lock(renderer_record().mutex);
    return renderer_record().dummy_framebuffers.size();
}

osemu::ViRegs presented() {
    std::lock_guard lock(renderer_record().mutex);
    return renderer_record().last_presented;
}

TEST(EventThreads, ViAndAiMessagesAfterTheStart) {
    EXPECT_CHILD_OK([] {
        start_console_os();
        mark_game_thread();
        make_queue(0, 256);
        make_queue(1, 256);
        // A retrace count of 2 gives a VI message on every second interrupt, while AI messages
        // come on every one.
        osViSetEvent(queue_record(0), 1, 2);
        osSetEventMesg(osemu::os_event_ai, queue_record(1), 2);
        std::this_thread::sleep_for(100ms);
        if (take_all(0) != 0 || take_all(1) != 0) {
            return std::string("messages before the start");
        }
        // Starting the game switches the VI path from dummy workloads to real delivery. The 50 ms
        // pause before the baseline leaves room for a dummy workload already under way; after that
        // the count must stay fixed.
        recomp::game_status = recomp::game_status_started;
        std::this_thread::sleep_for(50ms);
        const size_t workloads = dummy_workloads();
        std::this_thread::sleep_for(500ms);
        // One AI message per VI; the VI message on every second VI, from the first one on.
        const int vi = take_all(0);
        const int ai = take_all(1);
        // Both queues fill from the start for about 550 ms, so around 33 AI messages arrive. With
        // ai = 33 the bounds let vi be 16 to 18; with ai = 30 they allow 15 or 16.
        if (ai < 15 || vi < ai / 2 || vi > (ai + 1) / 2 + 1) {
            return "VI messages " + std::to_string(vi) + ", AI messages " + std::to_string(ai);
        }
        if (dummy_workloads() != workloads) {
            return std::string("dummy workloads after the start");
        }
        return std::string();
    });
}

TEST(EventThreads, ViSettingsShowFromTheNextInterrupts) {
    EXPECT_CHILD_OK([] {
        start_console_os();
        recomp::game_status = recomp::game_status_started;
        // A mode of our own: word 1 the control word (bits 0x300 = 0x200), word 7 h_start.
        const uint32_t mode = 0x80060000;
        // Every mode word gets the distinct value 0x100 + i, so each presented register shows
        // which mode word it came from. Words 1, 7 and 10 are then overwritten.
        for (uint32_t i = 0; i < 20; ++i) {
            osemu::rdram_word(rdram(), mode + 4 * i) = 0x100 + i;
        }
        osemu::rdram_word(rdram(), mode + 4) = 0x324E;
        osemu::rdram_word(rdram(), mode + 28) = 0x1234;
        osemu::rdram_word(rdram(), mode + 40) = 0x40;  // the first field's origin
        osViSetMode(rdram(), mode);
        osViSwapBuffer(0x80400000);
        osViSetSpecialFeatures(0x40);
        osViSetSpecialFeatures(0x80);
        // Each check polls the presented registers for up to 5 s, so the new settings only have to
        // appear at some later interrupt.
        const auto shows = [](auto check) { return wait_until([&] { return check(presented()); }, 5s); };
        // The expected origin is the swap buffer 0x80400000 with its top bits dropped (0x00400000)
        // plus the mode's field origin 0x40, giving 0x00400040.
        if (!shows([](const osemu::ViRegs& r) { return r[1] == 0x00400040u; })) {
            return std::string("framebuffer origin not shown");
        }
        const osemu::ViRegs regs = presented();
        // The value 0x102 is mode word 2 untouched, so the width register comes straight from that
        // word.
        if (regs[0] != 0x324E || regs[osemu::vi_reg_h_start] != 0x1234 || regs[2] != 0x102) {
            return std::string("control, h_start or width not taken from the mode");
        }
        if (osViGetCurrentFramebuffer() != 0x80400000u) {
            return std::string("current framebuffer not latched");
        }
        osViBlack(true);
        // After osViBlack(true), a presented frame must show h_start cleared to 0 rather than the
        // mode's 0x1234.
        if (!shows([](const osemu::ViRegs& r) { return r[osemu::vi_reg_h_start] == 0; })) {
            return std::string("black screen keeps h_start");
        }
        return std::string();
    });
}

namespace {

// This flag is set by wait_for_audio, which runs as the display-list hook. If the audio task were
// queued behind the graphics task, the 5 s wait would time out and the flag would stay false.
std::atomic<bool> audio_ran_first{false};
void wait_for_audio() {
    // A display list that takes long: the audio task must not wait for it.
    audio_ran_first = wait_until([] { return audio_tasks.load() > 0; }, 5s);
}

}  // namespace

TEST(EventThreads, GraphicsAndAudioTasks) {
    EXPECT_CHILD_OK([] {
        renderer_record().on_send_dl = wait_for_audio;
        osemu::renderer::GraphicsConfig config;
        config.developer_mode = true;
        // A non-default option makes the equality check below prove the configuration reached the
        // context.
        config.options[2] = 9;
        osemu::renderer::set_graphics_config(config);
        start_console_os();
        const osemu::renderer::ContextSetup& setup = renderer_record().setup;
        if (setup.rdram != rdram() || !(setup.config == config)) {
            return std::string("the context was not made with the RDRAM and the configuration in force");
        }
        if (osemu::renderer::graphics_task_done()) {
            return std::string("a graphics task counted as done before any came");
        }
        mark_game_thread();
        make_queue(0, 8);
        make_queue(1, 8);
        osSetEventMesg(osemu::os_event_sp, queue_record(0), 0x5A);
        osSetEventMesg(osemu::os_event_dp, queue_record(1), 0xD0);
        // Queue 1 must end up holding only {0xD0}, so this registration for event 7 must never
        // produce a 0x77 message.
        osSetEventMesg(7, queue_record(1), 0x77);  // the VI has its own setter
        const uint32_t gfx_task = 0x80070000, audio_task = 0x80070040;
        for (uint32_t i = 0; i < 16; ++i) {
            // Word 0 is the task type, 1 here for graphics and 2 for audio. The graphics task's
            // other words are 0x1000 + i, so word 12 reads 0x100C in the renderer's copy.
            osemu::rdram_word(rdram(), gfx_task + 4 * i) = i == 0 ? 1 : 0x1000 + i;
            osemu::rdram_word(rdram(), audio_task + 4 * i) = i == 0 ? 2 : 0;
        }
        submit_rsp_task(rdram(), gfx_task);
        submit_rsp_task(rdram(), audio_task);
        std::vector<uint32_t> sp, dp;
        // Each poll drains both queues, reading every message value from its scratch slot. The
        // wait ends once two SP messages (one per submitted task) and a DP message have arrived.
        wait_until(
            [&] {
                while (osRecvMesg(rdram(), queue_record(0), scratch(0), 0) == 0) {
                    sp.push_back(osemu::rdram_word(rdram(), scratch(0)));
                }
                while (osRecvMesg(rdram(), queue_record(1), scratch(1), 0) == 0) {
                    dp.push_back(osemu::rdram_word(rdram(), scratch(1)));
                }
                return sp.size() >= 2 && !dp.empty();
            },
            10s);
        if (sp != std::vector<uint32_t>{0x5A, 0x5A} || dp != std::vector<uint32_t>{0xD0}) {
            return "SP messages " + std::to_string(sp.size()) + ", DP messages " + std::to_string(dp.size());
        }
        if (!audio_ran_first) {
            return std::string("the audio task waited for the display list");
        }
        if (!osemu::renderer::graphics_task_done()) {
            return std::string("the finished graphics task was not signalled");
        }
        std::lock_guard lock(renderer_record().mutex);
        const auto& tasks = renderer_record().tasks;
        // Exactly one task may reach the renderer, which means the audio task must not. Its word
        // 12 must match what was written to guest memory.
        if (tasks.size() != 1 || tasks[0][0] != 1 || tasks[0][12] != 0x100C) {
            return std::string("the renderer did not get a copy of the graphics task");
        }
        return std::string();
    });
}

TEST(EventThreads, FailedAudioTaskEndsTheProcess) {
    const auto result = run_in_child([] {
        start_console_os();
        const uint32_t task = 0x80070000;
        osemu::rdram_word(rdram(), task) = 2;
        osemu::rdram_word(rdram(), task + 4) = 0xBAD;
        submit_rsp_task(rdram(), task);
        // The failed task must end the process during this sleep; returning means the trap never
        // fired.
        std::this_thread::sleep_for(10s);
        return std::string("process survived");
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    // A substring search is used because other output may come before the error line.
    EXPECT_NE(result.output.find("Failed to execute task type: 2\nExiting with exit status '1'. Function task_thread_func"),
              std::string::npos)
        << result.output;
}

TEST(EventThreads, RendererSetUpFailures) {
    struct Case {
        int32_t result;
        int32_t api;
        const char* message;  // null: none
    };
    const Case cases[] = {
        {3, osemu::renderer::api_vulkan,
         "An error has been encountered on startup: Unable to initialize Vulkan.\nPlease make sure your GPU drivers "
         "and your OS are up to date."},
        {2, osemu::renderer::api_metal,
         "An error has been encountered on startup: Metal is not supported on this platform. Please select a "
         "different graphics API."},
        {4, osemu::renderer::api_auto,
         "An error has been encountered on startup: Unable to find compatible graphics device.\nPlease make sure "
         "your GPU drivers and your OS are up to date."},
        {1, osemu::renderer::api_vulkan,
         "An error has been encountered on startup: Failed to load dynamic libraries. Make sure the .so files are "
         "next to the recomp executable."},
        {9, osemu::renderer::api_auto, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_CHILD_OK([&] {
            // These fields make the recording context's setup fail with the case's result and
            // report the case's API. Result 9 with api_auto is the case expected to show no box.
            renderer_record().setup_result = c.result;
            renderer_record().api = c.api;
            // The start must throw the runtime_error; reaching the return means no throw happened.
            try {
                start_console_os();
                return std::string("the start went on");
            } catch (const std::runtime_error& e) {
                if (std::string(e.what()) != "Failed to initialize the renderer") {
                    return std::string("wrong error: ") + e.what();
                }
            }
            std::lock_guard lock(boxes().mutex);
            const std::vector<std::string> expected =
                c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{};
            if (boxes().texts != expected) {
                return std::string("wrong message for result ") + std::to_string(c.result);
            }
            // No VI Thread may exist after the renderer failed to set up.
            return os_thread_named("VI Thread") ? std::string("VI Thread started") : std::string();
        });
    }
}

TEST(EventThreads, TheHostsQuitShutsTheContextDownOnceAndDestroysIt) {
    EXPECT_CHILD_OK([] {
        start_console_os();
        if (!wait_until([] { return renderer_record().screen_updates > 0; }, 5s)) {
            return std::string("the Gfx Thread does not serve");
        }
        if (renderer_record().shutdowns != 0) {
            return std::string("shut down before the quit");
        }
        // Both calls must report an ended Gfx Thread, yet the count below must be 1, so the second
        // call must not shut the context down again.
        if (!osemu::shut_down_renderer(5s) || !osemu::shut_down_renderer(5s)) {
            return std::string("the Gfx Thread did not end");
        }
        if (renderer_record().shutdowns != 1 || !renderer_record().destroyed) {
            return "shutdowns " + std::to_string(renderer_record().shutdowns.load()) + ", destroyed " +
                   std::to_string(renderer_record().destroyed.load());
        }
        return std::string();
    });
}

TEST(EventThreads, AGfxThreadThatHangsDoesNotHoldTheQuit) {
    // Static so the captureless hook lambda can reach it.
    static std::atomic<bool> in_send_dl{false};
    EXPECT_CHILD_OK([] {
        // The hook blocks for 30 s inside the display list, keeping the Gfx Thread busy well past
        // the 100 ms quit limit below.
        renderer_record().on_send_dl = [] {
            in_send_dl = true;
            std::this_thread::sleep_for(30s);
        };
        start_console_os();
        const uint32_t task = 0x80070000;
        osemu::rdram_word(rdram(), task) = 1;
        submit_rsp_task(rdram(), task);
        if (!wait_until([] { return in_send_dl.load(); }, 5s)) {
            return std::string("the task did not reach the context");
        }
        if (osemu::shut_down_renderer(100ms)) {
            return std::string("reported an ended Gfx Thread while it was busy");
        }
        return renderer_record().shutdowns == 0 ? std::string() : std::string("shut down while busy");
    });
}

TEST(EventThreads, MissingRenderCallbackEndsTheProcess) {
    const auto result = run_in_child([] {
        // Every callback is empty, including the render-context factory that osemu_init demands.
        osemu_set_callbacks({}, {}, {}, {}, {}, nullptr, nullptr);
        osemu_init(rdram(), WindowHandle{});
        return std::string("process survived");
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("[Error] The mandatory render callback `create_render_context` was not registered\n"
                                 "Exiting with exit status '1'. Function create_render_context"),
              std::string::npos)
        << result.output;
}

TEST(GraphicsConfig, EveryUpdateIsOfferedAndOnlyAcceptedOnesStay) {
    EXPECT_CHILD_OK([] {
        start_console_os();
        osemu::renderer::GraphicsConfig changed;
        changed.options[3] = 5;
        osemu::renderer::set_graphics_config(changed);
        // Each record entry pairs the configuration in force with the one offered. Both identical
        // offers must appear, giving two entries.
        osemu::renderer::set_graphics_config(changed);  // unchanged: still offered
        auto updates = [] {
            std::lock_guard lock(renderer_record().mutex);
            return renderer_record().config_updates;
        };
        if (!wait_until([&] { return updates().size() == 2; }, 5s)) {
            return std::string("updates not offered");
        }
        // Refused: the next offer is compared against the old configuration again.
        const auto seen = updates();
        const osemu::renderer::GraphicsConfig initial;
        // The first offer was refused, so the second entry must still show the default
        // configuration in force.
        if (!(seen[1].first == initial) || !(seen[1].second == changed)) {
            return std::string("a refused configuration became the applied one");
        }
        renderer_record().accept_config = true;
        osemu::renderer::set_graphics_config(changed);
        if (!wait_until([&] { return updates().size() == 3; }, 5s)) {
            return std::string("update not offered");
        }
        // This offer follows an accepted one, so its "in force" side must carry options[3] = 5 but
        // still options[0] = 0.
        changed.options[0] = 1;
        osemu::renderer::set_graphics_config(changed);
        if (!wait_until([&] { return updates().size() == 4; }, 5s)) {
            return std::string("updates not offered");
        }
        if (!(updates()[3].first.options[3] == 5) || updates()[3].first.options[0] != 0) {
            return std::string("an accepted configuration did not become the applied one");
        }
        return std::string();
    });
}

TEST(GraphicsConfig, ApiNames) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Auto"}, {1, "D3D12"}, {2, "Vulkan"}, {3, "Metal"}, {7, "[Unknown graphics API]"}, {-1, "[Unknown graphics API]"}};
    for (const auto& [api, name] : cases) {
        EXPECT_EQ(osemu::renderer::get_graphics_api_name(api), name);
    }
}

TEST(EventThreads, ATrapEndsTheProcessCleanlyWhileTheThreadsRun) {
    // A trap ends the process while the console OS's threads run; its line still reaches the output.
    const auto result = run_in_child([]() -> std::string {
        start_console_os();
        mark_game_thread();
        // A 1 ms timer keeps the Timer Thread busy while the trap fires.
        osSetTimer(rdram(), 0x80050000, 0, osemu::count_from_ns(1'000'000), 0, 0);
        std::this_thread::sleep_for(50ms);
        // do_break never returns, which is why the lambda has no return statement.
        do_break(0x80001000);
    });
    EXPECT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.status, 1);
    // Exact equality means no other text reaches the output during the exit.
    EXPECT_EQ(result.output, "Encountered break at original vram 0x80001000\n");
}
