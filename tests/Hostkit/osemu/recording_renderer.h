/*
 * RecordingContext sends every renderer call into the one process-wide RendererRecord returned by
 * renderer_record(). A test sets the configuration fields before the context is built, because the
 * constructor copies setup_result and api once. The context then appends display lists, dummy
 * workloads and config changes to the record's vectors under its mutex, and bumps the atomic
 * counters. A test can read those fields from its own thread while the Gfx Thread keeps calling
 * in. The destructor leaves the destroyed flag set.
 */
#pragma once
// A renderer context that draws nothing and records what the Gfx Thread asks of it.

#include <atomic>
#include <mutex>
#include <vector>

#include "osemu/events.h"
#include "osemu/renderer.h"

namespace osemu_test {

struct RendererRecord {
    // Guards the vectors and last_presented; any test thread that reads them while a context is
    // live must take it too.
    std::mutex mutex;
    std::atomic<int> screen_updates{0};
    std::vector<uint32_t> dummy_framebuffers;
    std::vector<std::array<uint32_t, 16>> tasks;
    std::vector<std::pair<osemu::renderer::GraphicsConfig, osemu::renderer::GraphicsConfig>> config_updates;
    osemu::ViRegs last_presented{};
    std::atomic<int> shutdowns{0};
    std::atomic<bool> destroyed{false};
    osemu::renderer::ContextSetup setup;  // what the context was made with

    // Set before the context is made.
    int32_t setup_result = 0;
    int32_t api = osemu::renderer::api_vulkan;
    bool accept_config = false;
    // Runs at the start of send_dl, before the mutex is taken, so the hook may lock the record
    // itself without deadlocking.
    void (*on_send_dl)() = nullptr;
};

RendererRecord& renderer_record();

class RecordingContext : public osemu::renderer::RendererContext {
public:
    // Later changes to setup_result or api don't reach a context that already exists, because they
    // are copied here into the base-class fields.
    RecordingContext() {
        setup_result = renderer_record().setup_result;
        chosen_api = renderer_record().api;
    }
    ~RecordingContext() override { renderer_record().destroyed = true; }
    // Valid only when the copied setup_result was 0; any other value makes the context report
    // failure.
    bool is_valid() override { return setup_result == 0; }
    bool update_config(const osemu::renderer::GraphicsConfig& old_config,
                       const osemu::renderer::GraphicsConfig& new_config) override {
        std::lock_guard lock(renderer_record().mutex);
        renderer_record().config_updates.emplace_back(old_config, new_config);
        // Every request is recorded as an old/new pair, including the ones it then rejects with
        // accept_config false.
        return renderer_record().accept_config;
    }
    void apply_present_mode() override {}
    void send_dl(const uint32_t* task) override {
        if (renderer_record().on_send_dl) {
            renderer_record().on_send_dl();
        }
        std::lock_guard lock(renderer_record().mutex);
        std::array<uint32_t, 16> copy;
        // Copies exactly 16 words, so `task` must point at 16 readable words.
        std::copy(task, task + 16, copy.begin());
        renderer_record().tasks.push_back(copy);
    }
    void send_dummy_workload(uint32_t framebuffer) override {
        std::lock_guard lock(renderer_record().mutex);
        renderer_record().dummy_framebuffers.push_back(framebuffer);
    }
    void update_screen() override {
        std::lock_guard lock(renderer_record().mutex);
        // Takes a snapshot of the VI registers at each present, so a test can tell which frame was
        // shown last.
        renderer_record().last_presented = osemu::get_vi_regs();
        renderer_record().screen_updates++;
    }
    void shutdown() override { renderer_record().shutdowns++; }
    int32_t get_display_refresh_rate() const override { return 60; }
    float get_resolution_scale() const override { return 1.0f; }
};

}  // namespace osemu_test
