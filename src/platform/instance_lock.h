// One launcher per data folder: a lock that the operating system drops when its holder dies, and a
// local channel through which a second start asks the holder to show its window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "util/result.h"
#include "platform/owned_handle.h"

namespace quarn::platform {

// Who holds a lock: the role it wrote ("window", "serve", "call"; empty while it has not written it
// yet) and its process id.
struct LockHolder {
    std::string role;
    std::int64_t process_id = 0;
};

// The record a holder writes into the lock file ("{role} {process id}\n"), and what is read back
// from one: a record that is not whole leaves the role empty, as while a holder is still starting.
std::string lock_record(const std::string& role, std::int64_t process_id);
LockHolder read_lock_record(const std::string& record);

class InstanceLock {
public:
    // Takes the lock on `file` (created if missing) without waiting and records `role` in it.
    // nullopt when another process holds it. The lock ends with this object or with the process,
    // however the process ends; processes started later never inherit it.
    static Result<std::optional<InstanceLock>> try_take(const std::filesystem::path& file, const std::string& role);

    // The process holding the lock on `file`, or nullopt when nobody holds it.
    static Result<std::optional<LockHolder>> holder(const std::filesystem::path& file);

    InstanceLock(InstanceLock&&) noexcept;
    InstanceLock& operator=(InstanceLock&&) noexcept;
    ~InstanceLock();

private:
    explicit InstanceLock(OwnedHandle file) : m_file(std::move(file)) {}
    OwnedHandle m_file;
};

// Answers "present" requests on a channel at `path` (a socket; on Windows a file naming a pipe),
// readable and writable only by this user, by calling `on_present` with the requester's startup
// token (empty when it had none). Take the instance lock first: a channel left at `path` by a dead
// holder is replaced.
class PresentChannel {
public:
    static Result<std::unique_ptr<PresentChannel>> open(const std::filesystem::path& path,
                                                        std::function<void(const std::string&)> on_present);
    ~PresentChannel();
    PresentChannel(const PresentChannel&) = delete;
    PresentChannel& operator=(const PresentChannel&) = delete;

    struct Inner;

private:
    explicit PresentChannel(std::unique_ptr<Inner> inner);
    std::unique_ptr<Inner> m_inner;
};

// Asks the launcher listening at `path` to show its window; succeeds once it has said it will.
// `startup_token` lets the desktop give that window the focus (DESKTOP_STARTUP_ID or
// XDG_ACTIVATION_TOKEN of this start).
Status ask_to_present(const std::filesystem::path& path, const std::string& startup_token,
                      std::chrono::milliseconds deadline);

}  // namespace quarn::platform
