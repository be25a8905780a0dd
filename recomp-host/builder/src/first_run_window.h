#pragma once
// The first-run window's side of the flow: creating and closing the window, the ROM picker page
// and the UI script. Only the flow in this room uses it.
#include <filesystem>
#include <string>

#include "builder/first_run.h"

namespace vurk::firstrun {

bool create_first_run_window(bool hidden, std::string& error);
void close_first_run_window(Ui& ui);
bool ui_script_active();

// The welcome page, or the refusal page when `text` is not empty. True with `picked` set to a
// file to try; false with `code` set (10 left by the user, 11 a UI-script time-out).
bool rom_picker_page(Ui& ui, const std::string& title, const std::string& name, const std::string& text,
                     std::filesystem::path& picked, int& code);

}  // namespace vurk::firstrun
