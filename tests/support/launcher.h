// Runs the real launcher binary built beside the tests: to its end, or started and read while it
// runs. Standard input is empty; standard output is read all along, so neither stream can fill up
// and stall the launcher while the test waits on the other.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace quarn::testsupport {

inline std::filesystem::path launcher_binary() {
    const char* dir = std::getenv("QUARN_BINARY_DIR");
    std::filesystem::path binary = std::filesystem::path(dir ? dir : ".") / "src" / "main" / "quarn-launcher";
#ifdef _WIN32
    binary += ".exe";
#endif
    return binary;
}

struct LauncherRun {
    // The exit code, 128 + the signal for a signal death (as a shell gives it); -1 when it never
    // started or could not be waited for (then `err` says why).
    int code = -1;
    std::string out;
    std::string err;
    nlohmann::ordered_json result() const { return nlohmann::ordered_json::parse(out); }
};

// Standard streams are in text mode on Windows, as every console program's: lines end in CR LF.
inline std::string without_carriage_returns(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// How a test takes the launcher's output: as text, its lines ending as on Linux, or byte for byte
// (a command that writes a file's bytes to standard output).
enum class Output { Text, Bytes };

// A started launcher whose standard error the test reads as it comes; killed at the end unless
// it was finished.
class StartedLauncher {
public:
    // `wrapper` runs first, with the launcher and `arguments` as its last arguments (a tracer that
    // injects faults, a namespace of its own). `working_folder` is where relative paths in the
    // environment point.
    explicit StartedLauncher(const std::vector<std::string>& arguments,
                             const std::vector<platform::EnvChange>& environment = {},
                             const std::vector<std::string>& wrapper = {},
                             const std::optional<std::filesystem::path>& working_folder = std::nullopt) {
        std::vector<std::string> command = wrapper;
        command.push_back(launcher_binary().string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        platform::ProcessOptions options;
        options.program = command.front();
        options.arguments.assign(command.begin() + 1, command.end());
        options.environment_changes = environment;
        options.working_folder = working_folder;
        options.pipe_output = true;
        auto spawned = platform::Process::spawn(options);
        if (!spawned) {
            m_failure = "could not start " + command.front() + ": " + spawned.error();
            return;
        }
        m_process.emplace(std::move(*spawned));
        m_err = m_process->take_stderr();
        m_out_reader = std::thread([this, out = m_process->take_stdout()]() mutable {
            char buffer[4096];
            for (;;) {
                auto n = out.read(buffer, sizeof buffer);
                if (!n || *n == 0) return;
                std::lock_guard lock(m_out_mutex);
                m_out.append(buffer, *n);
            }
        });
    }
    StartedLauncher(const StartedLauncher&) = delete;
    StartedLauncher& operator=(const StartedLauncher&) = delete;
    ~StartedLauncher() {
        if (m_process && !m_finished) {
            (void)m_process->kill();
            (void)m_process->wait();
        }
        if (m_out_reader.joinable()) m_out_reader.join();
    }

    bool started() const { return m_process.has_value(); }
    std::int64_t pid() const { return m_process ? m_process->id() : -1; }

    // What the launcher wrote to standard output so far.
    std::string output() {
        std::lock_guard lock(m_out_mutex);
        return m_out;
    }

    // Reads standard error until a line satisfies `wanted`; false at the end of the stream.
    bool read_until(const std::function<bool(const std::string&)>& wanted) {
        if (!m_process) return false;
        for (;;) {
            for (auto newline = m_pending.find('\n'); newline != std::string::npos; newline = m_pending.find('\n')) {
                std::string line = m_pending.substr(0, newline);
                m_seen += m_pending.substr(0, newline + 1);
                m_pending.erase(0, newline + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (wanted(line)) return true;
            }
            char buffer[4096];
            auto n = m_err.read(buffer, sizeof buffer);
            if (!n || *n == 0) return false;
            m_pending.append(buffer, *n);
        }
    }

    // Waits for the end and gives everything it wrote.
    LauncherRun finish(Output output_as = Output::Text) {
        LauncherRun run;
        if (!m_process) {
            run.err = m_failure;
            return run;
        }
        read_until([](const std::string&) { return false; });
        auto status = m_process->wait();
        m_finished = true;
        if (m_out_reader.joinable()) m_out_reader.join();
        run.out = output();
        run.err = m_seen + m_pending;
#ifdef _WIN32
        if (output_as == Output::Text)
            for (auto* text : {&run.out, &run.err}) text->assign(without_carriage_returns(*text));
#else
        (void)output_as;
#endif
        if (!status)
            run.err += "\nwaiting for the launcher: " + status.error();
        else
            run.code = status->signal ? 128 + status->signal : status->code;
        return run;
    }

private:
    std::optional<platform::Process> m_process;
    std::string m_failure;
    bool m_finished = false;
    platform::Pipe m_err;
    std::string m_pending;
    std::string m_seen;
    std::mutex m_out_mutex;
    std::string m_out;
    std::thread m_out_reader;
};

inline LauncherRun run_launcher(const std::vector<std::string>& arguments,
                                const std::vector<platform::EnvChange>& environment = {},
                                Output output_as = Output::Text) {
    return StartedLauncher(arguments, environment).finish(output_as);
}

}  // namespace quarn::testsupport
