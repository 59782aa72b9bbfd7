// A console program standing in for a command prompt: it makes a console of its own, starts the
// program given on its command line in that console as a prompt does (no handles handed over),
// waits for it and prints what the console then shows, and the program's exit code, to the
// output it was itself given. Usage: console_parent PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring quoted(const wchar_t* arg) {
    std::wstring out = L"\"";
    for (const wchar_t* p = arg; *p; ++p) {
        if (*p == L'"') out += L'\\';
        out += *p;
    }
    return out + L"\"";
}

void write_all(HANDLE out, const std::string& text) {
    DWORD written = 0;
    ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const std::wstring& text) {
    int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The report goes where this program's own output was handed (the test's pipe), not to the
    // console made below.
    HANDLE report = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc < 2) {
        write_all(report, "usage: console_parent PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    ::FreeConsole();
    if (!::AllocConsole()) {
        write_all(report, "no console could be made\n");
        return 2;
    }
    std::wstring command = quoted(argv[1]);
    for (int i = 2; i < argc; ++i) command += L" " + quoted(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
        write_all(report, "the program could not be started\n");
        return 2;
    }
    ::WaitForSingleObject(child.hProcess, 60000);
    DWORD code = 1;
    ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);

    HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (screen == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(screen, &info)) {
        write_all(report, "the console cannot be read: error " + std::to_string(::GetLastError()) + "\n");
        return 2;
    }
    std::string shown;
    std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read);
        std::wstring line(row.data(), read);
        line.erase(line.find_last_not_of(L' ') + 1);
        shown += utf8(line) + "\n";
    }
    write_all(report, "exit " + std::to_string(code) + "\n" + shown);
    return 0;
}
