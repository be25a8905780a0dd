/*
 * Holds the exact controls.cfg texts the tests compare against: a comment header, the binding
 * lines of the vurk-xbox and n64 presets, and the default file built from them.
 * kDefaultControlsFile is what the loader must write for a missing, empty or migrated file. Any
 * change to the loader's header or preset tables has to be matched here byte for byte.
 */
#pragma once
// The controls file as a player finds it on disk.
#include <string>

namespace vurk::test {

// Every header line starts with '#', so the header alone would count as an empty file to the
// loader.
inline const std::string kControlsHeader =
    "# VURK2 recomp controls: INPUT = FIELD, FIELD ... (keyboard fields count on port 1 only)\n"
    "# FIELD: key:NAME (SDL key name: Space, Return, Left, A ..), button:NAME (a b x y back start\n"
    "# leftstick rightstick leftshoulder rightshoulder dpup dpdown dpleft dpright), axis:NAME+ or\n"
    "# axis:NAME- (leftx lefty rightx righty lefttrigger righttrigger), none. a/b/x/y = south/east/west/north.\n"
    "# preset: vurk-xbox (tricks on the face buttons, the default), n64 (C buttons on the right stick) or custom.\n"
    "# base (custom only): the layout the bindings were changed from; Default and Reset all in the Controls tab go "
    "back to it.\n"
    "# Change it in the settings menu (Esc > Controls) or with --controls-preset NAME; a file without this line "
    "that still has the old generated N64\n"
    "# layout is moved to vurk-xbox once (the old file is kept as controls.cfg.pre-xbox.bak).\n";

// Here b and c_right both bind button:b, and a and c_down both bind key:Space and button:a. That
// is why pressing pad A reads as A plus C-down in the pad tests.
inline const std::string kVurkXboxLines =
    "a = key:Space, button:a\n"
    "b = key:D, button:b\n"
    "z = key:S, axis:lefttrigger+\n"
    "l = key:Q, button:leftshoulder\n"
    "r = key:E, button:rightshoulder, axis:righttrigger+\n"
    "start = key:Return, key:Keypad Enter, button:start\n"
    "c_up = key:I, button:y, axis:righty-\n"
    "c_down = key:K, key:Space, button:a, axis:righty+\n"
    "c_left = key:J, button:x, axis:rightx-\n"
    "c_right = key:L, button:b, axis:rightx+\n"
    "dpad_up = button:dpup\n"
    "dpad_down = button:dpdown\n"
    "dpad_left = button:dpleft\n"
    "dpad_right = button:dpright\n"
    "stick_left = key:Left, axis:leftx-\n"
    "stick_right = key:Right, axis:leftx+\n"
    "stick_up = key:Up, axis:lefty-\n"
    "stick_down = key:Down, axis:lefty+\n";

// B takes button:x and the C inputs move to right-stick axes plus rightstick, rightshoulder, y and
// b, so no pad button or key is bound to two inputs. Without a preset line these lines are the old
// layout that gets moved.
inline const std::string kN64Lines =
    "a = key:Space, button:a\n"
    "b = key:D, button:x\n"
    "z = key:S, axis:lefttrigger+\n"
    "l = key:Q, button:leftshoulder\n"
    "r = key:E, axis:righttrigger+\n"
    "start = key:Return, key:Keypad Enter, button:start\n"
    "c_up = key:I, axis:righty-, button:rightstick\n"
    "c_down = key:K, axis:righty+, button:rightshoulder\n"
    "c_left = key:J, axis:rightx-, button:y\n"
    "c_right = key:L, axis:rightx+, button:b\n"
    "dpad_up = button:dpup\n"
    "dpad_down = button:dpdown\n"
    "dpad_left = button:dpleft\n"
    "dpad_right = button:dpright\n"
    "stick_left = key:Left, axis:leftx-\n"
    "stick_right = key:Right, axis:leftx+\n"
    "stick_up = key:Up, axis:lefty-\n"
    "stick_down = key:Down, axis:lefty+\n";

// The order header, preset line, then binding lines is what the loader must write.
inline const std::string kDefaultControlsFile = kControlsHeader + "preset = vurk-xbox\n" + kVurkXboxLines;

}  // namespace vurk::test
