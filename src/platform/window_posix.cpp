// Linux side of the window seam: the window and its dialogs are in the window module (window_gtk.cpp),
// loaded here the first time the toolkit is started. Until then nothing of GTK or WebKitGTK is in the
// process, and the calls that only matter once a window exists do nothing.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>

#include "platform/system.h"

#include "texts/texts.h"
#include "platform/window_module.h"

namespace quarn::platform {
namespace fs = std::filesystem;

namespace {

// Beside the executable in the build; under the prefix's lib/quarn-launcher once installed.
std::vector<fs::path> module_candidates() {
    std::vector<fs::path> places;
    if (auto folder = executable_folder()) {
        places.push_back(*folder / QUARN_WINDOW_MODULE);
        places.push_back(folder->parent_path() / "lib" / "quarn-launcher" / QUARN_WINDOW_MODULE);
    }
    return places;
}

struct Loaded {
    const WindowFunctions* functions = nullptr;
    std::string error;
};

const Loaded& load_module() {
    static const Loaded loaded = [] {
        Loaded result;
        std::string tried;
        for (const fs::path& place : module_candidates()) {
            std::error_code ec;
            if (!fs::is_regular_file(place, ec)) {
                tried += (tried.empty() ? "" : ", ") + place.string();
                continue;
            }
            void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = ::dlerror();
                result.error = texts::tr("The launcher's window module could not be loaded: {error}.",
                                         {{"error", why ? std::string(why) : place.string()}});
                return result;
            }
            auto entry = reinterpret_cast<WindowModuleEntry>(::dlsym(handle, k_window_module_entry));
            result.functions = entry ? entry() : nullptr;
            if (!result.functions)
                result.error = texts::tr("The launcher's window module {path} is damaged.", {{"path", place.string()}});
            return result;
        }
        result.error = texts::tr(
            "The launcher's window module ({module}) is missing; it was looked for in {places}. "
            "Reinstall the launcher.",
            {{"module", QUARN_WINDOW_MODULE}, {"places", tried}});
        return result;
    }();
    return loaded;
}

// The module words its failures in English (it cannot reach the catalogue); they are the catalogue's
// texts, looked up here on their way to the player.
template <typename T>
T in_the_players_language(T result) {
    if (!result) return fail(texts::translated(result.error()));
    return result;
}

// Set once init_window_system has loaded the module; the other calls never load it themselves.
std::atomic<const WindowFunctions*> g_module{nullptr};

}  // namespace

// A desktop start keeps standard error (the session's journal), so that is where a failure goes.
void report_window_failure(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

Status init_window_system(const std::string& application_id) {
    const Loaded& loaded = load_module();
    if (!loaded.functions) return fail(loaded.error);
    g_module.store(loaded.functions);
    return in_the_players_language(loaded.functions->init_window_system(application_id));
}

Status run_window(const WindowConfig& config) {
    const WindowFunctions* f = g_module.load();
    if (!f) return fail(texts::tr("No display is available to open the launcher window."));
    return in_the_players_language(f->run_window(config));
}

void run_event_loop() {
    if (const WindowFunctions* f = g_module.load()) f->run_event_loop();
}

void present_window(const std::string& label, const std::string& startup_token) {
    if (const WindowFunctions* f = g_module.load()) f->present_window(label, startup_token);
}

void quit_event_loop() {
    if (const WindowFunctions* f = g_module.load()) f->quit_event_loop();
}

Result<std::optional<fs::path>> open_file_dialog(const DialogFilter& filter) {
    const WindowFunctions* f = g_module.load();
    if (!f) return fail(texts::tr("No file dialog can be shown: the launcher has no display."));
    return in_the_players_language(f->open_file_dialog(filter));
}

Result<std::optional<fs::path>> open_folder_dialog() {
    const WindowFunctions* f = g_module.load();
    if (!f) return fail(texts::tr("No folder picker can be shown: the launcher has no display."));
    return in_the_players_language(f->open_folder_dialog());
}

}  // namespace quarn::platform
