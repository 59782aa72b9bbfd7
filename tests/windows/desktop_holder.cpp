// Holds the Wine prefix's desktop for a whole test run (scripts/build-windows.sh starts it, attached
// to nothing, and the server's end ends it). Wine starts its desktop process with the first window
// any program makes (a served launcher makes a hidden one for controllers) and closes it a little
// after its last user ends; a desktop process started from a test keeps that test's output open,
// so CTest waited for the output until the time-out long after the test passed. Held from here,
// the desktop is never started by a test.
#include <windows.h>

#include <fstream>

int wmain(int argc, wchar_t** argv) {
    // The desktop window's existence is what starts the desktop process; a message-only window
    // keeps this thread one of its users without needing a display.
    if (!::GetDesktopWindow()) return 1;
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) return 1;
    if (argc > 1) std::ofstream(argv[1]) << "up\n";  // the script waits for this before any test
    for (MSG message; ::GetMessageW(&message, nullptr, 0, 0) > 0;) ::DispatchMessageW(&message);
    return 0;
}
