// Child processes: started from one options struct, polled for exit, terminated, read through pipes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/owned_handle.h"
#include "util/result.h"

namespace quarn::platform {

struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // nullopt removes the variable
};

struct ProcessOptions {
    std::filesystem::path program;  // a path, or a bare name looked up on PATH
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_folder;
    std::vector<EnvChange> environment_changes;  // applied over this process's environment
    bool pipe_output = false;                    // standard output and error each to a pipe; otherwise inherited
    bool new_session = false;                    // detach from our session so the child outlives us and our signals
    // The child keeps running when we exit and its output pipes lose their reader: its writes
    // then fail instead of killing it. Makes this process ignore SIGPIPE too.
    bool survive_closed_output = false;
};

struct ExitStatus {
    int code = 0;    // exit code; for a signal death see `signal`
    int signal = 0;  // the signal that ended it, or 0
};

// What ended a program that crashed (a fault signal, or an exception code on Windows), in words;
// nullopt for a program that ended by itself or was asked to stop.
std::optional<std::string> crash_cause(const ExitStatus& status);

class Pipe {
public:
    Pipe() = default;
    explicit Pipe(OwnedHandle end) : m_end(std::move(end)) {}
    // Blocking read; 0 at end of stream.
    Result<std::size_t> read(char* out, std::size_t capacity);
    bool valid() const { return m_end.valid(); }

private:
    OwnedHandle m_end;
};

class Process {
public:
    static Result<Process> spawn(const ProcessOptions& options);

    Process(Process&&) noexcept = default;
    Process& operator=(Process&&) noexcept = default;

    std::int64_t id() const { return m_pid; }
    // The exit status when the process has ended (and reaps it), nullopt while it runs.
    Result<std::optional<ExitStatus>> try_wait();
    // Blocks until the process ends.
    Result<ExitStatus> wait();
    // Ends the process at once (SIGKILL).
    Status kill();

    Pipe take_stdout() { return std::move(m_stdout); }
    Pipe take_stderr() { return std::move(m_stderr); }

private:
    Process() = default;
    std::int64_t m_pid = -1;
    std::shared_ptr<void> m_handle;  // where the system names processes by handle (Windows), closed with the last copy
    std::optional<ExitStatus> m_exit;
    Pipe m_stdout;
    Pipe m_stderr;
};

// Starts a program and forgets it: no pipes, no waiting (e.g. the file explorer).
Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Looks a bare program name up on PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace quarn::platform
