// Small services the renderer's threads share: timing samples for the inspector, a stopwatch, a
// sleep that wakes within microseconds of a deadline, thread names and priorities, file dialogs,
// the renderer's user folder, its compiler libraries and the menus' drawing hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "prism/renderer.h"

namespace Prism {

// A ring of timing samples in milliseconds; one thread writes, the inspector reads without a lock.
class ProfilingTimer {
public:
    explicit ProfilingTimer(uint32_t sampleCount);
    void start();
    void end();
    void clear();
    void log();
    void logValue(double value);
    // Logs the time since the previous call (0 on the first) and starts over.
    void measure();
    uint32_t getIndex() const { return index_; }
    uint32_t getCount() const { return uint32_t(samples_.size()); }
    const double *getValues() const { return samples_.data(); }
    double getAverage() const;

private:
    std::vector<double> samples_;
    uint32_t index_ = 0;
    double accumulated_ = 0.0;
    int64_t startTime_ = 0;
};

class Timer {
public:
    Timer();
    int64_t elapsedMicroseconds() const;

private:
    int64_t startTime_;
};

// Steady-clock nanoseconds.
int64_t steadyNanoseconds();
// Sleeps in short steps while the remaining time exceeds what a step has been seen to cost on this
// thread, then spins until the deadline (steady-clock nanoseconds).
void preciseSleepUntil(int64_t deadline);
void sleepMilliseconds(uint32_t milliseconds);

// Names the calling thread (the system keeps 15 bytes).
void SetThreadName(const std::string &name);
// Levels 0 (idle) to 5 (highest) as nice values; any other level is normal. Raising above normal
// needs a privilege the process may not have; the thread then keeps its priority.
void SetThreadPriorityLevel(int level);
int niceValueOfLevel(int level);

// True while a file dialog is open.
extern std::atomic<bool> nativeDialogOpen;
// The chosen path, empty when the user cancels. This host has no dialog of its own yet, so every
// dialog answers as cancelled.
std::filesystem::path pickFolderDialog();
std::filesystem::path openFileDialog(const std::vector<std::pair<std::u16string, std::u16string>> &filters);
std::filesystem::path saveFileDialog(const std::vector<std::pair<std::u16string, std::u16string>> &filters);

// The per-user data folder joined with appId: $XDG_DATA_HOME, else ~/.local/share. Empty when
// neither is known.
std::filesystem::path getUserDataPath(const std::string &appId);
std::filesystem::path userDataPathFrom(const std::string &xdgDataHome, const std::string &home, const std::string &appId);

struct UserPaths {
    std::filesystem::path userPath;
    std::filesystem::path gamesPath;
    std::filesystem::path configurationPath;
    std::filesystem::path imguiPath;
    std::filesystem::path logPath;
};
void setUserPaths(UserPaths &paths, const std::filesystem::path &userPath);

// Loads the shader-compiler libraries beside the executable. Vulkan needs none here, so the list
// is empty and this succeeds.
bool loadRendererLibraries();

// Filled by the menus once, before the renderer is set up.
void setUiHooks(const UiHookSet &hooks);
decltype(UiHookSet::init) getUiHookInit();
decltype(UiHookSet::draw) getUiHookDraw();
decltype(UiHookSet::deinit) getUiHookDeinit();

} // namespace Prism
