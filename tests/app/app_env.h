// Shared helpers for the app-core tests: a fresh data folder, a recording event sink, a scripted host.
#pragma once

#include "support/temp_folder.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/host.h"
#include "util/events.h"

namespace quarn::apptest {

namespace fs = std::filesystem;

// A temporary folder removed at the end of the test.
// Every folder these tests make is named after them, to tell leftovers apart.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("quarn-apptest") {}
};

// Points XDG_DATA_HOME at a fresh folder, so every test sees an empty launcher data folder.
class FreshDataHome {
public:
    FreshDataHome() { ::setenv("XDG_DATA_HOME", m_root.path().c_str(), 1); }
    const fs::path& root() const { return m_root.path(); }
    fs::path data() const { return m_root.path() / "io.quarn.launcher"; }

private:
    TempFolder m_root;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void put_executable(const fs::path& path, const std::string& text) {
    put_file(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Waits for something another process or thread does; the deadline only keeps a broken
// build from hanging the suite, it is not a speed requirement.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class RecordingEvents final : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> m_events;
};

// Answers the file dialog from a fixed answer and remembers what it was asked.
class ScriptedHost final : public app::Host {
public:
    Result<std::optional<fs::path>> answer = std::optional<fs::path>{};
    std::vector<app::FileFilter> asked;

    Result<std::optional<fs::path>> pick_file(const app::FileFilter& filter) override {
        asked.push_back(filter);
        return answer;
    }
};

// The binary under test, built beside the tests.
inline fs::path launcher_binary() {
    const char* dir = std::getenv("QUARN_BINARY_DIR");
    return fs::path(dir ? dir : ".") / "src" / "main" / "quarn-launcher";
}

}  // namespace quarn::apptest
