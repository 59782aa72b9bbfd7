// Windows side of the process seam: CreateProcessW with a command line quoted by the rules the C
// runtime uses to split it again, a UTF-16 environment block, no console window, and exactly the
// three standard handles inherited (a pipe end leaking into a second child would keep the first
// child's reader from ever seeing the end of its output).
#include "platform/process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/search_path.h"
#include "platform/win32_util.h"

namespace quarn::platform {
namespace fs = std::filesystem;
using win32::Handle;
using win32::last_error_text;
using win32::wide;

Result<std::size_t> Pipe::read(char* out, std::size_t capacity) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (::ReadFile(m_end.get(), out, want, &got, nullptr)) return got;
    DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE) return 0;  // the writer closed its end
    return fail(win32::error_text(error));
}

namespace {

std::wstring environment_variable(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    size = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(size);
    return value;
}

bool has_separator(const std::wstring& name) { return name.find_first_of(L"\\/:") != std::wstring::npos; }

}  // namespace

std::optional<fs::path> find_on_path(const std::string& name) {
    std::wstring wanted = wide(name);
    if (has_separator(wanted)) return fs::path(wanted);
    // Only what CreateProcess can start by itself: a name with an extension as given, else .exe/.com.
    std::vector<std::wstring> names{wanted};
    if (fs::path(wanted).extension().empty()) names = {wanted + L".exe", wanted + L".com"};
    for (const auto& folder : split_search_path(std::wstring_view(environment_variable(L"PATH")))) {
        if (folder.empty()) continue;
        for (const auto& candidate_name : names) {
            fs::path candidate = fs::path(folder) / candidate_name;
            if (file_exists(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: backslashes are literal
// except before a quote, where they double, and the quote itself is escaped.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(const fs::path& program, const std::vector<std::string>& arguments) {
    // The program name is split by quotes alone (no escapes); a file name cannot hold a quote.
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const auto& argument : arguments) {
        line += L' ';
        append_quoted(line, wide(argument));
    }
    return line;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Our environment with the changes applied in order. Names compare case-insensitively as Windows
// does; the hidden "=C:" entries (per-drive folders) are kept; the block is sorted as Windows asks.
std::wstring environment_block(const std::vector<EnvChange>& changes) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) entries.emplace_back(p);
        ::FreeEnvironmentStringsW(block);
    }
    auto name_of = [](const std::wstring& entry) {
        auto eq = entry.find(L'=', 1);  // a leading '=' belongs to the name
        return std::wstring_view(entry).substr(0, eq == std::wstring::npos ? entry.size() : eq);
    };
    for (const auto& change : changes) {
        std::wstring name = wide(change.name);
        std::erase_if(entries, [&](const std::wstring& entry) { return same_name(name_of(entry), name); });
        if (change.value) entries.push_back(name + L"=" + wide(*change.value));
    }
    std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
        auto x = name_of(a), y = name_of(b);
        return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()),
                                      TRUE) == CSTR_LESS_THAN;
    });
    std::wstring out;
    for (const auto& entry : entries) {
        out += entry;
        out += L'\0';
    }
    if (entries.empty()) out += L'\0';
    out += L'\0';
    return out;
}

Result<Handle> inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return fail(last_error_text());
    return Handle(copy);
}

struct PipeEnds {
    Handle read;   // ours
    Handle write;  // the child's, inheritable
};

Result<PipeEnds> make_pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) return fail(last_error_text());
    PipeEnds ends{Handle(read), Handle(write)};
    if (!::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) return fail(last_error_text());
    return ends;
}

class AttributeList {
public:
    explicit AttributeList(std::vector<HANDLE> inherited) : m_handles(std::move(inherited)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        m_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        m_ready = ::InitializeProcThreadAttributeList(m_list, 1, 0, &size) &&
                  ::UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                              m_handles.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    ~AttributeList() {
        if (m_list) ::DeleteProcThreadAttributeList(m_list);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_ready ? m_list : nullptr; }

private:
    std::vector<HANDLE> m_handles;
    std::vector<char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
    bool m_ready = false;
};

Result<Handle> open_null_input() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE handle =
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
    return Handle(handle);
}

}  // namespace

Result<Process> Process::spawn(const ProcessOptions& options) {
    fs::path program = options.program;
    if (!has_separator(program.native())) {
        auto found = find_on_path(win32::narrow(program.native()));
        if (!found) return fail(win32::error_text(ERROR_FILE_NOT_FOUND));
        program = *found;
    }
    std::wstring line = command_line(program, options.arguments);
    std::wstring environment = environment_block(options.environment_changes);

    TRY_ASSIGN(Handle input, open_null_input());
    Handle output, error;
    PipeEnds out_pipe, err_pipe;
    if (options.pipe_output) {
        TRY_ASSIGN(out_pipe, make_pipe());
        TRY_ASSIGN(err_pipe, make_pipe());
    } else {
        // Our own standard output and error, where we have them (a windowed launcher may not).
        for (auto [which, target] : {std::pair{STD_OUTPUT_HANDLE, &output}, std::pair{STD_ERROR_HANDLE, &error}}) {
            HANDLE ours = ::GetStdHandle(which);
            if (ours && ours != INVALID_HANDLE_VALUE) {
                if (auto copy = inheritable_copy(ours)) *target = std::move(*copy);
            }
        }
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = options.pipe_output ? out_pipe.write.get() : output.get();
    startup.StartupInfo.hStdError = options.pipe_output ? err_pipe.write.get() : error.get();
    std::vector<HANDLE> inherited;
    for (HANDLE h : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError})
        if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
    AttributeList attributes(inherited);
    if (!attributes.get()) return fail(last_error_text());
    startup.lpAttributeList = attributes.get();

    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (options.new_session) flags |= CREATE_NEW_PROCESS_GROUP;
    std::wstring folder = options.working_folder ? options.working_folder->native() : std::wstring();
    PROCESS_INFORMATION info{};
    auto create = [&](DWORD extra) {
        return ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags | extra, environment.data(),
                                folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
    };
    // A launcher started inside a job (some shells and terminals make one) would take the game
    // down with it when it closes; leave the job where it allows that.
    bool created = options.new_session && create(CREATE_BREAKAWAY_FROM_JOB);
    if (!created && !create(0)) return fail(last_error_text());
    ::CloseHandle(info.hThread);

    Process process;
    process.m_pid = info.dwProcessId;
    process.m_handle = std::shared_ptr<void>(info.hProcess, [](void* h) { ::CloseHandle(h); });
    if (options.pipe_output) {
        out_pipe.write.reset();
        err_pipe.write.reset();
        process.m_stdout = Pipe(std::move(out_pipe.read));
        process.m_stderr = Pipe(std::move(err_pipe.read));
    }
    return process;
}

namespace {

Result<ExitStatus> exit_status(HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return fail(last_error_text());
    // The code is 32 bits; one with the top bit set (a crash's NTSTATUS) reads as negative.
    return ExitStatus{static_cast<int>(static_cast<std::int32_t>(code)), 0};
}

}  // namespace

Result<std::optional<ExitStatus>> Process::try_wait() {
    if (m_exit) return m_exit;
    DWORD state = ::WaitForSingleObject(m_handle.get(), 0);
    if (state == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
    if (state != WAIT_OBJECT_0) return fail(last_error_text());
    TRY_ASSIGN(m_exit, exit_status(m_handle.get()));
    return m_exit;
}

Result<ExitStatus> Process::wait() {
    if (m_exit) return *m_exit;
    if (::WaitForSingleObject(m_handle.get(), INFINITE) != WAIT_OBJECT_0) return fail(last_error_text());
    TRY_ASSIGN(m_exit, exit_status(m_handle.get()));
    return *m_exit;
}

Status Process::kill() {
    if (m_exit) return {};
    // Ended this way the process reports exit code 1.
    if (!::TerminateProcess(m_handle.get(), 1)) return fail(last_error_text());
    return {};
}

Status start_detached(const fs::path& program, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.new_session = true;
    TRY(Process::spawn(options));  // the handle closes with it; Windows keeps no zombies
    return {};
}

}  // namespace quarn::platform

namespace quarn::platform {

std::optional<std::string> crash_cause(const ExitStatus& status) {
    auto code = static_cast<std::uint32_t>(status.code);
    // Exception codes carry the error severity in their top two bits; Ctrl+C ends a console
    // program with one too, but that is a request, not a crash.
    constexpr std::uint32_t k_control_c_exit = 0xC000013A;
    if ((code & 0xC0000000u) != 0xC0000000u || code == k_control_c_exit) return std::nullopt;
    struct Known {
        std::uint32_t code;
        const char* text;
    };
    static constexpr Known k_known[] = {
        {0xC0000005, "an access violation"},    {0xC000001D, "an illegal instruction"},
        {0xC0000094, "a division by zero"},     {0xC00000FD, "a stack overflow"},
        {0xC0000409, "a stack buffer overrun"}, {0xC0000374, "a corrupted heap"},
        {0xC0000135, "a missing DLL"},          {0xC0000142, "a DLL that failed to start"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    std::string text = std::string("exception ") + hex;
    for (const auto& known : k_known)
        if (known.code == code) return text + " (" + known.text + ")";
    return text;
}

}  // namespace quarn::platform
