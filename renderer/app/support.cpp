/*
 * Provides timing, sleeping, thread naming and priority, user data paths, dialog entry points and
 * a stored set of UI hooks. ProfilingTimer adds up measured spans in milliseconds and writes each
 * finished total into a ring of samples, and getAverage reports the mean of that ring.
 * preciseSleepUntil keeps per-thread statistics of how long a short sleep really takes, and uses
 * them to decide when to stop sleeping and spin. setUserPaths builds every file path from the one
 * folder it is given.
 */
#include "prism/support.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/paths.h"
#include "platform/system.h"

namespace Prism {

// Uses the steady clock, so values are only meaningful against one another and do not move when
// the wall clock changes.
int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ProfilingTimer::ProfilingTimer(uint32_t sampleCount) : samples_(sampleCount, 0.0) {}

void ProfilingTimer::start() {
    startTime_ = steadyNanoseconds();
}

void ProfilingTimer::end() {
    // Truncates to whole microseconds before dividing, so the total is in milliseconds: 2,345,678
    // ns adds 2.345.
    accumulated_ += double((steadyNanoseconds() - startTime_) / 1000) / 1000.0;
    // Zero marks the timer as not running, which measure tests.
    startTime_ = 0;
}

void ProfilingTimer::clear() {
    accumulated_ = 0.0;
}

void ProfilingTimer::log() {
    logValue(accumulated_);
}

void ProfilingTimer::logValue(double value) {
    if (samples_.empty()) return;
    // Once the ring is full this overwrites the oldest slot; with 4 slots, the fifth value lands
    // in slot 0.
    samples_[index_] = value;
    index_ = (index_ + 1) % uint32_t(samples_.size());
}

void ProfilingTimer::measure() {
    // On the first call nothing was running, so the sample logged below covers almost no time;
    // each later call logs the time since the previous call.
    if (startTime_ == 0) {
        clear();
        start();
    }
    end();
    log();
    clear();
    start();
}

double ProfilingTimer::getAverage() const {
    if (samples_.empty()) return 0.0;
    double sum = 0.0;
    // Slots not yet written still hold 0.0 and count toward the mean.
    for (double sample : samples_) sum += sample;
    return sum / double(samples_.size());
}

Timer::Timer() : startTime_(steadyNanoseconds()) {}

int64_t Timer::elapsedMicroseconds() const {
    return (steadyNanoseconds() - startTime_) / 1000;
}

void preciseSleepUntil(int64_t deadline) {
    // What a 100 µs sleep really costs on this thread, learnt as it goes.
    thread_local double estimate = 0.0001;
    // The mean and the running sum of squared deviations (m2) follow Welford's method. count
    // starts at 1, so the starting guess counts as one sample and count - 1 below is never zero.
    thread_local double mean = 0.0001;
    thread_local double m2 = 0.0;
    thread_local int64_t count = 1;

    const int64_t left = deadline - steadyNanoseconds();
    // A deadline that has already passed returns at once.
    if (left < 0) return;
    double remaining = double(left) / 1e9;
    // Sleeps in 100 µs steps only while more time is left than a step is expected to take, and
    // spins for the rest. With an estimate of 0.12 ms and 1 ms left, about eight steps are slept.
    while (remaining > estimate) {
        const int64_t before = steadyNanoseconds();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double observed = double(steadyNanoseconds() - before) / 1e9;
        remaining -= observed;
        // A much longer sleep means the thread was descheduled; it says nothing about a step.
        if (observed < 0.002) {
            count++;
            const double delta = observed - mean;
            mean += delta / double(count);
            m2 += delta * (observed - mean);
            // The estimate is the mean plus two standard deviations of the counted steps, so steps
            // of 0.15 ± 0.02 ms give 0.19 ms.
            estimate = mean + 2.0 * std::sqrt(m2 / double(count - 1));
        }
    }
    // Busy-waits the final stretch, which keeps a core fully busy until the deadline.
    while (steadyNanoseconds() < deadline) {
    }
}

void sleepMilliseconds(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetThreadName(const std::string &name) {
    vurk::platform::set_current_thread_name(name);
}

int niceValueOfLevel(int level) {
    static const int nice[] = {19, 10, 5, 0, -5, -10};
    // Level 0 gives nice 19, the lowest priority, and level 5 gives -10; any level outside 0–5
    // gives 0.
    return level >= 0 && level < 6 ? nice[level] : 0;
}

void SetThreadPriorityLevel(int level) {
    vurk::platform::set_current_thread_nice(niceValueOfLevel(level));
}

std::atomic<bool> nativeDialogOpen = false;

namespace {

std::filesystem::path runDialog() {
    nativeDialogOpen = true;
    std::filesystem::path chosen;
    nativeDialogOpen = false;
    return chosen;
}

UiHookSet uiHooks;

} // namespace

std::filesystem::path pickFolderDialog() {
    return runDialog();
}

std::filesystem::path openFileDialog(const std::vector<std::pair<std::u16string, std::u16string>> &) {
    return runDialog();
}

std::filesystem::path saveFileDialog(const std::vector<std::pair<std::u16string, std::u16string>> &) {
    return runDialog();
}

// The XDG data home wins over home. With only home "h" and appId "prism", the result is
// h/.local/share/prism; with neither, the path is empty.
std::filesystem::path userDataPathFrom(const std::string &xdgDataHome, const std::string &home, const std::string &appId) {
    std::filesystem::path base;
    if (!xdgDataHome.empty()) {
        base = xdgDataHome;
    } else if (!home.empty()) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return {};
    }
    return appId.empty() ? base : base / appId;
}

std::filesystem::path getUserDataPath(const std::string &appId) {
    const vurk::platform::SettingsFolderPlaces places = vurk::platform::settings_folder_places({});
    return userDataPathFrom(places.xdg_data_home, places.home, appId);
}

void setUserPaths(UserPaths &paths, const std::filesystem::path &userPath) {
    // Resets every field first, so an empty userPath leaves all derived paths empty rather than
    // stale.
    paths = {};
    paths.userPath = userPath;
    if (userPath.empty()) return;
    paths.gamesPath = userPath / "games";
    paths.configurationPath = userPath / "prism.json";
    paths.imguiPath = userPath / "prism-imgui.ini";
    paths.logPath = userPath / "prism.log";
}

bool loadRendererLibraries() {
    return true;
}

void setUiHooks(const UiHookSet &hooks) {
    // The getters below return the callbacks last stored here, or default-constructed ones if none
    // were set.
    uiHooks = hooks;
}

decltype(UiHookSet::init) getUiHookInit() {
    return uiHooks.init;
}

decltype(UiHookSet::draw) getUiHookDraw() {
    return uiHooks.draw;
}

decltype(UiHookSet::deinit) getUiHookDeinit() {
    return uiHooks.deinit;
}

} // namespace Prism
