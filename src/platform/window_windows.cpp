// Windows side of the window seam. The page is shown by Microsoft Edge (part of Windows 10 and 11)
// in app mode: a window of its own without browser controls, with its own profile folder so it is
// a browser process of its own that lives exactly as long as that window. The launcher lives as
// long as the window: closing it ends the launcher; the launcher ending closes it.
//
// Dialogs need no event loop of ours: each runs modally on a short-lived thread of its own with COM
// in the single-threaded apartment the shell's dialogs require.
#include "platform/window.h"

#include "texts/texts.h"

#include "platform/win32_util.h"  // windows.h, which the headers below need first

#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"

namespace quarn::platform {
namespace fs = std::filesystem;
using win32::Handle;
using win32::last_error_text;
using win32::wide;

namespace {

// The event `quit_event_loop` sets; made once, on first use, before any thread waits on it.
HANDLE quit_event() {
    static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

std::optional<fs::path> registered_edge() {
    wchar_t value[MAX_PATH * 2] = {};
    DWORD size = sizeof value;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        size = sizeof value;
        if (::RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr,
                           RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS) {
            fs::path path(value);
            std::error_code ec;
            if (fs::is_regular_file(path, ec)) return path;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_edge() {
    if (auto registered = registered_edge()) return registered;
    for (const wchar_t* variable : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
        wchar_t base[MAX_PATH] = {};
        DWORD length = ::GetEnvironmentVariableW(variable, base, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) continue;
        fs::path candidate = fs::path(base) / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

// The browser process showing the window, for a later start that asks to bring it forward.
struct ShownWindow {
    std::mutex mutex;
    std::string label;
    DWORD browser = 0;
};

ShownWindow& shown_window() {
    static ShownWindow shown;
    return shown;
}

void set_shown(const std::string& label, DWORD browser) {
    auto& shown = shown_window();
    std::lock_guard lock(shown.mutex);
    shown.label = label;
    shown.browser = browser;
}

// A job that ends every process in it when its last handle closes: ours goes with this process,
// however it ends, so the window never outlives the launcher serving its page.
Handle window_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.reset();
    return job;
}

}  // namespace

namespace {

// Where a failure written to standard error is read: a pipe, a file, or a console shared with a
// command prompt. Started from Explorer the windowed launcher has none of these, or (started with
// a console of its own) one that nobody reads.
bool standard_error_unread() {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE || ::GetFileType(error) == FILE_TYPE_UNKNOWN) return true;
    DWORD mode = 0, attached[2];
    return ::GetConsoleMode(error, &mode) && ::GetConsoleProcessList(attached, 2) == 1;
}

}  // namespace

void report_window_failure(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (standard_error_unread())
        ::MessageBoxW(nullptr, wide(text).c_str(), wide(texts::tr("Velmora Launcher")).c_str(), MB_OK | MB_ICONERROR);
}

Status init_window_system(const std::string&) {
    // The application id goes unused: the window is Edge's, which names it to the taskbar itself.
    // Dialogs need no more than a display, so a served page has them even where Edge is missing.
    if (!display_available()) return fail(texts::tr("No display is available to open the launcher window."));
    return {};
}

Status run_window(const WindowConfig& config) {
    auto edge = find_edge();
    if (!edge) return fail(texts::tr("Microsoft Edge, which shows the launcher's window, is not installed."));
    ProcessOptions options;
    options.program = *edge;
    options.arguments = {
        "--app=" + config.url, "--window-size=" + std::to_string(config.width) + "," + std::to_string(config.height),
        "--no-first-run",      "--no-default-browser-check",
        "--disable-sync",      "--disable-extensions"};
    if (config.fullscreen) options.arguments.push_back("--start-fullscreen");
    if (!config.browser_profile.empty()) {
        std::error_code ignored;  // a folder that cannot be made shows up as Edge's own error
        fs::create_directories(config.browser_profile, ignored);
        options.arguments.push_back("--user-data-dir=" + win32::narrow(config.browser_profile.native()));
    }
    Handle job = window_job();
    auto browser = Process::spawn(options);
    if (!browser)
        return fail(
            texts::tr("Could not open the launcher window in Microsoft Edge: {error}", {{"error", browser.error()}}));
    auto id = static_cast<DWORD>(browser->id());
    Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_SET_QUOTA, FALSE, id));
    // Edge starts its helper processes well after this, so they join the job with it. Without a job
    // (Windows refusing one) the window is still closed when we are asked to stop.
    if (job && process && !::AssignProcessToJobObject(job.get(), process.get())) job.reset();
    set_shown(config.label, id);
    // Either the window closes (Edge's browser process ends) or the launcher is asked to stop.
    HANDLE waits[2] = {quit_event(), process.get()};
    DWORD count = process ? 2 : 1;
    DWORD which = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    set_shown({}, 0);
    if (which == WAIT_OBJECT_0) ignore_failure(browser->kill());
    return {};
}

namespace {

struct WindowSearch {
    DWORD process = 0;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_window(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && ::IsWindowVisible(window) && !::GetWindow(window, GW_OWNER))
        search->found.push_back(window);
    return TRUE;
}

}  // namespace

void present_window(const std::string& label, const std::string&) {
    // No token is needed here: the start that asks lets us take the foreground before it asks.
    WindowSearch search;
    {
        auto& shown = shown_window();
        std::lock_guard lock(shown.mutex);
        if (shown.label != label || shown.browser == 0) return;
        search.process = shown.browser;
    }
    ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
    for (HWND window : search.found) {
        // Asynchronous, so a browser that hangs cannot hold the caller up.
        if (::IsIconic(window)) ::ShowWindowAsync(window, SW_RESTORE);
        ::SetForegroundWindow(window);
    }
}

void run_event_loop() { ::WaitForSingleObject(quit_event(), INFINITE); }

void quit_event_loop() { ::SetEvent(quit_event()); }

namespace {

template <typename T>
struct ComRelease {
    void operator()(T* p) const {
        if (p) p->Release();
    }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

std::string hresult_text(HRESULT result) { return win32::error_text(static_cast<DWORD>(result)); }

// Whole sentences for each dialog, so each language can say them its own way.
std::string dialog_failure(bool file_dialog, bool not_shown, const std::string& error) {
    if (file_dialog)
        return not_shown ? texts::tr("No file dialog can be shown: {error}", {{"error", error}})
                         : texts::tr("The file dialog failed: {error}", {{"error", error}});
    return not_shown ? texts::tr("No folder picker can be shown: {error}", {{"error", error}})
                     : texts::tr("The folder picker failed: {error}", {{"error", error}});
}

// The launcher's window (Edge's, in another process), or none for a served page.
HWND window_for_dialogs() {
    WindowSearch search;
    {
        auto& shown = shown_window();
        std::lock_guard lock(shown.mutex);
        if (shown.browser == 0) return nullptr;
        search.process = shown.browser;
    }
    ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
    return search.found.empty() ? nullptr : search.found.front();
}

// The shell's open dialog: files matching `filter`, or folders when there is none.
Result<std::optional<fs::path>> show_open_dialog(const std::optional<DialogFilter>& filter) {
    IFileOpenDialog* raw = nullptr;
    HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw));
    if (FAILED(hr)) return fail(dialog_failure(filter.has_value(), true, hresult_text(hr)));
    ComPtr<IFileOpenDialog> dialog(raw);

    // Windows matches the patterns without regard to case; it takes them joined by semicolons.
    std::wstring name, patterns;
    COMDLG_FILTERSPEC spec{};
    if (filter && !filter->patterns.empty()) {
        name = wide(filter->name);
        for (const auto& pattern : filter->patterns) {
            if (!patterns.empty()) patterns += L';';
            patterns += wide(pattern);
        }
        spec = {name.c_str(), patterns.c_str()};
        dialog->SetFileTypes(1, &spec);
    }
    FILEOPENDIALOGOPTIONS flags = 0;
    dialog->GetOptions(&flags);
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    flags |= filter ? FOS_FILEMUSTEXIST : FOS_PICKFOLDERS;
    dialog->SetOptions(flags);

    // Owned by the launcher's window, so it stays above it and the window takes no input meanwhile.
    hr = dialog->Show(window_for_dialogs());
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<fs::path>{};
    if (FAILED(hr)) return fail(dialog_failure(filter.has_value(), false, hresult_text(hr)));
    IShellItem* item_raw = nullptr;
    hr = dialog->GetResult(&item_raw);
    if (FAILED(hr)) return fail(dialog_failure(filter.has_value(), false, hresult_text(hr)));
    ComPtr<IShellItem> item(item_raw);
    wchar_t* path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr) || !path)
        return fail(filter ? texts::tr("The chosen item is not a local file.")
                           : texts::tr("The chosen folder is not a local folder."));
    fs::path chosen(path);
    ::CoTaskMemFree(path);
    return std::optional<fs::path>(std::move(chosen));
}

Result<std::optional<fs::path>> run_dialog(const std::optional<DialogFilter>& filter) {
    // One dialog at a time, as a window shows them: a second is refused, not stacked behind.
    static std::mutex one_at_a_time;
    std::unique_lock lock(one_at_a_time, std::try_to_lock);
    if (!lock.owns_lock()) return fail(texts::tr("Another dialog of the launcher is open. Finish with it first."));
    Result<std::optional<fs::path>> result = std::optional<fs::path>{};
    std::thread([&] {
        HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        if (FAILED(hr)) {
            result = fail(texts::tr("No dialog can be shown: {error}", {{"error", hresult_text(hr)}}));
            return;
        }
        result = show_open_dialog(filter);
        ::CoUninitialize();
    }).join();
    return result;
}

}  // namespace

Result<std::optional<fs::path>> open_file_dialog(const DialogFilter& filter) { return run_dialog(filter); }

Result<std::optional<fs::path>> open_folder_dialog() { return run_dialog(std::nullopt); }

}  // namespace quarn::platform
