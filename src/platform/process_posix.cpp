// POSIX side of the process seam, built on posix_spawn so exec failures come back as errors.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix.h"
#include "platform/search_path.h"

extern char** environ;

namespace quarn::platform {
namespace fs = std::filesystem;

Result<std::size_t> Pipe::read(char* out, std::size_t capacity) { return posix::read_some(m_end.get(), out, capacity); }

std::optional<fs::path> find_on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return fs::path(name);
    const char* path_var = std::getenv("PATH");
    for (const std::string& dir : split_search_path(path_var ? path_var : "/usr/local/bin:/usr/bin:/bin")) {
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    }
    return std::nullopt;
}

namespace {

// The map holds the values and `order` the sequence in which names were first seen, so the child
// gets the variables in our order with new ones at the end.
std::vector<std::string> merged_environment(const std::vector<EnvChange>& changes) {
    std::map<std::string, std::string> env;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name(entry.substr(0, eq));
        if (!env.contains(name)) order.push_back(name);
        env[name] = std::string(entry.substr(eq + 1));
    }
    for (const auto& change : changes) {
        if (change.value) {
            if (!env.contains(change.name)) order.push_back(change.name);
            env[change.name] = *change.value;
        } else {
            // The name stays in `order`; the final loop skips it because the map no longer has it.
            env.erase(change.name);
        }
    }
    std::vector<std::string> out;
    for (const auto& name : order)
        if (auto it = env.find(name); it != env.end()) out.push_back(name + "=" + it->second);
    return out;
}

// Ties both spawn objects to a scope, so the early returns in spawn release them as well.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

struct PipeEnds {
    posix::UniqueFd read;
    posix::UniqueFd write;
};

Result<PipeEnds> open_pipe() {
    int ends[2] = {-1, -1};
    // Setting close-on-exec in the same call leaves no moment in which a child started by another
    // thread could inherit the ends and hold the pipe open.
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(posix::last_error_text());
    return PipeEnds{posix::UniqueFd(ends[0]), posix::UniqueFd(ends[1])};
}

ExitStatus decode_wait_status(int status) {
    // A signal death also gets the shell's style of code: SIGKILL (9) gives code 137 and signal 9,
    // while a plain exit with 3 gives code 3 and signal 0.
    if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)};
    return ExitStatus{WEXITSTATUS(status), 0};
}

}  // namespace

Result<Process> Process::spawn(const ProcessOptions& options) {
    auto program = find_on_path(options.program.string());
    if (!program) return fail(os_error_text(ENOENT));
    // The child changes folder before it runs the program: a relative path means ours, not its.
    if (program->is_relative()) {
        std::error_code ec;
        program = fs::absolute(*program, ec);
        if (ec) return fail(os_error_text(ec));
    }

    // The child sees the program name as the caller gave it in argv[0], though the resolved path
    // is what gets executed.
    std::vector<std::string> argv_text{options.program.string()};
    argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `argv_text`, which must stay unchanged until
    // posix_spawn has returned. The same goes for `env_text` below.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_text = merged_environment(options.environment_changes);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    SpawnActions sa;
    PipeEnds out_pipe, err_pipe;
    // File actions run in the child in the order they are added. The copies onto 1 and 2 must
    // therefore come before the closing from 3 up, which takes away the pipe ends they are made
    // from.
    posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.pipe_output) {
        TRY_ASSIGN(out_pipe, open_pipe());
        TRY_ASSIGN(err_pipe, open_pipe());
        // The copy made by dup2 does not carry close-on-exec, so it stays open in the new program
        // while the original end does not.
        posix_spawn_file_actions_adddup2(&sa.actions, out_pipe.write.get(), 1);
        posix_spawn_file_actions_adddup2(&sa.actions, err_pipe.write.get(), 2);
    }
    // Only the three standard streams reach the child: a descriptor some library opened without
    // close-on-exec (a connection of the bridge among them) must not live on in the game or the builder.
    posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);
    if (options.working_folder) posix_spawn_file_actions_addchdir_np(&sa.actions, options.working_folder->c_str());
    // These flags make the mask and the default set below take effect: the child starts with no
    // signal blocked, whatever the calling thread blocks, and with default actions for the signals
    // in `all`.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (options.survive_closed_output) {
        // An ignored signal stays ignored across exec, so the child inherits our SIG_IGN.
        std::signal(SIGPIPE, SIG_IGN);
        // Left in the set, SIGPIPE would go back to its default action in the child and end it at
        // the first write to a closed pipe.
        sigdelset(&all, SIGPIPE);
    }
    posix_spawnattr_setsigmask(&sa.attributes, &empty);
    posix_spawnattr_setsigdefault(&sa.attributes, &all);
    posix_spawnattr_setflags(&sa.attributes, flags);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program->c_str(), &sa.actions, &sa.attributes, argv.data(), envp.data());
    // posix_spawn returns the error number itself, so the text is made from `rc` and not from
    // errno.
    if (rc != 0) return fail(os_error_text(rc));
    Process process;
    process.m_pid = pid;
    // The child has its copies of the write ends; ours go as this returns, so the reader sees the
    // end of the stream once the child's are closed.
    if (options.pipe_output) {
        process.m_stdout = Pipe(std::move(out_pipe.read));
        process.m_stderr = Pipe(std::move(err_pipe.read));
    }
    return process;
}

Result<std::optional<ExitStatus>> Process::try_wait() {
    // A successful waitpid reaps the child and its id may then be reused, so the status is kept
    // and later calls answer from it without asking the system again.
    if (m_exit) return m_exit;
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    if (r < 0) return fail(os_error_text(errno));
    // With WNOHANG, 0 means the child exists but has not ended.
    if (r == 0) return std::optional<ExitStatus>{};
    m_exit = decode_wait_status(status);
    return m_exit;
}

Result<ExitStatus> Process::wait() {
    if (m_exit) return *m_exit;
    int status = 0;
    // A signal handled by this thread can interrupt the blocking wait, which is then simply
    // started again.
    if (posix::retry_on_signal([&] { return ::waitpid(static_cast<pid_t>(m_pid), &status, 0); }) < 0)
        return fail(posix::last_error_text());
    m_exit = decode_wait_status(status);
    return *m_exit;
}

Status Process::kill() {
    // Once the child is reaped its id may belong to another process, so nothing is sent and the
    // call succeeds. Before that the id stays reserved, even if the child has already ended.
    if (m_exit) return {};
    if (::kill(static_cast<pid_t>(m_pid), SIGKILL) != 0) return fail(os_error_text(errno));
    return {};
}

Status start_detached(const fs::path& program, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.new_session = true;
    // A failure to start is still returned to the caller; only the exit status, collected by the
    // thread below, is dropped.
    TRY_ASSIGN(Process process, Process::spawn(options));
    // Nobody watches it, but it must not linger as a zombie while the launcher runs.
    std::thread([p = std::move(process)]() mutable { ignore_failure(p.wait()); }).detach();
    return {};
}

}  // namespace quarn::platform

namespace quarn::platform {

std::optional<std::string> crash_cause(const ExitStatus& status) {
    // The signals a program dies of when it fails by itself; a stop or a termination request is no crash.
    struct Fault {
        int signal;
        const char* text;
    };
    static constexpr Fault k_faults[] = {
        {SIGSEGV, "SIGSEGV, an invalid memory access"}, {SIGBUS, "SIGBUS, an invalid memory access"},
        {SIGILL, "SIGILL, an illegal instruction"},     {SIGFPE, "SIGFPE, an arithmetic fault"},
        {SIGABRT, "SIGABRT, the program aborted"},      {SIGTRAP, "SIGTRAP, a breakpoint or trap"},
        {SIGSYS, "SIGSYS, a bad system call"},
    };
    for (const auto& fault : k_faults)
        if (status.signal == fault.signal) return "signal " + std::to_string(fault.signal) + " (" + fault.text + ")";
    return std::nullopt;
}

}  // namespace quarn::platform
