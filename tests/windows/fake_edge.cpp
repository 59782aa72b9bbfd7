// Stands in for Microsoft Edge in the window tests: put where the launcher looks for msedge.exe, it
// writes what it was started with to the file in QUARN_FAKE_EDGE_LOG, shows a minimized top-level
// window as Edge's browser process would, notes each time that window is brought back and each time
// its input is turned off and on (a modal dialog owned by it), and ends when the window is closed
// or the file named in QUARN_FAKE_EDGE_CLOSE appears.
#include <windows.h>

#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

void note(const std::wstring& line) {
    std::wstring path = variable(L"QUARN_FAKE_EDGE_LOG");
    if (path.empty()) return;
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::wstring text = line + L"\n";
    int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                          nullptr);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

bool g_minimized = false;

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SIZE:
        if (wparam == SIZE_MINIMIZED) {
            g_minimized = true;
            note(L"minimized");
        } else if (wparam == SIZE_RESTORED && g_minimized) {
            g_minimized = false;
            note(L"restored");
        }
        return 0;
    case WM_ENABLE:
        // A modal dialog owned by this window turns its input off while it is open.
        note(wparam ? L"enabled" : L"disabled");
        return 0;
    case WM_TIMER: {
        std::wstring close = variable(L"QUARN_FAKE_EDGE_CLOSE");
        if (!close.empty() && ::GetFileAttributesW(close.c_str()) != INVALID_FILE_ATTRIBUTES) ::DestroyWindow(window);
        return 0;
    }
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    note(L"started " + std::wstring(::GetCommandLineW()));
    WNDCLASSW type{};
    type.lpfnWndProc = on_message;
    type.hInstance = instance;
    type.lpszClassName = L"QuarnFakeEdge";
    ::RegisterClassW(&type);
    HWND window = ::CreateWindowExW(0, L"QuarnFakeEdge", L"Velmora Launcher", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                    nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    ::ShowWindow(window, SW_SHOWMINIMIZED);
    ::SetTimer(window, 1, 100, nullptr);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    note(L"closed");
    return 0;
}
