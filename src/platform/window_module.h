// The window seam as the window module hands it over. On Linux the window and its dialogs live in a
// module of their own, loaded only when a window or a dialog is wanted, so that the commands, the
// served page and `--version` start without GTK and WebKitGTK in the process.
#pragma once

#include "platform/window.h"

namespace quarn::platform {

struct WindowFunctions {
    Status (*init_window_system)(const std::string& application_id);
    Status (*run_window)(const WindowConfig& config);
    void (*run_event_loop)();
    void (*present_window)(const std::string& label, const std::string& startup_token);
    void (*quit_event_loop)();
    Result<std::optional<std::filesystem::path>> (*open_file_dialog)(const DialogFilter& filter);
    Result<std::optional<std::filesystem::path>> (*open_folder_dialog)();
};

// The module's one exported symbol, a function returning its table. The module is built with the
// executable, so the two share one compiler, one standard library and these types.
inline constexpr const char* k_window_module_entry = "quarn_window_functions";
using WindowModuleEntry = const WindowFunctions* (*)();

}  // namespace quarn::platform
