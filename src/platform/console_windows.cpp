// Windows side of the console seam. The launcher is a windowed program, so Explorer shows no
// console when a player starts it; its command-line modes borrow the console of the program that
// started them, and quarn-launcher.com (the console twin) makes a command prompt wait for it.
#include "platform/console.h"

#include "platform/win32_util.h"  // windows.h first

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/system.h"

namespace quarn::platform {
namespace {

bool leads_somewhere(HANDLE handle) {
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Puts the console in place of an output stream that leads nowhere. The C runtime marks a stream
// whose handle was missing at start-up as having no descriptor, and Wine's will not reopen such a
// stream; so the console goes in under the stream's own number and the stream is pointed back at it.
void open_console_as(DWORD id, FILE* stream, int descriptor) {
    HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    int opened = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(console), _O_TEXT);
    if (opened < 0) {
        ::CloseHandle(console);
        return;
    }
    bool placed = ::_dup2(opened, descriptor) == 0;
    ::_close(opened);
    if (!placed) return;
    stream->_file = descriptor;
    // Processes the launcher starts with its own output (the game, the builder) take it from here.
    ::SetStdHandle(id, reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)));
}

}  // namespace

void attach_parent_console() {
    // The modes that print; nothing of the launcher reads standard input.
    struct Output {
        DWORD id;
        FILE* stream;
        int descriptor;
    };
    const Output outputs[] = {{STD_OUTPUT_HANDLE, stdout, 1}, {STD_ERROR_HANDLE, stderr, 2}};
    HANDLE given[2] = {::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)};
    // Attached even when all output goes into pipes or files: a Ctrl+C typed into that console is
    // how --serve is stopped. A process that has a console already (one it was started with, or
    // one Wine handed over) is refused another one and writes there.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) return;
    for (int i = 0; i < 2; ++i) {
        const auto& output = outputs[i];
        if (leads_somewhere(given[i])) {
            // Attaching may hand out the console's handles in place of the ones we were given.
            ::SetStdHandle(output.id, given[i]);
        } else {
            std::fflush(output.stream);
            open_console_as(output.id, output.stream, output.descriptor);
        }
    }
}

namespace {

// The command line after the program's own name, as it was typed: the arguments go on unparsed,
// so the windowed program splits them exactly as it would have here.
const wchar_t* arguments_after_program(const wchar_t* line) {
    if (*line == L'"') {
        const wchar_t* end = std::wcschr(line + 1, L'"');
        return end ? end + 1 : line + std::wcslen(line);
    }
    while (*line && *line != L' ' && *line != L'\t') ++line;
    return line;
}

// A console process ends on Ctrl+C unless it says otherwise; the twin stays until the program it
// started has answered the same request (it shares the console) and ended.
BOOL WINAPI outlast_console_requests(DWORD) { return TRUE; }

void say(const std::wstring& text) {
    std::string utf8 = win32::narrow(text) + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

int run_windowed_twin(const wchar_t* file_name) {
    auto folder = executable_folder();
    if (!folder) {
        say(L"The launcher cannot find its own folder.");
        return 1;
    }
    std::wstring program = (*folder / file_name).native();
    std::wstring line = L"\"" + program + L"\"" + arguments_after_program(::GetCommandLineW());

    // Our own standard handles, whatever they are (a console, pipes, files), as the program's.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* targets[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        HANDLE ours = ::GetStdHandle(ids[i]);
        if (ours && ours != INVALID_HANDLE_VALUE)
            ::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), targets[i], 0, TRUE,
                              DUPLICATE_SAME_ACCESS);
    }
    ::SetConsoleCtrlHandler(outlast_console_requests, TRUE);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        say(L"Could not start " + program + L": " + win32::wide(win32::last_error_text()));
        return 1;
    }
    ::CloseHandle(info.hThread);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(info.hProcess, &code);
    return static_cast<int>(code);
}

}  // namespace quarn::platform
