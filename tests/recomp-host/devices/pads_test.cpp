/*
 * Tests run the pad code against SDL virtual joysticks and a fake host. SetUp starts SDL, resets
 * FakeHost and the device settings, installs FakeHost's links, loads the default controls from an
 * empty folder and calls init_input. Each frame() drains SDL events into handle_input_event, then
 * calls update_input and returns what it printed. read() asks read_pad for one port the way the
 * game would. Console commands (ctl_vpad, ctl_key, ctl_ports, ctl_bind) stand in for a player, and
 * describe_input_state shows the shared-button filter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "devices/console_input.h"
#include "devices/host_links.h"
#include "devices/input.h"
#include "devices/pad_read.h"
#include "devices/pads.h"
#include "devices/settings.h"
#include "fixtures/temp_folder.h"

namespace vurk {
namespace {

// Button bits of read_pad's value. Pressing pad A under vurk-xbox gives kA | kCDown = 0x8004,
// because button:a is bound to both a and c_down.
constexpr uint16_t kA = 0x8000, kB = 0x4000, kCDown = 0x0004, kCRight = 0x0001, kDUp = 0x0800, kDRight = 0x0100;

// The rest of the host as the pad code sees it.
struct FakeHost {
    // Static members, so the lambdas that links() hands out reach them without captures and each
    // test can set them directly.
    static inline bool menu = false;
    static inline bool in_3d = false;
    static inline uint64_t vi = 0;
    // gRunActive resolves here; set_run_active writes the word at offset 0x1000, which is this
    // address.
    static inline uint32_t run_active_addr = 0x80001000;
    static inline std::vector<uint32_t> rdram = std::vector<uint32_t>(0x2000 / 4);
    static inline bool booted = false;

    static void set_run_active(bool on) {
        // Until this runs, rdram_base returns null, which reads as not in a run.
        booted = true;
        rdram[0x1000 / 4] = on ? 1 : 0;
    }
    static DeviceHostLinks links() {
        DeviceHostLinks l;
        l.menu_open = [] { return menu; };
        l.in_3d_view = [] { return in_3d; };
        l.vi_counter = [] { return vi; };
        l.rdram_base = []() -> uint8_t* { return booted ? reinterpret_cast<uint8_t*>(rdram.data()) : nullptr; };
        l.symbol_address = [](const char* name) -> uint32_t {
            return std::string(name) == "gRunActive" ? run_active_addr : 0;
        };
        return l;
    }
};

struct Pad {
    uint16_t buttons = 0;
    float x = 0, y = 0;
    bool connected = false;
};

class Pads : public ::testing::Test {
protected:
    // FakeHost's statics are shared by every test, so they are reset before the links and controls
    // are installed.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // The fake host and the device settings as a fresh run has them.
        FakeHost::menu = false;
        FakeHost::in_3d = false;
        FakeHost::vi = 0;
        FakeHost::booted = false;
        FakeHost::rdram.assign(FakeHost::rdram.size(), 0);
        set_device_settings(DeviceSettings{});
        set_device_host_links(FakeHost::links());
        // Loading prints the "wrote default bindings" line; it is captured and dropped to keep
        // test output quiet.
        testing::internal::CaptureStdout();
        load_controls_cfg(settings_.path());
        init_input();
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { SDL_Quit(); }

    // A fresh empty folder, so every test starts from the written vurk-xbox defaults.
    test::TempFolder settings_;

    // One host frame: the events, then the pad update.
    std::string frame(double t = 0.0) {
        testing::internal::CaptureStdout();
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) handle_input_event(ev);
        update_input(t);
        return testing::internal::GetCapturedStdout();
    }
    static Pad read(int port) {
        Pad p;
        p.connected = read_pad(port, p.buttons, p.x, p.y);
        return p;
    }
};

// An attached virtual pad connects on the next frame, but takes port 1 only on its first button
// press. Until then its buttons stay 0 and no second port exists.
TEST_F(Pads, VirtualControllerButtonReachesTheGame) {
    EXPECT_EQ(ctl_vpad("attach", 0), "ok vpad attach index=0 gamecontroller=1");
    EXPECT_THAT(frame(), testing::HasSubstr("[vurk] input: controller connected: "));
    EXPECT_EQ(read(0).buttons, 0);
    EXPECT_FALSE(port_connected(1)) << "one pad: no second port";

    EXPECT_EQ(ctl_vpad("button a 1", 0), "ok vpad button a 1");
    EXPECT_THAT(frame(), testing::HasSubstr(" takes port 1\n"));
    Pad p = read(0);
    EXPECT_TRUE(p.connected);
    // Pad A under vurk-xbox sets both a and c_down, while list_pads shows only the pad button
    // held.
    EXPECT_EQ(p.buttons, kA | kCDown);
    EXPECT_EQ(list_pads().at(0).held, "A");

    EXPECT_EQ(ctl_vpad("button a 0", 0), "ok vpad button a 0");
    frame();
    EXPECT_EQ(read(0).buttons, 0);
}

// With "--no-pads" only controllers attached by the control console take ports. (No physical
// controller can be made here; a virtual one shows that the rule leaves those alone.)
TEST_F(Pads, WithoutPadsAVirtualControllerStillCounts) {
    DeviceSettings settings;
    settings.no_pads = true;
    set_device_settings(settings);
    EXPECT_EQ(ctl_vpad("attach", 0), "ok vpad attach index=0 gamecontroller=1");
    frame();
    EXPECT_EQ(ctl_vpad("button b 1", 0), "ok vpad button b 1");
    EXPECT_THAT(frame(), testing::HasSubstr(" takes port 1\n"));
    EXPECT_EQ(read(0).buttons & kB, kB);
    EXPECT_EQ(list_pads().size(), 1u);
}

TEST_F(Pads, VpadCommandReplies) {
    struct Case {
        const char* args;
        unsigned slot;
        const char* reply;
    };
    // Slot 1 is named vpad2 in replies; slot 2 lies outside the slots and is refused even for
    // attach.
    const Case before[] = {
        {"axis leftx 5", 0, "err vpad: not attached"},
        {"", 1, "err vpad2: not attached"},
        {"attach", 2, "err vpad2: no such slot"},
    };
    for (const Case& c : before) EXPECT_EQ(ctl_vpad(c.args, c.slot), c.reply) << c.args;
    // ASSERT, since every later case needs the pad attached.
    ASSERT_THAT(ctl_vpad("attach", 0), testing::StartsWith("ok vpad attach index="));
    // An axis value of 40000 is echoed but clamped, as the full-right stick below shows. "button
    // b" without a value counts as a release (0).
    const Case after[] = {
        {"attach", 0, "ok vpad attach (already)"},
        {"axis leftx 40000", 0, "ok vpad axis leftx 40000"},
        {"axis sideways 3", 0, "err vpad axis sideways"},
        {"button jump 1", 0, "err vpad button jump"},
        {"button b", 0, "ok vpad button b 0"},
        {"jump", 0, "err vpad usage: vpad attach|detach|button NAME 0|1|axis NAME VALUE"},
        {"", 0, "err vpad usage: vpad attach|detach|button NAME 0|1|axis NAME VALUE"},
    };
    for (const Case& c : after) EXPECT_EQ(ctl_vpad(c.args, c.slot), c.reply) << c.args;
    frame();
    // The clamped axis drives the stick fully right once the pad is on a port.
    ctl_vpad("button start 1", 0);
    frame();
    EXPECT_NEAR(read(0).x, 1.0f, 0.0001f);
    EXPECT_EQ(ctl_vpad("detach", 0), "ok vpad detach");
    EXPECT_THAT(frame(), testing::HasSubstr("controller disconnected"));
    EXPECT_EQ(ctl_vpad("axis leftx 1", 0), "err vpad: not attached");
    // A detached slot can be attached again.
    EXPECT_THAT(ctl_vpad("attach", 0), testing::StartsWith("ok vpad attach index="));
}

TEST_F(Pads, PortsCommand) {
    EXPECT_EQ(ctl_ports(""), "ok ports n=0");
    EXPECT_EQ(ctl_ports("assign 0 1"), "err ports usage: ports assign INDEX 1|2 (INDEX in 0..0)");
    EXPECT_EQ(ctl_ports("flip"), "err ports usage: ports | ports swap | ports assign INDEX 1|2");
    ctl_vpad("attach", 0);
    ctl_vpad("button a 1", 0);
    frame();
    const std::string name = list_pads().at(0).name;
    const std::string id = std::to_string(list_pads().at(0).instance_id);
    std::string pad = name;
    std::replace(pad.begin(), pad.end(), ' ', '_');
    // Listing format: pad<index>=<name with spaces as underscores>#<instance id>:p<port>:<held
    // buttons>.
    EXPECT_EQ(ctl_ports(""), "ok ports n=1 pad0=" + pad + "#" + id + ":p1:A");
    EXPECT_EQ(ctl_ports("assign 0 3"), "err ports usage: ports assign INDEX 1|2 (INDEX in 0..1)");

    testing::internal::CaptureStdout();
    // Swapping with one pad moves it to port 2 and leaves port 1 to the keyboard.
    EXPECT_EQ(ctl_ports("swap"), "ok ports n=1 pad0=" + pad + "#" + id + ":p2:A");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[vurk] input: players swapped (settings menu): port 1 = keyboard only, port 2 = " + name + "\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ctl_ports("assign 0 1"), "ok ports n=1 pad0=" + pad + "#" + id + ":p1:A");
    EXPECT_EQ(ctl_ports("assign 0 1"), "ok ports n=1 pad0=" + pad + "#" + id + ":p1:A");
    // The second assign to the same port prints nothing, so the captured text holds one line
    // though assign ran twice.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vurk] input: " + name + " is player 1 (settings menu)\n")
        << "assigning the port it already holds prints nothing";
}

TEST_F(Pads, SecondPadAndUnplugging) {
    ctl_vpad("attach", 0);
    ctl_vpad("button a 1", 0);
    frame();
    ctl_vpad("attach", 1);
    frame();
    // The second frame lets the second pad connect fully before port 2 is checked.
    frame();
    // Plugged in but not pressed: port 2 is there, idle.
    EXPECT_TRUE(port_connected(1));
    Pad p2 = read(1);
    EXPECT_TRUE(p2.connected);
    EXPECT_EQ(p2.buttons, 0);
    ctl_vpad("button b 1", 1);
    EXPECT_THAT(frame(), testing::HasSubstr(" takes port 2\n"));
    EXPECT_EQ(read(1).buttons, kB) << "b and c_right share the button: outside a run it is B";

    ctl_vpad("detach", 0);
    // Detaching the first pad moves the second to player 1 and port 2 goes away.
    EXPECT_THAT(frame(), testing::HasSubstr(" is player 1 now (player 1's controller was disconnected)\n"));
    EXPECT_EQ(read(0).buttons, kB);
    EXPECT_FALSE(port_connected(1));
}

// ctl_key rejects unknown key names and skips leading spaces. A tap is latched across frames until
// read_pad reads port 0: two frames without a read keep it, and the frame after the read shows it
// gone.
TEST_F(Pads, KeyTapIsLatchedUntilTheGameReadsPortOne) {
    EXPECT_EQ(ctl_key("Nope"), "err key Nope");
    EXPECT_EQ(ctl_key("  Space"), "ok key Space");
    frame();
    frame();  // no game read yet: the tap must still be there
    EXPECT_EQ(read(0).buttons, kA | kCDown);
    frame();
    EXPECT_EQ(read(0).buttons, 0);

    // Auto-repeat is not a new tap.
    SDL_Event repeat{};
    // A keydown with repeat set must not count as a new press.
    repeat.type = SDL_KEYDOWN;
    repeat.key.repeat = 1;
    repeat.key.keysym.scancode = SDL_SCANCODE_SPACE;
    SDL_PushEvent(&repeat);
    frame();
    EXPECT_EQ(read(0).buttons, 0);

    DeviceSettings off;
    // no_keyboard drops taps from ctl_key as well.
    off.no_keyboard = true;
    set_device_settings(off);
    ctl_key("Space");
    frame();
    EXPECT_EQ(read(0).buttons, 0);
}

TEST_F(Pads, SticksFromKeysAndPad) {
    ctl_key("Right");
    ctl_key("Up");
    frame();
    Pad p = read(0);
    // Right plus Up from the keys gives a diagonal of length 1, about 0.7071 on each axis, with up
    // positive.
    EXPECT_FLOAT_EQ(p.x, 0.7071f);
    EXPECT_FLOAT_EQ(p.y, 0.7071f);

    ctl_vpad("attach", 0);
    ctl_vpad("button start 1", 0);
    frame();
    const struct {
        const char* axis;
        float x, y;
    } cases[] = {
        {"axis leftx 4915", 0.0f, 0.0f},    // 15%: inside the dead zone
        {"axis leftx 32767", 1.0f, 0.0f},
        {"axis leftx -32768", -1.0f, 0.0f},
        {"axis lefty -16384", -1.0f, (0.5f - 0.15f) / 0.85f},  // up is negative on the pad
    };
    for (const auto& c : cases) {
        ctl_vpad(c.axis, 0);
        frame();
        p = read(0);
        EXPECT_NEAR(p.x, c.x, 0.0001f) << c.axis;
        EXPECT_NEAR(p.y, c.y, 0.0001f) << c.axis;
    }
    ctl_vpad("axis leftx 32767", 0);
    ctl_key("Right");
    frame();
    // Pad 1.0 plus key Right 1.0 is clamped to 1.0, not summed to 2.
    EXPECT_FLOAT_EQ(read(0).x, 1.0f) << "pad and keys together are clamped";
}

// Axis bindings fire at half deflection: z on lefttrigger+ sets 0x2000 at 16384 but not at 16383.
// Rebound to lefttrigger-, neither extreme sets it, because the trigger never reads below 0.
TEST_F(Pads, AxisBindingsSetButtonsAtHalfDeflection) {
    ctl_vpad("attach", 0);
    ctl_vpad("button start 1", 0);
    frame();
    ctl_vpad("button start 0", 0);
    // SDL maps a virtual pad's full axis range onto the trigger's 0..32767: 0 reads 16383, 1 reads
    // 16384, exactly half way.
    ctl_vpad("axis lefttrigger 0", 0);
    frame();
    EXPECT_EQ(read(0).buttons & 0x2000, 0);
    ctl_vpad("axis lefttrigger 1", 0);
    frame();
    EXPECT_EQ(read(0).buttons & 0x2000, 0x2000);
    ctl_bind("z axis:lefttrigger-");
    for (const char* value : {"axis lefttrigger 32767", "axis lefttrigger -32768"}) {
        ctl_vpad(value, 0);
        frame();
        EXPECT_EQ(read(0).buttons & 0x2000, 0) << "a trigger bound negative never fires";
    }
}

// Under vurk-xbox, pad b is bound to both b and c_right. Outside a run it reads as B. Once a run
// is active in the 3D view it reads as C-right (0x0001), and the state line shows both drop flags
// set.
TEST_F(Pads, SharedButtonIsGrabWhileSkatingAndBackElsewhere) {
    ctl_vpad("attach", 0);
    ctl_vpad("button b 1", 0);
    frame();
    EXPECT_EQ(describe_input_state(), "in3d=0 in_control=0 b_dropped=0 cr_dropped=0 last=0x0000 last2=0x0000");
    EXPECT_EQ(read(0).buttons, kB);
    FakeHost::set_run_active(true);
    FakeHost::in_3d = true;
    EXPECT_EQ(read(0).buttons, kCRight);
    EXPECT_EQ(describe_input_state(), "in3d=1 in_control=1 b_dropped=1 cr_dropped=1 last=0x0001 last2=0x0000");

    // With b and c_right on separate buttons both bits pass.
    apply_controls_preset("n64");
    ctl_vpad("button x 1", 0);
    frame();
    EXPECT_EQ(read(0).buttons, kB | kCRight);
}

// Outside a run, an unclaimed port 2 reports connected and mirrors port 1 (last2=0x8004) while
// port_connected(1) stays false. In a run it reads disconnected with no buttons, and ports 2 and
// -1 are never connected.
TEST_F(Pads, PortTwoMirrorsPortOneOutsideARun) {
    ctl_vpad("attach", 0);
    ctl_vpad("button a 1", 0);
    frame();
    Pad p = read(1);
    EXPECT_TRUE(p.connected);
    EXPECT_EQ(p.buttons, kA | kCDown);
    EXPECT_THAT(describe_input_state(), testing::EndsWith("last2=0x8004"));
    EXPECT_FALSE(port_connected(1));

    FakeHost::set_run_active(true);
    p = read(1);
    EXPECT_FALSE(p.connected);
    EXPECT_EQ(p.buttons, 0);
    EXPECT_THAT(describe_input_state(), testing::EndsWith("last2=0x0000"));
    EXPECT_FALSE(read(2).connected);
    EXPECT_FALSE(read(-1).connected);
}

TEST_F(Pads, ScriptedPressesAreAddedUnfiltered) {
    // At t=1.2 both presses count and their buttons OR together unfiltered, so B and C-right pass
    // together; last=0x0000 shows the shared-button filter saw none of them. By t=2.2 neither
    // remains.
    add_scripted_press(1.0, 0.5, kB | kCRight, 0.0f, 0.75f);
    add_scripted_press(1.2, 1.0, kDUp, 0.0f, -0.25f);
    ctl_key("Right");
    frame(1.2);
    Pad p = read(0);
    EXPECT_EQ(p.buttons, kB | kCRight | kDUp);
    // A scripted x of 0 keeps the keyboard's 1.0, while the later press's y of -0.25 replaces the
    // earlier 0.75.
    EXPECT_FLOAT_EQ(p.x, 1.0f) << "a scripted stick of 0 leaves the keyboard's";
    EXPECT_FLOAT_EQ(p.y, -0.25f) << "the last active press wins";
    EXPECT_THAT(describe_input_state(), testing::HasSubstr("last=0x0000"));
    frame(2.2);
    EXPECT_EQ(read(0).buttons, 0);
}

// With the menu open, read_pad reports the pad connected but with no buttons. A key tap made then
// is dropped, not latched for later.
TEST_F(Pads, OpenMenuHidesInputAndDropsTaps) {
    ctl_vpad("attach", 0);
    ctl_vpad("button a 1", 0);
    frame();
    FakeHost::menu = true;
    ctl_key("Space");
    frame();
    Pad p = read(0);
    EXPECT_TRUE(p.connected);
    EXPECT_EQ(p.buttons, 0);
    FakeHost::menu = false;
    ctl_vpad("button a 0", 0);
    frame();
    EXPECT_EQ(read(0).buttons, 0) << "the tap made while the menu was open is gone";
}

TEST_F(Pads, NameEntryStickDrivesTheDpad) {
    ctl_key("Right");
    ctl_key("Up");
    frame();
    testing::internal::CaptureStdout();
    FakeHost::vi = 10;
    // Repeated notes print the line once. While the screen is noted, keyboard Up plus Right read
    // as D-up | D-right. Six VI counts after the note it is no longer active.
    note_name_entry_screen();
    note_name_entry_screen();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[vurk] name entry screen is running: the left stick / arrow keys act as the D-pad there\n");
    EXPECT_EQ(read(0).buttons, kDUp | kDRight);
    FakeHost::vi = 16;
    EXPECT_FALSE(name_entry_active());
}

// SDL's Rumble callback is a plain function pointer, so its calls are recorded in a static.
struct RumbleLog {
    static inline std::vector<std::pair<int, int>> calls;
};

TEST_F(Pads, RumbleFollowsTheGamesRequests) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 21;
    desc.Rumble = [](void*, Uint16 low, Uint16 high) {
        RumbleLog::calls.emplace_back(low, high);
        return 0;
    };
    // A virtual controller with a Rumble callback; pressing button 0 gives it a port before any
    // rumble is asked.
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* js = SDL_JoystickOpen(index);
    frame();
    SDL_JoystickSetVirtualButton(js, 0, SDL_PRESSED);
    frame();
    ASSERT_TRUE(RumbleLog::calls.empty());
    set_rumble_request(0, 1);
    frame();
    frame();
    set_rumble_request(0, 0);
    frame();
    using Call = std::pair<int, int>;
    // Holding the request across two frames sends one 0xC000/0xC000 call, and clearing it sends
    // one stop; unchanged frames send nothing.
    EXPECT_EQ(RumbleLog::calls, (std::vector<Call>{{0xC000, 0xC000}, {0, 0}}));
    SDL_JoystickClose(js);
}

// game_run_active reads the word at gRunActive's address and is true only when the game is booted,
// the address is word-aligned inside the 8 MiB, and the word there is nonzero. An address of 0,
// the unaligned 0x80000102, 0x80800000 and the zero word at 0x80000104 all read false.
TEST(RunActive, ReadsTheGamesWord) {
    std::vector<uint32_t> ram(0x1000 / 4);
    static uint8_t* base = nullptr;
    static uint32_t addr = 0;
    DeviceHostLinks l;
    l.rdram_base = [] { return base; };
    l.symbol_address = [](const char*) { return addr; };
    set_device_host_links(l);
    ram[0x100 / 4] = 1;
    const struct {
        bool booted;
        uint32_t addr;
        bool active;
    } cases[] = {
        {false, 0x80000100, false}, {true, 0x80000100, true}, {true, 0x80000104, false},
        {true, 0x80000102, false},  {true, 0x80800000, false}, {true, 0, false},
    };
    for (const auto& c : cases) {
        base = c.booted ? reinterpret_cast<uint8_t*>(ram.data()) : nullptr;
        addr = c.addr;
        EXPECT_EQ(game_run_active(), c.active) << std::hex << c.addr;
    }
}

}  // namespace
}  // namespace vurk
