#pragma once
// The first-run window: a small SDL window that shows one page at a time (the ROM picker, the
// build's progress, error pages) and, under a UI script, drives itself and takes screenshots.
// Everything here runs on the thread that runs the first run.
#include <functional>
#include <memory>
#include <string>

#include "builder/first_run_page.h"

namespace vurk::ui {

struct UiWindowState;

class FirstRunWindow {
public:
    FirstRunWindow();
    ~FirstRunWindow();
    FirstRunWindow(const FirstRunWindow&) = delete;
    FirstRunWindow& operator=(const FirstRunWindow&) = delete;

    // True at once when it is open; false with the reason when SDL cannot give a window.
    bool create(bool hidden, std::string& error);
    // SDL itself stays initialised.
    void close();
    bool is_open() const { return state_ != nullptr; }

    // Shows the page until an outcome; `poll`, when set, is asked once per frame whether the page
    // is done ("$done").
    PageResult show_page(const Page& page, const std::function<bool(const Page&)>& poll = {});

    // The path of the UI script's last "pick", once.
    bool take_scripted_pick(std::string& path);

private:
    std::unique_ptr<UiWindowState> state_;
};

// True when "VURK_UI_ACTIONS" holds a script.
bool ui_script_active();

// The system's file dialog for a ROM (zenity, else kdialog). False with an empty error when the
// user cancelled it.
bool pick_rom_dialog(std::string& path, std::string& error);

}  // namespace vurk::ui
