// Runs the real quarn-launcher binary through `call` with its own data folder and environment.
#pragma once

#include "support/files.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace quarn::integ {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

inline fs::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return fs::path(value ? value : ".");
}
inline fs::path binary_dir() { return env_path("QUARN_BINARY_DIR"); }
inline fs::path source_dir() { return env_path("QUARN_SOURCE_DIR"); }
inline fs::path launcher_binary() { return binary_dir() / "src" / "main" / "quarn-launcher"; }
inline fs::path prepare_fixtures() { return binary_dir() / "tests" / "prepare" / "fixtures"; }
inline fs::path own_fixtures() { return binary_dir() / "tests" / "integration" / "fixtures"; }

using testsupport::put_file;
using testsupport::read_file;

// Every folder these tests make is named after them, to tell leftovers apart.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("quarn-integ") {}
};

struct Event {
    std::string name;
    Json payload;
};

struct Run {
    int code = -1;
    std::string out;
    std::string err;
    std::vector<Event> events;       // every stderr line that is an event record
    std::vector<std::string> other;  // stderr lines that are not
    Json result() const { return Json::parse(out); }
    std::vector<Json> payloads(const std::string& name) const {
        std::vector<Json> found;
        for (const auto& e : events)
            if (e.name == name) found.push_back(e.payload);
        return found;
    }
};

// Splits the launcher's standard error into event records and plain lines.
inline void parse_events(Run& run) {
    std::istringstream lines(run.err);
    std::string line;
    while (std::getline(lines, line)) {
        Json record;
        try {
            record = Json::parse(line);
        } catch (const Json::exception&) {
            run.other.push_back(line);
            continue;
        }
        if (!record.is_object() || record.size() != 2 || record.begin().key() != "event" ||
            std::next(record.begin()).key() != "payload" || !record["event"].is_string()) {
            run.other.push_back(line);
            continue;
        }
        run.events.push_back({record["event"].get<std::string>(), record["payload"]});
    }
}

// The environment of one launcher process: ours, with overrides and removals.
class Environment {
public:
    void set(const std::string& name, const std::string& value) { m_changes[name] = value; }
    void unset(const std::string& name) { m_changes[name] = std::nullopt; }

    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!m_changes.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
        }
        for (const auto& [name, value] : m_changes)
            if (value) out.push_back(name + "=" + *value);
        return out;
    }

private:
    std::map<std::string, std::optional<std::string>> m_changes;
};

// A started launcher process whose standard error the test reads as it comes.
class Started {
public:
    Started(pid_t pid, int err_fd, fs::path out_file) : m_pid(pid), m_err(err_fd), m_out_file(std::move(out_file)) {}
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started() {
        if (m_err >= 0) ::close(m_err);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }

    // Reads standard error until a line satisfies `wanted`; false at the end of the stream.
    bool read_until(const std::function<bool(const std::string&)>& wanted) {
        for (;;) {
            auto newline = m_pending.find('\n');
            while (newline != std::string::npos) {
                std::string line = m_pending.substr(0, newline);
                m_seen += line + "\n";
                m_pending.erase(0, newline + 1);
                if (wanted(line)) return true;
                newline = m_pending.find('\n');
            }
            char buffer[4096];
            ssize_t n = ::read(m_err, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Waits for the end; the status as a shell reports it (128 + signal for a signal death).
    Run finish() {
        read_until([](const std::string&) { return false; });
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        Run run;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.err = m_seen + m_pending;
        run.out = read_file(m_out_file);
        parse_events(run);
        return run;
    }

private:
    pid_t m_pid;
    int m_err;
    fs::path m_out_file;
    std::string m_pending;
    std::string m_seen;
};

// One user's launcher: a fresh data home and scratch folder; each call is a new process.
class Launcher {
public:
    Launcher() {
        env.set("XDG_DATA_HOME", (m_root.path() / "home").string());
        env.set("QUARN_TEST_RELEASES", (prepare_fixtures() / "releases.json").string());
        env.set("PYTHONDONTWRITEBYTECODE", "1");
        env.unset("QUARN_NATIVE_BUILDER_ROOT");
        env.unset("QUARN_TEST_FILE_DIALOG");
        env.unset("DISPLAY");
        env.unset("WAYLAND_DISPLAY");
    }

    Environment env;
    fs::path scratch() const { return m_root.path(); }
    fs::path data() const { return m_root.path() / "home" / "io.quarn.launcher"; }
    fs::path game() const { return data() / "game" / "KXVP4A"; }

    // Run before the launcher, with it as the last arguments (a tracer that injects faults).
    std::vector<std::string> wrapper;

    Started start(const std::string& command, const std::string& args = "") {
        std::vector<std::string> arguments{"call", command};
        if (!args.empty()) arguments.push_back(args);
        return spawn(arguments);
    }

    // The launcher with any arguments (`--serve`, say), started through `wrapper` when one is set;
    // standard output goes to a file.
    Started spawn(const std::vector<std::string>& launcher_arguments) {
        std::vector<std::string> arguments = wrapper;
        arguments.push_back(launcher_binary().string());
        arguments.insert(arguments.end(), launcher_arguments.begin(), launcher_arguments.end());
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        auto entries = env.entries();
        std::vector<char*> envp;
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);

        fs::path out_file = next_output_file();
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        pid_t pid = -1;
        int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        if (failed != 0) {
            ADD_FAILURE() << "could not start " << argv[0] << ": " << failed;
            ::close(pipe_fds[0]);
            return Started(-1, -1, out_file);
        }
        return Started(pid, pipe_fds[0], out_file);
    }

    Run call(const std::string& command, const std::string& args = "") { return start(command, args).finish(); }

    // Where the next started launcher's standard output goes.
    fs::path next_output_file() { return m_root.path() / ("stdout-" + std::to_string(++m_calls) + ".txt"); }
    fs::path last_output_file() const { return m_root.path() / ("stdout-" + std::to_string(m_calls) + ".txt"); }

    Json state() {
        auto run = call("get_state");
        EXPECT_EQ(run.code, 0) << run.err;
        return run.code == 0 ? run.result() : Json();
    }

private:
    TempFolder m_root;
    int m_calls = 0;
};

inline std::string json_text(const std::string& text) { return Json(text).dump(); }

using testsupport::eventually;

}  // namespace quarn::integ
