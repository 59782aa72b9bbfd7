// Windows side of the one-launcher-per-data-folder seam: a byte-range lock on the lock file, and a
// named pipe whose name the holder writes into the channel file.
//
// Windows byte-range locks are mandatory: nobody may read bytes another handle has locked. So the
// lock covers one byte far past the record, which stays readable by a second start asking who holds
// the folder. The lock belongs to our handle alone and goes with it, also when the process dies.
// Windows cannot test a lock without taking it, so the byte after it is a gate: taking the lock and
// testing it both happen inside the gate, and a test can never make a taker believe it is held.
//
// Named pipes live in a namespace of their own, not in the data folder, and anyone can try to make
// a pipe of a name they can guess. The holder therefore makes a pipe of a random name, only this
// user may open it, and writes that name into the channel file in the data folder, which is this
// user's own.
#include "platform/instance_lock.h"

#include "texts/texts.h"

#include "platform/win32_util.h"  // windows.h, which the headers below need first

#include <sddl.h>

#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/present_protocol.h"
#include "platform/system.h"

namespace quarn::platform {
namespace fs = std::filesystem;
using win32::Handle;
using win32::last_error_text;

namespace {

std::string channel_failure(const std::string& error) {
    return texts::tr("The launcher's channel cannot be opened: {error}", {{"error", error}});
}

using Clock = std::chrono::steady_clock;

// Far past any record, so the record's bytes are never inside the locked range.
constexpr std::uint64_t k_lock_offset = std::uint64_t{1} << 40;
constexpr std::uint64_t k_gate_offset = k_lock_offset + 1;
constexpr std::string_view k_pipe_prefix = "\\\\.\\pipe\\quarn-launcher-";

OVERLAPPED byte_at(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// The lock ends with the handle, so the handle is kept from child processes: the game outlives us.
Result<Handle> open_lock_file(const fs::path& file) {
    Handle handle(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle)
        return fail(texts::tr("The launcher's lock file {path} cannot be opened: {error}",
                              {{"path", path_text(file)}, {"error", last_error_text()}}));
    // Never through a link: a lock file pointing elsewhere would have us truncate someone's file.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        return fail(texts::tr("The launcher's lock file {path} cannot be opened: {error}",
                              {{"path", path_text(file)}, {"error", last_error_text()}}));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return fail(
            texts::tr("The launcher's lock file {path} cannot be opened: it is a link.", {{"path", path_text(file)}}));
    return handle;
}

// Runs `step` inside the gate. Nobody stays in it for longer than a lock attempt and a short
// write, so waiting for it is no wait at all; a process that dies inside it leaves it open.
template <typename Step>
auto inside_gate(HANDLE file, Step step) -> decltype(step()) {
    OVERLAPPED gate = byte_at(k_gate_offset);
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &gate)) return fail(last_error_text());
    auto result = step();
    gate = byte_at(k_gate_offset);
    ::UnlockFileEx(file, 0, 1, 0, &gate);
    return result;
}

enum class Locked { taken, busy };

Result<Locked> lock(HANDLE file) {
    OVERLAPPED at = byte_at(k_lock_offset);
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return Locked::taken;
    DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Locked::busy;
    return fail(win32::error_text(error));
}

void unlock(HANDLE file) {
    OVERLAPPED at = byte_at(k_lock_offset);
    ::UnlockFileEx(file, 0, 1, 0, &at);
}

DWORD milliseconds_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7fffffff));
}

// One read or write on a pipe opened for overlapped use, given up at `deadline` or once `stop` (if
// any) is set. A read returns 0 when the other side has closed.
Result<std::size_t> pipe_io(HANDLE pipe, bool writing, void* data, std::size_t size, Clock::time_point deadline,
                            HANDLE stop = nullptr) {
    Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return fail(last_error_text());
    OVERLAPPED io{};
    io.hEvent = done.get();
    auto length = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 16));
    BOOL started =
        writing ? ::WriteFile(pipe, data, length, nullptr, &io) : ::ReadFile(pipe, data, length, nullptr, &io);
    if (!started) {
        DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE && !writing) return 0;
        if (error != ERROR_IO_PENDING) return fail(win32::error_text(error));
    }
    HANDLE waits[2] = {done.get(), stop};
    DWORD which = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, milliseconds_until(deadline));
    DWORD moved = 0;
    if (which != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &io);
        ::GetOverlappedResult(pipe, &io, &moved, TRUE);  // the buffer is ours again only after this
        return fail(which == WAIT_TIMEOUT ? texts::tr("No answer in time.") : texts::tr("The channel is closing."));
    }
    if (!::GetOverlappedResult(pipe, &io, &moved, FALSE)) {
        DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE && !writing) return 0;
        return fail(win32::error_text(error));
    }
    return moved;
}

Status pipe_write_all(HANDLE pipe, std::string_view text, Clock::time_point deadline) {
    std::string rest(text);
    while (!rest.empty()) {
        TRY_ASSIGN(std::size_t put, pipe_io(pipe, true, rest.data(), rest.size(), deadline));
        rest.erase(0, put);
    }
    return {};
}

Result<std::string> pipe_read_line(HANDLE pipe, std::size_t limit, Clock::time_point deadline, HANDLE stop = nullptr) {
    return present_protocol::read_line(
        [&](char* buffer, std::size_t size) { return pipe_io(pipe, false, buffer, size, deadline, stop); }, limit);
}

// A security descriptor that lets this user, and nobody else, open the pipe.
struct OwnDescriptor {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~OwnDescriptor() {
        if (descriptor) ::LocalFree(descriptor);
    }
};

Status only_this_user(OwnDescriptor& out) {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return fail(last_error_text());
    Handle token(raw_token);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return fail(last_error_text());
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
        return fail(last_error_text());
    std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &out.descriptor,
                                                                nullptr))
        return fail(last_error_text());
    return {};
}

Result<std::string> random_pipe_name() {
    TRY_ASSIGN(auto bytes, secure_random(16));
    std::string name(k_pipe_prefix);
    static constexpr char k_hex[] = "0123456789abcdef";
    for (std::uint8_t b : bytes) {
        name += k_hex[b >> 4];
        name += k_hex[b & 15];
    }
    return name;
}

// The pipe name in a channel file, checked to be one of ours before anything connects to it.
Result<std::wstring> pipe_named_in(const fs::path& path) {
    TRY_ASSIGN(std::string text, read_text_file(path, k_short_value_file_limit));
    if (text.ends_with('\n')) text.pop_back();
    bool ours = text.starts_with(k_pipe_prefix) && text.size() == k_pipe_prefix.size() + 32 &&
                text.find_first_not_of("0123456789abcdef", k_pipe_prefix.size()) == std::string::npos;
    if (!ours)
        return fail(
            texts::tr("The launcher's channel {path} names no channel of the launcher.", {{"path", path_text(path)}}));
    return win32::wide(text);
}

}  // namespace

Result<std::optional<InstanceLock>> InstanceLock::try_take(const fs::path& file, const std::string& role) {
    TRY_ASSIGN(Handle handle, open_lock_file(file));
    auto taken = inside_gate(handle.get(), [&]() -> Result<bool> {
        auto locked = lock(handle.get());
        if (!locked)
            return fail(texts::tr("The launcher's lock file {path} cannot be locked: {error}",
                                  {{"path", path_text(file)}, {"error", locked.error()}}));
        if (*locked == Locked::busy) return false;
        // Who holds it, for a second start to choose between handing over and refusing; written
        // inside the gate, so a start asking sees the whole record or no holder.
        std::string record = lock_record(role, ::GetCurrentProcessId());
        FILE_END_OF_FILE_INFO empty{};
        if (!::SetFileInformationByHandle(handle.get(), FileEndOfFileInfo, &empty, sizeof empty))
            return fail(texts::tr("The launcher's lock file {path} cannot be written: {error}",
                                  {{"path", path_text(file)}, {"error", last_error_text()}}));
        if (auto written = win32::write_at(
                handle.get(), 0, std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
            !written)
            return fail(texts::tr("The launcher's lock file {path} cannot be written: {error}",
                                  {{"path", path_text(file)}, {"error", written.error()}}));
        return true;
    });
    if (!taken) return fail(taken.error());
    if (!*taken) return std::optional<InstanceLock>{};
    return std::optional<InstanceLock>(InstanceLock(std::move(handle)));
}

Result<std::optional<LockHolder>> InstanceLock::holder(const fs::path& file) {
    TRY_ASSIGN(Handle handle, open_lock_file(file));
    auto held = inside_gate(handle.get(), [&]() -> Result<std::optional<std::string>> {
        TRY_ASSIGN(Locked locked, lock(handle.get()));
        if (locked == Locked::taken) {
            unlock(handle.get());
            return std::optional<std::string>{};
        }
        std::uint8_t buffer[128];
        TRY_ASSIGN(std::size_t n, win32::read_at(handle.get(), 0, std::span(buffer, sizeof buffer - 1)));
        return std::optional<std::string>(std::string(reinterpret_cast<const char*>(buffer), n));
    });
    if (!held)
        return fail(texts::tr("The launcher's lock file {path} cannot be tested: {error}",
                              {{"path", path_text(file)}, {"error", held.error()}}));
    if (!*held) return std::optional<LockHolder>{};
    return std::optional<LockHolder>(read_lock_record(**held));
}

InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;

// Closing releases the lock too, but Windows does not promise how soon; a start right after ours
// ends should find the folder free.
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (m_file) unlock(m_file.get());
        m_file = std::move(other.m_file);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (m_file) unlock(m_file.get());
}

struct PresentChannel::Inner {
    fs::path path;
    Handle pipe;
    Handle stop;
    std::function<void(const std::string&)> on_present;
    std::thread listener;

    void serve() {
        Handle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!connected) return;
        for (;;) {
            OVERLAPPED io{};
            io.hEvent = connected.get();
            ::ResetEvent(connected.get());
            bool ready = ::ConnectNamedPipe(pipe.get(), &io) != 0;
            DWORD error = ready ? ERROR_SUCCESS : ::GetLastError();
            if (error == ERROR_PIPE_CONNECTED) {
                ready = true;
            } else if (error == ERROR_IO_PENDING) {
                HANDLE waits[2] = {connected.get(), stop.get()};
                DWORD unused = 0;
                if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    ::CancelIoEx(pipe.get(), &io);
                    ::GetOverlappedResult(pipe.get(), &io, &unused, TRUE);
                    return;
                }
                ready = ::GetOverlappedResult(pipe.get(), &io, &unused, FALSE) != 0;
            }
            if (ready) answer();
            ::DisconnectNamedPipe(pipe.get());
            if (::WaitForSingleObject(stop.get(), ready ? 0 : 100) == WAIT_OBJECT_0) return;
        }
    }

    void answer() {
        auto deadline = Clock::now() + std::chrono::milliseconds(2000);
        auto line = pipe_read_line(pipe.get(), 1024, deadline, stop.get());
        if (!line) return;
        auto token = present_protocol::requested_token(*line);
        if (!token) return;
        on_present(*token);
        if (!pipe_write_all(pipe.get(), "ok\n", deadline)) return;
        // Disconnecting drops what the other side has not read yet: wait for it to hang up first.
        char rest[64];
        while (true) {
            auto n = pipe_io(pipe.get(), false, rest, sizeof rest, deadline, stop.get());
            if (!n || *n == 0) break;
        }
    }
};

PresentChannel::PresentChannel(std::unique_ptr<Inner> inner) : m_inner(std::move(inner)) {}

Result<std::unique_ptr<PresentChannel>> PresentChannel::open(const fs::path& path,
                                                             std::function<void(const std::string&)> on_present) {
    auto inner = std::make_unique<Inner>();
    inner->path = path;
    inner->on_present = std::move(on_present);
    inner->stop = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!inner->stop) return fail(channel_failure(last_error_text()));
    OwnDescriptor descriptor;
    if (auto made = only_this_user(descriptor); !made) return fail(channel_failure(made.error()));
    SECURITY_ATTRIBUTES security{sizeof security, descriptor.descriptor, FALSE};
    TRY_ASSIGN(std::string name, random_pipe_name());
    // The first instance of a fresh name: if the name were somebody's already, this fails.
    inner->pipe = Handle(::CreateNamedPipeW(
        win32::wide(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, &security));
    if (!inner->pipe) return fail(channel_failure(last_error_text()));
    // Whatever is left at the path belongs to a holder that is gone: we hold the lock now.
    if (auto written = write_file_replacing(path, name + "\n"); !written)
        return fail(texts::tr("The launcher's channel {path} cannot be made: {error}",
                              {{"path", path_text(path)}, {"error", written.error()}}));
    Inner* raw = inner.get();
    inner->listener = std::thread([raw] { raw->serve(); });
    return std::unique_ptr<PresentChannel>(new PresentChannel(std::move(inner)));
}

PresentChannel::~PresentChannel() {
    ::SetEvent(m_inner->stop.get());
    if (m_inner->listener.joinable()) m_inner->listener.join();
    ::DeleteFileW(m_inner->path.c_str());
}

Status ask_to_present(const fs::path& path, const std::string& startup_token, std::chrono::milliseconds deadline) {
    auto until = Clock::now() + deadline;
    TRY_ASSIGN(std::wstring name, pipe_named_in(path));
    Handle pipe;
    while (!pipe) {
        // Identification only: the other side may learn who we are, never act as us.
        pipe = Handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) break;
        DWORD error = ::GetLastError();
        // Busy with another start's request: wait for our turn.
        if (error != ERROR_PIPE_BUSY || Clock::now() >= until) return fail(win32::error_text(error));
        ::WaitNamedPipeW(name.c_str(), std::max<DWORD>(1, milliseconds_until(until)));
    }
    // The launcher we ask may then bring its window to the front although this start has the focus.
    ULONG server = 0;
    if (::GetNamedPipeServerProcessId(pipe.get(), &server)) ::AllowSetForegroundWindow(server);
    TRY(pipe_write_all(pipe.get(), present_protocol::request(startup_token), until));
    auto reply = pipe_read_line(pipe.get(), 64, until);
    if (!reply) return fail(texts::tr("The running launcher did not answer: {error}", {{"error", reply.error()}}));
    if (*reply != "ok") return fail(texts::tr("The running launcher answered {reply}.", {{"reply", *reply}}));
    return {};
}

}  // namespace quarn::platform
