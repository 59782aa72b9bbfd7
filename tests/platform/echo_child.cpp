// A child for the process tests: reports what it was started with, one fact per line, then exits
// with the code given by QUARN_ECHO_EXIT (read as a signed 32-bit number; POSIX keeps its low 8 bits).
//   arg <utf-8 argument>           each argument as the system splits the command line
//   cwd <folder>                   the working folder
//   env <name>=<value>             each variable named in QUARN_ECHO_ENV (comma-separated)
//   unset <name>                   one of those that is not set
//   inherited <handle> <yes|no>    whether the handle (descriptor) given in QUARN_ECHO_HANDLE is open here
//   stdin <bytes>                  how much standard input held
//   line <n> ...                   QUARN_ECHO_LINES lines, to fill a pipe several times over
// With QUARN_ECHO_SLEEP set it then waits until it is ended.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

namespace {

std::string utf8(const wchar_t* text) {
    int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::wstring variable(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
    return n ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

int main() {
    ::_setmode(::_fileno(stdout), _O_BINARY);  // lines end in \n alone, as on every other system
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) std::printf("arg %s\n", utf8(args[i]).c_str());
    wchar_t folder[MAX_PATH * 2];
    ::GetCurrentDirectoryW(MAX_PATH * 2, folder);
    std::printf("cwd %s\n", utf8(folder).c_str());
    std::wstring names = variable(L"QUARN_ECHO_ENV");
    for (std::size_t start = 0; start < names.size();) {
        std::size_t comma = names.find(L',', start);
        std::wstring name = names.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        wchar_t value[32768];
        if (::GetEnvironmentVariableW(name.c_str(), value, 32768) || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
            std::printf("env %s=%s\n", utf8(name.c_str()).c_str(), utf8(value).c_str());
        else
            std::printf("unset %s\n", utf8(name.c_str()).c_str());
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }
    std::wstring handle = variable(L"QUARN_ECHO_HANDLE");
    if (!handle.empty()) {
        auto value = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(handle.c_str(), nullptr, 10)));
        DWORD flags = 0;
        std::printf("inherited %s %s\n", utf8(handle.c_str()).c_str(),
                    ::GetHandleInformation(value, &flags) ? "yes" : "no");
    }
    char buffer[4096];
    DWORD got = 0;
    std::size_t input = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) input += got;
    std::printf("stdin %zu\n", input);
    std::wstring lines = variable(L"QUARN_ECHO_LINES");
    for (long i = 0, n = lines.empty() ? 0 : std::wcstol(lines.c_str(), nullptr, 10); i < n; ++i)
        std::printf("line %ld of output meant to fill a pipe several times over\n", i);
    std::fflush(stdout);
    if (!variable(L"QUARN_ECHO_SLEEP").empty()) ::Sleep(INFINITE);
    std::wstring code = variable(L"QUARN_ECHO_EXIT");
    return code.empty() ? 0 : static_cast<int>(static_cast<std::uint32_t>(std::wcstoull(code.c_str(), nullptr, 0)));
}

#else
#include <fcntl.h>
#include <unistd.h>

#include <climits>

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("arg %s\n", argv[i]);
    char folder[PATH_MAX];
    std::printf("cwd %s\n", ::getcwd(folder, sizeof folder) ? folder : "");
    std::string names = variable("QUARN_ECHO_ENV");
    for (std::size_t start = 0; start < names.size();) {
        std::size_t comma = names.find(',', start);
        std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (const char* value = std::getenv(name.c_str()))
            std::printf("env %s=%s\n", name.c_str(), value);
        else
            std::printf("unset %s\n", name.c_str());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::string handle = variable("QUARN_ECHO_HANDLE");
    if (!handle.empty())
        std::printf("inherited %s %s\n", handle.c_str(),
                    ::fcntl(std::atoi(handle.c_str()), F_GETFD) != -1 ? "yes" : "no");
    char buffer[4096];
    std::size_t input = 0;
    for (ssize_t got; (got = ::read(0, buffer, sizeof buffer)) > 0;) input += static_cast<std::size_t>(got);
    std::printf("stdin %zu\n", input);
    std::string lines = variable("QUARN_ECHO_LINES");
    for (long i = 0, n = lines.empty() ? 0 : std::strtol(lines.c_str(), nullptr, 10); i < n; ++i)
        std::printf("line %ld of output meant to fill a pipe several times over\n", i);
    std::fflush(stdout);
    if (!variable("QUARN_ECHO_SLEEP").empty())
        for (;;) ::pause();
    std::string code = variable("QUARN_ECHO_EXIT");
    return code.empty() ? 0 : static_cast<int>(static_cast<std::uint32_t>(std::strtoull(code.c_str(), nullptr, 0)));
}
#endif
