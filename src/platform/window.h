// The desktop window: a web view of the page, plus the native dialogs that need its event loop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace quarn::platform {

struct WindowConfig {
    std::string label;  // "main"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string url;
    // Where a window shown by a browser keeps that browser's own profile (Windows); unused elsewhere.
    std::filesystem::path browser_profile;
};

// Initialises the toolkit; fails with a text when no display can be opened.
Status init_window_system();

// Shows the window and runs the event loop until it is closed.
Status run_window(const WindowConfig& config);

// Runs the toolkit's event loop without a window (so dialogs can still be shown) until
// `quit_event_loop` is called.
void run_event_loop();
void quit_event_loop();

struct DialogFilter {
    std::string name;
    std::vector<std::string> patterns;  // e.g. "*.iso"
};

// The native open-file dialog, run on the event loop's thread; callable from any other thread.
// nullopt when cancelled.
Result<std::optional<std::filesystem::path>> open_file_dialog(const DialogFilter& filter);

}  // namespace quarn::platform
