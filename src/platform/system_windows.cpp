// Windows side of the system facts seam.
#include "platform/system.h"

#include "platform/win32_util.h"  // windows.h, which the headers below need first

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <cstdio>

namespace quarn::platform {
namespace fs = std::filesystem;
using win32::last_error_text;

std::optional<fs::path> user_data_folder() {
#ifdef QUARN_TESTING
    // The tests give each case a data folder of its own through the variable they use everywhere.
    if (const wchar_t* own = ::_wgetenv(L"XDG_DATA_HOME"); own && *own && fs::path(own).is_absolute())
        return fs::path(own);
#endif
    wchar_t* folder = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::optional<fs::path> out;
    if (SUCCEEDED(result) && folder && *folder) out = fs::path(folder);
    ::CoTaskMemFree(folder);
    return out;
}

Result<std::vector<std::uint8_t>> secure_random(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t filled = 0;
    while (filled < count) {
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(count - filled, 1u << 30));
        NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) return fail("the system's random source failed (status " + std::to_string(status) + ")");
        filled += chunk;
    }
    return out;
}

std::vector<std::string> preferred_ui_languages() {
    ULONG count = 0;
    ULONG size = 0;
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
    std::wstring names(size, L'\0');
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) return {};
    // A list of names each ended by a NUL, the whole ended by one more.
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < names.size() && names[pos] != L'\0';) {
        std::size_t end = names.find(L'\0', pos);
        out.push_back(win32::narrow(std::wstring_view(names).substr(pos, end - pos)));
        pos = end + 1;
    }
    return out;
}

unsigned logical_processors() {
    // Every processor group: a machine with more than 64 logical processors has several.
    DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count == 0 ? 1 : static_cast<unsigned>(count);
}

unsigned usable_processors() {
    // A process limited to some processors has an affinity mask within its one group.
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0 && process != system) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    return logical_processors();
}

std::int64_t process_id() { return ::GetCurrentProcessId(); }

void use_binary_standard_output() {
    std::fflush(stdout);
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

std::optional<fs::path> executable_folder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return std::nullopt;
        if (length < name.size()) {
            name.resize(length);
            return fs::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

Result<std::uint64_t> free_space(const fs::path& path) {
    // The call wants a folder; a file's own folder has the same space.
    fs::path folder = path;
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        folder = folder.parent_path();
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return fail(last_error_text());
    return available.QuadPart;
}

bool display_available() {
    // A service or a scheduled task without a logged-in user runs on a window station that is not shown.
    USEROBJECTFLAGS flags{};
    HWINSTA station = ::GetProcessWindowStation();
    if (!station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

const char* file_explorer_program() { return "explorer"; }

Status keep_from_child_processes(std::intptr_t native_socket) {
    // Sockets are kernel handles; the launcher also names the three handles a child gets, but a
    // process started by someone else's code would otherwise inherit this one.
    if (!::SetHandleInformation(reinterpret_cast<HANDLE>(native_socket), HANDLE_FLAG_INHERIT, 0))
        return fail(last_error_text());
    return {};
}

}  // namespace quarn::platform

namespace quarn::platform {
namespace {

// The one event a console control handler may set; created before the handler is installed.
HANDLE g_termination_event = nullptr;

BOOL WINAPI on_console_control(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: ::SetEvent(g_termination_event); return TRUE;
    default: return FALSE;
    }
}

}  // namespace

Status catch_termination_requests() {
    if (!g_termination_event) {
        g_termination_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!g_termination_event) return fail(last_error_text());
    }
    if (!::SetConsoleCtrlHandler(on_console_control, TRUE)) return fail(last_error_text());
    return {};
}

void wait_for_termination() { ::WaitForSingleObject(g_termination_event, INFINITE); }

}  // namespace quarn::platform

namespace quarn::platform {

std::optional<std::filesystem::path> home_folder() {
    if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile && *profile) return std::filesystem::path(profile);
    return std::nullopt;
}

std::string system_description() {
    // GetVersionEx reports what the program's manifest claims; the system's own answer is ntdll's.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    auto get = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (!get || get(&info) != 0) return "Windows";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + " (build " +
           std::to_string(info.dwBuildNumber) + ")";
}

std::string processor_description() {
    wchar_t name[256] = {};
    DWORD size = sizeof name;
    std::string text = "unknown processor";
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                       L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size) == ERROR_SUCCESS &&
        name[0])
        text = win32::narrow(name);
    return text + ", " + std::to_string(logical_processors()) + " logical processors";
}

}  // namespace quarn::platform
