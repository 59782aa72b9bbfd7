// What the surrounding shell (window, server or headless runner) offers command handlers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace quarn::app {

struct FileFilter {
    std::string name;                     // e.g. "Wii disc images"
    std::vector<std::string> extensions;  // without dots
};

class Host {
public:
    virtual ~Host() = default;
    // The open-file dialog: a path, nullopt when the user cancels, or an error text.
    virtual Result<std::optional<std::filesystem::path>> pick_file(const FileFilter& filter) = 0;
    // The folder picker, with no title and no start folder: a folder, nullopt when the user
    // cancels, or an error text. Shells without one refuse.
    virtual Result<std::optional<std::filesystem::path>> pick_folder() {
        return fail("No folder picker can be shown here.");
    }
    // Whether the two pickers can show a dialog at all; without a display they can only refuse,
    // and the page asks for a typed path instead.
    virtual bool shows_dialogs() const { return false; }
    // Whether the page is shown in the launcher's own window rather than in a browser.
    virtual bool in_window() const { return false; }
};

}  // namespace quarn::app
