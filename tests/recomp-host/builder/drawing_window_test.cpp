// The drawing test game's frames in the host's window, as a person would see them: the real host
// runs the drawing game library on the software driver under Xvfb, and the window is grabbed from
// the X server twice, a second apart. Each grab names its frame in the cells along the top row;
// the CPU reference of that frame, placed in the window by the present viewport's own mapping,
// must match it away from the shapes' edges. Both grabs are kept as PNG files beside the
// references.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "fixtures/microcode_segments.h"
#include "fixtures/romgen.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "fixtures/window_grab.h"
#include "game/drawing_frame.h"
#include "game/drawing_reference.h"
#include "lattice/render_types.h"
#include "prism/present_viewport.h"
#include "prism/vi.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vurk::romgen::TestInstall;
using ::testing::HasSubstr;

// The host's window title while the frame rates are not shown in it.
constexpr const char* WindowTitle = "Zandrel (N64 recomp)";
constexpr uint32_t WindowWidth = 800, WindowHeight = 480;
// Pixels this close to an edge between two shapes, or to the window's border, are not compared.
constexpr int EdgeMargin = 3;
constexpr int Tolerance = 2;  // in 1/255
// The longest the host runs; the test closes its window once both grabs are taken. Its first
// frame waits for the pipelines the software driver compiles, which took more than 4 seconds with
// four runs at once on an 8-core machine and 19 under the address sanitizer with a build beside it.
constexpr const char* RunSeconds = "120";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The host running in the background with its two streams in files; it ends when its window is
// closed or by itself ("--seconds").
class HostRun {
public:
    HostRun(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder)
        : out_(folder / "out"), err_(folder / "err") {
        std::string line = quoted(program.string());
        for (const std::string& a : args) line += " " + quoted(a);
        line += " </dev/null >" + quoted(out_.string()) + " 2>" + quoted(err_.string());
        thread_ = std::thread([this, line] {
            status_ = std::system(line.c_str());
            ended_.store(true);
        });
    }
    // A test that failed early closes the window rather than wait for the host's time to run out.
    ~HostRun() {
        std::string error;
        if (!ended()) fixtures::closeWindow(WindowTitle, error);
        wait();
    }

    bool ended() const { return ended_.load(); }
    std::string out() const { return vurk::test::read_text(out_); }
    std::string err() const { return vurk::test::read_text(err_); }
    // The exit code; 128 + the signal when a signal ended it.
    int wait() {
        if (thread_.joinable()) thread_.join();
        if (status_ != -1 && WIFEXITED(status_)) return WEXITSTATUS(status_);
        if (status_ != -1 && WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
        return -1;
    }

private:
    fs::path out_, err_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    int status_ = -1;
};

// The VI registers the game's mode sets, as the present sees them.
Prism::VI drawing_vi() {
    Prism::VI vi;
    vi.status = drawing_vi_mode[1];
    vi.width = drawing_vi_mode[2];
    vi.hStart = drawing_vi_mode[7];
    vi.xScaleRegister = drawing_vi_mode[8];
    vi.yScaleRegister = drawing_vi_mode[11];
    vi.vStart = drawing_vi_mode[12];
    return vi;
}

// Where the picture lands in a window of this size: the present viewport's own mapping of the
// 320x240 video area, fitted and centred.
struct Placement {
    lattice::RenderViewport area;
    lattice::RenderRect scissor;

    explicit Placement(const fixtures::WindowImage& image) {
        const float output[2] = {float(image.width), float(image.height)};
        const float scale[2] = {1.0f, 1.0f};
        Prism::PresentViewport::computeViewport(output, drawing_vi(), scale, 1, false, area, scissor);
    }
    // The picture point under the centre of a window pixel.
    float pictureX(int x) const { return (float(x) + 0.5f - area.x) * float(DRAWING_WIDTH) / area.width; }
    float pictureY(int y) const { return (float(y) + 0.5f - area.y) * float(DRAWING_HEIGHT) / area.height; }
    // The window pixel under a picture point.
    int windowX(float x) const { return int(std::floor(area.x + x * area.width / float(DRAWING_WIDTH))); }
    int windowY(float y) const { return int(std::floor(area.y + y * area.height / float(DRAWING_HEIGHT))); }
    bool shown(int x, int y) const { return x >= scissor.left && x < scissor.right && y >= scissor.top && y < scissor.bottom; }
};

// The frame number the cells along the top row show, the leftmost cell the most significant bit.
uint32_t read_frame(const fixtures::WindowImage& image, const Placement& placement) {
    uint32_t frame = 0;
    for (uint32_t i = 0; i < DRAWING_CELLS; i++) {
        const float centre = float(i * DRAWING_CELL) + float(DRAWING_CELL) / 2.0f;
        const uint8_t* p = image.pixel(uint32_t(placement.windowX(centre)),
                                       uint32_t(placement.windowY(float(DRAWING_CELL) / 2.0f)));
        frame = (frame << 1) | ((p[0] + p[1] + p[2]) > 3 * 128 ? 1u : 0u);
    }
    return frame;
}

// One grab against the reference of the frame it shows.
struct Comparison {
    uint32_t frame = 0;
    uint64_t compared = 0;
    uint64_t mismatched = 0;
    std::string firstMismatches;
    fixtures::WindowImage reference;
};

Comparison compare(const fixtures::WindowImage& image) {
    Comparison result;
    const Placement placement(image);
    result.frame = read_frame(image, placement);
    const drawing::Reference reference(result.frame);
    const int w = int(image.width), h = int(image.height);

    // The shape under every window pixel; the bars beside the picture are a shape of their own.
    std::vector<int> shapes(size_t(w) * size_t(h));
    result.reference.width = image.width;
    result.reference.height = image.height;
    result.reference.rgba.assign(image.rgba.size(), 255);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const bool shown = placement.shown(x, y);
            const float px = placement.pictureX(x), py = placement.pictureY(y);
            shapes[size_t(y) * w + x] = shown ? reference.shape(px, py) : drawing::Outside;
            const drawing::Rgb color = shown ? reference.color(px, py) : drawing::Rgb{0.0f, 0.0f, 0.0f};
            uint8_t* out = &result.reference.rgba[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; c++) out[c] = uint8_t(std::lround(color[size_t(c)] * 255.0f));
        }
    }
    const auto far_from_edges = [&](int x, int y) {
        const int shape = shapes[size_t(y) * w + x];
        for (int dy = -EdgeMargin; dy <= EdgeMargin; dy++) {
            for (int dx = -EdgeMargin; dx <= EdgeMargin; dx++) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || shapes[size_t(ny) * w + nx] != shape) return false;
            }
        }
        return true;
    };
    std::ostringstream first;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            if (!far_from_edges(x, y)) continue;
            result.compared++;
            const uint8_t* got = image.pixel(uint32_t(x), uint32_t(y));
            const uint8_t* want = result.reference.pixel(uint32_t(x), uint32_t(y));
            bool same = true;
            for (int c = 0; c < 3; c++) same = same && std::abs(int(got[c]) - int(want[c])) <= Tolerance;
            if (same) continue;
            if (result.mismatched++ < 8) {
                first << "  (" << x << ", " << y << ") shape " << shapes[size_t(y) * w + x] << ": got " << int(got[0])
                      << "," << int(got[1]) << "," << int(got[2]) << " want " << int(want[0]) << "," << int(want[1])
                      << "," << int(want[2]) << "\n";
            }
        }
    }
    result.firstMismatches = first.str();
    return result;
}

// The grab on the left and its reference on the right.
void keep(const fixtures::WindowImage& image, const Comparison& comparison, const std::string& name) {
    fixtures::WindowImage sheet;
    sheet.width = image.width * 2;
    sheet.height = image.height;
    sheet.rgba.resize(size_t(sheet.width) * sheet.height * 4);
    const size_t row = size_t(image.width) * 4;
    for (uint32_t y = 0; y < image.height; y++) {
        std::copy_n(&image.rgba[y * row], row, &sheet.rgba[y * row * 2]);
        std::copy_n(&comparison.reference.rgba[y * row], row, &sheet.rgba[y * row * 2 + row]);
    }
    EXPECT_TRUE(fixtures::writePng(sheet, fs::path(DRAWING_WINDOW_OUTPUT_DIR) / name)) << name;
}

std::string describe(const Comparison& c) {
    std::ostringstream text;
    text << "frame " << c.frame << ": " << c.mismatched << " of " << c.compared << " pixels differ by more than "
         << Tolerance << "/255\n"
         << c.firstMismatches;
    return text.str();
}

// The rows that name the game's stand-in microcode, measured from the bytes the game writes.
std::string drawing_microcode_rows() {
    std::vector<uint8_t> rdram(0x4000);
    drawing_write_microcode(rdram.data(), uint32_t(rdram.size()), 0, DRAWING_UCODE_TEXT_SIZE);
    const uint8_t* text = rdram.data();
    const uint8_t* data = rdram.data() + DRAWING_UCODE_TEXT_SIZE;
    return fixtures::microcodeRow(true, DRAWING_UCODE_TEXT_SIZE, XXH3_64bits(text, DRAWING_UCODE_TEXT_SIZE),
                                  {"F3DEX2.fifo 2.08"}) +
           fixtures::microcodeRow(false, DRAWING_UCODE_DATA_SIZE, XXH3_64bits(data, DRAWING_UCODE_DATA_SIZE),
                                  {"F3DEX2.fifo 2.08"});
}

// The value of `key=N` in the last line that starts with `prefix`; -1 without such a line.
long long last_value(const std::string& out, const std::string& prefix, const std::string& key) {
    const size_t line = out.rfind(prefix);
    if (line == std::string::npos) return -1;
    const std::string rest = out.substr(line, out.find('\n', line) - line);
    std::smatch m;
    if (!std::regex_search(rest, m, std::regex(" " + key + "=([0-9]+)"))) return -1;
    return std::stoll(m[1]);
}

TEST(DrawingWindow, FramesOfTheGameAreSeenInTheWindowAsTheCpuDrawsThem) {
    TestInstall install{"drawing-window"};
    const fs::path vurk = install.install_program(VURK_BINARY);
    install.add_recipe("us", {"vurk2"});
    const fs::path rom = install.root() / "us.z64";
    vurk::romgen::write_rom(rom, {.size = 0x100000, .seed = 5});
    install.write_release_values(TestInstall::release_values_for("vurk2", rom));
    std::ofstream(install.resources() / "microcode.txt") << drawing_microcode_rows();

    // The picture at its own aspect ratio, one output frame per game frame, one sample: what the
    // window shows is the frame the game drew, fitted into the window with bars beside it.
    HostRun host(vurk,
                 {"--config", (install.root() / "T").string(), "--rom", rom.string(), "--game-lib",
                  std::string(TEST_GAME_DIR) + "/vurk_test_game_drawing.so", "--no-ui", "--verbose", "--seconds", RunSeconds,
                  "--window", std::to_string(WindowWidth) + "x" + std::to_string(WindowHeight), "--aspect",
                  "original", "--refresh", "original", "--msaa", "0"},
                 install.root());

    // A loaded machine starts the host and the software driver slowly: the limits are generous.
    const auto deadline = Clock::now() + std::chrono::seconds(100);
    while (host.out().find("[vurk] status") == std::string::npos && !host.ended() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_THAT(host.out(), HasSubstr("[vurk] status")) << host.out() << host.err();

    // The window shows a cleared screen until the first frame is rendered and presented; the first
    // grab is the first one that shows a frame.
    std::string error;
    std::optional<fixtures::WindowImage> first;
    Comparison firstComparison;
    for (;;) {
        if (host.ended() || Clock::now() >= deadline) {
            // The last grab is kept to show what the window showed instead.
            if (first) keep(*first, firstComparison, "drawing_window_1.png");
            FAIL() << (host.ended() ? "the host ended before its window showed a frame\n" : "no frame in the window\n")
                   << describe(firstComparison) << host.out() << host.err();
        }
        first = fixtures::grabWindow(WindowTitle, error);
        ASSERT_TRUE(first.has_value()) << error << "\n" << host.out() << host.err();
        firstComparison = compare(*first);
        if (firstComparison.mismatched == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    keep(*first, firstComparison, "drawing_window_1.png");
    EXPECT_GT(firstComparison.compared, uint64_t(WindowWidth) * WindowHeight / 2);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::optional<fixtures::WindowImage> second = fixtures::grabWindow(WindowTitle, error);
    ASSERT_TRUE(second.has_value()) << error << "\n" << host.out() << host.err();
    const Comparison secondComparison = compare(*second);
    keep(*second, secondComparison, "drawing_window_2.png");
    EXPECT_EQ(secondComparison.mismatched, 0u) << describe(secondComparison);
    ::testing::Test::RecordProperty("frames", std::to_string(firstComparison.frame) + " and " +
                                                  std::to_string(secondComparison.frame));
    EXPECT_NE(secondComparison.frame, firstComparison.frame) << "the game moved on";
    EXPECT_NE(drawing_rect_x(secondComparison.frame), drawing_rect_x(firstComparison.frame)) << "the rectangle moved";

    // The player closes the window: the host quits as at the end of its time.
    EXPECT_TRUE(fixtures::closeWindow(WindowTitle, error)) << error;
    const int exit_code = host.wait();
    const std::string out = host.out();
    EXPECT_EQ(exit_code, 0) << out << host.err();
    EXPECT_THAT(out, HasSubstr("Device Name: llvmpipe"));
    EXPECT_GT(last_value(out, "[vurk] perf ", "presented_total"), 0) << out;
    const size_t last_line = out.rfind('\n', out.size() - 2);
    const std::string final_line = out.substr(last_line == std::string::npos ? 0 : last_line + 1);
    EXPECT_THAT(final_line, ::testing::StartsWith("[vurk] quit ")) << out;
    EXPECT_GT(last_value(final_line, "[vurk] quit ", "presented"), 0) << final_line;
    EXPECT_GT(last_value(final_line, "[vurk] quit ", "gfx_tasks"), 0) << final_line;
}

}  // namespace
