// The real host running in the background on the test's display, and what its window shows
// against a picture computed on the CPU: the 320x240 video area is placed in the grabbed window
// by the present viewport's own mapping, and every window pixel far enough from an edge between
// two regions of the picture (or the picture's border) must match within a small tolerance. The
// window tests of the drawing test game and of the demo share this.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/window_grab.h"
#include "lattice/render_types.h"
#include "prism/vi.h"

namespace vurk::test {

// The host's window title while the frame rates are not shown in it.
inline constexpr const char* host_window_title = "Zandrel (N64 recomp)";
// Pixels this close to an edge between two regions, or to the window's border, are not compared.
inline constexpr int window_edge_margin = 3;
inline constexpr int window_tolerance = 2;  // in 1/255

// The host with its two streams in files in `folder`; it ends when its window is closed or by
// itself ("--seconds"). A test that failed early closes the window rather than wait for the
// host's time to run out.
class HostRun {
public:
    HostRun(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& folder);
    ~HostRun();
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;

    bool ended() const { return ended_.load(); }
    std::string out() const;
    std::string err() const;
    // The exit code; 128 + the signal when a signal ended it.
    int wait();

private:
    std::filesystem::path out_, err_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    int status_ = -1;
};

// Where the 320x240 video area lands in a window of the grabbed size: fitted and centred as the
// present viewport computes it for a picture drawn at that resolution scale (one for the picture
// at its own aspect ratio; a wider horizontal scale widens it).
struct WindowPlacement {
    lattice::RenderViewport area;
    lattice::RenderRect scissor;

    WindowPlacement(const fixtures::WindowImage& image, const Prism::VI& vi, float scaleX = 1.0f, float scaleY = 1.0f);
    // The picture point under the centre of a window pixel.
    float pictureX(int x) const;
    float pictureY(int y) const;
    // The window pixel under a picture point.
    int windowX(float x) const;
    int windowY(float y) const;
    bool shown(int x, int y) const;
};

// What the picture shows at a point of the video area.
struct PictureSample {
    int region = 0;           // edges between regions are kept away from
    int part = 0;             // what the comparison counts the pixel under
    bool compared = true;     // false where the picture's colour is not known
    std::array<uint8_t, 3> rgb{};
};
using Picture = std::function<PictureSample(float x, float y)>;
// The region and part of the black bars beside the picture.
inline constexpr int window_bars = -1;

struct WindowComparison {
    struct Count {
        uint64_t compared = 0;
        uint64_t mismatched = 0;
        std::string firstMismatch;
    };
    std::map<int, Count> parts;
    uint64_t compared = 0;
    uint64_t mismatched = 0;
    std::string firstMismatches;  // the first few, one a line
    fixtures::WindowImage reference;  // the picture as the window should show it
};

WindowComparison compareWindow(const fixtures::WindowImage& image, const WindowPlacement& placement,
                               const Picture& picture);
std::string describe(const WindowComparison& comparison);

// The grab on the left and its reference on the right, for a reviewer to open.
bool writeSideBySide(const fixtures::WindowImage& image, const WindowComparison& comparison,
                     const std::filesystem::path& path);

// The value of `key=N` in the last line of `out` that starts with `prefix`; -1 without one.
long long lastValue(const std::string& out, const std::string& prefix, const std::string& key);

}  // namespace vurk::test
