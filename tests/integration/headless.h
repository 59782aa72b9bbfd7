// Runs the real quarn-launcher binary through `call` with its own data folder and environment.
#pragma once

#include "support/files.h"
#include "support/launcher.h"
#include "support/temp_folder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Starts launcher processes for the tests and turns what they print into values to check.
// Launcher::start() sends standard output to a file and standard error through a pipe, and hands
// both to a Started. A test may follow standard error live with read_until(); finish() then reads
// the rest, waits for the process and returns a Run, with standard error already split into events
// and other lines. call() does both steps at once. Changes to a Launcher's env count for the
// processes started after them.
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
inline fs::path prepare_fixtures() { return binary_dir() / "tests" / "prepare" / "fixtures"; }
inline fs::path own_fixtures() { return binary_dir() / "tests" / "integration" / "fixtures"; }

using testsupport::launcher_binary;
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

struct Run : testsupport::LauncherRun {
    std::vector<Event> events;       // every stderr line that is an event record
    std::vector<std::string> other;  // stderr lines that are not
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
        // Only an object with exactly these two keys, in this order, is an event. The ordered JSON
        // type keeps keys as written, so begin() is the first one, and the size check comes first
        // so that next() has something to point at.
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

    std::vector<platform::EnvChange> changes() const {
        std::vector<platform::EnvChange> out;
        for (const auto& [name, value] : m_changes) out.push_back({name, value});
        return out;
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // An inherited entry is dropped if its name has any change, even a removal; new values
            // are added below. So a changed name appears once at most, and a removed one not at
            // all.
            if (!m_changes.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
        }
        for (const auto& [name, value] : m_changes)
            if (value) out.push_back(name + "=" + *value);
        return out;
    }

private:
    std::map<std::string, std::optional<std::string>> m_changes;
};

// A started launcher; its standard error read as it comes.
class Started {
public:
    Started(const std::vector<std::string>& arguments, const Environment& env, const std::vector<std::string>& wrapper)
        : m_launcher(arguments, env.changes(), wrapper) {
        if (!m_launcher.started()) ADD_FAILURE() << m_launcher.finish().err;
    }
    pid_t pid() const { return static_cast<pid_t>(m_launcher.pid()); }
    bool read_until(const std::function<bool(const std::string&)>& wanted) { return m_launcher.read_until(wanted); }
    // What it wrote to standard output so far.
    std::string output() { return m_launcher.output(); }
    // Waits for the end; the status as a shell reports it (128 + signal for a signal death).
    Run finish() {
        Run run;
        static_cast<testsupport::LauncherRun&>(run) = m_launcher.finish();
        parse_events(run);
        return run;
    }

private:
    testsupport::StartedLauncher m_launcher;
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

    // The launcher with any arguments (`--serve`, say), started through `wrapper` when one is set.
    Started spawn(const std::vector<std::string>& launcher_arguments) {
        return Started(launcher_arguments, env, wrapper);
    }

    Run call(const std::string& command, const std::string& args = "") { return start(command, args).finish(); }

    Json state() {
        auto run = call("get_state");
        EXPECT_EQ(run.code, 0) << run.err;
        return run.code == 0 ? run.result() : Json();
    }

private:
    TempFolder m_root;
};

// Adds the quotes and escapes, so a path can be put straight into JSON arguments. The text must be
// valid UTF-8, since dump() throws otherwise.
inline std::string json_text(const std::string& text) { return Json(text).dump(); }

using testsupport::eventually;

}  // namespace quarn::integ
