// SEAM: the first-run window, its pages and the UI script are not built yet. The window cannot be
// opened, so the flow takes its console decisions everywhere; the issue that builds the window
// replaces this file.
#include "first_run_window.h"

namespace vurk::firstrun {

bool create_first_run_window(bool, std::string& error) {
    error = "no first-run window in this build";
    return false;
}

void close_first_run_window(Ui& ui) { ui.window_open = false; }

bool ui_script_active() { return false; }

bool rom_picker_page(Ui&, const std::string&, const std::string&, const std::string&, std::filesystem::path&,
                     int&) {
    return false;
}

}  // namespace vurk::firstrun
