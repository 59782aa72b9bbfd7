// A parent with a console of its own, as a command prompt has one: starts a program the way named by
// HOW, waits for it, then writes its exit status and the text its console shows (one line per
// row, trailing blanks dropped) to REPORT, in UTF-8.
//   console_host.exe HOW REPORT PROGRAM [ARGS...]
// HOW, words joined by "-":
//   windowed    as Windows starts a windowed program: no console of its own (Wine would share
//               ours, Windows never does) and no standard handles
//   console     as a console program: it shares our console
//   file        with standard output and error redirected into the file REPORT.out
//   interrupt   once the console or that file shows "Ctrl+C", a Ctrl+C as a player types it; a
//               program still running a minute later is ended and reported with exit 57005
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

// Quoted so the C runtime's rules split it back into the same argument.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

BOOL WINAPI stay(DWORD) { return TRUE; }  // the Ctrl+C is meant for the program we started

std::vector<std::wstring> console_rows(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(console, &info)) return {};
    std::vector<std::wstring> rows;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read);
        row.resize(read);
        row.erase(row.find_last_not_of(L' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    std::wstring how = argv[1], report = argv[2];
    std::wstring line;
    for (int i = 3; i < argc; ++i) line += (line.empty() ? L"" : L" ") + quoted(argv[i]);

    // A console of our own, wide enough that no answer wraps.
    ::FreeConsole();
    if (!::AllocConsole()) return 3;
    HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return 3;
    ::SetConsoleScreenBufferSize(console, COORD{4000, 200});

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = 0;
    BOOL inherit = FALSE;
    HANDLE output = nullptr;
    auto asked = [&](const wchar_t* word) {
        return (L"-" + how + L"-").find(L"-" + std::wstring(word) + L"-") != std::wstring::npos;
    };
    if (asked(L"windowed")) flags = DETACHED_PROCESS;
    if (asked(L"file")) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        output = ::CreateFileW((report + L".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                               0, nullptr);
        if (output == INVALID_HANDLE_VALUE) return 3;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        inherit = TRUE;
    }
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr, &startup, &info))
        return 4;
    if (asked(L"interrupt")) {
        ::SetConsoleCtrlHandler(stay, TRUE);
        auto asks_for_it = [&] {
            for (const auto& row : console_rows(console))
                if (row.find(L"Ctrl+C") != std::wstring::npos) return true;
            std::ifstream written((report + L".out").c_str(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
            return text.find("Ctrl+C") != std::string::npos;
        };
        while (::WaitForSingleObject(info.hProcess, 100) == WAIT_TIMEOUT && !asks_for_it()) {}
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        if (::WaitForSingleObject(info.hProcess, 60000) == WAIT_TIMEOUT) ::TerminateProcess(info.hProcess, 57005);
    }
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    if (output) ::CloseHandle(output);

    std::ofstream out(report.c_str(), std::ios::binary);
    out << "exit " << code << '\n';
    for (const auto& row : console_rows(console)) out << utf8(row) << '\n';
    return out ? 0 : 5;
}
