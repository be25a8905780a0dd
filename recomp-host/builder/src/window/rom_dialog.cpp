// The system's file dialog, as a child program: zenity, else kdialog. Each prints the chosen
// path on its standard output and ends with 1 when the user cancels.
#include <string>
#include <vector>

#include "builder/first_run_window.h"
#include "platform/process.h"

namespace vurk::ui {

bool pick_rom_dialog(std::string& path, std::string& error) {
    error.clear();
    path.clear();
    const std::vector<std::string> dialogs[] = {
        {"zenity", "--file-selection", "--file-filter=N64 ROM | *.z64 *.n64 *.v64"},
        {"kdialog", "--getopenfilename", ":vurk2-rom", "*.z64 *.n64 *.v64|N64 ROM"},
    };
    for (const std::vector<std::string>& dialog : dialogs) {
        std::string output;
        const int code = platform::run_process_output(dialog, output);
        if (code == platform::process_cannot_start) continue;
        if (code == 1) return false;  // cancelled: no error
        if (!output.empty() && output.back() == '\n') output.pop_back();
        if (code != 0 || output.empty()) {
            error = "the file dialog failed";
            return false;
        }
        path = std::move(output);
        return true;
    }
    error = "the file dialog could not start";
    return false;
}

}  // namespace vurk::ui
