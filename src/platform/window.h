// The desktop window: a web view of the page, plus the native dialogs that need its event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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
    // PNG pictures of the window's icon in several sizes; the desktop picks the one it needs.
    std::vector<std::span<const std::uint8_t>> icons;
    // Where a window shown by a browser keeps that browser's own profile (Windows); unused elsewhere.
    std::filesystem::path browser_profile;
    // Opens covering the whole screen, for handhelds and televisions.
    bool fullscreen = false;
};

// Initialises the toolkit; fails with a text when no display can be opened. `application_id`
// names the program to the desktop, which matches it with the installed desktop entry and icon.
Status init_window_system(const std::string& application_id);

// Tells the player why the window cannot open: on standard error, and where nobody reads that (a
// start from the desktop without a console), in a message box as well.
void report_window_failure(const std::string& text);

// Shows the window and runs the event loop until it is closed.
Status run_window(const WindowConfig& config);

// Runs the toolkit's event loop without a window (so dialogs can still be shown) until
// `quit_event_loop` is called.
void run_event_loop();

// Brings the window labelled `label` to the front, from any thread. `startup_token` is the
// desktop's token of the start that asked (empty when there was none), which lets the window take
// the focus where the desktop would otherwise refuse it.
void present_window(const std::string& label, const std::string& startup_token);
void quit_event_loop();

struct DialogFilter {
    std::string name;
    std::vector<std::string> patterns;  // e.g. "*.iso"
};

// The native open-file dialog, run on the event loop's thread; callable from any other thread.
// nullopt when cancelled.
Result<std::optional<std::filesystem::path>> open_file_dialog(const DialogFilter& filter);

// The native folder picker (no title, no start folder), run the same way. nullopt when cancelled.
Result<std::optional<std::filesystem::path>> open_folder_dialog();

}  // namespace quarn::platform
