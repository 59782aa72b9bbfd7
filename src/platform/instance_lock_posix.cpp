// POSIX side of the one-launcher-per-data-folder seam: an open-file-description lock and a Unix socket.
#include "platform/instance_lock.h"

#include "texts/texts.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix.h"
#include "platform/present_protocol.h"

namespace quarn::platform {
namespace fs = std::filesystem;

namespace {

using posix::UniqueFd;

// The whole file, as an open-file-description lock: it belongs to our descriptor rather than the
// process, so no other open or close of the same file in this process can drop it by accident.
struct flock whole_file(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

Result<UniqueFd> open_lock_file(const fs::path& file) {
    // Never follow a link: a lock file pointing elsewhere would have us truncate someone's file.
    int fd =
        posix::retry_on_signal([&] { return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); });
    if (fd < 0)
        return fail(texts::tr("The launcher's lock file {path} cannot be opened: {error}",
                              {{"path", file.string()}, {"error", posix::last_error_text()}}));
    return UniqueFd(fd);
}

// A socket address for `path`. Paths longer than a socket address holds (deep or non-ASCII data
// folders) are reached through an open descriptor of their folder, which `folder` keeps open.
Result<sockaddr_un> socket_address(const fs::path& path, UniqueFd& folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        int fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return fail(texts::tr("The folder of {path} cannot be opened: {error}",
                                  {{"path", text}, {"error", posix::last_error_text()}}));
        folder = UniqueFd(fd);
        text = "/proc/self/fd/" + std::to_string(fd) + "/" + path.filename().string();
        if (text.size() >= sizeof address.sun_path)
            return fail(texts::tr("The socket name {name} is too long.", {{"name", path.filename().string()}}));
    }
    text.copy(address.sun_path, text.size());
    return address;
}

void set_timeouts(int fd, std::chrono::milliseconds deadline) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(deadline.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((deadline.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<std::string> read_line(int fd, std::size_t limit) {
    return present_protocol::read_line(
        [fd](char* buffer, std::size_t size) { return posix::read_some(fd, buffer, size); }, limit);
}

}  // namespace

Result<std::optional<InstanceLock>> InstanceLock::try_take(const fs::path& file, const std::string& role) {
    TRY_ASSIGN(UniqueFd fd, open_lock_file(file));
    struct flock lock = whole_file(F_WRLCK);
    if (posix::retry_on_signal([&] { return ::fcntl(fd.get(), F_OFD_SETLK, &lock); }) != 0) {
        if (errno == EAGAIN || errno == EACCES) return std::optional<InstanceLock>{};
        return fail(texts::tr("The launcher's lock file {path} cannot be locked: {error}",
                              {{"path", file.string()}, {"error", posix::last_error_text()}}));
    }
    // Who holds it, for a second start to choose between handing over and refusing.
    std::string record = lock_record(role, ::getpid());
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()))
        return fail(texts::tr("The launcher's lock file {path} cannot be written: {error}",
                              {{"path", file.string()}, {"error", posix::last_error_text()}}));
    return std::optional<InstanceLock>(InstanceLock(std::move(fd)));
}

Result<std::optional<LockHolder>> InstanceLock::holder(const fs::path& file) {
    TRY_ASSIGN(UniqueFd fd, open_lock_file(file));
    struct flock probe = whole_file(F_WRLCK);
    if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0)
        return fail(texts::tr("The launcher's lock file {path} cannot be tested: {error}",
                              {{"path", file.string()}, {"error", posix::last_error_text()}}));
    if (probe.l_type == F_UNLCK) return std::optional<LockHolder>{};
    char buffer[128];
    TRY_ASSIGN(std::size_t n, posix::read_some_at(fd.get(), buffer, sizeof buffer - 1, 0));
    // The holder writes its record just after locking; until then the role stays empty.
    return std::optional<LockHolder>(read_lock_record(std::string(buffer, n)));
}

// The lock belongs to the descriptor, so closing it is all a release needs.
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

struct PresentChannel::Inner {
    fs::path path;
    UniqueFd socket;
    UniqueFd folder;
    std::function<void(const std::string&)> on_present;
    std::thread listener;

    void serve() {
        for (;;) {
            int fd = ::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EINVAL || errno == EBADF) return;                // shut down
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // out of descriptors: wait
                continue;
            }
            UniqueFd connection(fd);
            answer(connection.get());
        }
    }

    void answer(int fd) {
        // The socket is ours alone already; the check keeps that true whatever its mode becomes.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return;
        set_timeouts(fd, std::chrono::milliseconds(2000));
        auto line = read_line(fd, 1024);
        if (!line) return;
        auto token = present_protocol::requested_token(*line);
        if (!token) return;
        on_present(*token);
        static constexpr std::uint8_t k_ok[] = {'o', 'k', '\n'};
        ignore_failure(posix::write_all(fd, k_ok));
    }
};

PresentChannel::PresentChannel(std::unique_ptr<Inner> inner) : m_inner(std::move(inner)) {}

Result<std::unique_ptr<PresentChannel>> PresentChannel::open(const fs::path& path,
                                                             std::function<void(const std::string&)> on_present) {
    auto inner = std::make_unique<Inner>();
    inner->path = path;
    inner->on_present = std::move(on_present);
    TRY_ASSIGN(sockaddr_un address, socket_address(path, inner->folder));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(
            texts::tr("The launcher's channel cannot be opened: {error}", {{"error", posix::last_error_text()}}));
    inner->socket = UniqueFd(fd);
    // Whatever is left at the path belongs to a holder that is gone: we hold the lock now.
    if (::unlink(address.sun_path) != 0 && errno != ENOENT)
        return fail(texts::tr("The old channel {path} cannot be removed: {error}",
                              {{"path", path.string()}, {"error", posix::last_error_text()}}));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(texts::tr("The launcher's channel {path} cannot be made: {error}",
                              {{"path", path.string()}, {"error", posix::last_error_text()}}));
    // Nobody can connect before listen(), so the mode is narrowed before anyone can use it.
    if (::chmod(address.sun_path, 0600) != 0 || ::listen(fd, 8) != 0)
        return fail(texts::tr("The launcher's channel {path} cannot be opened: {error}",
                              {{"path", path.string()}, {"error", posix::last_error_text()}}));
    Inner* raw = inner.get();
    inner->listener = std::thread([raw] { raw->serve(); });
    return std::unique_ptr<PresentChannel>(new PresentChannel(std::move(inner)));
}

PresentChannel::~PresentChannel() {
    ::shutdown(m_inner->socket.get(), SHUT_RDWR);
    if (m_inner->listener.joinable()) m_inner->listener.join();
    UniqueFd folder;
    if (auto address = socket_address(m_inner->path, folder)) ::unlink(address->sun_path);
}

Status ask_to_present(const fs::path& path, const std::string& startup_token, std::chrono::milliseconds deadline) {
    UniqueFd folder;
    TRY_ASSIGN(sockaddr_un address, socket_address(path, folder));
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return fail(posix::last_error_text());
    set_timeouts(socket.get(), deadline);
    if (posix::retry_on_signal(
            [&] { return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address); }) != 0)
        return fail(posix::last_error_text());
    std::string request = present_protocol::request(startup_token);
    TRY(posix::write_all(socket.get(),
                         std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())));
    auto reply = read_line(socket.get(), 64);
    if (!reply) return fail(texts::tr("The running launcher did not answer: {error}", {{"error", reply.error()}}));
    if (*reply != "ok") return fail(texts::tr("The running launcher answered {reply}.", {{"reply", *reply}}));
    return {};
}

}  // namespace quarn::platform
