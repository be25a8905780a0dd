/*
 * Runs the host as a child process and checks the picture shown in its window against a computed
 * one. HostRun starts the host through the shell on a background thread, with stdout and stderr
 * going to two files; its destructor closes the host's window if the host is still running, then
 * joins. WindowPlacement maps window pixels to 320x240 picture coordinates through the presenter's
 * viewport computation. compareWindow samples a Picture at each window pixel centre, compares only
 * pixels away from region borders, and builds the reference image that writeSideBySide puts beside
 * the capture. lastValue reads numbers back from the host's output lines.
 */
#include "host_window.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "fixtures/temp_folder.h"
#include "prism/present_viewport.h"

namespace fs = std::filesystem;

namespace vurk::test {
namespace {

constexpr float video_width = 320.0f, video_height = 240.0f;

// Wraps the text in single quotes for the shell; each quote inside becomes '\'' (close, escaped
// quote, reopen), so it's turns into 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

HostRun::HostRun(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder)
    : out_(folder / "out"), err_(folder / "err") {
    std::string line = quoted(program.string());
    for (const std::string& a : args) line += " " + quoted(a);
    line += " </dev/null >" + quoted(out_.string()) + " 2>" + quoted(err_.string());
    // status_ is read only after the join in wait(); ended_ is atomic so ended() can be polled
    // while the host runs.
    thread_ = std::thread([this, line] {
        status_ = std::system(line.c_str());
        ended_.store(true);
    });
}

HostRun::~HostRun() {
    std::string error;
    // Closing the window by its title asks a still-running host to quit, so the join below does
    // not wait for the host to end on its own; the error text is ignored.
    if (!ended()) fixtures::closeWindow(host_window_title, error);
    wait();
}

std::string HostRun::out() const { return read_text(out_); }
std::string HostRun::err() const { return read_text(err_); }

int HostRun::wait() {
    if (thread_.joinable()) thread_.join();
    // std::system gives -1 when it could not run the command; a death by signal is reported as 128
    // plus the signal number, so SIGKILL (9) gives 137.
    if (status_ != -1 && WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (status_ != -1 && WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

WindowPlacement::WindowPlacement(const fixtures::WindowImage& image, const Prism::VI& vi, float scaleX, float scaleY) {
    const float output[2] = {float(image.width), float(image.height)};
    const float scale[2] = {scaleX, scaleY};
    // area is where the picture lands in the window, and scissor is the part of the window that
    // shows it.
    Prism::PresentViewport::computeViewport(output, vi, scale, 1, false, area, scissor);
}

// Maps a window pixel's centre into the picture: with area.x 0 and width 640, window x 10 gives
// 10.5 * 320 / 640 = 5.25, and windowX(5.25) floors 10.5 back to 10.
float WindowPlacement::pictureX(int x) const { return (float(x) + 0.5f - area.x) * video_width / area.width; }
float WindowPlacement::pictureY(int y) const { return (float(y) + 0.5f - area.y) * video_height / area.height; }
int WindowPlacement::windowX(float x) const { return int(std::floor(area.x + x * area.width / video_width)); }
int WindowPlacement::windowY(float y) const { return int(std::floor(area.y + y * area.height / video_height)); }
bool WindowPlacement::shown(int x, int y) const {
    return x >= scissor.left && x < scissor.right && y >= scissor.top && y < scissor.bottom;
}

WindowComparison compareWindow(const fixtures::WindowImage& image, const WindowPlacement& placement,
                               const Picture& picture) {
    WindowComparison result;
    const int w = int(image.width), h = int(image.height);
    std::vector<PictureSample> samples(size_t(w) * size_t(h));
    result.reference.width = image.width;
    result.reference.height = image.height;
    // Alpha starts at 255 everywhere, because the loop below writes only RGB.
    result.reference.rgba.assign(image.rgba.size(), 255);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            PictureSample& s = samples[size_t(y) * w + x];
            // Outside the scissor the window must show black bars, and those pixels are compared
            // too.
            s = placement.shown(x, y) ? picture(placement.pictureX(x), placement.pictureY(y))
                                      : PictureSample{window_bars, window_bars, true, {0, 0, 0}};
            std::copy_n(s.rgb.begin(), 3, &result.reference.rgba[(size_t(y) * w + x) * 4]);
        }
    }
    // A pixel counts only if every pixel within window_edge_margin in both directions is inside
    // the image and in the same region, so edges of shapes and bars are skipped.
    const auto far_from_edges = [&](int x, int y) {
        const int region = samples[size_t(y) * w + x].region;
        for (int dy = -window_edge_margin; dy <= window_edge_margin; dy++) {
            for (int dx = -window_edge_margin; dx <= window_edge_margin; dx++) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || samples[size_t(ny) * w + nx].region != region) {
                    return false;
                }
            }
        }
        return true;
    };
    std::ostringstream first;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const PictureSample& s = samples[size_t(y) * w + x];
            if (!s.compared || !far_from_edges(x, y)) continue;
            WindowComparison::Count& count = result.parts[s.part];
            count.compared++;
            result.compared++;
            const uint8_t* got = image.pixel(uint32_t(x), uint32_t(y));
            bool same = true;
            for (int c = 0; c < 3; c++) same = same && std::abs(int(got[c]) - int(s.rgb[size_t(c)])) <= window_tolerance;
            if (same) continue;
            std::ostringstream line;
            line << "(" << x << ", " << y << ") part " << s.part << ": got " << int(got[0]) << "," << int(got[1])
                 << "," << int(got[2]) << " want " << int(s.rgb[0]) << "," << int(s.rgb[1]) << "," << int(s.rgb[2]);
            // Each part keeps its first mismatch, and the summary lists the first 8 overall, while
            // mismatched still counts every one.
            if (count.mismatched++ == 0) count.firstMismatch = line.str();
            if (result.mismatched++ < 8) first << "  " << line.str() << "\n";
        }
    }
    result.firstMismatches = first.str();
    return result;
}

std::string describe(const WindowComparison& c) {
    std::ostringstream text;
    text << c.mismatched << " of " << c.compared << " pixels differ by more than " << window_tolerance << "/255\n"
         << c.firstMismatches;
    return text.str();
}

bool writeSideBySide(const fixtures::WindowImage& image, const WindowComparison& comparison, const fs::path& path) {
    fixtures::WindowImage sheet;
    sheet.width = image.width * 2;
    sheet.height = image.height;
    sheet.rgba.resize(size_t(sheet.width) * sheet.height * 4);
    const size_t row = size_t(image.width) * 4;
    for (uint32_t y = 0; y < image.height; y++) {
        // The capture fills the left half and the reference the right, and each sheet row is twice
        // as wide as a source row.
        std::copy_n(&image.rgba[y * row], row, &sheet.rgba[y * row * 2]);
        std::copy_n(&comparison.reference.rgba[y * row], row, &sheet.rgba[y * row * 2 + row]);
    }
    return fixtures::writePng(sheet, path);
}

long long lastValue(const std::string& out, const std::string& prefix, const std::string& key) {
    const size_t line = out.rfind(prefix);
    if (line == std::string::npos) return -1;
    // If the last matching line has no newline, find gives npos and substr takes the rest of out;
    // a key missing from that line yields -1 even when earlier lines have it.
    const std::string rest = out.substr(line, out.find('\n', line) - line);
    std::smatch m;
    if (!std::regex_search(rest, m, std::regex(" " + key + "=([0-9]+)"))) return -1;
    return std::stoll(m[1]);
}

}  // namespace vurk::test
